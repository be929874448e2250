// Captions in the clip editor: the style section (families, Neon Coast looks, the user's own styles, words per
// phrase), the caption words with their emoji picker, and the live overlay that runs the style's template page
// over the player, driven by the video's time.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge";
import type { CaptionWord, ClipCaptions, CustomTemplate } from "../../bridge/records";
import { useEscapeLayer } from "../../components/layers";
import { captionStyleFamily, isCaptionStyleOffered, isNeonCoastLook, neonCoastLooks } from "../captions/styleFamilies";
import { EMPTY_NOTICES, loadAppNotices, readCachedNotices, type AppNoticesInfo } from "../notices/notices";
import { CAPTION_EMOJIS, activeWordIndex, deleteWord, editWord, insertEmoji, isEmojiWord } from "./editorRules";

const editorCaptionStyles: { id: string; label: string; description: string }[] = [
  { id: "karaoke", label: "Karaoke", description: "Impact · yellow pop" },
  { id: "deep-diver", label: "Deep Diver", description: "Serif · minimal" },
  { id: "grallo", label: "Grallo", description: "Impact · red intense" },
  { id: "pod-p", label: "Pod P", description: "Pink · soft" },
  { id: "popline", label: "Popline", description: "Keyword box" },
  { id: "seamless-bounce", label: "Seamless Bounce", description: "Green · bounce" },
  { id: "ruvel", label: "Ruvel", description: "Offset pink shadow" },
  { id: "neon-coast", label: "Neon Coast", description: "Sunset gradient · six looks" },
  { id: "none", label: "Off", description: "No captions" },
];

export interface CaptionSettings {
  style: string;
  maxWords: number;
}

interface CaptionStyleSectionProps {
  settings: CaptionSettings;
  onSettings: (settings: CaptionSettings) => void;
  captions: ClipCaptions | null;
  /** The clip's captions are still being read: their words and words per phrase are not shown meanwhile. */
  captionsLoading?: boolean;
  writeCaptions: (captions: ClipCaptions) => void;
  shownTime: number;
  /** Opens the caption style builder for a new style; resolves with the saved style's slug, or null. */
  onBuildNew?: () => Promise<string | null>;
}

function useNotices(): AppNoticesInfo {
  const [notices, setNotices] = useState<AppNoticesInfo>(() => {
    try {
      return readCachedNotices();
    } catch {
      return EMPTY_NOTICES;
    }
  });
  useEffect(() => {
    let open = true;
    loadAppNotices().then(
      (value) => open && setNotices(value),
      () => {},
    );
    return () => {
      open = false;
    };
  }, []);
  return notices;
}

export function CaptionStyleSection({
  settings,
  onSettings,
  captions,
  captionsLoading = false,
  writeCaptions,
  shownTime,
  onBuildNew,
}: CaptionStyleSectionProps) {
  const notices = useNotices();
  const [custom, setCustom] = useState<CustomTemplate[]>([]);
  const fetchCustom = () =>
    invokeCommand("list_custom_templates").then(
      (list) => {
        setCustom(list);
        return list;
      },
      (error: unknown) => {
        console.error("[ClipEditor] list_custom_templates failed:", error);
        return null;
      },
    );
  useEffect(() => {
    void fetchCustom();
  }, []);

  const style = settings.style;
  const select = (id: string) => {
    onSettings({ ...settings, style: id });
    if (captions) writeCaptions({ ...captions, style_preset: id });
  };
  const buildNew = async () => {
    const slug = await onBuildNew?.();
    if (!slug) return;
    await fetchCustom();
    select(`custom:${slug}`);
  };

  return (
    <section className="editor-section" aria-labelledby="caption-style-heading">
      <h3 id="caption-style-heading">Caption style</h3>
      <div className="editor-choices editor-wrap">
        {editorCaptionStyles
          .filter((row) => isCaptionStyleOffered(row.id, notices, style))
          .map((row) => {
            const current = captionStyleFamily(style) === row.id;
            return (
              <button
                type="button"
                key={row.id}
                title={row.description}
                aria-pressed={current}
                onClick={() => !current && select(row.id)}
              >
                {row.label}
              </button>
            );
          })}
      </div>
      {isNeonCoastLook(style) && (
        <div className="editor-row">
          <span className="editor-row-label">LOOK</span>
          <div className="editor-choices editor-wrap">
            {neonCoastLooks.map((look) => (
              <button type="button" key={look.id} aria-pressed={style === look.id} onClick={() => select(look.id)}>
                {look.label}
              </button>
            ))}
          </div>
        </div>
      )}
      <div className="editor-row">
        <span className="editor-row-label">YOURS</span>
        <div className="editor-choices editor-wrap">
          {custom.map((template) => (
            <button
              type="button"
              key={template.slug}
              className="editor-custom-style"
              title={`Custom · based on ${template.base_template}`}
              aria-pressed={style === `custom:${template.slug}`}
              onClick={() => select(`custom:${template.slug}`)}
            >
              {template.name}
            </button>
          ))}
          <button
            type="button"
            className="editor-build-new"
            title="Open the caption style builder"
            onClick={() => void buildNew()}
          >
            + Build new
          </button>
        </div>
      </div>
      {style !== "none" && captionsLoading && (
        <p className="editor-hint edit-loading" data-testid="captions-loading" aria-busy="true">
          Loading this clip's captions…
        </p>
      )}
      {style !== "none" && !captionsLoading && (
        <>
          <label className="editor-label">
            Words/phrase <span className="editor-value">{captions?.max_words ?? settings.maxWords}</span>
            <input
              type="range"
              min={1}
              max={5}
              step={1}
              value={captions?.max_words ?? settings.maxWords}
              onChange={(event) => {
                const maxWords = Number(event.target.value);
                onSettings({ ...settings, maxWords });
                if (captions) writeCaptions({ ...captions, max_words: maxWords });
              }}
            />
          </label>
          {captions && (
            <>
              <div className="editor-label">Captions</div>
              <p className="editor-hint">Click a word to edit · changes apply instantly · highlight follows playback</p>
              <CaptionWordMenu
                words={captions.words}
                time={shownTime}
                onChange={(words) => writeCaptions({ ...captions, words })}
              />
            </>
          )}
        </>
      )}
    </section>
  );
}

