// The Style page's rules: the long-video check with its texts, the stored language, the range slider's steps.

import { afterEach, describe, expect, it } from "vitest";
import type { SystemInfo } from "../../bridge/records";
import {
  assessLongVideo,
  comfortableMinutesFor,
  describeMachine,
  formatApproxDuration,
  readTranscriptionLanguage,
  sectionDialogTexts,
  spokenLanguageOptions,
  storeTranscriptionLanguage,
} from "./styleRules";
import { moveEnd, moveStart, valueAt } from "./TimeRangeSlider";

const pc = (ram: number, cores: number, gpu: SystemInfo["gpu"] = null): SystemInfo => ({
  cpu_name: "cpu",
  physical_cores: cores,
  logical_cores: cores * 2,
  ram_gb: ram,
  gpu,
  drives: [],
  os: "Debian GNU/Linux 12",
});
const nvidia = (vram: number) => ({ name: "NVIDIA GeForce RTX 4070", vram_mb: vram, unified_memory: false });
const mac = (ram: number): SystemInfo => ({
  ...pc(ram, 8),
  gpu: { name: "Apple M2", vram_mb: 0, unified_memory: true },
  os: "macOS 14",
});

afterEach(() => localStorage.clear());

describe("the long-video check", () => {
  it("gives comfortable minutes by machine and AI mode", () => {
    const rows: [SystemInfo | null, "local" | "api", number | null][] = [
      [null, "local", null],
      [pc(16, 8), "local", 30],
      [pc(16, 8), "api", 60],
      [pc(16, 4), "api", 30],
      [pc(4, 8), "api", 10],
      [pc(16, 8, nvidia(8192)), "local", null],
      [pc(6, 8, nvidia(8192)), "local", 30],
      [pc(16, 8, nvidia(4096)), "local", 120],
      [mac(16), "local", 180],
      [mac(4), "local", 20],
    ];
    for (const [hardware, mode, minutes] of rows) expect(comfortableMinutesFor(hardware, mode)).toBe(minutes);
  });

  it("warns a 3-hour video on a 16 GB, 8-core PC without a card in local mode, not a 40-minute range of it", () => {
    const hardware = pc(16, 8);
    const warning = assessLongVideo(hardware, "local", 3 * 3600, null)!;
    expect(warning).toMatchObject({
      videoMinutes: 180,
      isSection: false,
      comfortableMinutes: 30,
      reason: "slow",
      canUseApiKey: true,
    });
    expect(sectionDialogTexts(warning, hardware)).toEqual({
      title: "This video will take a long time on this PC",
      sentence: "A 3 h video on a 8-core processor with 16 GB of memory and no graphics card can take several hours.",
      leftLabel: "Video length",
      leftValue: "3 h",
      rightLabel: "Comfortable on this PC",
      rightValue: "up to about 30 min",
    });
    expect(assessLongVideo(hardware, "local", 3 * 3600, 40 * 60)).toBeNull();
  });

  it("warns an NVIDIA PC with little memory above 45 minutes for memory, never one with 16 GB", () => {
    expect(assessLongVideo(pc(16, 8, nvidia(8192)), "local", 5 * 3600, null)).toBeNull();
    expect(assessLongVideo(pc(6, 8, nvidia(8192)), "local", 45 * 60, null)).toBeNull();
    const warning = assessLongVideo(pc(6, 8, nvidia(8192)), "local", 50 * 60, 46 * 60)!;
    expect(warning).toMatchObject({ reason: "may_run_out_of_memory", isSection: true, partSeconds: 46 * 60 });
    expect(sectionDialogTexts(warning, pc(6, 8, nvidia(8192))).sentence).toBe(
      "A 46 min section on a 8-core processor with 6 GB of memory and a 8 GB graphics card can take an hour or more. With this little memory it may also stop partway through.",
    );
  });

  it("needs a known duration", () => {
    expect(assessLongVideo(pc(4, 2), "local", 0, null)).toBeNull();
    expect(assessLongVideo(pc(4, 2), "local", Number.NaN, null)).toBeNull();
  });

  it("words durations and machines", () => {
    expect([10, 60, 3600, 3660, 5400, 7200].map(formatApproxDuration)).toEqual([
      "1 min",
      "1 min",
      "1 h",
      "1 h 1 min",
      "1 h 30 min",
      "2 h",
    ]);
    expect(describeMachine(mac(16))).toBe("a Mac with 16 GB of memory");
    expect(describeMachine({ ...pc(0, 0) })).toBe("this PC");
    expect(describeMachine({ ...pc(0, 6) })).toBe("a 6-core processor and no graphics card");
    expect(describeMachine({ ...pc(12, 0) })).toBe("a PC with 12 GB of memory and no graphics card");
  });
});

describe("the spoken language", () => {
  it("lists Auto detect and the worker's 99 languages, and stores only those", () => {
    expect(spokenLanguageOptions).toHaveLength(100);
    expect(spokenLanguageOptions.slice(0, 3)).toEqual([
      { id: "auto", label: "Auto detect" },
      { id: "en", label: "English" },
      { id: "af", label: "Afrikaans" },
    ]);
    expect(readTranscriptionLanguage()).toBe("auto");
    storeTranscriptionLanguage("de");
    expect(readTranscriptionLanguage()).toBe("de");
    storeTranscriptionLanguage("klingon");
    expect(localStorage.getItem("reelvane_transcription_language")).toBe("auto");
    localStorage.setItem("reelvane_transcription_language", "xx");
    expect(readTranscriptionLanguage()).toBe("auto");
  });
});

describe("the range slider", () => {
  it("rounds pointer positions to whole seconds and keeps the handles a second apart", () => {
    expect(valueAt(-0.2, 0, 900)).toBe(0);
    expect(valueAt(0.5004, 0, 900)).toBe(450);
    expect(valueAt(1.3, 0, 900)).toBe(900);
    expect(moveStart(500, 400, 0)).toBe(399);
    expect(moveStart(-5, 400, 0)).toBe(0);
    expect(moveEnd(100, 400, 900)).toBe(401);
    expect(moveEnd(1000, 400, 900)).toBe(900);
  });
});
