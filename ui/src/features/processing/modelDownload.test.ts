import { afterEach, describe, expect, it, vi } from "vitest";
import { removeFakeBridge } from "../../testing/fakeBridge";
import { downloadMissingModel } from "./modelDownload";
import { heldAnswer, stageHarness } from "../../testing/processingStages";

afterEach(() => removeFakeBridge());

describe("the missing-model download", () => {
  it("shows the download's progress, checks the model, and clears the failure", async () => {
    const held = heldAnswer<string>();
    const harness = stageHarness({
      commands: { download_model: held.answer, check_model: { result: { downloaded: true, path: "/m" } } },
    });
    harness.context.update({ missingModel: { kind: "transcription", key: "medium" } });
    const running = downloadMissingModel(harness.context.deps, harness.context, () => false);
    await vi.waitFor(() => expect(harness.fake.callNames()).toContain("download_model"));
    for (const [line, percent] of [
      [{ status: "downloading", progress: 30 }, 30],
      [{ status: "downloading", progress: 20 }, 30],
      [{ status: "complete" }, 100],
    ] as const) {
      await harness.fake.emit("model-download-progress", line);
      expect(harness.view().modelDownload).toEqual({ percent, error: null });
    }
    held.release("/m");
    await expect(running).resolves.toBe(true);
    expect(harness.view()).toMatchObject({ missingModel: null, modelDownload: null });
  });

  it("tells when the AI model is still missing after its download", async () => {
    const harness = stageHarness({
      commands: {
        download_ai_engine: { result: "/m" },
        list_local_models: { result: [{ key: "qwen-small", downloaded: false }] },
      },
    });
    harness.context.update({ missingModel: { kind: "ai", key: "qwen-small" } });
    await expect(downloadMissingModel(harness.context.deps, harness.context, () => false)).resolves.toBe(false);
    expect(harness.view().modelDownload).toEqual({
      percent: 0,
      error:
        "Download failed: the model is still missing after the download finished. Check your internet connection and try again.",
    });
    expect(harness.view().missingModel).toEqual({ kind: "ai", key: "qwen-small" });
  });

  it("does nothing without a missing model, and changes nothing once the page was left", async () => {
    const harness = stageHarness({
      commands: { download_model: { result: "/m" }, check_model: { result: { downloaded: true, path: "/m" } } },
    });
    await expect(downloadMissingModel(harness.context.deps, harness.context, () => false)).resolves.toBe(false);
    expect(harness.fake.calls).toEqual([]);
    harness.context.update({ missingModel: { kind: "transcription", key: "medium" } });
    await expect(downloadMissingModel(harness.context.deps, harness.context, () => true)).resolves.toBe(false);
    expect(harness.view().missingModel).toEqual({ kind: "transcription", key: "medium" });
  });
});
