import { createHash } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  EXPORT_RUN_ID_PREFIX,
  countBucket,
  currentRunId,
  durationBucket,
  exportRunId,
  newRunId,
  platformName,
  sendClipExported,
  sendProductEvent,
} from "./productEvents";

afterEach(() => sessionStorage.clear());

describe("buckets", () => {
  it.each([
    [Number.NaN, "unknown"],
    [-1, "unknown"],
    [Number.POSITIVE_INFINITY, "unknown"],
    [0, "under_10m"],
    [599.9, "under_10m"],
    [600, "10_30m"],
    [1799, "10_30m"],
    [1800, "30_60m"],
    [3600, "60m_plus"],
  ])("duration %d → %s", (seconds, bucket) => {
    expect(durationBucket(seconds)).toBe(bucket);
  });

  it.each([
    [Number.NaN, "unknown"],
    [-2, "unknown"],
    [0, "0"],
    [1, "1"],
    [2, "2_5"],
    [5, "2_5"],
    [6, "6_10"],
    [10, "6_10"],
    [11, "11_plus"],
  ])("count %d → %s", (count, bucket) => {
    expect(countBucket(count)).toBe(bucket);
  });

  it.each([
    ["MacIntel", "Mozilla/5.0 (Macintosh)", "macos"],
    ["Win32", "Mozilla/5.0 (Windows NT 10.0)", "windows"],
    ["Linux x86_64", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit", "linux"],
    ["", "FreeBSD amd64", "unknown"],
  ])("platform %s / %s → %s", (platform, agent, name) => {
    expect(platformName(platform, agent)).toBe(name);
  });
});

describe("run ids", () => {
  it("keeps the current run id for the session and starts a new one on request", () => {
    const first = currentRunId();
    expect(currentRunId()).toBe(first);
    const second = newRunId();
    expect(second).not.toBe(first);
    expect(currentRunId()).toBe(second);
  });

  it("derives the export run id from the project id alone", async () => {
    expect(EXPORT_RUN_ID_PREFIX).toHaveLength(24);
    expect(EXPORT_RUN_ID_PREFIX.endsWith("|")).toBe(true);
    const expected = `p_${createHash("sha256").update(`${EXPORT_RUN_ID_PREFIX}project-1`).digest("hex").slice(0, 32)}`;
    expect(await exportRunId("project-1")).toBe(expected);
    expect(await exportRunId("")).toBeNull();
  });
});

describe("sendProductEvent", () => {
  const user = { uid: "u1", email: "a@b.co", getIdToken: async () => "id-token" };

  it("posts the common fields, then the event's own (which win), with the ID token", async () => {
    const post = vi.fn(async () => new Response(null, { status: 204 }));
    await sendProductEvent(
      "processing_started",
      { aiMode: "local", durationBucket: "10_30m", platform: "custom" },
      "run-1",
      {
        user: () => user,
        version: async () => "1.0.56",
        post,
        base: "https://api.test",
      },
    );
    expect(post).toHaveBeenCalledTimes(1);
    const [url, init] = post.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("https://api.test/analytics/product-event");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "content-type": "application/json" });
    expect(JSON.parse(String(init.body))).toEqual({
      firebaseIdToken: "id-token",
      eventName: "processing_started",
      runId: "run-1",
      platform: "custom",
      appVersion: "1.0.56",
      aiMode: "local",
      durationBucket: "10_30m",
    });
  });

  it("sends nothing when signed out, and swallows every failure", async () => {
    const post = vi.fn(async () => new Response(null));
    await sendProductEvent("export_completed", {}, "r", { user: () => null, post });
    expect(post).not.toHaveBeenCalled();
    vi.spyOn(console, "debug").mockImplementation(() => {});
    const failing = vi.fn(async () => Promise.reject(new TypeError("Failed to fetch")));
    await expect(
      sendProductEvent("export_failed", { failureStage: "export" }, "r", {
        user: () => user,
        version: async () => "v",
        post: failing,
      }),
    ).resolves.toBeUndefined();
    await expect(
      sendProductEvent("export_failed", {}, "r", {
        user: () => ({ ...user, getIdToken: () => Promise.reject(new Error("token")) }),
        post,
      }),
    ).resolves.toBeUndefined();
    expect(console.debug).toHaveBeenCalledWith(
      "[Product analytics] event not recorded",
      "export_failed",
      expect.any(TypeError),
    );
  });

  it("sends clip_exported for whole numbers from 1, under the project's run id", async () => {
    const bodies: Record<string, unknown>[] = [];
    const post = vi.fn(async (_url: unknown, init?: RequestInit) => {
      bodies.push(JSON.parse(String(init?.body)));
      return new Response(null);
    });
    const deps = { user: () => user, version: async () => "1.0.56", post };
    for (const n of [1, 2, 0, 1.5, Number.NaN]) await sendClipExported("project-9", n, deps);
    expect(bodies.map((b) => b.clipNumber)).toEqual([1, 2]);
    expect(bodies[0].runId).toBe(await exportRunId("project-9"));
    expect(bodies[1].runId).toBe(bodies[0].runId);
    await sendClipExported("", 3, deps);
    expect(bodies[2].runId).toBe(currentRunId());
  });
});
