// The Style page's own controls: a labelled field, a drop-down of choices, an on/off switch and the framing
// choice with its pictograms.

import { Question } from "@phosphor-icons/react/dist/csr/Question";
import type { ReactNode } from "react";
import { FRAMINGS, type StyleChoices } from "./styleRules";

export function Field({
  label,
  aside,
  help,
  wide,
  children,
}: {
  label: string;
  aside?: string;
  help?: string;
  wide?: boolean;
  children: ReactNode;
}) {
  return (
    <div className={`style-field${wide ? " is-wide" : ""}`}>
      <div className="style-field-label">
        <span>{label}</span>
        {aside && <span className="style-aside">· {aside}</span>}
        {help && (
          <span className="style-help" title={help} aria-label={help} role="img">
            <Question size={12} />
          </span>
        )}
      </div>
      {children}
    </div>
  );
}

/** A drop-down of `options` named `label`, showing the one whose id is `value`. */
export function OptionSelect<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: readonly { id: T; label: string }[];
  onChange(value: NoInfer<T>): void;
}) {
  return (
    <select aria-label={label} value={value} onChange={(event) => onChange(event.target.value as T)}>
      {options.map((option) => (
        <option key={option.id} value={option.id}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

export function Switch({ on, label, onToggle }: { on: boolean; label: string; onToggle(): void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={`style-switch${on ? " is-on" : ""}`}
      onClick={onToggle}
    >
      <span className="style-switch-knob" />
      <span className="style-switch-text">{on ? "ON" : "OFF"}</span>
    </button>
  );
}

type Framing = StyleChoices["reframeMode"];

/** The framings as buttons side by side, each with its pictogram and description; `value` is pressed. */
export function FramingChoice({ value, onChange }: { value: Framing; onChange(value: Framing): void }) {
  return (
    <div className="style-framings">
      {FRAMINGS.map((framing) => (
        <button
          type="button"
          key={framing.id}
          aria-pressed={value === framing.id}
          className={`style-framing${value === framing.id ? " is-selected" : ""}`}
          onClick={() => onChange(framing.id)}
        >
          <Pictogram mode={framing.id} />
          <span>
            <strong>{framing.label}</strong>
            <span>{framing.description}</span>
          </span>
        </button>
      ))}
    </div>
  );
}

function Pictogram({ mode }: { mode: Framing }) {
  return mode === "auto" ? (
    <svg width="22" height="34" viewBox="0 0 22 34" aria-hidden="true">
      <rect x="1" y="1" width="20" height="32" rx="4" fill="#27272a" stroke="currentColor" />
      <circle cx="11" cy="13" r="4" fill="currentColor" />
    </svg>
  ) : (
    <svg width="22" height="34" viewBox="0 0 22 34" aria-hidden="true">
      <rect x="1" y="1" width="20" height="32" rx="4" fill="#3f3f46" stroke="currentColor" />
      <rect x="1" y="12" width="20" height="10" fill="#18181b" stroke="currentColor" />
    </svg>
  );
}
