// The clip editor's caption section: the style families (and the Neon Coast looks), the user's own styles with
// a way to build a new one, words per phrase, and the clip's caption words.

import { useEffect, useState } from "react";
import { invokeCommand } from "../../bridge";
import type { ClipCaptions, CustomTemplate } from "../../bridge/records";
import { captionStyleFamily, isCaptionStyleOffered, isNeonCoastLook, neonCoastLooks } from "../captions/styleFamilies";
import { useAppNotices } from "../notices/useAppNotices";
import { CaptionWordMenu } from "./CaptionWordMenu";
import type { CaptionSettings } from "./clipSet";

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

export function CaptionStyleSection({
  settings,
  onSettings,
  captions,
  captionsLoading = false,
  writeCaptions,
  shownTime,
  onBuildNew,
}: CaptionStyleSectionProps) {
  const notices = useAppNotices();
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
