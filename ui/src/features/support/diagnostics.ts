// The support diagnostics that reports carry: the installation's system data and the session log's tail from
// the native side, filtered to safe lines, with credentials, local paths, foreign web addresses and e-mail
// addresses redacted; the key events; and the request that files a support ticket. No media, audio or
// transcript ever goes into it.

import { invokeCommand, isInsideHost } from "../../bridge";
import type { DebugInfo } from "../../bridge/records";
import { API_BASE, WEB_SITE } from "../../config/settings";
import { randomUuid } from "../../startup/reportFilter";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";

const supportDiagnosticKeys = [
  "app_version",
  "os",
  "cpu",
  "cpu_cores",
  "ram_gb",
  "gpu",
  "python",
  "gpu_support",
  "llm_server",
] as const;

/** The maker's web domain: addresses on it (and its sub-domains) stay in a report. */
const MAKER_DOMAIN = new URL(WEB_SITE).hostname.replace(/^www\./, "");

export interface SupportData {
  debugInfo: Record<string, string>;
  log: string;
}

export async function collectSupportData(): Promise<SupportData> {
  if (!isInsideHost()) {
    return { debugInfo: { app_version: "development preview", os: navigator.userAgent }, log: "" };
  }
  let debugInfo: Record<string, string> = {};
  try {
    const info = (await invokeCommand("get_debug_info")) as DebugInfo | null;
    debugInfo = info && typeof info === "object" ? (info as Record<string, string>) : {};
  } catch {
    debugInfo = {};
  }
  let log = "";
  try {
    const text = (await invokeCommand("get_crash_log")) as string | null;
    log = typeof text === "string" ? text : "";
  } catch {
    log = "";
  }
  return { debugInfo, log };
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const SEGMENT = String.raw`[^\\/:*?"<>|\r\n]`;
const WEB_ADDRESS = new RegExp(String.raw`https?:\/\/[^\s"'<>)\]]+`, "gi");
const MAKER_HOST = new RegExp(String.raw`^https?:\/\/[A-Za-z0-9.-]*${escapeRegExp(MAKER_DOMAIN)}(?=[/:?#]|$)`, "i");

/** The redacted text of any value (none gives the empty text). */
export function redactDiagnostics(value: unknown): string {
  let text = value === undefined || value === null ? "" : String(value);
  text = text.replace(/Authorization\s*:\s*Bearer\s[^\s,;]+/gi, "Authorization: [redacted credential]");
  text = text.replace(
    /\b(api[_-]?key|access[_-]?token|refresh[_-]?token|token|secret)["']?\s*[:=]\s*["']?[^&\s"',}]+/gi,
    (_whole, name: string) => `${name}=[redacted credential]`,
  );
  text = text.replace(new RegExp(String.raw`[A-Za-z]:\\{1,2}(?:${SEGMENT}+\\{1,2})*${SEGMENT}+`, "g"), "[local path]");
  text = text.replace(
    new RegExp(String.raw`(?<![A-Za-z])[A-Za-z]:\/(?!\/)(?:${SEGMENT}+\/)*${SEGMENT}*`, "g"),
    "[local path]",
  );
  text = text.replace(/\/Users\/[^/\s]+\/[^\r\n]*/g, "[local path]");
  text = text.replace(/\/home\/[^/\s]+\/[^\r\n]*/g, "[local path]");
  text = text.replace(/[/\\]+(?:Users|home)[/\\]+[^/\\\r\n"']+/gi, "[local path]");
  text = text.replace(WEB_ADDRESS, (address, offset: number, whole: string) => {
    const host = MAKER_HOST.exec(address);
    // The maker's own addresses stay; the domain must end the host (a slash, colon, ?, # or the text's end follows).
    if (host && (host[0].length < address.length || offset + address.length === whole.length)) return address;
    return "[web address]";
  });
  text = text.replace(/\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b/gi, "[redacted email]");
  return text;
}

const LINE_START = /^(?:\[\d{4}-\d{2}-\d{2}[^\]]*\]\s*)?\[(?:INFO|ERROR|WARN|STDERR)\]/;
const UNSAFE_LINE = /AI raw response|"status"\s*:\s*"raw_response(?:_retry)?"|\bfull prompt\b|\btranscript text\b/i;

function lines(text: string): string[] {
  return text.split(/\r?\n/);
}

/** Only log lines with a level tag, none that may carry model output, prompts or transcripts; redacted. */
export function filterSupportLog(log: string): string {
  return redactDiagnostics(
    lines(log)
      .filter((line) => LINE_START.test(line) && !UNSAFE_LINE.test(line))
      .join("\n"),
  );
}

const STATUS = (values: string) => `\\{"status": "(?:${values})"`;
const KEY_EVENTS = new RegExp(
  [
    "Starting transcription",
    "Transcription language result",
    "Link import audio language",
    `Transcription event: ${STATUS("model_ready|heard_language|gpu_fallback|cuda_unavailable|low_memory_mode|low_memory_model_skipped|audio_partial|error")}`,
    "Starting AI clip analysis",
    `LLM server: ${STATUS("loading_model|gpu_engine_unavailable|error")}`,
    "LLM model loaded",
    `AI analysis: ${STATUS("clip_text_language_repaired")}`,
    "LLM server \\(PID",
    "LLM server spawned",
    "LLM server is accepting connections",
    "Stopping LLM server",
    "LLM server stopped",
    "Local AI kept loaded",
    "import watchdog",
    "\\[ERROR\\]",
    "\\[WARN\\]",
    "Starting clip rendering",
    "Clip rendering complete",
    "Stopped a clip render",
    "still active; stopping it",
    "Traceback \\(most recent call last\\)",
    "\\[STDERR\\] \\[\\w+\\] \\w*(?:Error|Exception)\\b",
    "Export started",
    "Export finished",
    "Opening project",
    "Project opened",
    "export failed",
    "Export failed",
  ].join("|"),
);

const KEY_LINE_CHARS = 260;
const KEY_LINES = 24;
const KEY_BUDGET = 3200;

export function extractKeyEvents(filteredLog: string): string[] {
  const all = lines(filteredLog);
  const chosen = new Set<number>();
  let budget = 0;
  for (let i = all.length - 1; i >= 0 && chosen.size < 3; i -= 1) {
    if (all[i].includes("Transcription language result")) {
      chosen.add(i);
      budget += Math.min(all[i].length, KEY_LINE_CHARS) + 1;
    }
  }
  for (let i = all.length - 1; i >= 0 && chosen.size < KEY_LINES; i -= 1) {
    if (chosen.has(i) || !KEY_EVENTS.test(all[i])) continue;
    const length = Math.min(all[i].length, KEY_LINE_CHARS);
    if (budget + length > KEY_BUDGET) break;
    chosen.add(i);
    budget += length + 1;
  }
  return [...chosen].sort((a, b) => a - b).map((i) => all[i].slice(0, KEY_LINE_CHARS));
}

interface DiagnosticsInput {
  error?: string;
  scriptStack?: string;
  componentStack?: string;
  debugInfo?: Record<string, string | undefined | null>;
  log: string;
  maxLogChars?: number;
  generatedAt?: string;
}

export function buildSupportDiagnostics({
  error,
  scriptStack,
  componentStack,
  debugInfo = {},
  log,
  maxLogChars,
  generatedAt,
}: DiagnosticsInput): string {
  const out = [
    "=== Reelvane Support Diagnostics ===",
    `Generated: ${generatedAt ?? new Date().toISOString()}`,
    "Privacy: No source video, audio, or transcript is included.",
  ];
  if (error) out.push("", "--- Error ---", redactDiagnostics(error).slice(0, 2000));
  if (scriptStack) out.push("", "--- Script Stack ---", redactDiagnostics(scriptStack).slice(0, 5000));
  if (componentStack) out.push("", "--- Component Stack ---", redactDiagnostics(componentStack).slice(0, 5000));
  out.push("", "--- System Info ---");
  const present = supportDiagnosticKeys.filter((key) => debugInfo[key] !== undefined && debugInfo[key] !== null);
  if (present.length === 0) out.push("Unavailable");
  for (const key of present) out.push(`${key}: ${redactDiagnostics(debugInfo[key]).slice(0, 500)}`);
  const filtered = filterSupportLog(log);
  let tail = filtered.slice(-12000);
  if (maxLogChars !== undefined) tail = tail.slice(-maxLogChars);
  const keyEvents = extractKeyEvents(filtered).filter((line) => !tail.includes(line));
  if (keyEvents.length > 0) out.push("", "--- Key Events ---", ...keyEvents);
  if (tail !== "") out.push("", "--- Recent Sanitized Log ---", tail);
  return out.join("\n").slice(0, 24000);
}

/** The time in milliseconds, a full stop and a random UUID: one key per report, reused on every retry. */
export function newSupportReportKey(): string {
  return `${Date.now()}.${randomUuid()}`;
}

type SupportReportResult =
  | { kind: "created"; ticket: string | null }
  | { kind: "unconfirmed" | "signed_out" | "unverified" | "rate_limited" | "private_content" | "failed" };

interface SupportReportRequest {
  firebaseIdToken: string | null;
  idempotencyKey: string;
  subject?: string;
  message: string;
  diagnostics: string;
  appVersion: string;
  platform: string;
}

const SUPPORT_REPORT_PATH = "/support/report";

export async function sendSupportReport(
  request: SupportReportRequest,
  post: typeof fetch = (...args) => fetch(...args),
  base: string = API_BASE,
): Promise<SupportReportResult> {
  if (!request.firebaseIdToken) return { kind: "signed_out" };
  const body: Record<string, unknown> = {
    firebaseIdToken: request.firebaseIdToken,
    idempotencyKey: request.idempotencyKey,
  };
  if (request.subject !== undefined) body.subject = request.subject;
  Object.assign(body, {
    message: request.message,
    diagnostics: request.diagnostics,
    appVersion: request.appVersion,
    platform: request.platform,
  });
  let response: Response;
  try {
    response = await post(`${base}${SUPPORT_REPORT_PATH}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
      redirect: "error",
    });
  } catch {
    return { kind: "failed" };
  }
  type Reply = { status?: unknown; ticket?: unknown; error?: unknown };
  let reply: Reply | null = null;
  try {
    reply = (await response.json()) as Reply;
  } catch {
    reply = null;
  }
  const ok = response.status >= 200 && response.status < 300;
  if (ok && reply?.status === "created")
    return { kind: "created", ticket: typeof reply.ticket === "string" ? reply.ticket : null };
  if (ok && reply?.status === "unconfirmed") return { kind: "unconfirmed" };
  if (response.status === 401) return { kind: "signed_out" };
  if (response.status === 403 && reply?.error === "email_not_verified") return { kind: "unverified" };
  if (response.status === 429) return { kind: "rate_limited" };
  if (reply?.error === "sensitive_content") return { kind: "private_content" };
  return { kind: "failed" };
}

const COPY_NOTE = " Your diagnostics are copied, so you can paste them there.";
const REPLY_NOTE = " We'll reply to the email on your Reelvane account.";

export interface SupportMessage {
  tone: "ok" | "warn";
  text: string;
}

/** What the user reads after a send: the result, and whether the diagnostics are on the clipboard. */
export function supportReportMessage(result: SupportReportResult, copied: boolean): SupportMessage {
  const note = copied ? COPY_NOTE : "";
  switch (result.kind) {
    case "created":
      return {
        tone: "ok",
        text: result.ticket
          ? `Report sent. Your ticket is ${result.ticket}.${REPLY_NOTE}`
          : `Report sent.${REPLY_NOTE}`,
      };
    case "unconfirmed":
      return {
        tone: "warn",
        text: `Your report reached us, but the ticket wasn't confirmed. Please also use the support page so it isn't missed.${note}`,
      };
    case "signed_out":
      return { tone: "warn", text: `Sign in to Reelvane to send a report from here, or use the support page.${note}` };
    case "unverified":
      return { tone: "warn", text: `Verify your email in Reelvane first, or use the support page.${note}` };
    case "rate_limited":
      return {
        tone: "warn",
        text: `You've sent several reports today. Please use the support page for anything new.${note}`,
      };
    case "private_content":
      return {
        tone: "warn",
        text: "Part of this report looked private, so it wasn't sent. Remove it from your description, or use the support page.",
      };
    default:
      return {
        tone: "warn",
        text: `The report couldn't be sent. Check your connection and try again, or use the support page.${note}`,
      };
  }
}

/** Writes the text, else the fallback text; true when either was written. */
export async function copyWithFallback(
  write: (text: string) => Promise<void>,
  text: string,
  fallback: string,
): Promise<boolean> {
  try {
    await write(text);
    return true;
  } catch {
    try {
      await write(fallback);
      return true;
    } catch {
      return false;
    }
  }
}

/** The dialog's clipboard writer. */
export async function writeClipboardText(text: string): Promise<void> {
  if (typeof navigator === "undefined" || typeof navigator.clipboard?.writeText !== "function") {
    throw new Error("Clipboard API unavailable");
  }
  await navigator.clipboard.writeText(text);
}

/** Opens the Help & Support dialog, optionally with a failure text for the diagnostics. */
export function openHelpSupport(error?: string): void {
  dispatchWindowEvent(WindowEvent.openHelpSupport, { error });
}
