// The Import page: one source video for the open project, from a local file (the open dialog or a drop on the
// window) or from an online link that the native side downloads. The page probes the file, shows its card and
// hands the path and the video's specs to the shell on "Continue". The local source lives in localSource.ts, the
// download in onlineImport.ts, the drop zone in ImportZone.tsx and the link panel in LinkImport.tsx.

import { LinkSimple } from "@phosphor-icons/react/dist/csr/LinkSimple";
import { UploadSimple } from "@phosphor-icons/react/dist/csr/UploadSimple";
import { useCallback, useState } from "react";
import { invokeCommand } from "../../bridge";
import { useProject } from "../projects/project-store";
import { trackProjectWrite } from "../projects/projectWrites";
import { ImportZone } from "./ImportZone";
import { LinkImport } from "./LinkImport";
import { useLocalSource } from "./localSource";
import { useOnlineImport } from "./onlineImport";
import "./import.css";

export interface VideoSpecs {
  width: number;
  height: number;
  fps: number;
  duration: number;
}

interface VideoImportProps {
  resumeNotice: string | null;
  existingSourcePath: string | null;
  onContinue(path: string, second: null, specs: VideoSpecs): void;
}

export function VideoImport({ resumeNotice, existingSourcePath, onContinue }: VideoImportProps) {
  const { current } = useProject();
  const cacheFolder = current?.cache_folder ?? "";
  const [kind, setKind] = useState<"file" | "link">("file");
  const [noticeDismissed, setNoticeDismissed] = useState(false);
  // A video the person chose is the project's from then on: its write into the session marks the project changed.
  const chosen = useCallback(
    (path: string) => {
      if (!cacheFolder) return;
      trackProjectWrite(invokeCommand("set_source_video_path", { cacheFolder, path })).catch((error: unknown) =>
        console.error("set_source_video_path failed:", error),
      );
    },
    [cacheFolder],
  );
  const source = useLocalSource(existingSourcePath, chosen);
  const online = useOnlineImport(source);
  const { video } = source;
  const { importing } = online;
  const silent = video?.audio_codec === "none";
  const showZone = kind === "file" || video !== null;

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
              online.clearError();
              if (kind === "file") void source.browse();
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
              source.clearError();
            }}
          >
            <LinkSimple size={16} /> Paste video link
          </button>
        </div>
      )}
      {(kind === "link" || importing) && !video && <LinkImport online={online} />}
      {showZone && !importing && <ImportZone source={source} />}
      <footer className="import-footer">
        <span>Supports MP4, MOV, MKV, AVI, WebM up to 2 hours</span>
        {video && (
          <button
            type="button"
            className="btn-primary"
            disabled={silent}
            onClick={() =>
              onContinue(video.file_path, null, {
                width: video.width,
                height: video.height,
                fps: video.fps,
                duration: video.duration_secs,
              })
            }
          >
            Continue
          </button>
        )}
      </footer>
    </div>
  );
}
