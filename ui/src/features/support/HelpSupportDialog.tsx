// The "Help & Support" dialog: send a problem report to the maker's support service, or copy a sanitised
// diagnostics text, and open the support page or FAQ. Mounted once; opened by the in-page event (with an
// optional failure text) and by the menu's "help_bug".

import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { Lifebuoy } from "@phosphor-icons/react/dist/csr/Lifebuoy";
import { PaperPlaneTilt } from "@phosphor-icons/react/dist/csr/PaperPlaneTilt";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import { X } from "@phosphor-icons/react/dist/csr/X";
import { useEffect, useRef, useState } from "react";
import { NativeEvent } from "../../bridge/events";
import { Modal } from "../../components/Modal";
import { openExternal } from "../../components/openExternal";
import { FAQ_URL, SUPPORT_PAGE_URL } from "../../config/settings";
import { useNativeEvent } from "../../state/listeners";
import { WindowEvent, onWindowEvent } from "../../state/windowEvents";
import { useAuth } from "../auth/auth-context";
import {
  buildSupportDiagnostics,
  collectSupportData,
  copyWithFallback,
  newSupportReportKey,
  sendSupportReport,
  supportReportMessage,
  writeClipboardText,
  type SupportData,
  type SupportMessage,
} from "./diagnostics";
import "./help.css";

const DESCRIPTION_LIMIT = 2000;
const COUNTER_FROM = 1800;
const DIALOG_LOG_LIMIT = 2400;
const COPY_FALLBACK = "Reelvane support diagnostics could not be copied.";

