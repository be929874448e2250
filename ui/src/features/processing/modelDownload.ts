// The download of a model that a run found missing (the transcription model or the active local AI model), from
// the failure view: progress from "model-download-progress", then a check that the model is really there.

import type { RunDependencies } from "./stage";
import type { ViewStore } from "./runView";
import { failureText } from "../failures/categories";
import { num, type LineFields } from "./stage";

/**
 * Downloads the model named by the view's `missingModel`. Answers true when it is now there (the caller then runs
 * again); false when nothing was to do, the download failed (the view tells why) or `left` turned true meanwhile.
 */
export async function downloadMissingModel(
  deps: RunDependencies,
  store: ViewStore,
  left: () => boolean,
): Promise<boolean> {
  const missing = store.view().missingModel;
  const running = store.view().modelDownload;
  if (!missing || (running && running.error === null)) return false;
  store.update({ modelDownload: { percent: 0, error: null } });
  const stop = await deps.listen("model-download-progress", (payload) => {
    const line: LineFields<typeof payload> = payload;
    const current = store.view().modelDownload;
    if (!current) return;
    const progress = num(line.progress);
    if (line.status === "complete") store.update({ modelDownload: { ...current, percent: 100 } });
    else if (progress !== null)
      store.update({ modelDownload: { ...current, percent: Math.max(current.percent, progress) } });
  });
  try {
    if (missing.kind === "transcription") {
      await deps.invoke("download_model", { modelSize: missing.key });
      const check = await deps.invoke("check_model", { modelSize: missing.key });
      if (check?.downloaded !== true) throw new Error("the model is still missing after the download finished");
    } else {
      await deps.invoke("download_ai_engine", { modelSize: missing.key });
      const models = await deps.invoke("list_local_models");
      if (models.find((model) => model.key === missing.key)?.downloaded !== true) {
        throw new Error("the model is still missing after the download finished");
      }
    }
  } catch (error) {
    void stop().catch(() => {});
    if (left()) return false;
    store.update({
      modelDownload: {
        percent: 0,
        error: `Download failed: ${failureText(error)}. Check your internet connection and try again.`,
      },
    });
    return false;
  }
  void stop().catch(() => {});
  if (left()) return false;
  store.update({ missingModel: null, modelDownload: null });
  return true;
}
