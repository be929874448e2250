// The wizard's speech (transcription) model: whether it is installed, its download size, the data-use
// confirmation, and its download with progress; both AI paths need it before they finish. Failures are reported
// (without the user's data) and shown through the wizard's one error line.

import { useCallback, useRef, useState } from "react";
import { invokeCommand, isInsideHost, listenPayload } from "../../bridge";
import { holdListener } from "../../state/listeners";
import { NativeEvent, type ModelDownloadStatus } from "../../bridge/events";
import { classifyTranscriptionSetupError, sendReport, transcriptionSetupReport } from "../failures/categories";
import { advanceProgress, canStartModelDownload, type DownloadProgress, type StepId } from "./rules";

type TranscriptionStatus = "checking" | "ready" | "missing" | "error" | "downloading" | "verifying";

const WAIT_FOR_SIZE =
  "Wait for the size check and confirm the internet-data warning before starting the transcription model download.";

/** Listens to the model download progress; a failure to listen leaves the download without progress. */
export function listenDownloadProgress(handler: (payload: ModelDownloadStatus) => void): () => void {
  if (!isInsideHost()) return () => {};
  let open = true;
  const stop = holdListener(
    listenPayload(NativeEvent.modelDownloadProgress, (payload) => {
      if (open) handler(payload);
    }),
    "Onboarding",
  );
  return () => {
    open = false;
    stop();
  };
}

/** What the speech model needs of the wizard: its progress bar, its error line and its steps. */
export interface SpeechModelWizard {
  setProgress: (update: DownloadProgress | ((current: DownloadProgress) => DownloadProgress)) => void;
  setError: (error: string | null) => void;
  goTo: (step: StepId) => void;
}

export interface SpeechModel {
  ready: boolean;
  status: TranscriptionStatus;
  /** The "resuming" line while a download reconnects. */
  resume: string | null;
  agreed: boolean;
  setAgreed: (agreed: boolean) => void;
  sizeMb: number | null;
  sizeRunning: boolean;
  /** Whether the model is installed, as last known (for chains of awaited calls). */
  isReady: () => boolean;
  /** Asks whether the model is installed. */
  check: () => Promise<void>;
  /** Downloads the model unless it is installed; false when it is not ready afterwards. */
  ensure: () => Promise<boolean>;
  /** Asks the download size; the returned function abandons the answer. */
  startSizeCheck: () => () => void;
  /** The model went missing after it was installed. */
  markMissing: () => void;
}

export function useSpeechModel({ setProgress, setError, goTo }: SpeechModelWizard): SpeechModel {
  const [ready, setReady] = useState(false);
  const [status, setStatus] = useState<TranscriptionStatus>("checking");
  const [resume, setResume] = useState<string | null>(null);
  const [agreed, setAgreed] = useState(false);
  const [sizeMb, setSizeMb] = useState<number | null>(null);
  const [sizeRunning, setSizeRunning] = useState(false);

  // The latest values, for the chains of awaited calls below.
  const live = useRef({ ready, sizeRunning, agreed });
  live.current = { ready, sizeRunning, agreed };

  const check = useCallback(async () => {
    setStatus("checking");
    try {
      const reply = await invokeCommand("check_model", { modelSize: "medium" });
      const downloaded = reply?.downloaded === true;
      live.current.ready = downloaded;
      setReady(downloaded);
      setStatus(downloaded ? "ready" : "missing");
      setError(null);
    } catch (failure) {
      console.error("[Onboarding] transcription model check failed:", failure);
      live.current.ready = false;
      setReady(false);
      setStatus("error");
      setError(classifyTranscriptionSetupError(failure).message);
      sendReport(transcriptionSetupReport(failure, "transcription_model_check"));
    }
  }, [setError]);

  const startSizeCheck = useCallback(() => {
    let abandoned = false;
    setSizeRunning(true);
    live.current.sizeRunning = true;
    invokeCommand("model_download_size")
      .then(
        (size) => {
          if (abandoned) return;
          setSizeMb(typeof size === "number" && Number.isFinite(size) ? size : null);
        },
        () => {
          if (!abandoned) setSizeMb(null);
        },
      )
      .finally(() => {
        if (abandoned) return;
        setSizeRunning(false);
        live.current.sizeRunning = false;
      });
    return () => {
      abandoned = true;
      setSizeRunning(false);
      live.current.sizeRunning = false;
    };
  }, []);

  const ensure = async (): Promise<boolean> => {
    const state = live.current;
    if (state.ready) {
      setStatus("ready");
      return true;
    }
    if (state.sizeRunning || !canStartModelDownload(false, state.agreed)) {
      setError(WAIT_FOR_SIZE);
      goTo("whisper-intro");
      return false;
    }
    setProgress({ label: "Transcription engine", percent: 0, downloadedMb: 0, totalMb: null });
    setError(null);
    setResume(null);
    setStatus("downloading");
    const stop = listenDownloadProgress((payload) => {
      if (payload.status === "complete") {
        setProgress((p) => ({ ...p, percent: 100 }));
        setStatus("verifying");
        return;
      }
      if (payload.status === "checking") setStatus("checking");
      else if (payload.status === "not_found" || payload.status === "downloading") setStatus("downloading");
      else if (payload.status === "retrying") {
        setStatus("downloading");
        setResume(
          `Connection interrupted. Resuming download (${String(payload.attempt)}/${String(payload.max_attempts)})...`,
        );
      }
      setProgress((p) => advanceProgress(p, payload));
    });
    try {
      await invokeCommand("download_model", { modelSize: "medium" });
      setStatus("verifying");
      const recheck = await invokeCommand("check_model", { modelSize: "medium" });
      if (!recheck?.downloaded) throw new Error("file missing after download finished");
      live.current.ready = true;
      setReady(true);
      setStatus("ready");
      setResume(null);
      return true;
    } catch (failure) {
      console.error("[Onboarding] transcription model download failed:", failure);
      setError(classifyTranscriptionSetupError(failure).message);
      setStatus("error");
      setResume(null);
      sendReport(transcriptionSetupReport(failure, "transcription_model_download"));
      return false;
    } finally {
      stop();
    }
  };

  const markMissing = () => {
    live.current.ready = false;
    setReady(false);
    setStatus("missing");
  };

  const isReady = () => live.current.ready;
  return {
    ready,
    status,
    resume,
    agreed,
    setAgreed,
    sizeMb,
    sizeRunning,
    isReady,
    check,
    ensure,
    startSizeCheck,
    markMissing,
  };
}
