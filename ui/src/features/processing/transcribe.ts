// The transcription stage (step 0): runs `transcribe` for the video (once more on the CPU when the GPU engine
// crashed), reads its "transcription-progress" lines into the step's detail and badge, keeps the transcript for
// a retry of the same video, part and language, and turns a failure into the page's message, the language
// dialog or the missing-model download.

import type { TranscriptionStatus } from "../../bridge/workerStatuses";
import type { TranscriptionFileOutput } from "../../bridge/records";
import { addBreadcrumb } from "../../startup/reporting";
import {
  failureText,
  isModelMissingFailure,
  isNoAudioTrackFailure,
  isTranscriptUnreliable,
  mayRetryOnCpu,
  nextTranscriptionStage,
  pipelineErrorMessage,
  reportPipelineFailure,
  unreliableTranscriptMessage,
} from "../failures/categories";
import { durationText, languageLabel } from "./display";
import { languageMismatch } from "./mismatch";
import type { Badge } from "./runView";
import { check, endWhenCancelled, num, text, type LineFields, type StageContext } from "./stage";

/** The last transcript, kept across retries of the run. */
export interface TranscriptCache {
  entry: { key: string; result: TranscriptionFileOutput } | null;
}

interface TranscribeRequest {
  /** The language asked for ("auto" to detect it). */
  language: string;
  /** The user kept the chosen language although the audio sounded like another one. */
  acceptMismatch: boolean;
  cache: TranscriptCache;
}

/** What the progress lines told during one transcription. */
class TranscriptionProgress {
  lastStage = "starting";
  partialAudio: { partial: boolean; recoveredSeconds: number } | null = null;

  constructor(
    private readonly context: StageContext,
    private readonly language: string,
  ) {}

  read(payload: LineFields<TranscriptionStatus>): void {
    const context = this.context;
    // A line arrives as the worker printed it: its status is one of those the worker declares.
    const status = typeof payload.status === "string" ? payload.status : null;
    this.lastStage = nextTranscriptionStage(this.lastStage, status ?? "");
    const label = languageLabel(this.language);
    const auto = this.language === "auto";
    const device = text(payload.device);
    const detail = (value: string) => context.stepDetail(0, value);
    switch (status) {
      case "extracting_audio":
        context.update({ percent: null });
        return detail(`Preparing audio (${label})...`);
      case "loading_model": {
        if (!device) return detail("Loading engine...");
        const badge: Badge = device === "metal" ? "apple-metal" : device === "cuda" ? "cuda" : "cpu";
        context.update({ transcriptionBadge: badge });
        const name = badge === "apple-metal" ? "Apple Metal" : badge === "cuda" ? "NVIDIA CUDA" : "CPU";
        return detail(`Loading engine (${name})...`);
      }
      case "preparing_low_memory_model": {
        const p = num(payload.percent) ?? 0;
        context.update({ percent: p > 0 ? p : null });
        return detail(`Setting up the speech engine for this computer (first time only)... ${p}%`);
      }
      case "gpu_low_vram":
        context.update({ transcriptionBadge: "cpu" });
        return detail("GPU memory is low, using CPU transcription...");
      case "cuda_unavailable":
        context.update({ transcriptionBadge: "cpu" });
        return detail("Using CPU transcription...");
      case "audio_partial":
        this.partialAudio = {
          partial: payload.partial === true,
          recoveredSeconds: num(payload.recovered_seconds) ?? 0,
        };
        addBreadcrumb({
          category: "transcription",
          level: "warning",
          message: `audio_partial:${payload.partial === true}`,
        });
        return detail("Part of this video is damaged. Using every part that can be read...");
      case "gpu_fallback":
        context.update({ transcriptionBadge: "cpu" });
        return detail("GPU transcription failed, retrying on CPU...");
      case "model_ready":
        return detail(auto ? "Detecting language and transcribing..." : `Transcribing in ${label}...`);
      case "transcribing": {
        const p = num(payload.progress) ?? Number(payload.progress);
        if (Number.isFinite(p) && p > 0) {
          context.update({ percent: p });
          return detail(auto ? `Transcribing... ${p}%` : `Transcribing in ${label}... ${p}%`);
        }
        context.update({ percent: null });
        return detail(auto ? "Transcribing locally..." : `Transcribing locally in ${label}...`);
      }
      case "transcription_recovered": {
        const field = (value: unknown) => (value === undefined || value === null ? "unknown" : String(value));
        addBreadcrumb({
          category: "transcription.recovery",
          level: "warning",
          message: "Recovered completed transcription after native shutdown failure",
          data: {
            pipeline_step: "transcribe_recovery",
            transcription_device: field(payload.device),
            transcription_backend: field(payload.backend),
            transcription_runtime: field(payload.runtime),
            transcription_last_stage: field(payload.last_stage),
          },
        });
        return detail("Transcript recovered. Continuing safely...");
      }
      default:
        return;
    }
  }
}

