// The Style page's own controls: a labelled field, an on/off switch and the framing pictograms.

import { Question } from "@phosphor-icons/react";
import type { ReactNode } from "react";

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

export function Pictogram({ mode }: { mode: "auto" | "full" }) {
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
