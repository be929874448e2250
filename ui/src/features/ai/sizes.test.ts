// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatBytes, formatMemory } from "./sizes";

describe("size texts", () => {
  it("formats sizes", () => {
    expect(formatBytes(1000)).toBe("1000 B");
    expect(formatBytes(1536)).toBe("1.5 KB");
    expect(formatBytes(4_928_307_200)).toBe("4.59 GB");
    expect(formatBytes(5 * 1024 * 1024)).toBe("5.0 MB");
    expect(formatMemory(536_870_912)).toBe("512 MB");
    expect(formatMemory(3.5 * 2 ** 30)).toBe("3.5 GB");
    expect(formatMemory(16 * 2 ** 30)).toBe("16 GB");
    expect(formatMemory(100)).toBe("1 MB");
  });
});
