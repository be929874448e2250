// The captions stage (step 5): `generate_captions` for the transcript in the chosen style. A failure becomes the
// page's message.

import type { TranscriptionFileOutput } from "../../bridge/records";
import {
  classifyPipelineError,
  failureText,
  pipelineErrorMessage,
  reportPipelineFailure,
} from "../failures/categories";
import { check, endWhenCancelled, type StageContext } from "./stage";

/** Generates the captions; answers false when the stage failed. */
export async function captions(context: StageContext, transcript: TranscriptionFileOutput): Promise<boolean> {
  const { inputs, deps } = context;
  context.update({ percent: null });
  context.setStep(5, "active");
  try {
    const reply = await deps.invoke("generate_captions", {
      transcriptWords: transcript.words,
      style: inputs.selectedStyle,
      videoWidth: inputs.videoSpecs.width,
      videoHeight: inputs.videoSpecs.height,
    });
    check(context);
    context.setStep(5, "done", reply.caption_count > 0 ? `${reply.caption_count} captions generated` : "No captions");
    return true;
  } catch (error) {
    endWhenCancelled(context, "caption generation");
    reportPipelineFailure("captions", error, { style: inputs.selectedStyle || "unknown" });
    context.event("processing_failed", { failureStage: "captions" });
    const message = pipelineErrorMessage(error);
    context.setStep(5, "error", message);
    const category = classifyPipelineError(error);
    context.update({
      error: category === "disk_full" || category === "permission" ? message : `Captions failed: ${failureText(error)}`,
    });
    return false;
  }
}
