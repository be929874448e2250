// The Review page: the found clips, each played inside its trim, trimmed with keys and the frame strip, renamed,
// reframed and re-rendered, with its headline and captions edited live over the player, and the selection of
// clips that go on to the Ship page.

import {
  ArrowLeft,
  ArrowRight,
  CheckCircle,
  PencilSimple,
  Play,
  Pause,
  SkipBack,
  SkipForward,
  SpeakerHigh,
  SpeakerSlash,
  SpinnerGap,
} from "@phosphor-icons/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, mediaUrl } from "../../bridge";
import type { ClipSegment } from "../../bridge/records";
import { CaptionOverlayPreview, CaptionStyleSection, type CaptionSettings } from "./CaptionEditing";
import { useClipEdits } from "./clipEdits";
import { clipTime, inPoint, outPoint, setInAt, setOutAt, trimReadout, withinTrim } from "./editorRules";
import { HeadlineOverlay, HeadlineSection } from "./HeadlineEditing";
import { TrimBar } from "./TrimBar";
import { CaptionStyleEditor } from "../captions/CaptionStyleEditor";
import { useClipPublishing } from "../ship/clipPublishing";
import { ClipExportDialog } from "../ship/ExportDialogs";
import { PostingCopyPanel } from "../ship/PostingCopyPanel";
import { FOOTER_PLATFORMS, PostButton, PostToPlatformDialog } from "../ship/PostToPlatform";
import "./editor.css";

export interface EditorClip {
  title: string;
  start: number;
  end: number;
  duration: number;
  hook: string;
  post_caption: string;
  segments: ClipSegment[];
  content_type?: string;
  path?: string | null;
  thumbnail?: string | null;
}

export type ReframeMode = "auto" | "full";

export const reframeModeOptions: { id: ReframeMode; label: string; description: string }[] = [
  { id: "auto", label: "Smart Reframe", description: "Auto: follows face, blur-fills graphics" },
  { id: "full", label: "Full frame", description: "Entire frame with blurred letterbox" },
];

export interface ClipEditorProps {
  clips: EditorClip[];
  sourceFilePath: string;
  /** The open project's cache folder; the empty text when none. */
  cacheFolder: string;
  /** The open project's id (product events); the empty text when none. */
  projectId?: string;
  selectedStyle?: string;
  isMultiPerson?: boolean;
  initialReframeMode?: ReframeMode;
  onNext: (selected: number[]) => void;
  /** Receives the editor's serialised settings on every change (the project auto-save). */
  onSnapshot?: (snapshot: string) => void;
}

function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return (tag === "INPUT" && (target as HTMLInputElement).type !== "range") || tag === "TEXTAREA" || target.isContentEditable;
}

/** A modal dialog is open somewhere in the window (a closed dialog kept mounted is hidden and inert). */
function modalOpen(): boolean {
  return [...document.querySelectorAll('[aria-modal="true"]')].some((dialog) => dialog.closest('[aria-hidden="true"], [inert]') === null);
}

