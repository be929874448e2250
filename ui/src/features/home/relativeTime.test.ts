// @vitest-environment node
// The relative times of the home screen: the recent cards and the recovery rows.

import { describe, expect, it, vi } from "vitest";
import { recentTime, recoveryTime } from "./relativeTime";

const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);

describe("relative times", () => {
  const ago = (ms: number) => new Date(NOW - ms).toISOString();
  it.each([
    [30_000, "just now"],
    [60_000, "1 minute ago"],
    [59 * 60_000, "59 minutes ago"],
    [90 * 60_000, "1 hour ago"],
    [5 * 3_600_000, "5 hours ago"],
    [24 * 3_600_000, "1 day ago"],
    [6 * 86_400_000, "6 days ago"],
  ])("a recent card %i ms old reads %s", (ms, text) => {
    expect(recentTime(ago(ms), NOW)).toBe(text);
  });

  it("shows the date for a card 8 days old, and the recovery forms", () => {
    vi.spyOn(Date.prototype, "toLocaleDateString").mockReturnValue("DATE");
    vi.spyOn(Date.prototype, "toLocaleString").mockReturnValue("DATE TIME");
    expect(recentTime(ago(8 * 86_400_000), NOW)).toBe("DATE");
    expect(recoveryTime(ago(5 * 60_000), NOW)).toBe("5 min ago");
    expect(recoveryTime(ago(60 * 60_000), NOW)).toBe("1 hour ago");
    expect(recoveryTime(ago(3 * 3_600_000), NOW)).toBe("3 hours ago");
    expect(recoveryTime(ago(30 * 3_600_000), NOW)).toBe("DATE TIME");
  });
});
