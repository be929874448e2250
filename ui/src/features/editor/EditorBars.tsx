// The Review page's frame around the player: the top bar (clip numbers and the title on show), the clip list
// with the selection, the reframe section and the footer with the export and posting actions. The controls that
// choose the clip (the numbers, the arrows, the list's rows) are always on; those that act on the clip shown, or on
// the selection, sit in groups that are off until the shown clip's page takes input (LiveControls, liveView.ts).

import { ArrowLeft } from "@phosphor-icons/react/dist/csr/ArrowLeft";
import { ArrowRight } from "@phosphor-icons/react/dist/csr/ArrowRight";
import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { PencilSimple } from "@phosphor-icons/react/dist/csr/PencilSimple";
import { SpinnerGap } from "@phosphor-icons/react/dist/csr/SpinnerGap";
import { LiveControls } from "../../components/liveView";
import type { ClipPublishing } from "../ship/clipPublishing";
import { FOOTER_PLATFORMS, PostButton } from "../ship/PostToPlatform";
import { reframeModeOptions, type ClipSet, type ReframeMode } from "./clipSet";

interface EditorTopBarProps {
  clips: ClipSet;
  editingTitle: boolean;
  onEditingTitle: (editing: boolean) => void;
  onTitle: (title: string) => void;
  onShow: (at: number) => void;
}

export function EditorTopBar({ clips, editingTitle, onEditingTitle, onTitle, onShow }: EditorTopBarProps) {
  const { position, list, titles } = clips;
  const count = list.length;
  return (
    <div className="editor-top">
      <button type="button" aria-label="Previous clip" disabled={position === 0} onClick={() => onShow(position - 1)}>
        <ArrowLeft size={16} />
      </button>
      {list.map((_, at) => (
        <button
          type="button"
          key={at}
          className={at === position ? "is-current" : undefined}
          aria-current={at === position}
          onClick={() => onShow(at)}
        >
          {at + 1}
        </button>
      ))}
      <button
        type="button"
        aria-label="Next clip"
        disabled={position === count - 1}
        onClick={() => onShow(position + 1)}
      >
        <ArrowRight size={16} />
      </button>
      <span className="editor-divider" />
      <LiveControls className="editor-title-controls">
        {editingTitle ? (
          <span className="editor-title-edit">
            <input
              autoFocus
              aria-label="Clip title"
              value={titles[position] ?? ""}
              onChange={(event) => onTitle(event.target.value)}
              onKeyDown={(event) => event.key === "Enter" && onEditingTitle(false)}
            />
            <button type="button" aria-label="Done" onClick={() => onEditingTitle(false)}>
              <CheckCircle size={16} />
            </button>
          </span>
        ) : (
          <button type="button" className="editor-title" onClick={() => onEditingTitle(true)}>
            {titles[position]} <PencilSimple size={14} />
          </button>
        )}
      </LiveControls>
    </div>
  );
}

interface ClipListProps {
  clips: ClipSet;
  onToggle: (at: number) => void;
  onShow: (at: number) => void;
}

export function ClipList({ clips, onToggle, onShow }: ClipListProps) {
  const { position, list, titles, selected, needsRender } = clips;
  return (
    <aside className="editor-list">
      {list.map((entry, at) => (
        <div
          key={at}
          className={`editor-list-row${selected.has(at) ? "" : " is-unselected"}${at === position ? " is-current" : ""}`}
        >
          <LiveControls className="editor-list-select">
            <input
              type="checkbox"
              aria-label={`Select clip ${at + 1}`}
              checked={selected.has(at)}
              onChange={() => onToggle(at)}
            />
          </LiveControls>
          <button type="button" onClick={() => onShow(at)}>
            {entry.thumbnail ? <img src={entry.thumbnail} alt="" /> : <span className="editor-thumb" />}
            <span className="editor-list-title">{titles[at]}</span>
            {needsRender[at] && (
              <span className="editor-dirty-dot" title="Clip has unsaved edits, click Re-render to apply" />
            )}
            <span className="editor-list-duration">{Math.round(entry.duration)}s</span>
          </button>
        </div>
      ))}
    </aside>
  );
}

interface ReframeSectionProps {
  mode: ReframeMode | undefined;
  needsRender: boolean;
  rendering: boolean;
  onMode: (mode: ReframeMode) => void;
  onRerender: () => void;
}

export function ReframeSection({ mode, needsRender, rendering, onMode, onRerender }: ReframeSectionProps) {
  return (
    <section className="editor-section" aria-labelledby="reframe-heading">
      <h3 id="reframe-heading">Reframe</h3>
      <div className="editor-choices">
        {reframeModeOptions.map((option) => (
          <button
            type="button"
            key={option.id}
            title={option.description}
            aria-pressed={mode === option.id}
            onClick={() => onMode(option.id)}
          >
            {option.label}
          </button>
        ))}
      </div>
      <button
        type="button"
        className="btn-secondary"
        disabled={rendering || !needsRender}
        title={
          needsRender || rendering
            ? "Re-renders the preview MP4 with the chosen reframe mode"
            : "Change the reframe mode above to enable. Caption/style/words/trim edits are live and don't need a re-render."
        }
        onClick={onRerender}
      >
        {rendering ? (
          <>
            <SpinnerGap size={16} className="editor-spin" /> Re-rendering reframe…
          </>
        ) : needsRender ? (
          "Apply reframe change"
        ) : (
          "Re-render reframe (no changes)"
        )}
      </button>
    </section>
  );
}

interface EditorFooterProps {
  clips: ClipSet;
  /** The clip on show has a rendered preview. */
  hasPreview: boolean;
  resolution: 720 | 1080;
  onResolution: (resolution: 720 | 1080) => void;
  onToggleAll: () => void;
  publishing: ClipPublishing;
  onNext: () => void;
}

export function EditorFooter({
  clips,
  hasPreview,
  resolution,
  onResolution,
  onToggleAll,
  publishing,
  onNext,
}: EditorFooterProps) {
  const { position, list, selected } = clips;
  const count = list.length;
  const allSelected = selected.size === count;
  return (
    <footer className="editor-footer">
      <LiveControls className="editor-footer-controls">
        <button type="button" className="processing-text-button" onClick={onToggleAll}>
          {allSelected ? "Deselect all" : "Select all"}
        </button>
        <span>
          {selected.size} of {count} selected
        </span>
        <span className="editor-spacer" />
        <button type="button" aria-pressed={resolution === 720} onClick={() => onResolution(720)}>
          720p
        </button>
        <button
          type="button"
          aria-pressed={resolution === 1080}
          title="Export at original 1080p"
          onClick={() => onResolution(1080)}
        >
          1080p
        </button>
        {FOOTER_PLATFORMS.map((platform) => (
          <PostButton
            key={platform}
            platform={platform}
            clipIndex={position}
            hasPreview={hasPreview}
            publishing={publishing}
          />
        ))}
        <button
          type="button"
          className={
            publishing.choosingExport ? "btn-secondary editor-export-one is-waiting" : "btn-secondary editor-export-one"
          }
          disabled={publishing.exporting || !hasPreview}
          aria-busy={publishing.choosingExport || undefined}
          onClick={() => void publishing.exportClip()}
        >
          {publishing.exporting ? "Exporting..." : "Export this clip"}
        </button>
        <button type="button" className="btn-primary" disabled={selected.size === 0} onClick={onNext}>
          Export {selected.size} {selected.size === 1 ? "clip" : "clips"}
        </button>
      </LiveControls>
    </footer>
  );
}
