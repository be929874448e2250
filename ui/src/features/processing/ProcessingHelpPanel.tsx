// The failure panel of a processing run: the plan's title and body, at most two recovery actions, a report to
// support, and the technical details with a copy of the sanitized diagnostics.

import type { Icon } from "@phosphor-icons/react";
import { ArrowCounterClockwise } from "@phosphor-icons/react/dist/csr/ArrowCounterClockwise";
import { ArrowLeft } from "@phosphor-icons/react/dist/csr/ArrowLeft";
import { ArrowSquareOut } from "@phosphor-icons/react/dist/csr/ArrowSquareOut";
import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { Gear } from "@phosphor-icons/react/dist/csr/Gear";
import { Key } from "@phosphor-icons/react/dist/csr/Key";
import { PaperPlaneTilt } from "@phosphor-icons/react/dist/csr/PaperPlaneTilt";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import { WarningCircle } from "@phosphor-icons/react/dist/csr/WarningCircle";
import { useEffect, useRef, useState } from "react";
import { invokeCommand, openUrl } from "../../bridge";
import { Modal } from "../../components/Modal";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";
import { buildSupportDiagnostics, redactDiagnostics } from "../support/diagnostics";
import { analysisErrorActions, type ActionKind, type ErrorContext, type PlanAction } from "./errorActions";

const ICONS: Record<ActionKind, Icon> = {
  retry: ArrowCounterClockwise,
  use_local_ai: ArrowCounterClockwise,
  back: ArrowLeft,
  open_api_keys: Key,
  open_billing: ArrowSquareOut,
  open_key_page: ArrowSquareOut,
  open_settings: Gear,
};

interface ProcessingHelpPanelProps {
  error: string;
  onRetry: () => void;
  /** A click on the backdrop; the Processing page gives none. */
  onDismiss?: () => void;
  onGoBack?: () => void;
  context?: ErrorContext;
  onUseLocalAi?: () => void;
  providerPages?: { pricing?: string; keys?: string };
}

type CopyState = "idle" | "copied" | "failed";

/** Writes the text to the clipboard, and the fallback text when that fails; answers whether one of them landed. */
async function copyWithFallback(text: string, fallback: string): Promise<boolean> {
  const clipboard = navigator.clipboard;
  if (!clipboard?.writeText) return false;
  try {
    await clipboard.writeText(text);
    return true;
  } catch {
    try {
      await clipboard.writeText(fallback);
      return true;
    } catch {
      return false;
    }
  }
}

