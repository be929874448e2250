// The on-video headline: the editor's section that changes it (and applies its appearance to every clip) and
// the overlay that draws it over the player as the export draws it.

import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge";
import type { ClipHeadline, HeadlinePosition, HeadlineStyle } from "../../bridge/records";
import { trackProjectWrite } from "../projects/projectWrites";

const headlineStyleOptions: { id: HeadlineStyle; label: string; description: string }[] = [
  { id: "bold", label: "Bold", description: "Uppercase with a strong outline" },
  { id: "clean", label: "Clean", description: "Simple text with a soft shadow" },
  { id: "boxed", label: "Boxed", description: "High-contrast background block" },
];
const headlinePositionOptions: { id: HeadlinePosition; label: string }[] = [
  { id: "top", label: "Top" },
  { id: "center", label: "Center" },
  { id: "bottom", label: "Lower" },
];
const headlineTextColors = ["#FFFFFF", "#FDE047", "#67E8F9", "#F0ABFC"];
const headlineAccentColors = ["#09090B", "#7C3AED", "#DC2626", "#0284C7"];

interface HeadlineSectionProps {
  /** The shown clip's headline; null while it is being read. */
  headline: ClipHeadline | null;
  writeHeadline: (headline: ClipHeadline) => void;
  flushPendingWrites: () => Promise<void>;
  cacheFolder: string;
  /** The shown clip's position (0-based). */
  position: number;
  clipCount: number;
}

export function HeadlineSection({
  headline,
  writeHeadline,
  flushPendingWrites,
  cacheFolder,
  position,
  clipCount,
}: HeadlineSectionProps) {
  const [applying, setApplying] = useState<"idle" | "saving" | "saved">("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  if (!headline) {
    // Nothing to change before the clip's own headline is known: a default shown here would read as the clip's.
    return (
      <section className="editor-section" aria-labelledby="headline-heading" aria-busy="true">
        <div className="editor-section-head">
          <h3 id="headline-heading">On-video headline</h3>
        </div>
        <p className="editor-hint edit-loading" data-testid="headline-loading">
          Loading this clip's headline…
        </p>
      </section>
    );
  }
  const change = (field: Partial<ClipHeadline>) => writeHeadline({ ...headline, ...field });

  const applyToAll = async () => {
    if (!cacheFolder || clipCount === 0) return;
    setApplying("saving");
    try {
      await flushPendingWrites();
      const applied = invokeCommand("apply_headline_style_to_all", {
        cacheFolder,
        sourceClipIndex: position + 1,
        clipCount,
      });
      await trackProjectWrite(applied);
      setApplying("saved");
      timer.current = setTimeout(() => setApplying("idle"), 1800);
    } catch (error) {
      setApplying("idle");
      window.alert(`Couldn't apply the headline style: ${error instanceof Error ? error.message : String(error)}`);
    }
  };

  return (
    <section className="editor-section" aria-labelledby="headline-heading">
      <div className="editor-section-head">
        <h3 id="headline-heading">On-video headline</h3>
        <button
          type="button"
          role="switch"
          aria-checked={headline.enabled}
          aria-label="Headline"
          title={headline.enabled ? "Hide headline on this clip" : "Show headline on this clip"}
          className={`editor-switch${headline.enabled ? " is-on" : ""}`}
          onClick={() => change({ enabled: !headline.enabled })}
        >
          <span />
        </button>
      </div>
      <p className="editor-hint">Short text shown on the video. It does not change what the speaker says.</p>
      {headline.enabled && (
        <div className="editor-fields">
          <label className="editor-label">
            Text
            <input
              type="text"
              aria-label="Headline text"
              maxLength={120}
              value={headline.text}
              onChange={(event) => change({ text: event.target.value.slice(0, 120) })}
            />
          </label>
          <div className="editor-label">Style</div>
          <div className="editor-choices">
            {headlineStyleOptions.map((option) => (
              <button
                type="button"
                key={option.id}
                title={option.description}
                aria-pressed={headline.style === option.id}
                onClick={() => change({ style: option.id })}
              >
                {option.label}
              </button>
            ))}
          </div>
          <div className="editor-label">Position</div>
          <div className="editor-choices">
            {headlinePositionOptions.map((option) => (
              <button
                type="button"
                key={option.id}
                aria-pressed={headline.position === option.id}
                onClick={() => change({ position: option.id })}
              >
                {option.label}
              </button>
            ))}
          </div>
          <label className="editor-label">
            Size <span className="editor-value">{headline.font_size}px</span>
            <input
              type="range"
              min={42}
              max={104}
              step={2}
              value={headline.font_size}
              onChange={(event) => change({ font_size: Number(event.target.value) })}
            />
          </label>
          <div className="editor-label">Text color</div>
          <div className="editor-swatches">
            {headlineTextColors.map((color) => (
              <button
                type="button"
                key={color}
                aria-label={`Use ${color} headline text`}
                aria-pressed={headline.text_color.toUpperCase() === color}
                style={{ background: color }}
                onClick={() => change({ text_color: color })}
              />
            ))}
          </div>
          <div className="editor-label">{headline.style === "boxed" ? "Box color" : "Outline color"}</div>
          <div className="editor-swatches">
            {headlineAccentColors.map((color) => (
              <button
                type="button"
                key={color}
                aria-label={`Use ${color} headline accent`}
                aria-pressed={headline.accent_color.toUpperCase() === color}
                style={{ background: color }}
                onClick={() => change({ accent_color: color })}
              />
            ))}
          </div>
          <button
            type="button"
            className={`btn-secondary${applying === "saved" ? " is-saved" : ""}`}
            disabled={applying === "saving"}
            onClick={() => void applyToAll()}
          >
            {applying === "saving"
              ? "Applying..."
              : applying === "saved"
                ? "Applied to all clips"
                : "Apply appearance to all clips"}
          </button>
        </div>
      )}
    </section>
  );
}

const TOPS: Record<HeadlinePosition, string> = { top: "8%", center: "43%", bottom: "72%" };

/** Draws nothing while the clip's headline is being read (null). */
export function HeadlineOverlay({ headline }: { headline: ClipHeadline | null }) {
  if (!headline || !headline.enabled || headline.text.trim() === "") return null;
  const size = Math.min(104, Math.max(42, headline.font_size)) / 9.28;
  const style: React.CSSProperties = {
    top: TOPS[headline.position] ?? TOPS.top,
    color: headline.text_color,
  };
  const text: React.CSSProperties = { fontSize: `${size}cqw` };
  if (headline.style === "bold") {
    Object.assign(text, {
      textTransform: "uppercase",
      fontWeight: 800,
      WebkitTextStroke: `0.11em ${headline.accent_color}`,
      paintOrder: "stroke fill",
      textShadow: "0 0.08em 0.18em rgba(0,0,0,0.75)",
    });
  } else if (headline.style === "boxed") {
    Object.assign(text, {
      fontWeight: 800,
      background: headline.accent_color,
      padding: "2.2% 3.4%",
      borderRadius: 7,
      textShadow: "0 0.06em 0.18em rgba(0,0,0,0.9)",
      boxDecorationBreak: "clone",
      WebkitBoxDecorationBreak: "clone",
    });
  } else {
    Object.assign(text, { fontWeight: 650, textShadow: "0 0.06em 0.18em rgba(0,0,0,0.9)" });
  }
  return (
    <div className="headline-overlay" aria-hidden="true" data-testid="headline-overlay" style={style}>
      <span style={text}>{headline.text}</span>
    </div>
  );
}