export function ClipEditor({
  clips,
  sourceFilePath,
  cacheFolder,
  projectId = "",
  selectedStyle = "vantor",
  isMultiPerson = false,
  initialReframeMode = "auto",
  onNext,
  onSnapshot,
}: ClipEditorProps) {
  const count = clips.length;
  const [position, setPosition] = useState(0);
  const [list, setList] = useState<EditorClip[]>(() => clips.map((clip) => ({ ...clip })));
  const [titles, setTitles] = useState<string[]>(() => clips.map((clip) => clip.title ?? ""));
  const [captionSettings, setCaptionSettings] = useState<CaptionSettings[]>(() => clips.map(() => ({ style: selectedStyle, maxWords: 3 })));
  const [reframeModes, setReframeModes] = useState<ReframeMode[]>(() => clips.map(() => initialReframeMode));
  const [needsRender, setNeedsRender] = useState<boolean[]>(() => clips.map(() => false));
  const [renderCounters, setRenderCounters] = useState<number[]>(() => clips.map(() => 0));
  const [selected, setSelected] = useState<Set<number>>(() => new Set(clips.map((_, at) => at)));
  const [frames, setFrames] = useState<Record<number, string[]>>({});
  const [rendering, setRendering] = useState(false);
  const renderingRef = useRef(false);
  const [playing, setPlaying] = useState(false);
  const [muted, setMuted] = useState(false);
  const [volume, setVolume] = useState(1);
  const [shownTime, setShownTime] = useState(0);
  const [mediaDuration, setMediaDuration] = useState(0);
  const [editingTitle, setEditingTitle] = useState(false);
  const [resolution, setResolution] = useState<720 | 1080>(1080);
  const [video, setVideo] = useState<HTMLVideoElement | null>(null);
  const [playerSize, setPlayerSize] = useState({ width: 0, height: 0 });
  const playerBox = useRef<HTMLDivElement>(null);

  // A new number of clips rebuilds the per-clip state; counters and frames stay.
  const lastCount = useRef(count);
  useEffect(() => {
    if (lastCount.current === count) return;
    lastCount.current = count;
    setList(clips.map((clip) => ({ ...clip })));
    setTitles(clips.map((clip) => clip.title ?? ""));
    setCaptionSettings(clips.map(() => ({ style: selectedStyle, maxWords: 3 })));
    setReframeModes(clips.map(() => "auto"));
    setNeedsRender(clips.map(() => false));
    setSelected(new Set(clips.map((_, at) => at)));
    setPosition((at) => (at >= count ? 0 : at));
  }, [count, clips, selectedStyle]);

  const clip = list[position] as EditorClip | undefined;
  const edits = useClipEdits(cacheFolder, position + 1, clip?.title ?? "", clip?.hook ?? "", clip?.post_caption || clip?.title || "");
  const { trim, writeTrim } = edits;
  const publishing = useClipPublishing({
    clips: list,
    position,
    titles,
    settingsStyles: captionSettings.map((entry) => entry.style),
    resolution,
    cacheFolder,
    projectId,
    isMultiPerson,
    captions: edits.captions,
    trim,
    headline: edits.headline,
    copy: edits.copy,
    flushPendingWrites: edits.flushPendingWrites,
  });
  // "+ Build new": the caption style builder for a new style; resolves with the saved style's slug, or null.
  const [builder, setBuilder] = useState<((slug: string | null) => void) | null>(null);
  const buildNew = () =>
    new Promise<string | null>((resolve) => {
      setBuilder(() => resolve);
    });
  const endBuilder = (slug: string | null) => {
    builder?.(slug);
    setBuilder(null);
  };
  const duration = clip?.duration ?? 0;
  const inAt = inPoint(trim);
  const outAt = outPoint(trim, duration);

  const snapshot = JSON.stringify({ captionSettings, reframeModes, trimOffsets: trim, titles, headline: edits.headline, copy: edits.copy });
  useEffect(() => {
    onSnapshot?.(snapshot);
  }, [snapshot]);

  useEffect(() => {
    const element = playerBox.current;
    if (!element) return;
    const measure = () => setPlayerSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [clip !== undefined]);

  const seek = useCallback(
    (time: number) => {
      setShownTime(time);
      if (video) video.currentTime = time;
    },
    [video],
  );

  const show = (at: number) => {
    if (at === position || at < 0 || at >= count) return;
    setPlaying(false);
    setShownTime(0);
    setEditingTitle(false);
    if (video) {
      video.pause();
      video.currentTime = 0;
    }
    setPosition(at);
  };

  // Trim frames, fetched once per clip; a reply for a clip the user left is dropped.
  useEffect(() => {
    if (!clip || frames[position] || !clip.path || !clip.duration) return;
    let current = true;
    const at = position;
    const path = clip.path;
    invoke<string[]>("extract_trim_frames", { filePath: path, start: 0, duration: clip.duration, count: 10 }).then(
      (reply) => {
        if (!current) return;
        if (reply.length === 0) console.log(`[ClipEditor] extract_trim_frames returned 0 frames for clip ${at} (path=${path})`);
        else setFrames((previous) => ({ ...previous, [at]: reply }));
      },
      (error: unknown) => console.error("[ClipEditor] extract_trim_frames failed:", error),
    );
    return () => {
      current = false;
    };
  }, [position, clip?.path]);

  const toggle = () => {
    if (!video) return;
    if (playing) {
      video.pause();
      return;
    }
    if (video.currentTime < inAt || video.currentTime >= outAt) seek(inAt);
    video.play().catch((error: unknown) => {
      console.error("[Reelvane] video.play() failed:", error);
      setPlaying(false);
    });
  };
  const jumpIn = () => {
    video?.pause();
    seek(inAt);
  };
  const jumpOut = () => {
    video?.pause();
    seek(outAt);
  };
  const setIn = () => writeTrim(setInAt(trim, duration, shownTime));
  const setOut = () => writeTrim(setOutAt(trim, duration, shownTime));

  // A new in-point after the playhead moves the playhead to it.
  useEffect(() => {
    if (video && video.currentTime < inAt) seek(inAt);
  }, [inAt]);

  useEffect(() => {
    if (!video) return;
    video.volume = volume;
    video.muted = muted;
  }, [video, volume, muted, position, clip?.path]);

  const latest = useRef({ toggle, jumpIn, jumpOut, setIn, setOut, seek, shownTime, trim, duration });
  latest.current = { toggle, jumpIn, jumpOut, setIn, setOut, seek, shownTime, trim, duration };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.metaKey || event.ctrlKey || event.altKey || isTyping(event.target) || modalOpen()) return;
      const now = latest.current;
      const key = event.key;
      if (key === "i" || key === "I") now.setIn();
      else if (key === "o" || key === "O") now.setOut();
      else if (key === " ") now.toggle();
      else if (key === "ArrowLeft") now.seek(withinTrim(now.shownTime - 5, now.trim, now.duration));
      else if (key === "ArrowRight") now.seek(withinTrim(now.shownTime + 5, now.trim, now.duration));
      else if (key === "Home") now.jumpIn();
      else if (key === "End") now.jumpOut();
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const rerender = async () => {
    if (renderingRef.current || !clip) return;
    renderingRef.current = true;
    setRendering(true);
    const at = position;
    try {
      const reply = await invoke<{ path?: string | null; thumbnail?: string | null }>("render_single_clip", {
        filePath: sourceFilePath,
        clipJson: JSON.stringify(clip),
        captionStyle: captionSettings[at]?.style ?? selectedStyle,
        maxWords: captionSettings[at]?.maxWords ?? 3,
        reframeMode: reframeModes[at] ?? "auto",
        multiPerson: isMultiPerson,
        // The clip's own number: a re-render writes only this clip's files.
        clipIndex: at + 1,
      });
      if (reply?.path) {
        setList((previous) =>
          previous.map((entry, index) =>
            index === at ? { ...entry, path: reply.path ?? entry.path, thumbnail: reply.thumbnail ?? entry.thumbnail } : entry,
          ),
        );
        setNeedsRender((previous) => previous.map((flag, index) => (index === at ? false : flag)));
        setRenderCounters((previous) => previous.map((value, index) => (index === at ? value + 1 : value)));
      }
    } catch (error) {
      console.error("[Reelvane] Re-render failed:", error);
    } finally {
      renderingRef.current = false;
      setRendering(false);
    }
  };

  const ordered = useMemo(() => [...selected].sort((a, b) => a - b), [selected]);
  const next = async () => {
    await edits.flushPendingWrites();
    onNext(ordered);
  };

  if (!clip) return <EditorLoading />;

  const readout = trimReadout(clip.start, clip.end, trim);
  const settings = captionSettings[position] ?? { style: selectedStyle, maxWords: 3 };
  const overlayStyle = edits.captions?.style_preset && edits.captions.style_preset !== "none" ? edits.captions.style_preset : null;
  const src = clip.path ? `${mediaUrl(clip.path)}?v=${renderCounters[position] ?? 0}` : null;
  const allSelected = selected.size === count;

  return (
    <div className="clip-editor" data-testid="clip-editor">
      <div className="editor-top">
        <button type="button" aria-label="Previous clip" disabled={position === 0} onClick={() => show(position - 1)}>
          <ArrowLeft size={16} />
        </button>
        {list.map((_, at) => (
          <button type="button" key={at} className={at === position ? "is-current" : undefined} aria-current={at === position} onClick={() => show(at)}>
            {at + 1}
          </button>
        ))}
        <button type="button" aria-label="Next clip" disabled={position === count - 1} onClick={() => show(position + 1)}>
          <ArrowRight size={16} />
        </button>
        <span className="editor-divider" />
        {editingTitle ? (
          <span className="editor-title-edit">
            <input
              autoFocus
              aria-label="Clip title"
              value={titles[position] ?? ""}
              onChange={(event) => {
                const value = event.target.value;
                setTitles((previous) => previous.map((title, index) => (index === position ? value : title)));
              }}
              onKeyDown={(event) => event.key === "Enter" && setEditingTitle(false)}
            />
            <button type="button" aria-label="Done" onClick={() => setEditingTitle(false)}>
              <CheckCircle size={16} />
            </button>
          </span>
        ) : (
          <button type="button" className="editor-title" onClick={() => setEditingTitle(true)}>
            {titles[position]} <PencilSimple size={14} />
          </button>
        )}
      </div>
      <div className="editor-columns">
        <aside className="editor-list">
          {list.map((entry, at) => (
            <div key={at} className={`editor-list-row${selected.has(at) ? "" : " is-unselected"}${at === position ? " is-current" : ""}`}>
              <input
                type="checkbox"
                aria-label={`Select clip ${at + 1}`}
                checked={selected.has(at)}
                onChange={() =>
                  setSelected((previous) => {
                    const copy = new Set(previous);
                    if (copy.has(at)) copy.delete(at);
                    else copy.add(at);
                    return copy;
                  })
                }
              />
              <button type="button" onClick={() => show(at)}>
                {entry.thumbnail ? <img src={entry.thumbnail} alt="" /> : <span className="editor-thumb" />}
                <span className="editor-list-title">{titles[at]}</span>
                {needsRender[at] && <span className="editor-dirty-dot" title="Clip has unsaved edits, click Re-render to apply" />}
                <span className="editor-list-duration">{Math.round(entry.duration)}s</span>
              </button>
            </div>
          ))}
        </aside>
        <div className="editor-player-column">
          <div className="editor-player" ref={playerBox} key={position}>
            {src ? (
              <video
                key={src}
                ref={setVideo}
                src={src}
                data-testid="editor-video"
                playsInline
                onClick={toggle}
                onTimeUpdate={(event) => {
                  const element = event.currentTarget;
                  if (element.currentTime < inAt) element.currentTime = inAt;
                  else if (element.currentTime > outAt) {
                    element.currentTime = outAt;
                    element.pause();
                  }
                  setShownTime(element.currentTime);
                }}
                onLoadedMetadata={(event) => {
                  const element = event.currentTarget;
                  setMediaDuration(element.duration);
                  element.volume = volume;
                  element.muted = muted;
                }}
                onPlay={() => setPlaying(true)}
                onPause={() => setPlaying(false)}
                onEnded={() => setPlaying(false)}
                onError={(event) => {
                  const failure = event.currentTarget.error;
                  console.error("[Reelvane] video error:", failure?.code, failure?.message, "src:", clip.path);
                }}
              />
            ) : clip.thumbnail ? (
              <img src={clip.thumbnail} alt="" className="editor-poster" />
            ) : (
              <div className="editor-no-preview">No preview</div>
            )}
            {edits.captions && overlayStyle && (
              <CaptionOverlayPreview
                styleId={overlayStyle}
                captions={edits.captions}
                video={video}
                width={playerSize.width}
                height={playerSize.height}
                multiPerson={isMultiPerson}
              />
            )}
            <HeadlineOverlay headline={edits.headline} />
            {src && !playing && (
              <button type="button" className="editor-big-play" aria-label="Play" onClick={toggle}>
                <Play size={28} weight="fill" />
              </button>
            )}
          </div>
          <TrimBar duration={duration} trim={trim} time={shownTime} frames={frames[position] ?? null} onSeek={seek} onTrim={writeTrim} />
          <div className="editor-transport">
            <button type="button" title="Jump to in-point (or start)" aria-label="Jump to in-point (or start)" onClick={jumpIn}>
              <SkipBack size={16} />
            </button>
            <button type="button" title={playing ? "Pause" : "Play (Space)"} aria-label={playing ? "Pause" : "Play (Space)"} onClick={toggle}>
              {playing ? <Pause size={16} /> : <Play size={16} />}
            </button>
            <button type="button" title="Jump to out-point (or end)" aria-label="Jump to out-point (or end)" onClick={jumpOut}>
              <SkipForward size={16} />
            </button>
            <button type="button" aria-label={muted ? "Unmute" : "Mute"} onClick={() => setMuted((value) => !value)}>
              {muted || volume === 0 ? <SpeakerSlash size={16} /> : <SpeakerHigh size={16} />}
            </button>
            <input
              type="range"
              aria-label="Volume"
              min={0}
              max={1}
              step={0.01}
              value={muted ? 0 : volume}
              onChange={(event) => {
                const value = Number(event.target.value);
                setVolume(value);
                setMuted(value === 0);
              }}
            />
            <span className="editor-time" data-testid="editor-time">
              {clipTime(shownTime)} / {clipTime(mediaDuration || duration)}
            </span>
            <span className="editor-spacer" />
            <button type="button" title="Set in-point at current playhead position" onClick={setIn}>
              [ Set In <kbd>I</kbd>
            </button>
            <button type="button" title="Set out-point at current playhead position" onClick={setOut}>
              ] Set Out <kbd>O</kbd>
            </button>
            <span className="editor-readout" data-testid="trim-readout">
              {readout.text}
              {readout.trimmed && <span className="editor-trimmed"> (trimmed)</span>}
            </span>
          </div>
        </div>
        <aside className="editor-panel">
          <section className="editor-section" aria-labelledby="reframe-heading">
            <h3 id="reframe-heading">Reframe</h3>
            <div className="editor-choices">
              {reframeModeOptions.map((option) => (
                <button
                  type="button"
                  key={option.id}
                  title={option.description}
                  aria-pressed={reframeModes[position] === option.id}
                  onClick={() => {
                    setReframeModes((previous) => previous.map((mode, index) => (index === position ? option.id : mode)));
                    setNeedsRender((previous) => previous.map((flag, index) => (index === position ? true : flag)));
                  }}
                >
                  {option.label}
                </button>
              ))}
            </div>
            <button
              type="button"
              className="btn-secondary"
              disabled={rendering || !needsRender[position]}
              title={
                needsRender[position] || rendering
                  ? "Re-renders the preview MP4 with the chosen reframe mode"
                  : "Change the reframe mode above to enable. Caption/style/words/trim edits are live and don't need a re-render."
              }
              onClick={() => void rerender()}
            >
              {rendering ? (
                <>
                  <SpinnerGap size={16} className="editor-spin" /> Re-rendering reframe…
                </>
              ) : needsRender[position] ? (
                "Apply reframe change"
              ) : (
                "Re-render reframe (no changes)"
              )}
            </button>
          </section>
          <HeadlineSection
            headline={edits.headline}
            writeHeadline={edits.writeHeadline}
            flushPendingWrites={edits.flushPendingWrites}
            cacheFolder={cacheFolder}
            position={position}
            clipCount={count}
          />
          <PostingCopyPanel
            captions={edits.captions}
            copy={edits.copy}
            headline={edits.headline}
            writeCopy={edits.writeCopy}
            writeHeadline={edits.writeHeadline}
            titleEntry={titles[position] ?? ""}
            clipTitle={clip.title}
          />
          <CaptionStyleSection
            onBuildNew={buildNew}
            settings={settings}
            onSettings={(value) => setCaptionSettings((previous) => previous.map((entry, index) => (index === position ? value : entry)))}
            captions={edits.captions}
            writeCaptions={edits.writeCaptions}
            shownTime={shownTime}
          />
        </aside>
      </div>
      <footer className="editor-footer">
        <button type="button" className="processing-text-button" onClick={() => setSelected(allSelected ? new Set() : new Set(list.map((_, at) => at)))}>
          {allSelected ? "Deselect all" : "Select all"}
        </button>
        <span>
          {selected.size} of {count} selected
        </span>
        <span className="editor-spacer" />
        <button type="button" aria-pressed={resolution === 720} onClick={() => setResolution(720)}>
          720p
        </button>
        <button type="button" aria-pressed={resolution === 1080} title="Export at original 1080p" onClick={() => setResolution(1080)}>
          1080p
        </button>
        {FOOTER_PLATFORMS.map((platform) => (
          <PostButton key={platform} platform={platform} clipIndex={position} hasPreview={Boolean(clip.path)} publishing={publishing} />
        ))}
        <button
          type="button"
          className="btn-secondary editor-export-one"
          disabled={publishing.exporting || !clip.path}
          onClick={() => void publishing.exportClip()}
        >
          {publishing.exporting ? "Exporting..." : "Export this clip"}
        </button>
        <button type="button" className="btn-primary" disabled={selected.size === 0} onClick={() => void next()}>
          Export {selected.size} {selected.size === 1 ? "clip" : "clips"}
        </button>
      </footer>
      <ClipExportDialog open={publishing.exporting} clipNumber={publishing.exportingClip} onCancelled={publishing.cancelledExport} />
      <PostToPlatformDialog publishing={publishing} titleOf={(at) => titles[at] || list[at]?.title || ""} />
      {builder !== null && (
        // Mounted only while open: a closed builder would still count as an open modal for the shortcuts.
        <CaptionStyleEditor open editingSlug={null} onClose={() => endBuilder(null)} onSaved={(saved) => endBuilder(saved.slug)} />
      )}
    </div>
  );
}

/** What Review shows while it has no clip to edit. */
export function EditorLoading() {
  return (
    <div className="editor-loading" data-testid="editor-loading">
      <div>⏳</div>
      <p>Loading clips…</p>
      <p className="editor-hint">If this screen persists, the project has no rendered clips yet.</p>
    </div>
  );
}
