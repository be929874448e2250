// The caption style picker of the Style page: the built-in tiles with their looping previews (and the Neon Coast
// looks), the user's own styles with live previews, and the custom style actions (new, edit, import, export,
// delete). The selected style id belongs to the page.

import { DownloadSimple, PencilSimple, Plus, Sparkle, Trash, UploadSimple } from "@phosphor-icons/react";
import { useCallback, useEffect, useRef, useState } from "react";
import { ask, invokeCommand, openDialog, saveDialog } from "../../bridge";
import { useMediaReleasedWhenGone } from "../../components/mediaRelease";
import { useMayMove } from "../../components/motion";
import { useBoxSize } from "../../components/useBoxSize";
import type { CustomTemplate } from "../../bridge/records";
import { EMPTY_NOTICES, loadAppNotices, readCachedNotices, type AppNoticesInfo } from "../notices/notices";
import { AnimatedTemplatePreview } from "./AnimatedTemplatePreview";
import { CaptionStyleEditor } from "./CaptionStyleEditor";
import {
  BUILT_IN_STYLES,
  STYLE_FILE_EXTENSION,
  STYLE_FILTER,
  customStyleId,
  previewVideoPath,
  tweakCount,
  tweakLabel,
} from "./captionStyles";
import { isPackageAddress, usePreviewVideo } from "./previewMedia";
import { watchForStall } from "./previewStall";
import { StaticStylePreview } from "./StaticStylePreview";
import { captionStyleFamily, isCaptionStyleOffered, isNeonCoastLook, neonCoastLooks } from "./styleFamilies";
import "./captions.css";

interface CaptionStylePickerProps {
  selected: string;
  onSelect(id: string): void;
}

/**
 * Takes a preview back to its start and plays it on while it may move. The loop is the page's own: the engine's own
 * looping starts each play with a seek of a kind that its pausing of a video out of view can deadlock with. Back to
 * the start is an ordinary seek.
 */
function loopToStart(video: HTMLVideoElement, moving: boolean): void {
  video.currentTime = 0;
  if (moving) Promise.resolve(video.play()).catch(() => {});
}

function Tile({
  id,
  name,
  description,
  isNew,
  selected,
  video,
  onClick,
}: {
  id: string;
  name: string;
  description: string;
  isNew: boolean;
  selected: boolean;
  video: string;
  onClick(): void;
}) {
  const preview = usePreviewVideo(video);
  // Only the selected tile plays its video; the others show their still sample, as does the selected one while its
  // video is read and when it cannot be read or played. The web view's media engine can stop the whole page when
  // many looping players are paused and played again as they scroll in and out of view, so there is one player at
  // a time, and where it lies on the page does not stop it: it holds its frame only beneath a covering dialog or
  // panel, while the window is hidden, and where the desktop asks for reduced motion.
  const [unplayable, setUnplayable] = useState<string | null>(null);
  const playable = selected && preview.state === "ready" && unplayable !== preview.src ? preview.src : null;
  const [player, setPlayer] = useState<HTMLVideoElement | null>(null);
  const [pictured, setPictured] = useState<HTMLVideoElement | null>(null);
  const moving = useMayMove(player, { anywhere: true });
  const movingNow = useRef(moving);
  movingNow.current = moving;
  // Each style chosen would otherwise leave its player behind.
  useMediaReleasedWhenGone(player);
  useEffect(() => {
    if (!player) return;
    if (!moving) {
      player.pause();
      return;
    }
    // A video that cannot play reports it through its error event; a start cut short by a pause is no fault. (Not
    // every engine answers play() with a promise.)
    Promise.resolve(player.play()).catch(() => {});
    // One that stands still while it says it plays is taken back to its start, as at its end.
    return watchForStall(player, () => loopToStart(player, movingNow.current));
  }, [player, moving]);
  return (
    <button
      type="button"
      className={`caption-tile${selected ? " is-selected" : ""}`}
      aria-pressed={selected}
      onClick={onClick}
      data-style={id}
    >
      <div className="caption-tile-box">
        {playable === null ? (
          <StaticStylePreview id={id} />
        ) : (
          <video
            key={playable}
            ref={setPlayer}
            src={playable}
            data-preview={video}
            // The package's previews carry no sound, so they play unmuted: the engine pauses a muted video that
            // scrolls out of view and can fail to resume it when it comes back, and that pause, landing while a
            // seek is under way, stopped the whole page. A video from elsewhere may have sound and stays muted.
            muted={!isPackageAddress(video)}
            playsInline
            preload="auto"
            onEnded={(event) => loopToStart(event.currentTarget, movingNow.current)}
            onLoadedData={(event) => setPictured(event.currentTarget)}
            onError={() => setUnplayable(playable)}
          />
        )}
        {/* Until the video has its first picture (seconds on a loaded machine) the still sample stands over it. */}
        {playable !== null && (player === null || pictured !== player) && <StaticStylePreview id={id} over />}
        {isNew && <span className="caption-new">NEW</span>}
      </div>
      <strong>{name}</strong>
      <span>{description}</span>
    </button>
  );
}

