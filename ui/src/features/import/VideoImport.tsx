// The Import page: one source video for the open project, from a local file (the open dialog or a drop on the
// window) or from an online link that the native side downloads. The page probes the file, shows its card and
// hands the path and the video's specs to the shell on "Continue".

import { CheckCircle, CircleNotch, FilmStrip, LinkSimple, UploadSimple, Warning } from "@phosphor-icons/react";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, invokeCommand, isInsideHost, listenPayload, openDialog } from "../../bridge";
import { NativeEvent, type OnlineDownloadProgress, type OnlineImportStage } from "../../bridge/events";
import { ShellEvent, type DragPathsPayload } from "../../bridge/operations";
import type { OnlineVideo, VideoInfo } from "../../bridge/records";
import { holdListener, useNativeEvent } from "../../state/listeners";
import { durationBucket, newRunId, sendProductEvent } from "../analytics/productEvents";
import { onlineImportStage, reportOnlineImportFailure } from "../failures/categories";
import { useProject } from "../projects/project-store";
import {
  NOT_A_VIDEO,
  PLATFORM_NAMES,
  VIDEO_FILTER,
  checkLink,
  codecName,
  importErrorText,
  isAcceptedDrop,
  linkPlatform,
  progressLabels,
} from "./importRules";
import "./import.css";
import { errorText } from "../../components/errorText";

export interface VideoSpecs {
  width: number;
  height: number;
  fps: number;
  duration: number;
}

export interface VideoImportProps {
  resumeNotice: string | null;
  existingSourcePath: string | null;
  onContinue(path: string, second: null, specs: VideoSpecs): void;
}

type LoadedVideo = VideoInfo & { thumbnail?: string };

async function probe(path: string): Promise<LoadedVideo> {
  const info = (await invokeCommand("detect_source", { filePath: path })) as VideoInfo;
  let thumbnail: string | undefined;
  try {
    thumbnail = String(await invokeCommand("extract_thumbnail", { filePath: path }));
  } catch {
    thumbnail = undefined;
  }
  return { ...info, thumbnail };
}