interface CaptionWordMenuProps {
  words: CaptionWord[];
  time: number;
  onChange: (words: CaptionWord[]) => void;
}

function CaptionWordMenu({ words, time, onChange }: CaptionWordMenuProps) {
  const [editing, setEditing] = useState<{ at: number; text: string } | null>(null);
  const [picker, setPicker] = useState<{ at: number; anchor: DOMRect } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const active = activeWordIndex(words, time);
  const commit = () => {
    if (!editing) return;
    const next = editWord(words, editing.at, editing.text);
    setEditing(null);
    if (next !== words) onChange(next);
  };
  return (
    <div className="caption-words" ref={box} data-testid="caption-words">
      {words.map((word, at) => {
        const emoji = isEmojiWord(word.word);
        if (editing?.at === at) {
          const width = Math.min(Math.max(40, editing.text.length * 8 + 12), box.current?.clientWidth ?? 360);
          return (
            <input
              key={at}
              autoFocus
              className="caption-word-input"
              aria-label="Caption word"
              style={{ width }}
              value={editing.text}
              onChange={(event) => setEditing({ at, text: event.target.value })}
              onBlur={commit}
              onKeyDown={(event) => {
                if (event.key === "Enter") commit();
                else if (event.key === "Escape") {
                  event.stopPropagation();
                  setEditing(null);
                }
              }}
            />
          );
        }
        return (
          <span key={at} className="caption-word-wrap">
            <button
              type="button"
              className={`caption-word${at === active ? " is-active" : ""}`}
              title={emoji ? "Click delete to remove" : "Click to edit"}
              onClick={() => !emoji && setEditing({ at, text: word.word })}
            >
              {word.word}
            </button>
            <span className="caption-word-tools">
              <button
                type="button"
                title="Add emoji after this word"
                aria-label={`Add emoji after ${word.word}`}
                onClick={(event) => setPicker({ at, anchor: event.currentTarget.getBoundingClientRect() })}
              >
                ☺
              </button>
              <button
                type="button"
                title="Delete this word"
                aria-label={`Delete ${word.word}`}
                onClick={() => onChange(deleteWord(words, at))}
              >
                ×
              </button>
            </span>
          </span>
        );
      })}
      {picker && (
        <CaptionEmojiPicker
          anchor={picker.anchor}
          onPick={(emoji) => {
            onChange(insertEmoji(words, picker.at, emoji));
            setPicker(null);
          }}
          onClose={() => setPicker(null)}
        />
      )}
    </div>
  );
}

function CaptionEmojiPicker({
  anchor,
  onPick,
  onClose,
}: {
  anchor: DOMRect;
  onPick: (emoji: string) => void;
  onClose: () => void;
}) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      if (panel.current && !panel.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener("mousedown", onDown, true);
    return () => document.removeEventListener("mousedown", onDown, true);
  }, [onClose]);
  const { z } = useEscapeLayer(true, onClose, 1200);
  const left = Math.min(anchor.left, window.innerWidth - 12 - 240);
  return (
    <div
      ref={panel}
      className="caption-emoji-picker"
      role="dialog"
      aria-label="Emoji"
      style={{ top: anchor.bottom + 6, left, zIndex: z }}
    >
      {CAPTION_EMOJIS.map((emoji) => (
        <button type="button" key={emoji} onClick={() => onPick(emoji)}>
          {emoji}
        </button>
      ))}
    </div>
  );
}