function CustomCard({
  template,
  selected,
  onSelect,
  onEdit,
  onExport,
  onDelete,
}: {
  template: CustomTemplate;
  selected: boolean;
  onSelect(): void;
  onEdit(): void;
  onExport(): void;
  onDelete(): void;
}) {
  const { ref, size } = useBoxSize({ width: 200, height: 250 });
  const act = (action: () => void) => (event: React.MouseEvent) => {
    event.stopPropagation();
    action();
  };
  return (
    <div
      role="button"
      tabIndex={0}
      className={`caption-tile caption-custom${selected ? " is-selected" : ""}`}
      aria-pressed={selected}
      data-style={customStyleId(template.slug)}
      onClick={onSelect}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onSelect();
        }
      }}
    >
      <div className="caption-tile-box" ref={ref}>
        <AnimatedTemplatePreview
          baseTemplate={template.base_template}
          params={template.params}
          width={size.width}
          height={size.height}
        />
        <div className="caption-card-actions">
          <button type="button" title="Edit" aria-label="Edit" onClick={act(onEdit)}>
            <PencilSimple size={14} />
          </button>
          <button type="button" title="Export" aria-label="Export" onClick={act(onExport)}>
            <UploadSimple size={14} />
          </button>
          <button type="button" title="Delete" aria-label="Delete" className="is-danger" onClick={act(onDelete)}>
            <Trash size={14} />
          </button>
        </div>
      </div>
      <strong>{template.name}</strong>
      <span>{tweakLabel(tweakCount(template.params))}</span>
    </div>
  );
}

export function CaptionStylePicker({ selected, onSelect }: CaptionStylePickerProps) {
  const [notices, setNotices] = useState<AppNoticesInfo>(() => {
    try {
      return readCachedNotices();
    } catch {
      return EMPTY_NOTICES;
    }
  });
  const [customs, setCustoms] = useState<CustomTemplate[]>([]);
  const [tab, setTab] = useState<"builtin" | "custom">("builtin");
  const [editor, setEditor] = useState<{ open: boolean; slug: string | null }>({ open: false, slug: null });
  const latestSelected = useRef(selected);
  latestSelected.current = selected;

  const listCustoms = useCallback(async () => {
    try {
      setCustoms(await invokeCommand("list_custom_templates"));
    } catch (error) {
      console.error("[StyleSelect] could not list custom templates:", error);
    }
  }, []);

  useEffect(() => {
    let active = true;
    loadAppNotices().then(
      (fresh) => active && setNotices(fresh),
      () => {},
    );
    void listCustoms();
    return () => {
      active = false;
    };
  }, [listCustoms]);

  const offered = BUILT_IN_STYLES.filter((style) => isCaptionStyleOffered(style.id, notices, selected));
  const family = captionStyleFamily(selected);

  const remove = async (template: CustomTemplate) => {
    const yes = await ask(`Delete "${template.name}"? This can't be undone.`, {
      title: "Delete caption style",
      kind: "warning",
    }).catch(() => false);
    if (!yes) return;
    try {
      await invokeCommand("delete_custom_template", { slug: template.slug });
      if (latestSelected.current === customStyleId(template.slug)) onSelect("karaoke");
      await listCustoms();
    } catch (error) {
      console.error("[StyleSelect] delete failed:", error);
    }
  };

  const exportStyle = async (template: CustomTemplate) => {
    try {
      const destPath = await saveDialog({
        defaultPath: `${template.name}.${STYLE_FILE_EXTENSION}`,
        filters: [STYLE_FILTER],
      });
      if (!destPath) return;
      await invokeCommand("export_custom_template", { slug: template.slug, destPath });
    } catch (error) {
      console.error("[StyleSelect] export failed:", error);
    }
  };

  const importStyle = async () => {
    try {
      const srcPath = await openDialog({
        multiple: false,
        filters: [{ ...STYLE_FILTER, extensions: [STYLE_FILE_EXTENSION, "json"] }],
      });
      if (typeof srcPath !== "string" || !srcPath) return;
      const stored = await invokeCommand("import_custom_template", { srcPath });
      await listCustoms();
      onSelect(customStyleId(stored.slug));
    } catch (error) {
      console.error("[StyleSelect] import failed:", error);
    }
  };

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
          Created by you <span className="caption-count">{customs.length}</span>
        </button>
      </div>
      {tab === "builtin" ? (
        <>
          <div className="caption-grid">
            {offered.map((style) => (
              <Tile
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
        <>
          <div className="caption-custom-actions">
            <button type="button" className="btn-secondary" onClick={() => openEditor(null)}>
              <Plus size={14} /> Create new style
            </button>
            <button
              type="button"
              className="btn-secondary"
              title="Import a .reelvane-style file"
              onClick={() => void importStyle()}
            >
              <DownloadSimple size={14} /> Import from file
            </button>
          </div>
          {customs.length === 0 ? (
            <p className="caption-empty">
              No custom styles yet. Click <strong>Create new style</strong> above to design your own, or{" "}
              <strong>Import from file</strong> to load a <code>.reelvane-style</code> someone shared with you.
            </p>
          ) : (
            <div className="caption-grid">
              {customs.map((template) => (
                <CustomCard
                  key={template.slug}
                  template={template}
                  selected={selected === customStyleId(template.slug)}
                  onSelect={() => onSelect(customStyleId(template.slug))}
                  onEdit={() => openEditor(template.slug)}
                  onExport={() => void exportStyle(template)}
                  onDelete={() => void remove(template)}
                />
              ))}
            </div>
          )}
        </>
      )}
      <CaptionStyleEditor
        open={editor.open}
        editingSlug={editor.slug}
        onClose={() => setEditor((state) => ({ ...state, open: false }))}
        onSaved={(saved) => {
          void listCustoms().then(() => onSelect(customStyleId(saved.slug)));
        }}
      />
    </div>
  );
}
