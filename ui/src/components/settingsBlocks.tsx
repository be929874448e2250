// The building blocks every Settings section uses: the section header, a row with an action, and a password
// field with a show/hide button.

import { Eye } from "@phosphor-icons/react/dist/csr/Eye";
import { EyeSlash } from "@phosphor-icons/react/dist/csr/EyeSlash";
import { useState, type ReactNode } from "react";
import "./settingsBlocks.css";

export function SettingsSectionHeader({ title, sub }: { title: string; sub?: string }) {
  return (
    <div className="settings-section-header">
      <h2>{title}</h2>
      {sub ? <p>{sub}</p> : null}
    </div>
  );
}

export function SettingsRow({ label, hint, action }: { label: string; hint?: string; action: ReactNode }) {
  return (
    <div className="settings-row">
      <div>
        <div className="settings-row-label">{label}</div>
        {hint ? <div className="settings-row-hint">{hint}</div> : null}
      </div>
      <div className="settings-row-action">{action}</div>
    </div>
  );
}

export function PasswordInput({
  placeholder,
  value,
  onChange,
  autoComplete,
}: {
  placeholder?: string;
  value: string;
  onChange: (value: string) => void;
  autoComplete?: string;
}) {
  const [shown, setShown] = useState(false);
  return (
    <div className="password-input">
      <input
        className="text-input"
        type={shown ? "text" : "password"}
        placeholder={placeholder}
        value={value}
        autoComplete={autoComplete}
        onChange={(e) => onChange(e.target.value)}
      />
      <button type="button" aria-label={shown ? "Hide password" : "Show password"} onClick={() => setShown((s) => !s)}>
        {shown ? <EyeSlash size={16} /> : <Eye size={16} />}
      </button>
    </div>
  );
}
