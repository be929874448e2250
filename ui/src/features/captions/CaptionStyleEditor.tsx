// The custom caption style editor: five steps (base, font, colours, layout, name) beside a live preview of the
// style being built; saves a custom style through the native side.

import { Check } from "@phosphor-icons/react/dist/csr/Check";
import { X } from "@phosphor-icons/react/dist/csr/X";
import { useEffect, useState, type ReactNode } from "react";
import { invokeCommand } from "../../bridge";
import type { CustomTemplate, TemplateParams } from "../../bridge/records";
import { Modal } from "../../components/Modal";
import { useBoxSize } from "../../components/useBoxSize";
import { AnimatedTemplatePreview } from "./AnimatedTemplatePreview";
import { BASE_TEMPLATES } from "./captionStyles";
import { errorText } from "../../components/errorText";

interface CaptionStyleEditorProps {
  open: boolean;
  editingSlug: string | null;
  onClose(): void;
  onSaved(template: CustomTemplate): void;
}

const EDITOR_STEPS = ["base", "font", "color", "layout", "name"] as const;
type Step = (typeof EDITOR_STEPS)[number];

const FONT_STACKS: readonly { label: string; value: string }[] = [
  { label: "Impact", value: 'Impact, "Arial Black", sans-serif' },
  { label: "Arial Black", value: '"Arial Black", Impact, sans-serif' },
  { label: "Georgia", value: 'Georgia, "Times New Roman", serif' },
  { label: "Montserrat", value: '"Montserrat", "Arial Black", sans-serif' },
  { label: "Helvetica Neue", value: '"Helvetica Neue", Arial, sans-serif' },
  { label: "Roboto", value: '"Roboto", sans-serif' },
  { label: "Inter", value: '"Inter", sans-serif' },
  { label: "Verdana", value: "Verdana, sans-serif" },
  { label: "Courier New", value: '"Courier New", monospace' },
];

const BASE_NOTES: Record<string, string> = {
  grallo: "Grallo's deep-drop layer stays; the outline recolors.",
  ruvel: "Ruvel's pink offset stays; the outline recolors.",
  "deep-diver": "Deep Diver's soft blur stays; the color shifts to your tone.",
  "pod-p": "Pod-P's blurred tail stays; the color shifts to your tone.",
};

type NumberField = "font_size_px" | "letter_spacing_px" | "stroke_width_px" | "bottom_offset_px" | "padding_x_px";
type ColourField = "primary_color" | "highlight_color" | "stroke_color";

const SLIDERS: Record<NumberField, { min: number; max: number; shownAt: number; label: (v: string) => string }> = {
  font_size_px: { min: 40, max: 140, shownAt: 92, label: (v) => `Font size: ${v}` },
  letter_spacing_px: { min: -4, max: 12, shownAt: 2, label: (v) => `Letter spacing: ${v}` },
  stroke_width_px: { min: 0, max: 10, shownAt: 5, label: (v) => `Stroke width: ${v}` },
  bottom_offset_px: { min: 100, max: 500, shownAt: 280, label: (v) => `Vertical position: ${v} from bottom` },
  padding_x_px: { min: 20, max: 120, shownAt: 60, label: (v) => `Horizontal padding: ${v}` },
};

const COLOUR_FALLBACK: Record<ColourField, string> = {
  primary_color: "#ffffff",
  highlight_color: "#ffd900",
  stroke_color: "#000000",
};

function without(params: TemplateParams, ...fields: (keyof TemplateParams)[]): TemplateParams {
  const next = { ...params };
  for (const field of fields) delete next[field];
  return next;
}

const isSet = (value: unknown) => value !== undefined && value !== null && value !== "";

