// The GPU support box of the AI settings: downloads the GPU support files, offers their update, and chooses the
// device for local processing (automatic, GPU or CPU).

import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { Cpu } from "@phosphor-icons/react/dist/csr/Cpu";
import { DownloadSimple } from "@phosphor-icons/react/dist/csr/DownloadSimple";
import { GraphicsCard } from "@phosphor-icons/react/dist/csr/GraphicsCard";
import { X } from "@phosphor-icons/react/dist/csr/X";
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand, isInsideHost, listenPayload } from "../../bridge";
import { NativeEvent, type CudaProgress } from "../../bridge/events";
import type { CudaStatus } from "../../bridge/records";
import { errorText } from "../../components/errorText";
import { holdListener } from "../../state/listeners";
import { WindowEvent, onWindowEvent } from "../../state/windowEvents";
import { cachedCudaStatus, publishCudaStatus } from "./pageCaches";
import { readLocalAiDevice, setLocalAiDevice, type LocalAiDevice } from "./prefs";

const DEVICES: readonly { device: LocalAiDevice; label: string }[] = [
  { device: "auto", label: "Auto" },
  { device: "cuda", label: "GPU" },
  { device: "cpu", label: "CPU" },
];

export function progressPercent(progress: Pick<CudaProgress, "bytes_downloaded" | "bytes_total"> | null): number {
  if (!progress || !(progress.bytes_total > 0)) return 0;
  return Math.min(100, Math.round((progress.bytes_downloaded / progress.bytes_total) * 100));
}

export function CudaInstallCard({ hasNvidiaGpu }: { hasNvidiaGpu: boolean }) {
  const [status, setStatus] = useState<CudaStatus | null>(cachedCudaStatus());
  const [progress, setProgress] = useState<CudaProgress | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [device, setDevice] = useState<LocalAiDevice>(readLocalAiDevice());
  const mounted = useRef(true);
  // Set by Cancel: the progress of the cancelled download is no longer this card's to show.
  const cancelled = useRef(false);

  const check = useCallback(async () => {
    try {
      const reply = await invokeCommand("check_cuda_status");
      publishCudaStatus(reply);
      if (mounted.current) setStatus(reply);
    } catch (failure) {
      console.error("[CudaInstallCard] check_cuda_status failed:", failure);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    const stopStatus = onWindowEvent<CudaStatus | null>(WindowEvent.cudaStatusChanged, (detail) => {
      if (detail) setStatus(detail);
    });
    const stopDevice = onWindowEvent<LocalAiDevice | null>(WindowEvent.localAiDeviceChanged, (detail) => {
      if (detail) setDevice(detail);
    });
    void check();
    return () => {
      mounted.current = false;
      stopStatus();
      stopDevice();
    };
  }, [check]);

  // The progress listener exists only while this card's own download runs.
  useEffect(() => {
    if (!downloading || !isInsideHost()) return;
    let live = true;
    const stop = holdListener(
      listenPayload(NativeEvent.cudaProgress, (payload) => {
        if (!live || !mounted.current || cancelled.current) return;
        setProgress(payload);
        if (payload.stage === "error") {
          setError(payload.detail);
          setDownloading(false);
          void check();
        } else if (payload.stage === "done") {
          setDownloading(false);
          setLocalAiDevice("auto");
          // Runs even though the listener goes now.
          window.setTimeout(() => void check(), 800);
        }
      }),
      "CudaInstallCard",
    );
    return () => {
      live = false;
      stop();
    };
  }, [downloading, check]);

  const download = async () => {
    cancelled.current = false;
    setError(null);
    setProgress({ stage: "downloading", bytes_downloaded: 0, bytes_total: 0, detail: "Connecting..." });
    setDownloading(true);
    try {
      await invokeCommand("download_cuda_libs");
    } catch (failure) {
      if (!mounted.current) return;
      setError(errorText(failure));
      setDownloading(false);
    }
  };

  const cancel = async () => {
    cancelled.current = true;
    try {
      await invokeCommand("cancel_cuda_download");
    } catch (failure) {
      console.error("[CudaInstallCard] cancel failed:", failure);
    }
    setDownloading(false);
    setProgress(null);
  };

  const choose = (next: LocalAiDevice) => {
    setDevice(next);
    setLocalAiDevice(next);
  };

  if (!hasNvidiaGpu) return null;
  if (!status) {
    return (
      <div className="cuda-card quiet" style={{ height: 118 }}>
        Checking GPU support...
      </div>
    );
  }
  const installed = status.installed;
  const upgrade =
    !installed && status.installed_version && status.installed_version !== status.expected_version && !downloading;
  const percent = progressPercent(progress);
  return (
    <div className={`cuda-card ${installed ? "installed" : "available"}`} data-testid="cuda-card">
      {downloading ? (
        <button type="button" className="cuda-cancel" title="Cancel download" onClick={() => void cancel()}>
          <X size={12} /> Cancel
        </button>
      ) : null}
      <div className="cuda-head">
        <span className="cuda-tile">
          {installed ? <CheckCircle size={20} weight="fill" /> : <GraphicsCard size={20} />}
        </span>
        <div>
          <div className="cuda-title">
            {installed ? `GPU support installed (CUDA ${status.installed_version})` : "GPU support available"}
          </div>
          <div className="cuda-text">
            {installed
              ? "Reelvane can use CUDA for transcription and local AI clip finding."
              : "Download GPU support files (~1.6 GB) to enable GPU mode for transcription and local AI clip finding."}
          </div>
        </div>
      </div>
      <div className="cuda-devices">
        <Cpu size={14} /> <span>Local processing device</span>
        <div className="segmented" role="group" aria-label="Local processing device">
          {DEVICES.map(({ device: d, label }) => (
            <button
              key={d}
              type="button"
              className={device === d ? "on" : ""}
              aria-pressed={device === d}
              disabled={d === "cuda" && !installed}
              title={d === "cuda" && !installed ? "Download GPU support before forcing GPU mode." : undefined}
              onClick={() => choose(d)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      {downloading && progress ? (
        <div className="cuda-progress" role="status">
          <div>{progress.detail}</div>
          {progress.stage === "downloading" && progress.bytes_total > 0 ? (
            <div className="bar" aria-label="GPU support download">
              <div className="bar-fill" style={{ width: `${percent}%`, transition: "width 0.2s" }} />
            </div>
          ) : null}
        </div>
      ) : null}
      {error !== null && !downloading ? (
        <div className="error-box" role="alert">
          <strong>Download failed:</strong> {error}
          <br />
          <span className="dim">Check your internet connection and try again.</span>
        </div>
      ) : null}
      {upgrade ? (
        <div className="cuda-upgrade">{`GPU support upgrade available: CUDA ${status.installed_version} → ${status.expected_version}`}</div>
      ) : null}
      {!installed && !downloading ? (
        <button type="button" className="btn-primary" onClick={() => void download()}>
          <DownloadSimple size={16} />
          {error !== null
            ? "Retry download"
            : status.installed_version
              ? `Update GPU support (CUDA ${status.expected_version})`
              : "Download GPU support (1.6 GB)"}
        </button>
      ) : null}
    </div>
  );
}