export function HelpSupportDialog() {
  const { user } = useAuth();
  const [open, setOpen] = useState(false);
  const [status, setStatus] = useState<SupportMessage | null>(null);
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [description, setDescription] = useState("");
  const [data, setData] = useState<SupportData | null>(null);
  const errorText = useRef<string | undefined>(undefined);
  const reportKey = useRef(newSupportReportKey());
  const kept = useRef<SupportData | null>(null);
  const openCount = useRef(0);
  const textArea = useRef<HTMLTextAreaElement>(null);
  const latestUser = useRef(user);
  latestUser.current = user;

  const openWith = (error?: string) => {
    errorText.current = typeof error === "string" && error !== "" ? error : undefined;
    setStatus(null);
    setDescription("");
    setSent(false);
    reportKey.current = newSupportReportKey();
    openCount.current += 1;
    setOpen(true);
  };

  useEffect(
    () =>
      onWindowEvent<{ error?: string } | undefined>(WindowEvent.openHelpSupport, (detail) => openWith(detail?.error)),
    [],
  );
  useNativeEvent(NativeEvent.menu, (id) => {
    if (id === "help_bug") openWith();
  });

  useEffect(() => {
    if (!open) return;
    const opening = openCount.current;
    void collectSupportData().then((collected) => {
      if (opening !== openCount.current) return; // closed (or reopened) meanwhile
      kept.current = collected;
      setData(collected);
    });
    const timer = setTimeout(() => textArea.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, [open]);

  const close = () => {
    openCount.current += 1;
    setOpen(false);
    setStatus(null);
  };

  const rebuild = async (maxLogChars?: number): Promise<string> => {
    try {
      kept.current = await collectSupportData();
      setData(kept.current);
    } catch {
      // keep the earlier collection
    }
    const current = kept.current ?? { debugInfo: {}, log: "" };
    return buildSupportDiagnostics({
      error: errorText.current,
      debugInfo: current.debugInfo,
      log: current.log,
      maxLogChars,
    });
  };

  const copy = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const text = await rebuild();
      const copied = await copyWithFallback(writeClipboardText, text, COPY_FALLBACK);
      setStatus(
        copied
          ? { tone: "ok", text: "Sanitized diagnostics copied." }
          : { tone: "warn", text: "Clipboard access failed. Click Reelvane and try again." },
      );
    } finally {
      setBusy(false);
    }
  };

  const send = async () => {
    if (sending || busy || sent) return;
    setSending(true);
    setBusy(true);
    setStatus(null);
    try {
      const before = kept.current;
      const diagnostics = await rebuild(DIALOG_LOG_LIMIT);
      let token: string | null = null;
      try {
        token = latestUser.current ? await latestUser.current.getIdToken() : null;
      } catch {
        token = null;
      }
      const result = await sendSupportReport({
        firebaseIdToken: token,
        idempotencyKey: reportKey.current,
        message: description.trim(),
        diagnostics,
        appVersion: before?.debugInfo.app_version ?? "",
        platform: (before?.debugInfo.os ?? "").slice(0, 120),
      });
      let copied = false;
      if (result.kind === "created") setSent(true);
      else copied = await copyWithFallback(writeClipboardText, await rebuild(), COPY_FALLBACK);
      setStatus(supportReportMessage(result, copied));
    } finally {
      setSending(false);
      setBusy(false);
    }
  };

  const version = data?.debugInfo.app_version;
  const os = data?.debugInfo.os;
  return (
    <Modal open={open} onClose={close} closeOnBackdrop labelledBy="help-support-title" className="help-dialog" portal>
      <button type="button" className="help-close" aria-label="Close Help and Support" onClick={close}>
        <X size={16} />
      </button>
      <div className="help-head">
        <Lifebuoy size={28} weight="duotone" className="help-icon" />
        <div>
          <h2 id="help-support-title">Help &amp; Support</h2>
          <p>Get answers or send a useful problem report without hunting for logs.</p>
        </div>
      </div>
      <section className="help-section">
        <h3>Report a problem</h3>
        <p>
          Tell us what happened. Reelvane adds your app version, system details and recent activity, and opens a support
          ticket.
        </p>
        <label className="help-label" htmlFor="help-description">
          What happened? <span className="help-tag">Optional</span>
        </label>
        <textarea
          id="help-description"
          ref={textArea}
          rows={3}
          data-autofocus
          maxLength={DESCRIPTION_LIMIT}
          value={description}
          disabled={sending || sent}
          placeholder="For example: the export stopped at 80% on my second clip."
          onChange={(event) => setDescription(event.target.value.slice(0, DESCRIPTION_LIMIT))}
        />
        {description.length > COUNTER_FROM && (
          <div className="help-counter">{DESCRIPTION_LIMIT - description.length} characters left</div>
        )}
        <button type="button" className="btn-primary help-send" disabled={busy || sent} onClick={() => void send()}>
          {sending ? (
            "Sending..."
          ) : sent ? (
            <>
              <CheckCircle size={16} weight="fill" /> Report sent
            </>
          ) : (
            <>
              <PaperPlaneTilt size={16} /> Send report
            </>
          )}
        </button>
        <div className={`help-status${status?.tone === "warn" ? " is-warn" : ""}`} aria-live="polite" role="status">
          {status && (
            <>
              {status.tone === "warn" ? <Warning size={16} /> : <CheckCircle size={16} />}
              <span>{status.text}</span>
            </>
          )}
        </div>
      </section>
      <div className="help-actions">
        <button type="button" className="btn-secondary" disabled={busy} onClick={() => void copy()}>
          Copy sanitized diagnostics
        </button>
        <button type="button" className="btn-secondary" onClick={() => void openExternal(SUPPORT_PAGE_URL)}>
          Open support page
        </button>
        <button type="button" className="btn-secondary" onClick={() => void openExternal(FAQ_URL)}>
          Open FAQ
        </button>
      </div>
      <p className="help-privacy">
        <strong>You stay in control.</strong> No source video, audio, transcript, API key, or local path is included.
        Reports go to Reelvane support with your account email so we can reply.
      </p>
      <p className="help-system">
        Reelvane {version ?? "Detecting version..."} • {os ?? "Detecting OS..."}
      </p>
    </Modal>
  );
}
