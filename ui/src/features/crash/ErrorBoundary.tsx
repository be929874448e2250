// The crash boundary around each screen: when a view fails while drawing, the screen is replaced by the crash
// screen, a crash report is saved at once through the native side (which also puts it on the clipboard), the
// error is reported (when reporting is on), and the user can reload, send the report or copy it again.

import { CheckCircle } from "@phosphor-icons/react/dist/csr/CheckCircle";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { invokeCommand } from "../../bridge";
import { SUPPORT_PAGE_URL } from "../../config/settings";
import { sessionUser } from "../../state/session";
import { captureError } from "../../startup/reporting";
import {
  buildSupportDiagnostics,
  collectSupportData,
  newSupportReportKey,
  sendSupportReport,
} from "../support/diagnostics";
import "./crash.css";

type ReportState = "idle" | "sending" | "sent" | "failed";

interface State {
  hasError: boolean;
  error: string;
  stack: string;
  componentStack: string;
  savedPath: string | null;
  autoSaveFailed: string | null;
  copied: boolean;
  reportState: ReportState;
  reportTicket: string | null;
}

const INITIAL: State = {
  hasError: false,
  error: "",
  stack: "",
  componentStack: "",
  savedPath: null,
  autoSaveFailed: null,
  copied: false,
  reportState: "idle",
  reportTicket: null,
};

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The folder of a saved report: the path up to its last separator. */
function folderOf(path: string): string {
  const at = Math.max(path.lastIndexOf("\\"), path.lastIndexOf("/"));
  return at > 0 ? path.slice(0, at) : path;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = INITIAL;
  private readonly reportKey = newSupportReportKey();
  private copiedTimer: ReturnType<typeof setTimeout> | undefined;
  private mounted = false;
  // Set at once, so a second press before the next render sends nothing.
  private sending = false;

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return {
      hasError: true,
      error: error instanceof Error ? error.message : String(error),
      stack: error instanceof Error ? (error.stack ?? "") : "",
    };
  }

  componentDidMount(): void {
    this.mounted = true;
  }

  componentWillUnmount(): void {
    this.mounted = false;
    clearTimeout(this.copiedTimer);
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const componentStack = info.componentStack ?? "";
    console.error("Reelvane ErrorBoundary caught:", error, componentStack);
    this.setState({ componentStack });
    void this.saveReport(false, componentStack);
    try {
      captureError(error, { contexts: { react: { componentStack } } });
    } catch {
      // A failing report never raises a second crash.
    }
  }

  private async buildReport(componentStack = this.state.componentStack): Promise<string> {
    const { debugInfo, log } = await collectSupportData();
    return buildSupportDiagnostics({
      error: this.state.error,
      scriptStack: this.state.stack,
      componentStack,
      debugInfo,
      log,
    });
  }

  private async saveReport(copy: boolean, componentStack?: string): Promise<void> {
    try {
      const content = await this.buildReport(componentStack);
      const path = await invokeCommand("save_crash_report", { content });
      if (!this.mounted) return;
      this.setState({ savedPath: path });
      if (copy) {
        this.setState({ copied: true });
        clearTimeout(this.copiedTimer);
        this.copiedTimer = setTimeout(() => this.mounted && this.setState({ copied: false }), 2500);
      }
    } catch (error) {
      if (this.mounted) this.setState({ autoSaveFailed: failureText(error).slice(0, 200) });
    }
  }

  private async send(): Promise<void> {
    if (this.sending || this.state.reportState === "sent") return;
    this.sending = true;
    this.setState({ reportState: "sending" });
    try {
      const report = await this.buildReport();
      let token: string | null = null;
      try {
        token = (await sessionUser()?.getIdToken()) ?? null;
      } catch {
        token = null;
      }
      const result = await sendSupportReport({
        firebaseIdToken: token,
        idempotencyKey: this.reportKey,
        message: "The app showed the crash screen.",
        diagnostics: report.slice(0, 5500),
        appVersion: "",
        platform: "",
        subject: "Reelvane crash screen",
      });
      this.sending = false;
      if (!this.mounted) return;
      if (result.kind === "created") this.setState({ reportState: "sent", reportTicket: result.ticket });
      else this.setState({ reportState: "failed" });
    } catch {
      this.sending = false;
      if (this.mounted) this.setState({ reportState: "failed" });
    }
  }

  render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    const { error, savedPath, autoSaveFailed, copied, reportState, reportTicket } = this.state;
    const folder = savedPath ? folderOf(savedPath) : null;
    return (
      <div className="crash" data-testid="crash-screen">
        <div className="crash-column">
          <div className="crash-icon">
            <Warning size={36} weight="fill" />
          </div>
          <h1>Reelvane crashed</h1>
          <p className="crash-lead">An unexpected error occurred. Your video files are safe.</p>
          <pre className="crash-error">{error.slice(0, 300)}</pre>
          {savedPath ? (
            <div className="crash-saved">
              <strong>Crash report saved</strong>
              <code>{savedPath}</code>
              <span>Folder: {folder}</span>
            </div>
          ) : (
            autoSaveFailed && <div className="crash-failed">Auto-save failed: {autoSaveFailed}</div>
          )}
          <div className="crash-buttons">
            <button type="button" className="btn-primary" onClick={() => window.location.reload()}>
              Reload
            </button>
            <button
              type="button"
              className="btn-secondary"
              disabled={reportState === "sending" || reportState === "sent"}
              onClick={() => void this.send()}
            >
              {reportState === "sent" ? (
                <>
                  <CheckCircle size={16} weight="fill" className="crash-ok" /> Report sent
                </>
              ) : reportState === "sending" ? (
                "Sending..."
              ) : (
                "Send report"
              )}
            </button>
            <button type="button" className="btn-secondary" onClick={() => void this.saveReport(true)}>
              {copied ? (
                <>
                  <CheckCircle size={16} weight="fill" className="crash-ok" /> Copied to clipboard
                </>
              ) : (
                "Copy sanitized diagnostics"
              )}
            </button>
          </div>
          {reportState === "sent" && (
            <p className="crash-note">
              {reportTicket
                ? `Report sent. Your ticket is ${reportTicket}. We'll reply to the email on your Reelvane account.`
                : "Report sent. We'll reply to the email on your Reelvane account."}
            </p>
          )}
          {reportState === "failed" && (
            <p className="crash-note">
              The report couldn&apos;t be sent from here. Use {SUPPORT_PAGE_URL} and attach the saved crash file.
            </p>
          )}
          {folder && (
            <p className="crash-note">You can attach the .txt file from the crash folder at {SUPPORT_PAGE_URL}.</p>
          )}
        </div>
      </div>
    );
  }
}
