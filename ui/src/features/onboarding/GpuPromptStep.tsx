// The wizard's GPU step, offered on a computer with an NVIDIA card: download the GPU support files, or skip
// and use the processor.

import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { GraphicsCard } from "@phosphor-icons/react/dist/csr/GraphicsCard";
import { useEffect, useRef, useState } from "react";
import { invokeCommand, isInsideHost, listenPayload } from "../../bridge";
import { NativeEvent } from "../../bridge/events";
import { holdListener } from "../../state/listeners";
import { progressPercent } from "../ai/CudaInstallCard";
import { errorText } from "../../components/errorText";
import { setLocalAiDevice } from "../ai/prefs";
import "../ai/ai.css";

type Phase = "idle" | "downloading" | "extracting" | "done" | "error";

export function GpuPromptStep({ gpuName, onContinue }: { gpuName: string; onContinue: () => void }) {
  const [phase, setPhase] = useState<Phase>("idle");
  const [bytes, setBytes] = useState({ done: 0, total: 0 });
  const [detail, setDetail] = useState("");
  const [error, setError] = useState<string | null>(null);
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    if (!isInsideHost()) return;
    const stop = holdListener(
      listenPayload(NativeEvent.cudaProgress, (payload) => {
        if (!shown.current) return;
        setBytes({ done: payload.bytes_downloaded, total: payload.bytes_total });
        setDetail(payload.detail);
        if (payload.stage === "downloading" || payload.stage === "extracting") setPhase(payload.stage);
        else if (payload.stage === "done") {
          setPhase("done");
          setError(null);
          setLocalAiDevice("auto");
        } else if (payload.stage === "error") {
          setPhase("error");
          setError(payload.detail);
        }
      }),
      "GpuPromptStep",
    );
    return () => {
      shown.current = false;
      stop();
    };
  }, []);

  const start = async () => {
    setError(null);
    setPhase("downloading");
    setDetail("Connecting...");
    try {
      await invokeCommand("download_cuda_libs");
    } catch (failure) {
      if (!shown.current) return;
      setPhase("error");
      setError(errorText(failure));
    }
  };

  const cancel = async () => {
    try {
      await invokeCommand("cancel_cuda_download");
    } catch (failure) {
      console.error("[GpuPromptStep] cancel failed:", failure);
    }
    setPhase("idle");
    setBytes({ done: 0, total: 0 });
    setDetail("");
  };

  const skip = () => {
    setLocalAiDevice("cpu");
    onContinue();
  };

  const percent = progressPercent({ bytes_downloaded: bytes.done, bytes_total: bytes.total });
  const busy = phase === "downloading" || phase === "extracting";
  return (
    <div className="onb-step gpu-step" data-testid="step-gpu-prompt">
      <div className={`onb-icon ${phase === "done" ? "green" : "violet"}`}>
        {phase === "done" ? <CheckCircle size={28} weight="fill" /> : <GraphicsCard size={28} />}
      </div>
      {phase === "done" ? (
        <>
          <h2 className="onb-title">GPU support installed</h2>
          <p className="onb-line">{`Local AI can use your ${gpuName} for faster clip finding.`}</p>
        </>
      ) : (
        <>
          <h2 className="onb-title">GPU support available</h2>
          <p className="onb-line">
            We detected your <strong className="onb-highlight">{gpuName}</strong>. Download GPU support files (~1.6 GB)
            to make local AI clip finding 5-10x faster.
          </p>
        </>
      )}
      {busy ? (
        <div className="onb-box" role="status">
          <div>{detail || "Preparing..."}</div>
          {phase === "downloading" && bytes.total > 0 ? (
            <div className="bar">
              <div className="bar-fill" style={{ width: `${percent}%` }} />
            </div>
          ) : null}
        </div>
      ) : null}
      {phase === "error" && error ? (
        <div className="onb-error" role="alert">
          <strong>Download failed:</strong> {error}
          <br />
          Check your internet connection and try again, or skip for now and enable from Settings later.
        </div>
      ) : null}
      <div className="onb-actions">
        {phase === "idle" ? (
          <>
            <button type="button" className="btn-neutral" onClick={skip}>
              Skip, use CPU mode
            </button>
            <button type="button" className="btn-primary" onClick={() => void start()}>
              Download GPU support (1.6 GB)
            </button>
          </>
        ) : null}
        {busy ? (
          <button type="button" className="btn-neutral" onClick={() => void cancel()}>
            Cancel
          </button>
        ) : null}
        {phase === "error" ? (
          <>
            <button type="button" className="btn-neutral" onClick={skip}>
              Skip for now
            </button>
            <button type="button" className="btn-primary" onClick={() => void start()}>
              Retry
            </button>
          </>
        ) : null}
        {phase === "done" ? (
          <button type="button" className="btn-primary" onClick={onContinue}>
            Continue
          </button>
        ) : null}
      </div>
    </div>
  );
}
