// The first-run wizard: hardware, GPU support, where models live, the speech model, and clip finding with a
// local model or the user's own provider key, ending at "Reelvane is ready". It keeps nothing of its own: what
// it leaves is the storage setting, the models on disk, the key in the system keyring and the AI preferences.
// This module holds the step in view, the progress dots and what outlives a step (the hardware, the storage
// choice, the speech model, the chosen path and its one error line); each step draws itself in its own module.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { invokeCommand, type SystemInfo } from "../../bridge";
import { errorText } from "../../components/errorText";
import { Wordmark } from "../../components/Wordmark";
import { AiSetupStep } from "./AiSetupStep";
import { finishFailed, useApiSetup, type OnboardingResult } from "./apiSetup";
import { DownloadingStep, ReadyStep } from "./FinishSteps";
import { GpuPromptStep } from "./GpuPromptStep";
import { useLocalModels } from "./localModels";
import { ModelPickerStep } from "./ModelPickerStep";
import { NO_PROGRESS, hasNvidiaCard, presentSteps, type AiChoice, type DownloadProgress, type StepId } from "./rules";
import { DetectingStep, SpecsStep } from "./SpecsStep";
import { useSpeechModel } from "./speechModel";
import { SpeechStep } from "./SpeechStep";
import { NO_STORAGE_CHOICE, StorageStep, type StorageChoice } from "./StorageStep";
import "../ai/ai.css";
import "./onboarding.css";

export type { OnboardingResult } from "./apiSetup";

const SPEC_DELAY_MS = 1500;

export function Onboarding({ onComplete }: { onComplete: (result: OnboardingResult) => boolean | Promise<boolean> }) {
  const [step, setStep] = useState<StepId>("detecting");
  const [hardware, setHardware] = useState<SystemInfo | null>(null);
  const [hardwareError, setHardwareError] = useState<string | null>(null);
  const [storage, setStorage] = useState<StorageChoice>(NO_STORAGE_CHOICE);
  const [aiChoice, setAiChoice] = useState<AiChoice>(null);
  const [progress, setProgress] = useState<DownloadProgress>(NO_PROGRESS);
  const [error, setError] = useState<string | null>(null);
  const [readyError, setReadyError] = useState<string | null>(null);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const goTo = useCallback((next: StepId) => mounted.current && setStep(next), []);
  const wizard = { setProgress, setError, goTo };
  const speech = useSpeechModel(wizard);
  const local = useLocalModels(hardware, speech, wizard);
  const api = useApiSetup(speech, { ...wizard, onComplete, shown: () => mounted.current });
  const speechCheck = speech.check;

  // Start: hardware and the speech-model check at the same time.
  useEffect(() => {
    let timer: number | undefined;
    invokeCommand("detect_hardware").then(
      (info) => {
        if (!mounted.current) return;
        setHardware(info);
        timer = window.setTimeout(() => mounted.current && setStep("specs"), SPEC_DELAY_MS);
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setHardwareError(errorText(failure));
        setStep("specs");
      },
    );
    void speechCheck();
    return () => window.clearTimeout(timer);
  }, [speechCheck]);

  const finishLocal = async () => {
    setReadyError(null);
    const accepted = await onComplete({ mode: "local" });
    if (!accepted && mounted.current) setReadyError(finishFailed());
  };

  const switchToApi = () => {
    setAiChoice("apikey");
    goTo("ai-setup");
  };

  const steps = presentSteps(hardwareError ? null : hardware, aiChoice);
  const at = steps.indexOf(step);

  let body: ReactNode = null;
  switch (step) {
    case "detecting":
      body = <DetectingStep />;
      break;
    case "specs":
      body = (
        <SpecsStep
          hardware={hardware}
          hardwareError={hardwareError}
          onContinue={() => goTo(hasNvidiaCard(hardware) ? "gpu-prompt" : "storage")}
          onContinueAnyway={() => goTo("whisper-intro")}
        />
      );
      break;
    case "gpu-prompt":
      body = <GpuPromptStep gpuName={hardware?.gpu?.name || "NVIDIA GPU"} onContinue={() => goTo("storage")} />;
      break;
    case "storage":
      body = (
        <StorageStep
          hardware={hardware}
          choice={storage}
          setChoice={setStorage}
          onBack={() => goTo("specs")}
          onStored={async () => {
            await speechCheck();
            goTo("whisper-intro");
          }}
        />
      );
      break;
    case "whisper-intro":
      body = (
        <SpeechStep
          speech={speech}
          progress={progress}
          error={error}
          onDownload={() => void speech.ensure().then((ok) => ok && goTo("ai-setup"))}
        />
      );
      break;
    case "ai-setup":
      body = (
        <AiSetupStep
          aiChoice={aiChoice}
          setAiChoice={setAiChoice}
          api={api}
          onLocalContinue={() => goTo("model-picker")}
        />
      );
      break;
    case "model-picker":
      body = (
        <ModelPickerStep
          hardware={hardware}
          local={local}
          error={error}
          onBack={() => goTo("ai-setup")}
          onSwitchToApi={switchToApi}
        />
      );
      break;
    case "downloading":
      body = (
        <DownloadingStep
          progress={progress}
          speechReady={speech.ready}
          error={error}
          onTryAgain={() => void (aiChoice === "apikey" ? api.complete() : local.complete())}
          onCancel={() => goTo(aiChoice === "apikey" ? "ai-setup" : "model-picker")}
        />
      );
      break;
    case "ready":
      body = <ReadyStep readyError={readyError} onStart={() => void finishLocal()} />;
      break;
  }

  return (
    <div className="onboarding" data-testid="onboarding">
      <div className="onb-glow violet" aria-hidden="true" />
      <div className="onb-glow cyan" aria-hidden="true" />
      <div className="onb-column">
        <div className="onb-brand">
          <img src="/reelvane-icon.png" alt="" width={32} height={32} />
          <Wordmark />
        </div>
        <div className="onb-dots" aria-hidden="true">
          {steps.map((id, i) => (
            <span key={id} className={`onb-dot${i === at ? " current" : i < at ? " done" : ""}`} />
          ))}
        </div>
        <div key={step} className="onb-enter">
          {body}
        </div>
      </div>
    </div>
  );
}
