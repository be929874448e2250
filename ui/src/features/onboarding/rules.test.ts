import { describe, expect, it } from "vitest";
import type { SystemInfo } from "../../bridge/records";
import {
  NO_PROGRESS,
  advanceProgress,
  defaultDrive,
  driveModelsRoot,
  driveName,
  modelsFolderUnder,
  presentSteps,
  progressAmount,
  specsSummary,
  withoutCategoryTag,
} from "./rules";

const pc = (over: Partial<SystemInfo>): SystemInfo => ({
  cpu_name: "Ryzen 5",
  physical_cores: 6,
  logical_cores: 12,
  ram_gb: 16,
  gpu: null,
  drives: [],
  os: "Debian GNU/Linux 12",
  ...over,
});
const drive = (letter: string, free: number, system = false) => ({
  letter,
  total_gb: 500,
  free_gb: free,
  is_system: system,
});

describe("onboarding rules", () => {
  it("lists the steps present", () => {
    expect(presentSteps(null, null)).toEqual([
      "detecting",
      "specs",
      "storage",
      "whisper-intro",
      "ai-setup",
      "model-picker",
      "downloading",
      "ready",
    ]);
    // Choosing local AI keeps the count; choosing an API key drops the model step it skips.
    expect(presentSteps(null, "local")).toEqual(presentSteps(null, null));
    expect(presentSteps(null, "apikey")).toEqual(presentSteps(null, null).filter((step) => step !== "model-picker"));
    expect(
      presentSteps(pc({ gpu: { name: "GeForce RTX 3060", vram_mb: 12288, unified_memory: false } }), "local"),
    ).toEqual([
      "detecting",
      "specs",
      "gpu-prompt",
      "storage",
      "whisper-intro",
      "ai-setup",
      "model-picker",
      "downloading",
      "ready",
    ]);
    expect(
      presentSteps(pc({ gpu: { name: "AMD Radeon RX 6800", vram_mb: 16384, unified_memory: false } }), "apikey"),
    ).not.toContain("gpu-prompt");
  });

  it("selects the first roomy drive by free space, else the roomiest", () => {
    expect(defaultDrive([drive("/", 50, true), drive("/mnt/data", 300)])?.letter).toBe("/mnt/data");
    expect(defaultDrive([drive("/", 12, true), drive("/media/usb", 18)])?.letter).toBe("/media/usb");
    expect(defaultDrive([])).toBeNull();
  });

  it("names drives and their models roots", () => {
    expect(driveModelsRoot("D:")).toBe("D:\\reelvane-data");
    expect(driveModelsRoot("/mnt/data/")).toBe("/mnt/data/reelvane-data");
    expect(driveModelsRoot("/")).toBe("/reelvane-data");
    expect(driveName("D:")).toBe("D: drive");
    expect(driveName("/mnt/data")).toBe("/mnt/data");
    expect(modelsFolderUnder("/mnt/data/reelvane-data")).toBe("/mnt/data/reelvane-data/models");
    expect(modelsFolderUnder("D:\\reelvane-data")).toBe("D:\\reelvane-data\\models");
    expect(withoutCategoryTag("[permission] Reelvane cannot write to that storage folder.")).toBe(
      "Reelvane cannot write to that storage folder.",
    );
    expect(withoutCategoryTag("no tag [x] here")).toBe("no tag [x] here");
  });

  it("summarises the hardware", () => {
    const none = specsSummary(pc({}));
    expect(none).toMatchObject({
      title: "Your system is ready",
      line: "Local AI will work. GPU would make it faster.",
      graphics: { value: "No dedicated GPU", detail: "CPU mode available", color: "#71717a" },
      memory: { value: "16 GB", detail: "Ready for local clipping" },
      processor: { detail: "6 CPU cores", color: "#10b981" },
    });
    const weak = specsSummary(pc({ ram_gb: 7.4, physical_cores: 2 }));
    expect(weak).toMatchObject({
      title: "This PC is below Reelvane's minimum",
      belowMinimum: true,
      processor: { detail: "2 cores · Needs 4 cores", color: "#eab308" },
      memory: { value: "7.4 GB", detail: "Needs 8 GB" },
      graphics: { value: "No graphics card", detail: "Optional" },
    });
    expect(specsSummary(pc({ physical_cores: 1, ram_gb: 16 })).processor.detail).toBe("1 core · Needs 4 cores");
    expect(specsSummary(pc({ gpu: { name: "NVIDIA RTX 4070", vram_mb: 12282, unified_memory: false } }))).toMatchObject(
      {
        line: "Your GPU will make local clipping faster.",
        graphics: { detail: "12 GB video memory", color: "#10b981" },
      },
    );
    expect(specsSummary(pc({ ram_gb: 6, physical_cores: 0 })).line).toBe(
      "Reelvane needs 8 GB of memory and a 4-core processor. It will still run here, but slowly, and long videos may fail.",
    );
    expect(specsSummary(pc({ ram_gb: 0, physical_cores: 8 })).memory).toMatchObject({
      detail: "API mode recommended",
      color: "#ef4444",
    });
  });

  it("never moves download progress backwards", () => {
    let p = { ...NO_PROGRESS, label: "Transcription engine" };
    expect(progressAmount(p)).toBe("Starting...");
    p = advanceProgress(p, { status: "downloading", progress: 40, downloaded_mb: 600, total_mb: null });
    expect(progressAmount(p)).toBe("600 MB downloaded");
    p = advanceProgress(p, { status: "downloading", progress: 30, downloaded_mb: 500, total_mb: 1500.4 });
    expect(p).toMatchObject({ percent: 40, downloadedMb: 600, totalMb: 1500.4 });
    expect(progressAmount(p)).toBe("600 MB / 1500 MB");
    expect(advanceProgress(p, { status: "checking" })).toBe(p);
  });
});
