import { describe, expect, it } from "vitest";
import type { ClipCaptions } from "../../bridge/records";
import {
  cachedExports,
  exportClipArgs,
  exportFileName,
  exportFingerprint,
  exportStage,
  joinPath,
  platformName,
  recordExport,
  settleExport,
  stepBarStates,
  type ExportCache,
  type ExportOutcome,
  type FingerprintInput,
} from "./exportRules";

describe("export file names", () => {
  it.each([
    [3, "Why it works! (part 2)", "03_Why_it_works_part_2.mp4"],
    [4, "日本語のタイトル", "04_.mp4"],
    [4, "", "04_clip_4.mp4"],
    [12, "  two   spaces  ", "12__two_spaces_.mp4"],
    [1, "a-b_c", "01_a-b_c.mp4"],
    [100, "x".repeat(80), `100_${"x".repeat(50)}.mp4`],
    [7, "../../etc/passwd", "07_etcpasswd.mp4"],
  ])("clip %i titled %j is %s", (number, title, name) => {
    expect(exportFileName(number, title)).toBe(name);
  });
});

describe("export_clip arguments", () => {
  const source = { cacheFolder: "/cache", position: 2, previewMp4Path: "/cache/clip_3.mp4", multiPerson: true };
  const base = { cacheFolder: "/cache", clipIndex: 3, previewMp4Path: "/cache/clip_3.mp4", outputPath: "/out/c.mp4" };
  it.each([
    ["the host's own size", undefined, { ...base, multiPerson: true }],
    ["the full size", null, { ...base, maxResolution: null, multiPerson: true }],
    ["a capped size", 720, { ...base, maxResolution: 720, multiPerson: true }],
  ])("number the clip from 1 and ask for %s", (_what, maxResolution, args) => {
    expect(exportClipArgs(source, "/out/c.mp4", maxResolution)).toStrictEqual(args);
  });
});

describe("joinPath", () => {
  it.each([
    [["/home/me/Videos", "a.mp4"], "/home/me/Videos/a.mp4"],
    [["/home/me/Videos/", "/a.mp4"], "/home/me/Videos/a.mp4"],
    [["/cache", "youtube-export", "01_x.mp4"], "/cache/youtube-export/01_x.mp4"],
    [["C:\\Users\\me\\", "a.mp4"], "C:\\Users\\me\\a.mp4"],
    [["/cache", "", "a.mp4"], "/cache/a.mp4"],
    [["/", "a.mp4"], "/a.mp4"],
  ])("joins %j into %s", (parts, joined) => {
    const [folder, ...names] = parts;
    expect(joinPath(folder, ...names)).toBe(joined);
  });
});

const words = (texts: string[]) => texts.map((word, at) => ({ word, start: at * 0.5, end: at * 0.5 + 0.4 }));
const captions = (texts: string[], extra: Partial<ClipCaptions> = {}): ClipCaptions => ({
  words: words(texts),
  style_preset: "karaoke",
  max_words: 3,
  ...extra,
});
const headline = {
  enabled: true,
  text: "Cut a talk",
  style: "bold" as const,
  position: "top" as const,
  font_size: 72,
  text_color: "#FFFFFF",
  accent_color: "#09090B",
};

describe("export fingerprint", () => {
  // A long clip: the middle word lies far from both ends of the word list's JSON text.
  const long = Array.from({ length: 200 }, (_, at) => `word${at}`);
  const base: FingerprintInput = {
    previewPath: "/cache/clips/clip_1.mp4",
    settingsStyle: "karaoke",
    captions: captions(long),
    headline,
    trim: { start_offset: 0, end_offset: 0 },
  };
  const edited = [...long];
  edited[100] = "changed";

  it.each<[string, Partial<FingerprintInput>]>([
    ["a changed word in the middle of the captions", { captions: captions(edited) }],
    ["another preview file", { previewPath: "/cache/clips/clip_1_b.mp4" }],
    ["another caption style", { captions: captions(long, { style_preset: "grallo" }) }],
    ["another words-per-phrase", { captions: captions(long, { max_words: 2 }) }],
    ["another headline", { headline: { ...headline, text: "Other" } }],
    ["the headline switched off", { headline: { ...headline, enabled: false } }],
    ["a trimmed start", { trim: { start_offset: 1.5, end_offset: 0 } }],
    ["a trimmed end", { trim: { start_offset: 0, end_offset: 2 } }],
    ["no captions", { captions: null }],
  ])("changes with %s", (_, change) => {
    expect(exportFingerprint({ ...base, ...change })).not.toBe(exportFingerprint(base));
  });

  it("stays the same for the same clip, and takes the captions' style over the kept one", () => {
    expect(exportFingerprint({ ...base, captions: captions([...long]) })).toBe(exportFingerprint(base));
    expect(exportFingerprint({ ...base, settingsStyle: undefined })).toBe(exportFingerprint(base));
    // The captions' style is what the export draws: a kept style that differs (a default) does not count.
    expect(exportFingerprint({ ...base, settingsStyle: "grallo" })).toBe(exportFingerprint(base));
    // A clip without captions has only its kept style.
    expect(exportFingerprint({ ...base, captions: null, settingsStyle: "grallo" })).not.toBe(
      exportFingerprint({ ...base, captions: null }),
    );
    expect(
      exportFingerprint({ ...base, settingsStyle: undefined, captions: null })
        .split("|")
        .slice(1, 4),
    ).toEqual(["", "0", ""]);
  });
});