export function VideoImport({ resumeNotice, existingSourcePath, onContinue }: VideoImportProps) {
  const { markDirty } = useProject();
  const [kind, setKind] = useState<"file" | "link">("file");
  const [video, setVideo] = useState<LoadedVideo | null>(null);
  const [reading, setReading] = useState(false);
  const [fileError, setFileError] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const [hovering, setHovering] = useState(false);
  const [noticeDismissed, setNoticeDismissed] = useState(false);
  const [link, setLink] = useState("");
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState<Partial<OnlineDownloadProgress> | null>(null);
  const [linkError, setLinkError] = useState<string | null>(null);
  const lastPercent = useRef<number | null>(null);
  const lastStage = useRef("initializing");
  const importingRef = useRef(false);
  importingRef.current = importing;

  const loadFile = useCallback(
    async (path: string, fromProject: boolean) => {
      setReading(true);
      setFileError(null);
      setVideo(null);
      try {
        const loaded = await probe(path);
        setVideo(loaded);
        if (!fromProject) {
          void sendProductEvent("video_imported", { sourceType: "file", durationBucket: durationBucket(loaded.duration_secs) }, newRunId());
          markDirty();
        }
      } catch (error) {
        setFileError(errorText(error));
      } finally {
        setReading(false);
      }
    },
    [markDirty],
  );

  useEffect(() => {
    if (existingSourcePath) void loadFile(existingSourcePath, true);
    // Only a change of the recorded path reloads it.
  }, [existingSourcePath]);

  const browse = useCallback(async () => {
    let chosen: string | null = null;
    try {
      chosen = await openDialog({ multiple: false, filters: [VIDEO_FILTER] });
    } catch {
      return;
    }
    if (typeof chosen === "string" && chosen) void loadFile(chosen, false);
  }, [loadFile]);

  // The window's file drags, while the page is shown.
  const latestLoad = useRef(loadFile);
  latestLoad.current = loadFile;
  useEffect(() => {
    if (!isInsideHost()) return;
    const on = () => setDragging(true);
    const off = () => setDragging(false);
    const drop = (payload: DragPathsPayload | null) => {
      setDragging(false);
      const paths = Array.isArray(payload?.paths) ? payload.paths : [];
      if (paths.length === 0) return;
      const accepted = paths.find((path) => typeof path === "string" && isAcceptedDrop(path));
      if (accepted) void latestLoad.current(accepted, false);
      else setFileError(NOT_A_VIDEO);
    };
    const stops = [
      holdListener(listenPayload(ShellEvent.dragEnter, on), "import"),
      holdListener(listenPayload(ShellEvent.dragOver, on), "import"),
      holdListener(listenPayload<DragPathsPayload | null>(ShellEvent.dragDrop, drop), "import"),
      holdListener(listenPayload(ShellEvent.dragLeave, off), "import"),
      holdListener(listenPayload(ShellEvent.dragCancelled, off), "import"),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  useNativeEvent(NativeEvent.onlineDownloadProgress, (payload) => {
    if (!importingRef.current) return;
    lastPercent.current = typeof payload?.percent === "number" ? payload.percent : lastPercent.current;
    setProgress(payload);
  });
  useNativeEvent(NativeEvent.onlineImportStage, (payload: OnlineImportStage) => {
    if (!importingRef.current || payload?.stage === "retrying") return;
    lastStage.current = onlineImportStage(payload?.stage);
  });

  const startImport = async () => {
    const message = checkLink(link);
    if (message) {
      setLinkError(message);
      return;
    }
    const url = link.trim();
    const platform = linkPlatform(url) ?? "unknown";
    setImporting(true);
    importingRef.current = true;
    lastPercent.current = null;
    lastStage.current = "initializing";
    setLinkError(null);
    setProgress({ percent: 0 });
    setFileError(null);
    setVideo(null);
    try {
      let result: OnlineVideo;
      try {
        result = (await invokeCommand("import_online_video", { url })) as OnlineVideo;
      } catch (error) {
        reportOnlineImportFailure(error, platform, lastPercent.current, lastStage.current);
        setLinkError(importErrorText(errorText(error)));
        return;
      }
      try {
        const loaded = await probe(result.file_path);
        setVideo(loaded);
        void sendProductEvent("video_imported", { sourceType: result.platform, durationBucket: durationBucket(loaded.duration_secs) }, newRunId());
      } catch (error) {
        const text = `Download finished but we couldn't read the file: ${errorText(error)}`;
        reportOnlineImportFailure(text, result.platform, lastPercent.current, lastStage.current);
        setLinkError(text);
      }
    } finally {
      importingRef.current = false;
      setImporting(false);
      setProgress(null);
    }
  };

  const cancelImport = () => {
    invoke("abort_online_video_download").catch((error: unknown) =>
      console.error("[import] abort_online_video_download failed:", error),
    );
  };

  const silent = video?.audio_codec === "none";
  const platform = linkPlatform(link);
  const labels = progressLabels(progress);
  const showZone = kind === "file" || video !== null;
  const zoneView = video ? "loaded" : reading ? "reading" : fileError ? "error" : "empty";
  const zoneClass = [
    "import-zone",
    dragging ? "is-dragging" : video ? (silent ? "is-silent" : "is-loaded") : fileError ? "is-error" : hovering ? "is-hover" : "",
  ]
    .filter(Boolean)
    .join(" ");
  const zoneClickable = !video && !reading;

  return (
    <div className="import-page" data-testid="video-import">
      <header className="import-header">
        <h1>Import your footage</h1>
        <p>Drop your raw talking-head video below.</p>
      </header>
      {resumeNotice && !noticeDismissed && (
        <div className="import-notice">
          <span>{resumeNotice}</span>
          <button type="button" aria-label="Dismiss" onClick={() => setNoticeDismissed(true)}>
            ✕
          </button>
        </div>
      )}
      {!video && !importing && (
        <div className="import-kinds">
          <button
            type="button"
            className={`import-kind${kind === "file" ? " is-selected" : ""}`}
            onClick={() => {
              setLinkError(null);
              if (kind === "file") void browse();
              else setKind("file");
            }}
          >
            <UploadSimple size={16} /> Upload file
          </button>
          <button
            type="button"
            className={`import-kind${kind === "link" ? " is-selected" : ""}`}
            onClick={() => {
              setKind("link");
              setFileError(null);
            }}
          >
            <LinkSimple size={16} /> Paste video link
          </button>
        </div>
      )}
      {(kind === "link" || importing) && !video && (
        <div className={`import-link${linkError ? " is-error" : ""}`}>
          {importing ? (
            <div className="import-progress" data-testid="import-progress">
              <h2>Downloading from {platform ? PLATFORM_NAMES[platform] : "video source"}...</h2>
              <p>This may take a moment depending on video length.</p>
              <div className="import-bar">
                {labels.percent === null ? (
                  <div className="import-bar-sweep" />
                ) : (
                  <div className="import-bar-fill" style={{ width: `${Math.max(2, labels.percent)}%` }} />
                )}
              </div>
              <div className="import-bar-labels">
                <span>{labels.left}</span>
                <span>{labels.right}</span>
              </div>
              <button type="button" className="btn-secondary" onClick={cancelImport}>
                Cancel
              </button>
            </div>
          ) : (
            <>
              <div className="import-platforms">
                <span>YouTube</span>
                <span>Twitch</span>
                <span>KICK clips</span>
              </div>
              <h2>Paste a video link</h2>
              <p>YouTube videos, Twitch VODs and clips, or Kick clips.</p>
              <div className="import-link-row">
                <input
                  type="text"
                  value={link}
                  placeholder="Paste a YouTube, Twitch, or Kick link"
                  aria-label="YouTube, Twitch, or Kick video URL"
                  aria-invalid={linkError ? true : undefined}
                  onChange={(event) => {
                    setLink(event.target.value);
                    setLinkError(null);
                  }}
                  onKeyDown={(event) => {
                    if (event.key === "Enter") {
                      event.preventDefault();
                      void startImport();
                    }
                  }}
                />
                <button type="button" className="btn-primary" disabled={link.trim() === ""} onClick={() => void startImport()}>
                  Import
                </button>
              </div>
              <p className="import-rights">Only import content you own or have permission to use.</p>
              {linkError && (
                <div className="import-link-error" role="alert">
                  {linkError}
                </div>
              )}
            </>
          )}
        </div>
      )}
      {showZone && !importing && (
        <div
          className={zoneClass}
          data-testid="import-zone"
          data-view={zoneView}
          onClick={zoneClickable ? () => void browse() : undefined}
          onMouseEnter={zoneClickable ? () => setHovering(true) : undefined}
          onMouseLeave={() => setHovering(false)}
          onDragOver={(event) => event.preventDefault()}
          onDrop={(event) => {
            event.preventDefault();
            void browse();
          }}
        >
          {zoneView === "empty" && (
            <div className="import-zone-view">
              <FilmStrip size={40} />
              <strong>{dragging ? "Drop it here" : "Drop your video here"}</strong>
              <span>or click to browse your files</span>
              <div className="import-chips">
                {["MP4", "MOV", "MKV", "AVI"].map((chip) => (
                  <span key={chip}>{chip}</span>
                ))}
              </div>
            </div>
          )}
          {zoneView === "reading" && (
            <div className="import-zone-view">
              <CircleNotch size={32} className="import-spin" />
              <span>Reading video file...</span>
            </div>
          )}
          {zoneView === "error" && (
            <div className="import-zone-view">
              <Warning size={32} className="import-error-icon" />
              <strong>Could not read file</strong>
              <span className="import-error-text">{fileError}</span>
              <button
                type="button"
                className="btn-secondary"
                onClick={(event) => {
                  event.stopPropagation();
                  void browse();
                }}
              >
                Try a different file
              </button>
            </div>
          )}
          {zoneView === "loaded" && video && (
            <div className="import-card">
              {video.thumbnail && <div className="import-card-backdrop" style={{ backgroundImage: `url("${video.thumbnail}")` }} />}
              <div className="import-card-body">
                {video.thumbnail && <img className="import-thumb" src={video.thumbnail} alt="" />}
                <div className="import-file-name">
                  {silent ? <Warning size={18} className="import-warn" /> : <CheckCircle size={18} weight="fill" className="import-ok" />}
                  <span>{video.file_name}</span>
                </div>
                <dl className="import-facts">
                  <div>
                    <dt>Resolution</dt>
                    <dd>{`${video.width}x${video.height}`}</dd>
                  </div>
                  <div>
                    <dt>Duration</dt>
                    <dd>{video.duration_display}</dd>
                  </div>
                  <div>
                    <dt>FPS</dt>
                    <dd>{video.fps}</dd>
                  </div>
                  <div>
                    <dt>Codec</dt>
                    <dd>{codecName(video.codec)}</dd>
                  </div>
                  <div>
                    <dt>Size</dt>
                    <dd>{video.file_size_mb} MB</dd>
                  </div>
                </dl>
                {silent && (
                  <div className="import-silent" role="alert">
                    This video has no sound, so Reelvane can't find clips in it. Choose a copy of the video that includes its audio.
                  </div>
                )}
                <button type="button" className="btn-secondary" onClick={() => void browse()}>
                  <UploadSimple size={14} /> Change file
                </button>
              </div>
            </div>
          )}
        </div>
      )}
      <footer className="import-footer">
        <span>Supports MP4, MOV, MKV, AVI, WebM up to 2 hours</span>
        {video && (
          <button
            type="button"
            className="btn-primary"
            disabled={silent}
            onClick={() => onContinue(video.file_path, null, { width: video.width, height: video.height, fps: video.fps, duration: video.duration_secs })}
          >
            Continue
          </button>
        )}
      </footer>
    </div>
  );
}
