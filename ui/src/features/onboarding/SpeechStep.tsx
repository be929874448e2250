// The wizard's speech model step: whether the transcription model is installed, and when it is not, its size,
// the data-use confirmation and its download with progress (then verification).

import { Spinner } from "@phosphor-icons/react/dist/csr/Spinner";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import { useEffect } from "react";
import { ProgressBar } from "./ProgressBar";
import { canStartModelDownload, progressAmount, type DownloadProgress } from "./rules";
import type { SpeechModel } from "./speechModel";

export function SpeechStep({
  speech,
  progress,
  error,
  onDownload,
}: {
  speech: SpeechModel;
  progress: DownloadProgress;
  error: string | null;
  /** Downloads the model when missing, then moves on. */
  onDownload: () => void;
}) {
  const {
    ready: tReady,
    status: tStatus,
    resume,
    agreed,
    setAgreed,
    sizeMb: speechSizeMb,
    sizeRunning,
    startSizeCheck,
  } = speech;

  // The download size, asked whenever the step is entered while the model is missing.
  useEffect(() => (tReady ? undefined : startSizeCheck()), [tReady, startSizeCheck]);

  if (tStatus === "downloading" || tStatus === "verifying") {
    return (
      <div className="onb-step" data-testid="step-whisper-intro">
        <Spinner size={28} className="spin onb-violet" />
        <h2 className="onb-title">
          {tStatus === "verifying" ? "Verifying transcription engine" : "Downloading transcription engine"}
        </h2>
        <p className="onb-line">
          {tStatus === "verifying"
            ? "Making sure every required model file is ready."
            : "One-time download. Stays on your computer until you remove app data."}
        </p>
        <ProgressBar percent={tStatus === "verifying" ? 100 : progress.percent} />
        <div className="onb-under-bar">
          <span>{tStatus === "verifying" ? "Verifying files..." : (resume ?? progressAmount(progress))}</span>
          {tStatus === "verifying" ? (
            <span>100%</span>
          ) : progress.percent > 0 ? (
            <span>{`${Math.round(progress.percent)}%`}</span>
          ) : null}
        </div>
        <p className="onb-dim">Please keep the app open while downloading.</p>
      </div>
    );
  }
  return (
    <div className="onb-step" data-testid="step-whisper-intro">
      <h2 className="onb-title">
        {tStatus === "checking"
          ? "Checking the transcription engine"
          : tStatus === "error"
            ? "Transcription download needs attention"
            : tReady
              ? "Transcription engine is ready"
              : "Download the transcription engine"}
      </h2>
      <p className="onb-line">
        {tStatus === "checking"
          ? "Reelvane is checking this computer before it asks you to download anything."
          : tReady
            ? "The local transcription model is already installed on this computer. Your audio stays on this device."
            : "Reelvane transcribes your video locally. Your API key only covers clip finding; it does not skip this separate model download. Your audio stays on this computer."}
      </p>
      {!tReady && tStatus !== "checking" ? (
        <div className="onb-box" role="group" aria-label="Transcription download and data use">
          <strong>This download uses your internet data</strong>
          <p>
            {sizeRunning
              ? "Checking the current model size before you choose..."
              : speechSizeMb !== null
                ? `Current model size: about ${(speechSizeMb / 1024).toFixed(2)} GB. Use Wi-Fi if mobile data is limited.`
                : "The current size could not be checked. This may be a large download; use Wi-Fi if mobile data is limited."}
          </p>
          <label className="check-row">
            <input type="checkbox" checked={agreed} onChange={(e) => setAgreed(e.target.checked)} />I understand that
            this separate model download will use internet data, even if I choose API key mode.
          </label>
        </div>
      ) : null}
      {error ? (
        <div className="onb-error" role="alert">
          <Warning size={14} weight="fill" /> {error}
        </div>
      ) : null}
      <p className="onb-note green">Once installed, the transcription model stays on this computer.</p>
      <div className="onb-actions">
        <button
          type="button"
          className="btn-primary"
          disabled={tStatus === "checking" || (!tReady && sizeRunning) || !canStartModelDownload(tReady, agreed)}
          onClick={onDownload}
        >
          {tStatus === "checking"
            ? "Checking installation..."
            : tReady
              ? "Continue"
              : tStatus === "error"
                ? "Try download again"
                : "Download transcription engine"}
        </button>
      </div>
    </div>
  );
}