describe("the export cache", () => {
  it("reuses files only for an equal fingerprint, adds each file once, and replaces a changed clip's entry", () => {
    const cache: ExportCache = new Map();
    expect(cachedExports(cache, 0, "a")).toEqual([]);
    recordExport(cache, 0, "a", "/out/1.mp4");
    recordExport(cache, 0, "a", "/cache/youtube-export/01_x.mp4");
    recordExport(cache, 0, "a", "/out/1.mp4");
    expect(cachedExports(cache, 0, "a")).toEqual(["/out/1.mp4", "/cache/youtube-export/01_x.mp4"]);
    expect(cachedExports(cache, 1, "a")).toEqual([]);
    expect(cachedExports(cache, 0, "b")).toEqual([]);
    recordExport(cache, 0, "b", "/out/2.mp4");
    expect(cachedExports(cache, 0, "a")).toEqual([]);
    expect(cachedExports(cache, 0, "b")).toEqual(["/out/2.mp4"]);
  });
});

describe("export stages and platforms", () => {
  it("reads unknown stages as starting and lights the step bars in order", () => {
    expect(exportStage("encoding")).toBe("starting");
    expect(exportStage(undefined)).toBe("starting");
    expect(stepBarStates("starting")).toEqual(["waiting", "waiting", "waiting"]);
    expect(stepBarStates("trimming")).toEqual(["active", "waiting", "waiting"]);
    expect(stepBarStates("rendering_captions")).toEqual(["done", "active", "waiting"]);
    expect(stepBarStates("compositing")).toEqual(["done", "done", "active"]);
    expect(stepBarStates("done")).toEqual(["done", "done", "done"]);
  });

  it("names the platforms, and shows an unknown id as it is", () => {
    expect([platformName("youtube"), platformName("instagram"), platformName("tiktok")]).toEqual([
      "YouTube",
      "Instagram",
      "tiktok",
    ]);
  });
});

describe("how an export call ended", () => {
  // The host's answer (its reply, or the failure it rejects with) and whether the person had pressed Cancel. A cancel
  // is the reply's state or the person's press; a failure stays a failure whatever words it holds, even the ones a
  // cancel was once told by and a clip title that a language model wrote.
  const failure = (text: string) => ({ failure: new Error(text) });
  it.each<[string, { reply: "exported" | "cancelled" } | { failure: unknown }, boolean, ExportOutcome["end"]]>([
    ["written", { reply: "exported" }, false, "exported"],
    ["written as the person pressed Cancel", { reply: "exported" }, true, "exported"],
    ["cancelled by the person", { reply: "cancelled" }, true, "cancelled"],
    ["cancelled before the page heard of its press", { reply: "cancelled" }, false, "cancelled"],
    ["a failure whose text says the export was cancelled", failure("Export cancelled"), false, "failed"],
    [
      "a failure of a clip about a cancel",
      failure('Clip 2 ("Why the show got cancelled"): export failed: exit code: 1'),
      false,
      "failed",
    ],
    ["a failure in other words of cancelling", { failure: "export failed: frame capture canceled" }, false, "failed"],
    ["a failure that came after the person pressed Cancel", failure("export failed: exit code: 1"), true, "cancelled"],
  ])("%s", async (_case, answer, pressed, end) => {
    const call = "reply" in answer ? Promise.resolve(answer.reply) : Promise.reject(answer.failure);
    const outcome = await settleExport(call, () => pressed);
    expect(outcome.end).toBe(end);
    if (outcome.end === "failed" && "failure" in answer) expect(outcome.failure).toBe(answer.failure);
  });
});
