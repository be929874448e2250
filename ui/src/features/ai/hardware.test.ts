import { describe, expect, it } from "vitest";
import type { LocalModelEntry, SystemInfo } from "../../bridge/records";
import {
  hardwareTier,
  isNvidiaName,
  memoryCheckModel,
  memoryHeadroomGb,
  oneDecimal,
  recommendLocalModel,
  smallerDownloadedModel,
  vramGb,
} from "./hardware";

// The local model catalogue of the native side, in its order.
const CATALOGUE: LocalModelEntry[] = [
  ["qwen-1.5b", 0, 1100],
  ["gemma-2b", 4, 1700],
  ["qwen-3b", 4, 2000],
  ["qwen-7b", 8, 4700],
  ["gemma-9b", 10, 5800],
  ["qwen-14b", 12, 9000],
].map(([key, vram, size]) => ({
  key: key as string,
  display_name: String(key),
  size_mb: size as number,
  min_vram_gb: vram as number,
  notes: "",
  downloaded: false,
  path: null,
  actual_size_mb: null,
}));

const machine = (
  ram: number | null,
  cores: number | null,
  gpu: SystemInfo["gpu"] = null,
  os = "Linux",
): SystemInfo => ({
  cpu_name: "CPU",
  physical_cores: cores as number,
  logical_cores: 0,
  ram_gb: ram as number,
  gpu,
  drives: [],
  os,
});
const nvidia = (vram: number, name = "NVIDIA GeForce RTX 3070") => ({ name, vram_mb: vram, unified_memory: false });

describe("hardware rules", () => {
  it("tiers the machine", () => {
    const cases: [SystemInfo | null, string, boolean, boolean][] = [
      [null, "unknown", false, false],
      [machine(8, 8, nvidia(8192)), "minimum", false, false],
      [machine(7.4, 8), "below_minimum", true, false],
      [machine(16, 2), "below_minimum", false, true],
      [machine(16, 8, nvidia(6144)), "recommended", false, false],
      [machine(16, 8, nvidia(6144, "Radeon RX 6800")), "minimum", false, false],
      [machine(null, null), "unknown", false, false],
      [machine(null, 8), "minimum", false, false],
      [machine(16, 2, { name: "Apple M2", vram_mb: 0, unified_memory: true }), "recommended", false, false],
      [machine(null, 8, { name: "Apple M2", vram_mb: 0, unified_memory: true }), "unknown", false, false],
      [machine(16, 8, null, "macOS 14"), "recommended", false, false],
    ];
    for (const [info, tier, memory, processor] of cases) {
      expect(hardwareTier(info), JSON.stringify(info)).toEqual({ tier, shortfalls: { memory, processor } });
    }
  });

  it("recognises NVIDIA cards by name", () => {
    expect(isNvidiaName("GeForce RTX 3060")).toBe(true);
    expect(isNvidiaName("NVIDIA Corporation GA106")).toBe(true);
    expect(isNvidiaName("rtx 4090")).toBe(true);
    expect(isNvidiaName("AMD Radeon RX 6800")).toBe(false);
    expect(isNvidiaName("GeForceRTX")).toBe(false);
    expect(isNvidiaName(null)).toBe(false);
  });

  it("recommends the model that fits the graphics memory", () => {
    const cases: [number, string][] = [
      [0, "qwen-1.5b"],
      [4, "gemma-2b"],
      [7, "gemma-2b"],
      [8, "qwen-7b"],
      [9, "qwen-7b"],
      [10, "gemma-9b"],
      [11, "gemma-9b"],
      [12, "qwen-14b"],
      [24, "qwen-14b"],
    ];
    for (const [vram, key] of cases) expect(recommendLocalModel(CATALOGUE, vram), String(vram)).toBe(key);
    expect(recommendLocalModel([], 8)).toBeNull();
    expect(vramGb(machine(8, 8, nvidia(6143)))).toBe(5);
    expect(vramGb(machine(8, 8))).toBe(0);
  });

  it("picks the model to check memory for, the smaller model and the headroom", () => {
    const list = CATALOGUE.map((m) => ({ ...m, downloaded: m.key === "gemma-2b" || m.key === "qwen-3b" }));
    expect(
      smallerDownloadedModel(
        list,
        list.find((m) => m.key === "qwen-7b"),
      )?.key,
    ).toBe("gemma-2b");
    expect(smallerDownloadedModel(list, null)).toBeNull();
    expect(memoryCheckModel(list, null)?.key).toBe("qwen-3b");
    expect(memoryCheckModel(list, "gemma-2b")?.key).toBe("gemma-2b");
    expect(memoryCheckModel(CATALOGUE, null)).toBeNull();
    const headroom = (key: string) => memoryHeadroomGb(CATALOGUE.find((m) => m.key === key)!);
    expect([headroom("qwen-14b"), headroom("qwen-7b"), headroom("qwen-3b"), headroom("qwen-1.5b")]).toEqual([
      14, 10, 6, 6,
    ]);
  });

  it("shows one decimal only where there is one", () => {
    expect(oneDecimal(15.66)).toBe("15.7");
    expect(oneDecimal(16)).toBe("16");
  });
});