const MULTI_PERSON_OVERRIDE =
  ".caption-phrase { bottom: auto !important; top: 50% !important; transform: translate(-50%, -50%) !important; white-space: nowrap !important; }";

interface CaptionOverlayPreviewProps {
  styleId: string;
  captions: ClipCaptions;
  video: HTMLVideoElement | null;
  width: number;
  height: number;
  multiPerson: boolean;
}

/**
 * The style's template page over the player. The frame is sandboxed without same-origin access, so the page
 * can never reach the application's bridge; it talks only through messages.
 */
export function CaptionOverlayPreview({
  styleId,
  captions,
  video,
  width,
  height,
  multiPerson,
}: CaptionOverlayPreviewProps) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [gsap, setGsap] = useState<string | null>(null);
  const [html, setHtml] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const overrides = multiPerson ? MULTI_PERSON_OVERRIDE : "";
  const post = (type: string, data: Record<string, unknown>) =>
    frame.current?.contentWindow?.postMessage({ type, ...data }, "*");

  useEffect(() => {
    let open = true;
    invokeCommand("read_caption_template_resource", { relative: "gsap.min.js" }).then(
      (text) => open && setGsap(text),
      (failure: unknown) => open && setError(`gsap fetch failed: ${String(failure)}`),
    );
    return () => {
      open = false;
    };
  }, []);

  useEffect(() => {
    let current = true;
    setHtml(null);
    setLoaded(false);
    const args = styleId.startsWith("custom:")
      ? { style: "", customTemplateSlug: styleId.slice("custom:".length) }
      : { style: styleId, customTemplateSlug: null };
    invokeCommand("substitute_caption_template_html", args).then(
      (page) => current && setHtml(page),
      (failure: unknown) => current && setError(`template fetch failed (${styleId}): ${String(failure)}`),
    );
    return () => {
      current = false;
    };
  }, [styleId]);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (event.source !== frame.current?.contentWindow) return;
      const data = event.data as { type?: unknown; message?: unknown } | null;
      if (data && typeof data === "object" && data.type === "reelvane:error")
        setError(`iframe: ${String(data.message)}`);
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  useEffect(() => {
    if (loaded && gsap !== null) post("reelvane:gsap", { source: gsap });
  }, [loaded, gsap]);
  useEffect(() => {
    if (loaded) post("reelvane:captions", { captions });
  }, [loaded, captions]);
  useEffect(() => {
    if (loaded) post("reelvane:style-overrides", { css: overrides });
  }, [loaded, overrides]);

  // The video's time, only when it moved: once per display frame while the video plays, and at each seek, pause
  // or load while it stands (no frame is asked for then).
  useLayoutEffect(() => {
    if (!loaded || !video) return;
    let last: number | null = null;
    let request = 0;
    const send = () => {
      const time = video.currentTime;
      if (last === null || Math.abs(time - last) > 0.005) {
        last = time;
        post("reelvane:time", { time });
      }
    };
    const tick = () => {
      send();
      request = video.paused ? 0 : requestAnimationFrame(tick);
    };
    const follow = () => {
      send();
      if (request === 0 && !video.paused) request = requestAnimationFrame(tick);
    };
    const events = ["play", "playing", "pause", "seeking", "seeked", "timeupdate", "loadeddata", "ended"];
    for (const name of events) video.addEventListener(name, follow);
    follow();
    return () => {
      cancelAnimationFrame(request);
      for (const name of events) video.removeEventListener(name, follow);
    };
  }, [loaded, video]);

  const scale = Math.min(width / 1080, height / 1920);
  return (
    <div className="caption-overlay" data-testid="caption-overlay">
      {html !== null && !error?.startsWith("template") && (
        <iframe
          ref={frame}
          title="caption overlay"
          sandbox="allow-scripts"
          srcDoc={html}
          width={1080}
          height={1920}
          // The page's own colour scheme, so the frame stays transparent over the dark player.
          style={{ transform: `scale(${scale})`, colorScheme: "light" }}
          onLoad={() => {
            if (!frame.current?.contentWindow) setError("iframe has no contentWindow on load");
            else setLoaded(true);
          }}
        />
      )}
      {error && <span className="caption-overlay-error">ERROR: {error}</span>}
    </div>
  );
}