export function CaptionStyleEditor({ open, editingSlug, onClose, onSaved }: CaptionStyleEditorProps) {
  const [step, setStep] = useState<Step>("base");
  const [base, setBase] = useState("karaoke");
  const [params, setParams] = useState<TemplateParams>({});
  const [name, setName] = useState("My Style");
  const [slug, setSlug] = useState("");
  const [created, setCreated] = useState(0);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { ref: previewBox, size } = useBoxSize({ width: 320, height: 640 });

  useEffect(() => {
    if (!open) return;
    setStep("base");
    setError(null);
    if (!editingSlug) {
      setBase("karaoke");
      setParams({});
      setName("My Style");
      setSlug("");
      setCreated(0);
      return;
    }
    let active = true;
    invokeCommand("get_custom_template", { slug: editingSlug }).then(
      (stored) => {
        if (!active) return;
        setBase(stored.base_template);
        setParams(stored.params ?? {});
        setName(stored.name);
        setSlug(stored.slug);
        setCreated(stored.created_at ?? 0);
      },
      (failure: unknown) => active && setError(`Could not load template: ${errorText(failure)}`),
    );
    return () => {
      active = false;
    };
  }, [open, editingSlug]);

  const set = (field: keyof TemplateParams, value: unknown) => setParams((current) => ({ ...current, [field]: value }));
  const reset = (...fields: (keyof TemplateParams)[]) => setParams((current) => without(current, ...fields));
  const index = EDITOR_STEPS.indexOf(step);
  const editing = editingSlug !== null;

  const save = async () => {
    const trimmed = name.trim();
    if (trimmed === "") {
      setError("Template name can't be empty.");
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const stored = await invokeCommand("save_custom_template", {
        template: { slug, name: trimmed, base_template: base, version: 1, params, created_at: created, updated_at: 0 },
      });
      onSaved(stored);
      onClose();
    } catch (failure) {
      setError(`Save failed: ${errorText(failure)}`);
    } finally {
      setSaving(false);
    }
  };

  const resetLink = (fields: (keyof TemplateParams)[], label = "Reset") =>
    fields.some((field) => isSet(params[field])) ? (
      <button type="button" className="editor-reset" title="Reset to template default" onClick={() => reset(...fields)}>
        {label}
      </button>
    ) : null;

  const slider = (field: NumberField) => {
    const spec = SLIDERS[field];
    const value = params[field];
    const shown = typeof value === "number" ? value : spec.shownAt;
    return (
      <div className="editor-control">
        <div className="editor-label">
          <label htmlFor={`editor-${field}`}>{spec.label(typeof value === "number" ? `${value}px` : "default")}</label>
          {resetLink([field])}
        </div>
        <input
          id={`editor-${field}`}
          type="range"
          min={spec.min}
          max={spec.max}
          step={1}
          value={shown}
          onChange={(event) => set(field, Math.round(Number(event.target.value)))}
        />
      </div>
    );
  };

  const colour = (field: ColourField, label: string) => {
    const value = params[field];
    const text = typeof value === "string" ? value : "";
    const fallback = COLOUR_FALLBACK[field];
    return (
      <div className="editor-control">
        <div className="editor-label">
          <span>{label}</span>
          {resetLink([field])}
        </div>
        <div className="editor-colour">
          <input
            type="color"
            aria-label={label}
            value={/^#[0-9a-f]{6}$/i.test(text) ? text : fallback}
            onChange={(event) => set(field, event.target.value)}
          />
          <input
            type="text"
            className="editor-colour-text"
            aria-label={`${label} value`}
            value={text}
            placeholder={`Use template default (${fallback})`}
            onChange={(event) => (event.target.value === "" ? reset(field) : set(field, event.target.value))}
          />
        </div>
      </div>
    );
  };

  let content: ReactNode = null;
  if (step === "base") {
    content = (
      <>
        <p className="editor-intro">
          Pick which animation your captions use. You can customize the colors, font, and position next.
        </p>
        <div className="editor-bases">
          {BASE_TEMPLATES.map((template) => (
            <button
              type="button"
              key={template.id}
              aria-pressed={base === template.id}
              className={`editor-base${base === template.id ? " is-selected" : ""}`}
              onClick={() => setBase(template.id)}
            >
              <strong>{template.name}</strong>
              <span>{template.description}</span>
              {base === template.id && <Check size={14} weight="bold" className="editor-check" />}
            </button>
          ))}
        </div>
      </>
    );
  } else if (step === "font") {
    content = (
      <>
        <div className="editor-control">
          <div className="editor-label">
            <label htmlFor="editor-font">Font family</label>
            {resetLink(["font_family"])}
          </div>
          <select
            id="editor-font"
            value={typeof params.font_family === "string" ? params.font_family : ""}
            onChange={(event) =>
              event.target.value === "" ? reset("font_family") : set("font_family", event.target.value)
            }
          >
            <option value="">Use template default</option>
            {FONT_STACKS.map((font) => (
              <option key={font.label} value={font.value}>
                {font.label}
              </option>
            ))}
          </select>
        </div>
        {slider("font_size_px")}
        {slider("letter_spacing_px")}
      </>
    );
  } else if (step === "color") {
    const note = BASE_NOTES[base];
    content = (
      <>
        {colour("primary_color", "Primary color")}
        {colour("highlight_color", base === "popline" ? "Highlight pill" : "Highlight color")}
        {colour("stroke_color", "Stroke color")}
        {slider("stroke_width_px")}
        {note && (
          <div className="editor-note">
            <span>{note}</span>
            {resetLink(["stroke_color", "stroke_width_px"], "Reset stroke")}
          </div>
        )}
      </>
    );
  } else if (step === "layout") {
    content = (
      <>
        {slider("bottom_offset_px")}
        {slider("padding_x_px")}
      </>
    );
  } else {
    content = (
      <>
        <p className="editor-intro">
          Give your style a name. You'll see it next to the built-in templates when you pick a caption style for your
          clips.
        </p>
        <div className="editor-control">
          <label htmlFor="editor-name">Style name</label>
          <input
            id="editor-name"
            type="text"
            maxLength={40}
            value={name}
            placeholder="My Yellow Bold"
            onChange={(event) => setName(event.target.value.slice(0, 40))}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !saving) void save();
            }}
          />
        </div>
        {editing && <p className="editor-note">Editing existing style. Save will overwrite the current version.</p>}
      </>
    );
  }

  return (
    <Modal
      open={open}
      onClose={onClose}
      closeOnBackdrop
      labelledBy="editor-title"
      className="editor-dialog"
      portal
      keepMounted
    >
      <div className="editor-steps-column">
        <div className="editor-head">
          <h2 id="editor-title">{editing ? "Edit caption style" : "Build your own caption style"}</h2>
          <button type="button" className="about-close" aria-label="Close" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="editor-progress">
          {EDITOR_STEPS.map((entry, at) => (
            <span key={entry} className={at === index ? "is-current" : at < index ? "is-done" : ""} />
          ))}
        </div>
        <div className="editor-content" data-step={step}>
          {content}
          {error && (
            <div className="editor-error" role="alert">
              {error}
            </div>
          )}
        </div>
        <div className="editor-footer">
          <button
            type="button"
            className="btn-secondary"
            disabled={index === 0}
            onClick={() => setStep(EDITOR_STEPS[index - 1])}
          >
            Back
          </button>
          {step === "name" ? (
            <button
              type="button"
              className="btn-primary"
              disabled={saving || name.trim() === ""}
              onClick={() => void save()}
            >
              {saving ? "Saving..." : editing ? "Save changes" : "Save style"}
            </button>
          ) : (
            <button type="button" className="btn-primary" onClick={() => setStep(EDITOR_STEPS[index + 1])}>
              Next
            </button>
          )}
        </div>
      </div>
      <div className="editor-preview-column">
        <div className="editor-preview-label">Live preview</div>
        <div className="editor-preview" ref={previewBox}>
          {open && (
            <AnimatedTemplatePreview baseTemplate={base} params={params} width={size.width} height={size.height} />
          )}
        </div>
      </div>
    </Modal>
  );
}
