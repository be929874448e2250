import { describe, expect, it, vi } from "vitest";
import {
  buildSupportDiagnostics,
  extractKeyEvents,
  filterSupportLog,
  newSupportReportKey,
  redactDiagnostics,
  sendSupportReport,
} from "./diagnostics";

describe("redaction", () => {
  it.each([
    ["Authorization: Bearer abc.def, next", "Authorization: [redacted credential], next"],
    // The value's closing quote stays: the value ends before it.
    ['{"api_key": "sk-123", "x": 1}', '{"api_key=[redacted credential]", "x": 1}'],
    ["url?access-token=abc&b=2", "url?access-token=[redacted credential]&b=2"],
    ["secret = hunter2 rest", "secret=[redacted credential] rest"],
    ["open C:\\Users\\Bob Smith\\clip.mp4 failed\nnext", "open [local path]\nnext"],
    ["path C:/Videos/a b/clip.mp4", "path [local path]"],
    ["at /Users/bob/Movies/a.mov then\nok", "at [local path]\nok"],
    ["at /home/bob/videos/a.mp4 then\nok", "at [local path]\nok"],
    ["in \\\\HOME\\\\carol", "in [local path]"],
    ["see https://cdn.example.com/a?b=1 now", "see [web address] now"],
    [
      "see https://reelvane.app/help and https://docs.reelvane.app:443/x",
      "see https://reelvane.app/help and https://docs.reelvane.app:443/x",
    ],
    ["mail bob.smith@example.co.uk now", "mail [redacted email] now"],
  ])("%s", (input, output) => {
    expect(redactDiagnostics(input)).toBe(output);
  });

  it("turns any value into text, none into the empty text", () => {
    expect(redactDiagnostics(undefined)).toBe("");
    expect(redactDiagnostics(42)).toBe("42");
  });
});

describe("the log", () => {
  const log = [
    "[2026-01-02 10:00:00] [INFO] Starting transcription",
    "no level tag here",
    "[INFO] AI raw response: {secret model text}",
    '[INFO] worker {"status": "raw_response_retry"}',
    "[INFO] sending the full prompt now",
    "[WARN] low disk at /home/bob/x",
    "[STDERR] [worker] ValueError: bad",
    "[INFO] Transcription language result: en",
    "[INFO] ordinary line",
  ].join("\r\n");

  it("keeps tagged safe lines only, redacted", () => {
    expect(filterSupportLog(log).split("\n")).toEqual([
      "[2026-01-02 10:00:00] [INFO] Starting transcription",
      "[WARN] low disk at [local path]",
      "[STDERR] [worker] ValueError: bad",
      "[INFO] Transcription language result: en",
      "[INFO] ordinary line",
    ]);
  });

  it("picks the key events in log order, within 24 lines and the budget", () => {
    expect(extractKeyEvents(filterSupportLog(log))).toEqual([
      "[2026-01-02 10:00:00] [INFO] Starting transcription",
      "[WARN] low disk at [local path]",
      "[STDERR] [worker] ValueError: bad",
      "[INFO] Transcription language result: en",
    ]);
    const many = Array.from({ length: 40 }, (_, i) => `[ERROR] failure ${i}`).join("\n");
    const picked = extractKeyEvents(many);
    expect(picked).toHaveLength(24);
    expect(picked[0]).toBe("[ERROR] failure 16");
    const long = Array.from({ length: 20 }, (_, i) => `[ERROR] ${String(i).padStart(2, "0")} ${"x".repeat(400)}`).join(
      "\n",
    );
    const cut = extractKeyEvents(long);
    expect(cut.every((line) => line.length === 260)).toBe(true);
    expect(cut).toHaveLength(12);
  });
});

describe("the diagnostics text", () => {
  it("has its sections in order, redacted and cut", () => {
    const text = buildSupportDiagnostics({
      error: "Failed at C:\\Users\\bob\\a.mp4",
      scriptStack: "at f (reelvane://localhost/assets/App.js:1:2)",
      componentStack: "in Shell",
      debugInfo: { app_version: "1.0.56", os: "Debian", log_path: "/home/bob/.config/x.log" },
      log: "[ERROR] early failure\n[INFO] later",
      maxLogChars: 12,
      generatedAt: "2026-01-02T03:04:05.006Z",
    });
    expect(text).toBe(
      [
        "=== Reelvane Support Diagnostics ===",
        "Generated: 2026-01-02T03:04:05.006Z",
        "Privacy: No source video, audio, or transcript is included.",
        "",
        "--- Error ---",
        "Failed at [local path]",
        "",
        "--- Script Stack ---",
        "at f (reelvane://localhost/assets/App.js:1:2)",
        "",
        "--- Component Stack ---",
        "in Shell",
        "",
        "--- System Info ---",
        "app_version: 1.0.56",
        "os: Debian",
        "",
        "--- Key Events ---",
        "[ERROR] early failure",
        "",
        "--- Recent Sanitized Log ---",
        "[INFO] later",
      ].join("\n"),
    );
    expect(buildSupportDiagnostics({ log: "" })).toContain("--- System Info ---\nUnavailable");
    expect(buildSupportDiagnostics({ log: "", error: "x".repeat(30_000) }).length).toBeLessThanOrEqual(24_000);
  });

  it("makes report keys of the time and a UUID", () => {
    expect(newSupportReportKey()).toMatch(/^\d{13}\.[0-9a-f-]{36}$/);
  });
});

describe("sending a report", () => {
  const request = {
    firebaseIdToken: "t",
    idempotencyKey: "k",
    message: "m",
    diagnostics: "d",
    appVersion: "",
    platform: "",
    subject: "s",
  };
  it.each([
    [201, { status: "created", ticket: "T-1" }, { kind: "created", ticket: "T-1" }],
    [200, { status: "created" }, { kind: "created", ticket: null }],
    [200, { status: "unconfirmed" }, { kind: "unconfirmed" }],
    [401, {}, { kind: "signed_out" }],
    [403, { error: "email_not_verified" }, { kind: "unverified" }],
    [429, {}, { kind: "rate_limited" }],
    [400, { error: "sensitive_content" }, { kind: "private_content" }],
    [500, "oops", { kind: "failed" }],
  ])("status %i with %o", async (status, body, result) => {
    const post = vi.fn(async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status }));
    expect(await sendSupportReport(request, post, "https://api.test")).toEqual(result);
    const [url, init] = post.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("https://api.test/support/report");
    expect(Object.keys(JSON.parse(String(init.body)))).toEqual([
      "firebaseIdToken",
      "idempotencyKey",
      "subject",
      "message",
      "diagnostics",
      "appVersion",
      "platform",
    ]);
  });

  it("sends nothing without a token, and a network failure is a failed result", async () => {
    const post = vi.fn(async () => Promise.reject(new TypeError("Failed to fetch")));
    expect(await sendSupportReport({ ...request, firebaseIdToken: null }, post)).toEqual({ kind: "signed_out" });
    expect(post).not.toHaveBeenCalled();
    expect(await sendSupportReport(request, post)).toEqual({ kind: "failed" });
  });
});
