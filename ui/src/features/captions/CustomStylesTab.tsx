// The "Created by you" tab of the caption style picker: the actions that make a new style or import one, and a
// card per style with its live preview and its edit, export and delete buttons.

import { DownloadSimple } from "@phosphor-icons/react/dist/csr/DownloadSimple";
import { PencilSimple } from "@phosphor-icons/react/dist/csr/PencilSimple";
import { Plus } from "@phosphor-icons/react/dist/csr/Plus";
import { Trash } from "@phosphor-icons/react/dist/csr/Trash";
import { UploadSimple } from "@phosphor-icons/react/dist/csr/UploadSimple";
import { useBoxSize } from "../../components/useBoxSize";
import type { CustomTemplate } from "../../bridge/records";
import { AnimatedTemplatePreview } from "./AnimatedTemplatePreview";
import { customStyleId, tweakCount, tweakLabel } from "./captionStyles";
import type { CustomStyles } from "./useCustomStyles";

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

interface CustomStylesTabProps {
  styles: CustomStyles;
  selected: string;
  onSelect(id: string): void;
  /** Opens the style builder on a style, or on a new one (null). */
  onEdit(slug: string | null): void;
}

export function CustomStylesTab({ styles, selected, onSelect, onEdit }: CustomStylesTabProps) {
  return (
    <>
      <div className="caption-custom-actions">
        <button type="button" className="btn-secondary" onClick={() => onEdit(null)}>
          <Plus size={14} /> Create new style
        </button>
        <button
          type="button"
          className="btn-secondary"
          title="Import a .reelvane-style file"
          onClick={() => void styles.importStyle()}
        >
          <DownloadSimple size={14} /> Import from file
        </button>
      </div>
      {styles.customs.length === 0 ? (
        <p className="caption-empty">
          No custom styles yet. Click <strong>Create new style</strong> above to design your own, or{" "}
          <strong>Import from file</strong> to load a <code>.reelvane-style</code> someone shared with you.
        </p>
      ) : (
        <div className="caption-grid">
          {styles.customs.map((template) => (
            <CustomCard
              key={template.slug}
              template={template}
              selected={selected === customStyleId(template.slug)}
              onSelect={() => onSelect(customStyleId(template.slug))}
              onEdit={() => onEdit(template.slug)}
              onExport={() => void styles.exportStyle(template)}
              onDelete={() => void styles.remove(template)}
            />
          ))}
        </div>
      )}
    </>
  );
}
