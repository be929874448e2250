// The Review page: the found clips, each played inside its trim, trimmed with keys and the frame strip, renamed,
// reframed and re-rendered, with its headline and captions edited live over the player, and the selection of
// clips that go on to the Ship page. The per-clip state lives in clipSet.ts, starting from the clips' kept settings
// (clipSettings.ts; the page shows its loading view until they are read), and every edit of a title, a reframe
// mode, a caption style or the selection is written back into them as it is made. The player lives in
// clipPlayer.ts, the keys in editorShortcuts.ts, the native renders in clipRendering.ts; this module wires them to
// the page's parts.

import { useEffect, useReducer, useRef, useState } from "react";
import { mediaUrl } from "../../bridge";
import { LiveControls, LiveViewContext, useLiveView } from "../../components/liveView";
import { CaptionStyleSection } from "./CaptionStyleSection";
import { useClipEdits } from "./clipEdits";
import { useClipPlayer } from "./clipPlayer";
import { useReframeRender, useTrimFrames } from "./clipRendering";
import {
  clipSetReducer,
  defaultCaptionSettings,
  initialClipSet,
  orderedSelection,
  settingsChanges,
  type ClipSetAction,
  type EditorClip,
  type ReframeMode,
} from "./clipSet";
import { useKeptClipSettings, writeClipSettings } from "../projects/clipSettings";
import { ClipList, EditorFooter, EditorTopBar, ReframeSection } from "./EditorBars";
import { EditorLoading } from "./EditorLoading";
import { useEditorShortcuts } from "./editorShortcuts";
import { inPoint, outPoint, setInAt, setOutAt, withinTrim } from "./editorRules";
import { HeadlineSection } from "./HeadlineEditing";
import { PlayerColumn } from "./PlayerColumn";
import { CaptionStyleEditor } from "../captions/CaptionStyleEditor";
import { DEFAULT_CAPTION_STYLE } from "../captions/styleFamilies";
import { useClipPublishing } from "../ship/clipPublishing";
import { ClipExportDialog } from "../ship/ExportDialogs";
import { PostingCopyPanel } from "../ship/PostingCopyPanel";
import { PostToPlatformDialog } from "../ship/PostToPlatform";
import "./editor.css";

export { EditorLoading } from "./EditorLoading";
export type { EditorClip } from "./clipSet";

export interface ClipEditorProps {
  clips: EditorClip[];
  sourceFilePath: string;
  /** The open project's cache folder; the empty text when none. */
  cacheFolder: string;
  /** The open project's id (product events); the empty text when none. */
  projectId?: string;
  /** The caption style of a clip that kept none: the project's chosen one. */
  selectedStyle?: string;
  isMultiPerson?: boolean;
  /** The reframe mode of a clip that kept none. */
  initialReframeMode?: ReframeMode;
  onNext: (selected: number[]) => void;
}

