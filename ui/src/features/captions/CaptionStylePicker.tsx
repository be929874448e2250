// The caption style picker of the Style page: a tab of the built-in styles, whose tiles loop their previews (and
// the Neon Coast looks), and a tab of the user's own styles; both open the style builder. The selected style id
// belongs to the page.

import { Sparkle } from "@phosphor-icons/react/dist/csr/Sparkle";
import { useState } from "react";
import { useAppNotices } from "../notices/useAppNotices";
import { CaptionStyleEditor } from "./CaptionStyleEditor";
import { BUILT_IN_STYLES, customStyleId, previewVideoPath } from "./captionStyles";
import { CustomStylesTab } from "./CustomStylesTab";
import { StyleTile } from "./StyleTile";
import { captionStyleFamily, isCaptionStyleOffered, isNeonCoastLook, neonCoastLooks } from "./styleFamilies";
import { useCustomStyles } from "./useCustomStyles";
import "./captions.css";

interface CaptionStylePickerProps {
  selected: string;
  onSelect(id: string): void;
}

export function CaptionStylePicker({ selected, onSelect }: CaptionStylePickerProps) {
  const notices = useAppNotices();
  const styles = useCustomStyles(selected, onSelect);
  const [tab, setTab] = useState<"builtin" | "custom">("builtin");
  const [editor, setEditor] = useState<{ open: boolean; slug: string | null }>({ open: false, slug: null });

  const offered = BUILT_IN_STYLES.filter((style) => isCaptionStyleOffered(style.id, notices, selected));
  const family = captionStyleFamily(selected);

  const openEditor = (slug: string | null) => {
    setTab("custom");
    setEditor({ open: true, slug });
  };

  return (
    <div className="caption-picker" data-testid="caption-picker">
      <div className="caption-tabs" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={tab === "builtin"}
          className={tab === "builtin" ? "is-active" : ""}
          onClick={() => setTab("builtin")}
        >
          Built-in <span className="caption-count">{offered.length}</span>
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={tab === "custom"}
          className={tab === "custom" ? "is-active" : ""}
          onClick={() => setTab("custom")}
        >
          Created by you <span className="caption-count">{styles.customs.length}</span>
        </button>
      </div>
      {tab === "builtin" ? (
        <>
          <div className="caption-grid">
            {offered.map((style) => (
              <StyleTile
                key={style.id}
                id={style.id}
                name={style.name}
                description={style.description}
                isNew={style.isNew}
                selected={family === style.id}
                video={previewVideoPath(style.id, selected)}
                onClick={() => {
                  if (family !== style.id) onSelect(style.id);
                }}
              />
            ))}
            <button type="button" className="caption-tile caption-build" onClick={() => openEditor(null)}>
              <div className="caption-tile-box caption-build-box">
                <Sparkle size={28} weight="fill" />
                <span className="caption-build-pill">
                  MAKE IT
                  <br />
                  YOURS
                </span>
              </div>
              <strong>Build your own</strong>
              <span>Open the wizard</span>
            </button>
          </div>
          {isNeonCoastLook(selected) && (
            <div className="caption-looks">
              <span>Choose a Neon Coast look:</span>
              {neonCoastLooks.map((look) => (
                <button
                  type="button"
                  key={look.id}
                  aria-pressed={selected === look.id}
                  className={selected === look.id ? "is-active" : ""}
                  onClick={() => onSelect(look.id)}
                >
                  {look.label}
                </button>
              ))}
            </div>
          )}
        </>
      ) : (
        <CustomStylesTab styles={styles} selected={selected} onSelect={onSelect} onEdit={openEditor} />
      )}
      <CaptionStyleEditor
        open={editor.open}
        editingSlug={editor.slug}
        onClose={() => setEditor((state) => ({ ...state, open: false }))}
        onSaved={(saved) => {
          void styles.listCustoms().then(() => onSelect(customStyleId(saved.slug)));
        }}
      />
    </div>
  );
}