export function ProcessingHelpPanel({
  error,
  onRetry,
  onGoBack,
  context = { aiMode: "local", apiProvider: null },
  onUseLocalAi,
  providerPages = {},
}: ProcessingHelpPanelProps) {
  const plan = analysisErrorActions(error, context);
  const available = (action: PlanAction) =>
    (action.kind !== "back" || onGoBack !== undefined) &&
    (action.kind !== "use_local_ai" || onUseLocalAi !== undefined) &&
    (action.kind !== "open_billing" || providerPages.pricing !== undefined) &&
    (action.kind !== "open_key_page" || providerPages.keys !== undefined);
  const shown = plan.actions.filter(available).slice(0, 2);
  const [a, b] = shown;
  const prominent = plan.reportProminent || shown.length === 0;
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [log, setLog] = useState<string | null>(null);
  const logRequested = useRef(false);
  const [copy, setCopy] = useState<CopyState>("idle");
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (copyTimer.current) clearTimeout(copyTimer.current);
    },
    [],
  );

  const loadLog = async (): Promise<string | null> => {
    if (log !== null) return log;
    try {
      const text = await invokeCommand("get_crash_log");
      setLog(text);
      return text;
    } catch {
      return null;
    }
  };

  const run = (action: PlanAction) => {
    switch (action.kind) {
      case "retry":
        return onRetry();
      case "back":
        return onGoBack?.();
      case "use_local_ai":
        return onUseLocalAi?.();
      case "open_api_keys":
        return dispatchWindowEvent(WindowEvent.openApiKeys);
      case "open_settings":
        return dispatchWindowEvent(WindowEvent.openSettings);
      case "open_billing":
      case "open_key_page": {
        const page = action.kind === "open_billing" ? providerPages.pricing : providerPages.keys;
        if (page) openUrl(page).catch(() => {});
      }
    }
  };
  const report = () => dispatchWindowEvent(WindowEvent.openHelpSupport, { error });

  const toggleDetails = () => {
    if (!detailsOpen && !logRequested.current) {
      logRequested.current = true;
      void loadLog();
    }
    setDetailsOpen((open) => !open);
  };

  const copyDiagnostics = async () => {
    const redacted = redactDiagnostics(error);
    const fallback = `Reelvane Error: ${redacted.slice(0, 2000)}`;
    let full = fallback;
    try {
      const [debugInfo, crashLog] = await Promise.all([invokeCommand("get_debug_info"), loadLog()]);
      full = buildSupportDiagnostics({ error, debugInfo: debugInfo as Record<string, string>, log: crashLog ?? "" });
    } catch {
      full = fallback;
    }
    const copied = await copyWithFallback(full, fallback);
    setCopy(copied ? "copied" : "failed");
    if (copyTimer.current) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopy("idle"), copied ? 2000 : 2500);
  };

  const showGoBack = onGoBack !== undefined && a?.kind !== "back" && b?.kind !== "back";
  const ActionIcon = (action: PlanAction) => {
    const Glyph = ICONS[action.kind];
    return <Glyph size={16} />;
  };
  let details = redactDiagnostics(error);
  if (log !== null) details += `\n\n--- Log ---\n${redactDiagnostics(log.slice(-1500))}`;

  return (
    <Modal
      open
      onClose={() => onGoBack?.()}
      closeOnBackdrop={false}
      labelledBy="processing-help-title"
      className="processing-dialog processing-help"
      layer={1100}
    >
      <div role="alert" className="processing-help-inner" onMouseDown={(event) => event.stopPropagation()}>
        <div className="processing-dialog-head">
          <span
            className={`processing-dialog-icon ${plan.tone === "notice" ? "is-amber" : "is-red"}`}
            aria-hidden="true"
          >
            <WarningCircle size={22} weight="fill" />
          </span>
          <div className="processing-dialog-titles">
            <h2 id="processing-help-title">{plan.title}</h2>
            <p data-testid="help-body">{plan.body}</p>
          </div>
        </div>
        <div className="processing-help-middle">
          <button type="button" className="processing-text-button" aria-expanded={detailsOpen} onClick={toggleDetails}>
            Technical details
          </button>
          {!prominent && (
            <button type="button" className="processing-text-button" onClick={report}>
              Still stuck? Send a report
            </button>
          )}
        </div>
        {detailsOpen && (
          <div className="processing-help-details">
            <pre data-testid="help-details">{details}</pre>
            <button type="button" className="btn-secondary" onClick={() => void copyDiagnostics()}>
              {copy === "copied" ? (
                <>
                  <CheckCircle size={16} color="#10b981" /> Copied
                </>
              ) : copy === "failed" ? (
                <>
                  <Warning size={16} color="#f59e0b" /> Click the app, then try again
                </>
              ) : (
                "Copy sanitized diagnostics"
              )}
            </button>
          </div>
        )}
        <div className="processing-dialog-foot">
          {showGoBack && (
            <button type="button" className="processing-text-button" onClick={() => onGoBack?.()}>
              <ArrowLeft size={16} /> Go back
            </button>
          )}
          <span className="processing-spacer" />
          {prominent && a && (
            <button type="button" className="btn-secondary" onClick={report}>
              <PaperPlaneTilt size={16} /> Send report
            </button>
          )}
          {b && (
            <button
              type="button"
              className={prominent ? "processing-text-button" : "btn-secondary"}
              onClick={() => run(b)}
            >
              {ActionIcon(b)} {b.label}
            </button>
          )}
          {a ? (
            <button type="button" className="btn-primary" data-autofocus onClick={() => run(a)}>
              {ActionIcon(a)} {a.label}
            </button>
          ) : (
            <button type="button" className="btn-primary" data-autofocus onClick={report}>
              <PaperPlaneTilt size={16} /> Send report
            </button>
          )}
        </div>
      </div>
    </Modal>
  );
}