/** Runs the stage; answers the transcript, or null when the stage failed (the view then tells why). */
export async function transcribe(
  context: StageContext,
  request: TranscribeRequest,
): Promise<TranscriptionFileOutput | null> {
  const { inputs, deps } = context;
  const { language, cache } = request;
  context.stepDetail(0, `Loading transcription engine (${languageLabel(language)})...`);
  const progress = new TranscriptionProgress(context, language);
  const stop = await deps.listen("transcription-progress", (payload) => {
    if (context.current()) progress.read(payload);
  });
  const start = inputs.timeframeStart ?? 0;
  const end = inputs.timeframeEnd ?? 0;
  const key = [inputs.filePath, start, end, language].join("|");
  let cached = false;
  let result: TranscriptionFileOutput;
  try {
    check(context);
    if (cache.entry?.key === key) {
      result = cache.entry.result;
      cached = true;
    } else {
      const args = {
        filePath: inputs.filePath,
        timeframeStart: start > 0 ? start : null,
        timeframeEnd: end > 0 && end < inputs.videoSpecs.duration ? end : null,
        devicePreference: context.runDevice,
        language,
        acceptLanguageMismatch: request.acceptMismatch,
      };
      try {
        result = await deps.invoke("transcribe", args);
      } catch (error) {
        if (!context.alive() || !mayRetryOnCpu(error, context.runDevice)) throw error;
        addBreadcrumb({
          category: "transcription",
          level: "warning",
          message: "GPU transcription crashed; retrying on CPU",
        });
        context.stepDetail(0, "GPU transcription failed. Retrying on the CPU (this is slower)...");
        result = await deps.invoke("transcribe", { ...args, devicePreference: "cpu" });
      }
      check(context);
    }
  } catch (error) {
    void stop().catch(() => {});
    transcriptionFailed(context, error, language, progress.lastStage);
    return null;
  }
  void stop().catch(() => {});
  cache.entry = { key, result };
  let detail = cached
    ? `${result.word_count} words in ${languageLabel(result.language)}, kept from the last attempt`
    : `${result.word_count} words transcribed in ${languageLabel(result.language)}`;
  if (progress.partialAudio) {
    detail += progress.partialAudio.partial
      ? `. The video file is damaged, so only the first ${durationText(result.duration)} could be read`
      : ". Some damaged parts of the video file were skipped";
  }
  context.update({ percent: 100 });
  context.setStep(0, "done", detail);
  if (!cached) context.event("transcription_completed", {});
  return result;
}

function transcriptionFailed(context: StageContext, error: unknown, language: string, lastStage: string): void {
  const raw = failureText(error);
  endWhenCancelled(context, "transcription");
  const fail = (message: string) => {
    context.setStep(0, "error", message);
    context.update({ error: message });
  };
  if (isModelMissingFailure(error)) {
    const message =
      "The transcription model for this job is not on this computer anymore. Download it and Reelvane will run this video again.";
    context.setStep(0, "error", message);
    context.update({ error: message, missingModel: { kind: "transcription", key: "medium" }, modelDownload: null });
    return;
  }
  const mismatch = languageMismatch(raw);
  if (mismatch) {
    context.stepDetail(0, "Waiting for your language choice...");
    context.update({ percent: null, mismatch });
    return;
  }
  if (isNoAudioTrackFailure(error)) {
    fail("This video has no audio track, so there is nothing to transcribe. Import a video that includes sound.");
    return;
  }
  if (isTranscriptUnreliable(error)) {
    fail(unreliableTranscriptMessage(error));
    context.event("processing_failed", { failureStage: "transcribe" });
    return;
  }
  reportPipelineFailure(
    "transcribe",
    error,
    { ai_mode: context.aiMode, requested_language: language, transcription_requested_device: context.runDevice },
    lastStage,
  );
  context.event("processing_failed", { failureStage: "transcribe" });
  const message = pipelineErrorMessage(error);
  context.setStep(0, "error", message);
  let pageError: string;
  if (message !== raw) pageError = message;
  else if (context.runDevice === "cuda" && raw.toLowerCase().includes("device=cuda")) {
    pageError =
      "Transcription failed on your GPU. Open Settings, set Local processing device to Automatic so Reelvane can fall back to the CPU, then try again.";
  } else pageError = `Transcription failed: ${raw}`;
  context.update({ error: pageError });
}
