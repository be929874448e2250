// The wizard's last steps: the downloads that finish the chosen path, with progress, a failure's Try again and
// Cancel; then "Reelvane is ready".

import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { Spinner } from "@phosphor-icons/react/dist/csr/Spinner";
import { invokeCommand } from "../../bridge";
import { ProgressBar } from "./ProgressBar";
import { progressAmount, type DownloadProgress } from "./rules";

export function DownloadingStep({
  progress,
  speechReady: tReady,
  error,
  onTryAgain,
  onCancel,
}: {
  progress: DownloadProgress;
  speechReady: boolean;
  error: string | null;
  onTryAgain: () => void;
  /** After the download was cancelled: back to where the path was chosen. */
  onCancel: () => void;
}) {
  return (
    <div className="onb-step" data-testid="step-downloading">
      <Spinner size={28} className="spin onb-violet" />
      <h2 className="onb-title">{`Downloading ${progress.label}`}</h2>
      <p className="onb-line">One-time download. Stays on your computer permanently.</p>
      <ProgressBar percent={progress.percent} />
      <div className="onb-under-bar">
        <span>{progressAmount(progress)}</span>
        {progress.percent > 0 ? <span>{`${Math.round(progress.percent)}%`}</span> : null}
      </div>
      {tReady ? (
        <p className="onb-green">
          <CheckCircle size={14} weight="fill" /> Transcription engine ready
        </p>
      ) : null}
      {error ? (
        <div className="onb-error" role="alert">
          {error}{" "}
          <button type="button" className="link-button" onClick={onTryAgain}>
            Try again
          </button>
        </div>
      ) : null}
      <p className="onb-dim">Please keep the app open while downloading.</p>
      {!error ? (
        <button
          type="button"
          className="link-button"
          onClick={() => {
            invokeCommand("cancel_ai_download").catch(() => {});
            onCancel();
          }}
        >
          Cancel and choose another option
        </button>
      ) : null}
    </div>
  );
}

export function ReadyStep({ readyError, onStart }: { readyError: string | null; onStart: () => void }) {
  return (
    <div className="onb-step center" data-testid="step-ready">
      <div className="onb-icon green pop">
        <CheckCircle size={36} weight="fill" />
      </div>
      <h2 className="onb-title">Reelvane is ready</h2>
      <p className="onb-line">Everything is set up. Your videos will be processed entirely on this computer.</p>
      <p className="onb-green">
        <CheckCircle size={14} weight="fill" /> Transcription engine
      </p>
      <p className="onb-green">
        <CheckCircle size={14} weight="fill" /> AI engine
      </p>
      <div className="onb-actions">
        <button type="button" className="btn-primary" onClick={onStart}>
          Start creating
        </button>
      </div>
      {readyError ? <p className="onb-red">{readyError}</p> : null}
    </div>
  );
}
