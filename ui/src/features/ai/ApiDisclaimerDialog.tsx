// "How API key mode works": what bringing one's own provider account means for privacy, downloads and costs.
// Shown once unless asked for again; mounted once for the life of the application.

import type { Icon } from "@phosphor-icons/react";
import { ArrowsClockwise } from "@phosphor-icons/react/dist/csr/ArrowsClockwise";
import { Cloud } from "@phosphor-icons/react/dist/csr/Cloud";
import { Eye } from "@phosphor-icons/react/dist/csr/Eye";
import { Lock } from "@phosphor-icons/react/dist/csr/Lock";
import { ShieldCheck } from "@phosphor-icons/react/dist/csr/ShieldCheck";
import { Wallet } from "@phosphor-icons/react/dist/csr/Wallet";
import { useEffect, useId, useState } from "react";
import { Modal } from "../../components/Modal";
import { API_KEYS_LAYER } from "../../components/layers";
import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";
import { WindowEvent, dispatchWindowEvent, onWindowEvent } from "../../state/windowEvents";
import { migrateDisclaimerAck } from "./prefs";
import "./ai.css";

const DISCLAIMER_ITEMS: readonly { color: string; icon: Icon; title: string; body: string }[] = [
  {
    color: "#10b981",
    icon: Lock,
    title: "Your key stays on this computer.",
    body: "It's saved to your operating system's credential vault (Windows Credential Manager / macOS Keychain / Linux Secret Service). It never travels to our servers.",
  },
  {
    color: "#8b5cf6",
    icon: Cloud,
    title: "Reelvane calls the provider directly.",
    body: "When the AI runs, Reelvane on your computer sends the transcript and your key straight to OpenAI / Claude / Gemini / Groq / OpenRouter, whichever you chose. We never sit in the middle.",
  },
  {
    color: "#f59e0b",
    icon: Cloud,
    title: "An API key does not skip the transcription download.",
    body: "Reelvane transcribes video locally in both modes. First setup may require a large, separate model download using your internet data. Check its current size in setup and use Wi-Fi if mobile data is limited.",
  },
  {
    color: "#f59e0b",
    icon: Wallet,
    title: "Costs are billed to your provider account.",
    body: "Each clip-finding job uses tokens. Tokens cost money on your provider's bill, not ours. Most jobs cost a few cents, but heavy use adds up, keep an eye on it.",
  },
  {
    color: "#06b6d4",
    icon: Eye,
    title: "Watch your usage in the provider's dashboard.",
    body: "Set a monthly spending limit if you're worried. Each provider has a billing/usage page (linked next to the key field) where you can see exactly what you've spent.",
  },
  {
    color: "#a78bfa",
    icon: ArrowsClockwise,
    title: "You can switch back to local AI anytime.",
    body: "Settings → AI provider & key has a Local / API toggle. Removing your key reverts Reelvane to the on-device model with zero cost.",
  },
  {
    color: "#10b981",
    icon: ShieldCheck,
    title: "We don't see your transcripts either.",
    body: "Audio, transcript, and video files are processed entirely on your machine.",
  },
];

export function ApiDisclaimerDialog() {
  const [open, setOpen] = useState(false);
  const [dontShow, setDontShow] = useState(false);
  const titleId = useId();

  useEffect(() => {
    migrateDisclaimerAck();
    return onWindowEvent<{ force?: boolean } | null | undefined>(WindowEvent.showApiDisclaimer, (detail) => {
      if (detail?.force === true || localStore.get(LocalKey.apiDisclaimerAcked) !== "true") {
        setDontShow(false);
        setOpen(true);
      } else {
        dispatchWindowEvent(WindowEvent.apiDisclaimerAcked);
      }
    });
  }, []);

  const acknowledge = () => {
    if (dontShow) localStore.set(LocalKey.apiDisclaimerAcked, "true");
    dispatchWindowEvent(WindowEvent.apiDisclaimerAcked);
    setOpen(false);
  };

  return (
    <Modal
      open={open}
      onClose={() => setOpen(false)}
      closeOnBackdrop
      layer={1100}
      backdrop={0.7}
      labelledBy={titleId}
      className="disclaimer-dialog"
      portal
      escapeAlsoTo={API_KEYS_LAYER}
    >
      <button type="button" className="dialog-close" aria-label="Close" onClick={() => setOpen(false)}>
        ×
      </button>
      <div className="disclaimer-kicker">Before you connect</div>
      <h2 id={titleId} className="dialog-title">
        How API key mode works
      </h2>
      <p className="dialog-sub">
        You&apos;re about to connect your own provider account (OpenAI, Claude, Gemini, Groq, or OpenRouter). Quick
        honest summary of what that means:
      </p>
      <ul className="disclaimer-items">
        {DISCLAIMER_ITEMS.map(({ color, icon: ItemIcon, title, body }) => (
          <li key={title}>
            <span className="disclaimer-tile" style={{ background: `${color}1a`, color }}>
              <ItemIcon size={16} weight="fill" />
            </span>
            <span>
              <strong>{title}</strong>
              <span className="disclaimer-body">{body}</span>
            </span>
          </li>
        ))}
      </ul>
      <label className="check-row">
        <input type="checkbox" checked={dontShow} onChange={(e) => setDontShow(e.target.checked)} />
        Don&apos;t show this disclaimer again
      </label>
      <button type="button" className="btn-primary full" data-autofocus onClick={acknowledge}>
        I understand, continue
      </button>
      <p className="dialog-quiet center">You can re-read this anytime from Settings.</p>
    </Modal>
  );
}