export function ClipEditor({
  clips,
  sourceFilePath,
  cacheFolder,
  projectId = "",
  selectedStyle = DEFAULT_CAPTION_STYLE,
  isMultiPerson = false,
  initialReframeMode = "auto",
  onNext,
}: ClipEditorProps) {
  const count = clips.length;
  const [state, dispatch] = useReducer(clipSetReducer, null, () =>
    initialClipSet(clips, selectedStyle, initialReframeMode),
  );
  const { position, list, titles, captionSettings, reframeModes, needsRender, renderCounters, selected } = state;
  const [editingTitle, setEditingTitle] = useState(false);
  const [resolution, setResolution] = useState<720 | 1080>(1080);

  // A new number of clips rebuilds the per-clip state, to be loaded again; counters and frames stay.
  const lastCount = useRef(count);
  useEffect(() => {
    if (lastCount.current === count) return;
    lastCount.current = count;
    dispatch({ type: "reset", clips, style: selectedStyle });
  }, [count, clips, selectedStyle]);

  // The clips' kept settings, once read for these clips, over the defaults of the time.
  const kept = useKeptClipSettings(cacheFolder, count);
  const defaults = useRef({ style: selectedStyle, reframeMode: initialReframeMode });
  defaults.current = { style: selectedStyle, reframeMode: initialReframeMode };
  useEffect(() => {
    if (kept) dispatch({ type: "loaded", settings: kept, ...defaults.current });
  }, [kept]);

  // An edit of the clips' settings: shown at once, and what it changed written into the clips' kept settings. The
  // set as the last edit left it, also before the render that shows it, so that quick edits each change their own.
  const latest = useRef(state);
  latest.current = state;
  const edit = (action: ClipSetAction) => {
    const before = latest.current;
    const after = clipSetReducer(before, action);
    latest.current = after;
    dispatch(action);
    if (!cacheFolder || !before.loaded) return;
    for (const { clipIndex, change } of settingsChanges(before, after)) {
      void writeClipSettings(cacheFolder, clipIndex, change);
    }
  };

  const clip = list[position] as EditorClip | undefined;
  const edits = useClipEdits(
    cacheFolder,
    position + 1,
    clip?.title ?? "",
    clip?.hook ?? "",
    clip?.post_caption || clip?.title || "",
  );
  const { trim, writeTrim, loaded } = edits;
  // What the shown clip's files say; null (or, for the trim, `loaded.trim` false) while they are being read.
  const headline = loaded.headline ? edits.headline : null;
  const captions = loaded.captions ? edits.captions : null;
  const recordsIn = loaded.captions && loaded.trim && loaded.headline && loaded.copy;
  // Every control that acts on the shown clip (its title, the selection, the side panel, the trim, the footer's
  // export and posting) takes input only once the clip's page has been on screen and what the person did before has
  // been handed out: under load, clicks and keys made while it was being drawn, or before its number was even
  // taken, would land on them late and act on it rather than on the clip they were made for (liveView.ts). One view
  // for the page, handed to them all through LiveViewContext; the clip numbers, the arrows and the list's rows
  // choose the clip and stay on.
  const live = useLiveView(recordsIn, position);
  const publishing = useClipPublishing({
    clips: list,
    position,
    titles,
    settingsStyles: captionSettings.map((entry) => entry.style),
    resolution,
    cacheFolder,
    projectId,
    isMultiPerson,
    captions,
    trim,
    headline: edits.headline,
    copy: edits.copy,
    loaded: recordsIn,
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

  const player = useClipPlayer(inAt, outAt, position, clip?.path);
  const frames = useTrimFrames(clip, position);

  const show = (at: number) => {
    if (at === position || at < 0 || at >= count) return;
    player.rewind();
    setEditingTitle(false);
    dispatch({ type: "show", at });
  };

  // A trim point is set only on the clip's own trim, never on the default that stands in while it is read, and only
  // by a key or a click made while the clip's controls were live.
  const setIn = (made: { timeStamp: number }) => {
    if (loaded.trim && live.on && live.takes(made.timeStamp)) writeTrim(setInAt(trim, duration, player.shownTime));
  };
  const setOut = (made: { timeStamp: number }) => {
    if (loaded.trim && live.on && live.takes(made.timeStamp)) writeTrim(setOutAt(trim, duration, player.shownTime));
  };
  useEditorShortcuts({
    setIn,
    setOut,
    toggle: player.toggle,
    back: () => player.seek(withinTrim(player.shownTime - 5, trim, duration)),
    forward: () => player.seek(withinTrim(player.shownTime + 5, trim, duration)),
    jumpIn: player.jumpIn,
    jumpOut: player.jumpOut,
  });

  const { rendering, rerender } = useReframeRender({
    clip,
    position,
    sourceFilePath,
    settings: captionSettings,
    reframeModes,
    selectedStyle,
    isMultiPerson,
    onRendered: (at, path, thumbnail) => dispatch({ type: "rendered", at, path, thumbnail }),
  });

  const next = async () => {
    await edits.flushPendingWrites();
    onNext(orderedSelection(selected));
  };

  if (!clip || !state.loaded) return <EditorLoading />;

  const settings = captionSettings[position] ?? defaultCaptionSettings(selectedStyle);
  const src = clip.path ? `${mediaUrl(clip.path)}?v=${renderCounters[position] ?? 0}` : null;

  return (
    <LiveViewContext value={live}>
      <div className="clip-editor" data-testid="clip-editor">
        <EditorTopBar
          clips={state}
          editingTitle={editingTitle}
          onEditingTitle={setEditingTitle}
          onTitle={(title) => edit({ type: "title", at: position, title })}
          onShow={show}
        />
        <div className="editor-columns">
          <ClipList clips={state} onToggle={(at) => edit({ type: "toggleSelected", at })} onShow={show} />
          <PlayerColumn
            clip={clip}
            position={position}
            src={src}
            player={player}
            trim={trim}
            trimLoading={!loaded.trim}
            recordsIn={recordsIn}
            writeTrim={writeTrim}
            frames={frames[position] ?? null}
            captions={captions}
            headline={headline}
            isMultiPerson={isMultiPerson}
            onSetIn={setIn}
            onSetOut={setOut}
          />
          <aside className="editor-panel">
            <LiveControls className="editor-panel-controls" data-testid="clip-controls">
              <ReframeSection
                mode={reframeModes[position]}
                needsRender={needsRender[position] ?? false}
                rendering={rendering}
                onMode={(mode) => edit({ type: "reframe", at: position, mode })}
                onRerender={() => void rerender()}
              />
              <HeadlineSection
                headline={headline}
                writeHeadline={edits.writeHeadline}
                flushPendingWrites={edits.flushPendingWrites}
                cacheFolder={cacheFolder}
                position={position}
                clipCount={count}
              />
              <PostingCopyPanel
                loading={!(loaded.copy && loaded.headline && loaded.captions)}
                captions={captions}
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
                onSettings={(value) => edit({ type: "captionSettings", at: position, settings: value })}
                captions={captions}
                captionsLoading={!loaded.captions}
                writeCaptions={edits.writeCaptions}
                shownTime={player.shownTime}
              />
            </LiveControls>
          </aside>
        </div>
        <EditorFooter
          clips={state}
          hasPreview={Boolean(clip.path)}
          resolution={resolution}
          onResolution={setResolution}
          onToggleAll={() => edit({ type: "toggleAll" })}
          publishing={publishing}
          onNext={() => void next()}
        />
        <ClipExportDialog open={publishing.exporting} progress={publishing.exportProgress} />
        <PostToPlatformDialog publishing={publishing} titleOf={(at) => titles[at] || list[at]?.title || ""} />
        {builder !== null && (
          // Mounted only while open: a closed builder would still count as an open modal for the shortcuts.
          <CaptionStyleEditor
            open
            editingSlug={null}
            onClose={() => endBuilder(null)}
            onSaved={(saved) => endBuilder(saved.slug)}
          />
        )}
      </div>
    </LiveViewContext>
  );
}
