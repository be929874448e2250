import { afterEach, describe, expect, it } from "vitest";
import { removeFakeBridge } from "../../testing/fakeBridge";
import { captions } from "./captions";
import { stageHarness } from "../../testing/processingStages";

const TRANSCRIPT = { words: [], word_count: 0, duration: 60, language: "en" };

afterEach(() => removeFakeBridge());

describe("the captions stage", () => {
  it.each([
    [{ result: { caption_count: 12, ass_path: "/c.ass" } }, true, "12 captions generated", null],
    [{ result: { caption_count: 0, ass_path: "/c.ass" } }, true, "No captions", null],
    [{ error: "font missing" }, false, "font missing", "Captions failed: font missing"],
  ])("%j: done %s, step %j, error %j", async (answer, done, detail, error) => {
    const harness = stageHarness({ commands: { generate_captions: answer } });
    await expect(captions(harness.context, TRANSCRIPT)).resolves.toBe(done);
    expect(harness.view().steps[5]).toMatchObject({ status: done ? "done" : "error", detail });
    expect(harness.view().error).toBe(error);
    expect(harness.fake.calls[0].args).toEqual({
      transcriptWords: [],
      style: "bold",
      videoWidth: 1920,
      videoHeight: 1080,
    });
  });
});
