// The Import page's drop zone: the empty zone that browses on a click, the reading state, the error with a way to
// try another file, and the loaded video's card with its facts and the silent-video warning.

import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { CircleNotch } from "@phosphor-icons/react/dist/csr/CircleNotch";
import { FilmStrip } from "@phosphor-icons/react/dist/csr/FilmStrip";
import { UploadSimple } from "@phosphor-icons/react/dist/csr/UploadSimple";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import { useState } from "react";
import { READING_STEPS, codecName, zoneLook } from "./importRules";
import type { LocalSource } from "./localSource";

export function ImportZone({ source }: { source: LocalSource }) {
  const [hovering, setHovering] = useState(false);
  const { video, reading, step, fileError, dragging, browse } = source;
  const silent = video?.audio_codec === "none";
  const zone = zoneLook({ loaded: video !== null, silent, reading, failed: Boolean(fileError), dragging, hovering });
  return (
    <div
      className={zone.className}
      data-testid="import-zone"
      data-view={zone.view}
      onClick={zone.clickable ? () => void browse() : undefined}
      onMouseEnter={zone.clickable ? () => setHovering(true) : undefined}
      onMouseLeave={() => setHovering(false)}
      onDragOver={(event) => event.preventDefault()}
      onDrop={(event) => {
        event.preventDefault();
        void browse();
      }}
    >
      {zone.view === "empty" && (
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
      {zone.view === "reading" && (
        <div className="import-zone-view">
          <CircleNotch size={32} className="import-spin" />
          <span>Reading video file...</span>
          {step && (
            <span className="import-reading-step" data-testid="import-reading-step">
              {READING_STEPS[step]}
            </span>
          )}
        </div>
      )}
      {zone.view === "error" && (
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
      {zone.view === "loaded" && video && (
        <div className="import-card">
          {video.thumbnail && (
            <div className="import-card-backdrop" style={{ backgroundImage: `url("${video.thumbnail}")` }} />
          )}
          <div className="import-card-body">
            {video.thumbnail && <img className="import-thumb" src={video.thumbnail} alt="" />}
            <div className="import-file-name">
              {silent ? (
                <Warning size={18} className="import-warn" />
              ) : (
                <CheckCircle size={18} weight="fill" className="import-ok" />
              )}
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
                This video has no sound, so Reelvane can't find clips in it. Choose a copy of the video that includes
                its audio.
              </div>
            )}
            <button type="button" className="btn-secondary" onClick={() => void browse()}>
              <UploadSimple size={14} /> Change file
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
