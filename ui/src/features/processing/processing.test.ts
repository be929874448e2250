import { afterEach, describe, expect, it, vi } from "vitest";
import { costText, durationText, loadPrices, costOf } from "./display";
import { analysisErrorActions } from "./errorActions";
import { languageMismatch } from "./mismatch";

import { startAnalysisWatchdog } from "./watchdog";

describe("texts and figures", () => {
  it.each([
    [0, "$0.00"],
    [0.004, "~$0.0040"],
    [0.25, "$0.250"],
    [3.5, "$3.50"],
  ])("cost %s reads %s", (dollars, text) => expect(costText(dollars)).toBe(text));

  it.each([
    [45, "45 s"],
    [125, "2 min"],
    [3600, "1 h"],
    [3900, "1 h 5 min"],
  ])("%s seconds read %s", (seconds, text) => expect(durationText(seconds)).toBe(text));
});

describe("the price list", () => {
  afterEach(() => localStorage.clear());

  it("fetches once a day and merges the body; a failing reply changes nothing", async () => {
    const body = { gemini: { "g-1": { inputPer1M: 1, outputPer1M: 2 } } };
    const fetcher = vi.fn(async () => new Response(JSON.stringify(body), { status: 200 }));
    await loadPrices(fetcher as unknown as typeof fetch, 1_000);
    expect(costOf("gemini", "g-1", 1_000_000, 500_000)).toBe(2);
    await loadPrices(fetcher as unknown as typeof fetch, 1_000 + 86_400_000);
    expect(fetcher).toHaveBeenCalledTimes(1);
    const failing = vi.fn(async () => new Response("[]", { status: 200 }));
    localStorage.clear();
    await loadPrices(failing as unknown as typeof fetch, 5_000);
    expect(costOf("gemini", "g-1", 1_000_000, 0)).toBe(1);
    expect(costOf("gemini", "unknown", 1, 1)).toBeNull();
  });
});

describe("language mismatch", () => {
  it.each([
    [
      "x reason=language_mismatch requested_language=en heard_language=es y",
      { chosenLabel: "English", heardLabel: "Spanish", canUseHeard: true },
    ],
    [
      "reason=LANGUAGE_MISMATCH requested_language=en heard_language=yue",
      { heardLabel: "Cantonese", canUseHeard: false },
    ],
    ["reason=language_mismatch requested_language=en heard_language=en", null],
    ["reason=language_mismatch requested_language=en", null],
    ["requested_language=en heard_language=es", null],
  ])("%s", (text, expected) => {
    const mismatch = languageMismatch(text);
    if (expected === null) expect(mismatch).toBeNull();
    else expect(mismatch).toMatchObject(expected);
  });
});

describe("the failure panel's plan", () => {
  it("explains a rejected key with the permission sentence for status 403", () => {
    const plan = analysisErrorActions("Gemini rejected this API key.", {
      aiMode: "api",
      apiProvider: "gemini",
      providerStatus: 403,
    });
    expect(plan.title).toBe("Gemini didn't accept your API key");
    expect(plan.body).toMatch(/^The key exists, but it isn't allowed/);
    expect(plan.actions.map((action) => action.label)).toEqual(["Replace the key", "Get a key from Gemini"]);
  });

  it("offers what fits the mode", () => {
    const memory = (aiMode: "local" | "api") =>
      analysisErrorActions("ran out of memory", { aiMode, apiProvider: null }).actions.map((a) => a.label);
    expect(memory("local")).toEqual(["Process a shorter section", "Use an API key"]);
    expect(memory("api")).toEqual(["Process a shorter section", "Try again"]);
    // The model rule holds in API mode only.
    expect(analysisErrorActions("Provider rejected this request", { aiMode: "local", apiProvider: null }).title).toBe(
      "Something went wrong",
    );
    const blocked = analysisErrorActions("WinError 4551", { aiMode: "local", apiProvider: null });
    expect([blocked.actions, blocked.reportProminent]).toEqual([[], true]);
    expect(analysisErrorActions("   ").body).toBe("Reelvane hit a problem it didn't expect.");
  });

  const BUSY = "The local AI is busy with other requests. Wait for them to finish, then try again.";
  const START_FAILED = "The local AI engine didn't start properly";
  it.each([
    [
      "the busy code in the text",
      `Analysis failed: ${BUSY} (Code: local_server_busy)`,
      undefined,
      "The local AI is busy",
    ],
    ["the busy category as data", `Analysis failed: ${BUSY}`, "local_server_busy", "The local AI is busy"],
    ["the category decides over the text", `${BUSY} (Code: local_server_busy)`, "local_server_exited", START_FAILED],
    ["an engine that exited", "Local AI stopped (Code: local_server_exited)", undefined, START_FAILED],
  ])("tells a busy local AI from one that did not start: %s", (_name, error, failureCode, title) => {
    const plan = analysisErrorActions(error, { aiMode: "local", apiProvider: null, failureCode });
    expect(plan.title).toBe(title);
    if (title === START_FAILED) return;
    expect(plan).toEqual({
      title,
      body: `${BUSY} Your transcript is saved.`,
      actions: [{ kind: "retry", label: "Try again" }],
      reportProminent: false,
      tone: "notice",
    });
  });
});

describe("the analysis watchdog", () => {
  afterEach(() => vi.useRealTimers());

  it("does not count a sleeping computer", () => {
    vi.useFakeTimers();
    let now = 0;
    const fired = vi.fn();
    startAnalysisWatchdog("local", fired, () => now);
    // Ten minutes asleep: one tick sees the whole gap.
    now = 10 * 60_000;
    vi.advanceTimersByTime(1000);
    for (let i = 0; i < 29 * 60; i++) {
      now += 1000;
      vi.advanceTimersByTime(1000);
    }
    expect(fired).not.toHaveBeenCalled();
    for (let i = 0; i < 61; i++) {
      now += 1000;
      vi.advanceTimersByTime(1000);
    }
    expect(fired).toHaveBeenCalledWith(expect.objectContaining({ reason: "idle", secondsSuspended: 599 }));
  });
});
