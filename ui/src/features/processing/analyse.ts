// The analysis stage (step 1): the rule-based edit points of a full edit (`analyze_content`), or clip finding
// (`find_clips`) with the local AI server started and stopped around it, progress from ./analysisProgress and the
// watchdog; the found clips' headline and post copy are written into the project. A failure becomes the page's
// message, the missing-model download or one retry on the CPU after a local AI failure on the GPU.

import type { Clip, ContentAnalysis, TranscriptionFileOutput } from "../../bridge/records";
import { countBucket } from "../analytics/productEvents";
import { addBreadcrumb } from "../../startup/reporting";
import { isModelUnavailableError } from "../ai/prefs";
import { defaultHeadline } from "../editor/editorRules";
import {
  analysisFailureReport,
  classifyAnalysisError,
  failureText,
  isKeyRejectedFailure,
  isRateLimitedFailure,
  notEnoughSpeechMessage,
  providerDisplayName,
  sendReport,
} from "../failures/categories";
import { AnalysisProgress, serverStatusOf } from "./analysisProgress";
import { costOf, costText, plural } from "./display";
import type { Badge, ProcessedClip } from "./runView";
import { Cancelled, check, endWhenCancelled, num, text, type StageContext } from "./stage";
import { startAnalysisWatchdog, watchdogMessage, type WatchdogFiring } from "./watchdog";

const GPU_RETRY_CLASSES = [
  "local_server_unreachable",
  "local_inference_server_error",
  "local_server_stopped",
  "local_server_exited",
];
const EXIT_INFO_CLASSES = [
  ...GPU_RETRY_CLASSES,
  "local_model_start_timeout",
  "local_model_load_failed",
  "local_model_spawn_failed",
  "local_inference_stalled",
];

/** What the analysis hands the rendering: found clips, a full edit's edit points, or nothing usable. */
export interface AnalysisOutcome {
  mode: "clips" | "full-edit" | "fallback";
  clips: Clip[];
  analysis: ContentAnalysis | null;
}

export interface AnalyseRequest {
  transcript: TranscriptionFileOutput;
  /** The active local model (local mode). */
  modelKey: string | null;
  /** False once the run has retried on the CPU. */
  mayRetryOnCpu: boolean;
  /** Starts the run again on the CPU. */
  retryOnCpu(): void;
  /** Hands the run the stop of the waiting messages and the watchdog, for when the page is left. */
  holdHelpers(stop: () => void): void;
}

function processedClip(clip: Clip): ProcessedClip {
  const title = typeof clip.title === "string" && clip.title ? clip.title : "Untitled clip";
  return {
    title,
    duration: num(clip.duration) ?? 0,
    content_type: text(clip.content_type) || "unknown",
    start: num(clip.start) ?? 0,
    end: num(clip.end) ?? 0,
    hook: text(clip.hook) || "",
    post_caption: text(clip.post_caption) || text(clip.title) || "",
    segments: clip.segments,
    path: null,
    thumbnail: null,
  };
}

/** Runs the stage; answers what the rendering needs, or null when the stage failed or retries on the CPU. */
export async function analyse(context: StageContext, request: AnalyseRequest): Promise<AnalysisOutcome | null> {
  const { inputs, deps, aiMode } = context;
  const { transcript, modelKey } = request;
  const local = aiMode === "local";
  context.update({ percent: null });
  context.setStep(1, "active");
  let phase = "preparation";
  const progress = new AnalysisProgress(context);
  request.holdHelpers(() => progress.stopHelpers());
  const stops: (() => Promise<void>)[] = [];
  const detach = () => {
    for (const stop of stops.splice(0)) void stop().catch(() => {});
  };
  let watchdogFiring: WatchdogFiring | null = null;
  try {
    if (inputs.projectMode === "full-edit") {
      phase = "basic_edit_analysis";
      const analysis = await deps.invoke("analyze_content", {
        transcriptWords: transcript.words,
        style: inputs.selectedStyle,
        duration: transcript.duration,
      });
      check(context);
      context.setStep(1, "done", `${analysis.segment_count} edit points`);
      return { mode: "full-edit", clips: [], analysis };
    }
    // Smart clips: rotating waiting messages until the first real progress.
    let estimate = "";
    if (!local && inputs.apiModel && transcript.word_count) {
      const cost = costOf(
        inputs.apiProvider ?? "gemini",
        inputs.apiModel,
        Math.round(transcript.word_count * 0.75),
        500,
      );
      if (cost !== null) estimate = ` (est. ${costText(cost)})`;
    }
    if (!local && inputs.apiModel && context.view().costEstimate === null) {
      const words = Math.round((inputs.videoSpecs.duration / 60) * 130);
      const inputTokens = Math.round(words * 0.75);
      const dollars = costOf(inputs.apiProvider ?? "gemini", inputs.apiModel, inputTokens, 500);
      if (dollars !== null) context.update({ costEstimate: { inputTokens, outputTokens: 500, dollars } });
    }
    context.stepDetail(1, `AI is reading your transcript...${estimate}`);
    progress.startRotation();
    const device = context.runDevice;
    const badge: Badge = device === "cpu" || device === "cuda" ? device : null;
    context.update({ aiBadge: badge });
    if (local) {
      phase = "local_model_start";
      await deps.invoke("start_llm_server", { devicePreference: context.runDevice, modelKey, owner: context.owner });
      check(context);
    }
    phase = "progress_setup";
    stops.push(await deps.listen("llm-server-status", (payload) => progress.readServer(payload)));
    check(context);
    try {
      progress.readServer(serverStatusOf(await deps.health()));
    } catch {
      // The server may not be up yet; its status events follow.
    }
    check(context);
    stops.push(await deps.listen("clip-analysis-progress", (payload) => progress.read(payload)));
    check(context);
    const transcriptPath = `${await deps.invoke("get_temp_dir")}/transcription.json`;
    check(context);
    let fire: (firing: WatchdogFiring) => void = () => {};
    const fired = new Promise<never>((_, reject) => {
      fire = (firing) => {
        watchdogFiring = firing;
        reject(new Error(watchdogMessage(aiMode, firing.reason)));
      };
    });
    progress.watchdog = startAnalysisWatchdog(aiMode, (firing) => fire(firing), deps.now);
    phase = "clip_selection";
    const reply = await Promise.race([
      deps.invoke("find_clips", {
        transcriptPath,
        duration: transcript.duration,
        apiKey: local ? null : (inputs.apiKey ?? null),
        provider: local ? "local" : (inputs.apiProvider ?? "gemini"),
        model: local ? null : (inputs.apiModel ?? null),
        numClips: inputs.targetClipCount ?? 0,
        clipLength: inputs.clipLength ?? "medium",
        genre: inputs.genre ?? "podcast",
        autoHook: inputs.autoHook ?? true,
        promptText: inputs.promptText ? inputs.promptText : null,
      }),
      fired,
    ]);
    check(context);
    if (local) {
      try {
        await deps.invoke("stop_llm_server", { reason: "analysis_finished", owner: context.owner });
      } catch (error) {
        console.error("[Processing] couldn't unload the local AI model after analysis:", error);
      }
      check(context);
    }
    phase = "result_persist";
    context.event("analysis_completed", { clipCountBucket: countBucket(reply.clips_found) });
    detach();
    progress.stopHelpers();
    const rawClips = Array.isArray(reply.clips) ? reply.clips : [];
    context.update({ clips: rawClips.map(processedClip) });
    const cacheFolder = inputs.cacheFolder;
    if (cacheFolder) {
      await Promise.all(
        rawClips.flatMap((clip, position) => {
          const clipIndex = position + 1;
          const title = typeof clip.title === "string" ? clip.title : `Clip ${clipIndex}`;
          return [
            deps.invoke("write_clip_headline", {
              cacheFolder,
              clipIndex,
              headline: defaultHeadline(title, inputs.headlineEnabled ?? false),
            }),
            deps.invoke("write_clip_copy", {
              cacheFolder,
              clipIndex,
              copy: {
                spoken_hook: text(clip.hook) || "",
                post_caption: text(clip.post_caption) || title,
                alternatives: [],
              },
            }),
          ];
        }),
      );
      check(context);
    }
    const n = reply.clips_found;
    const found = progress.transcriptFallbackUsed
      ? `${plural(n, "clip", "clips")} chosen from your transcript (the AI's picks weren't usable; a larger AI model usually picks better moments)`
      : `${plural(n, "clip", "clips")} found`;
    context.update({ percent: 100 });
    context.setStep(1, "done", found);
    return { mode: rawClips.length > 0 ? "clips" : "fallback", clips: rawClips, analysis: null };
  } catch (error) {
    progress.stopHelpers();
    detach();
    if (error instanceof Cancelled && !context.current()) throw error;
    await analysisFailed(context, request, { error, phase, progress, watchdog: watchdogFiring });
    return null;
  }
}

interface AnalysisFailure {
  error: unknown;
  /** Where the analysis was: "preparation", "local_model_start", "clip_selection"... */
  phase: string;
  progress: AnalysisProgress;
  watchdog: WatchdogFiring | null;
}

async function analysisFailed(context: StageContext, request: AnalyseRequest, failure: AnalysisFailure): Promise<void> {
  const { inputs, deps } = context;
  const { error, phase, progress, watchdog } = failure;
  const modelKey = request.modelKey;
  const local = context.aiMode === "local";
  deps.invoke("cancel_clip_finding").catch(() => {});
  const raw = failureText(error);
  const code = classifyAnalysisError(error, progress.lastErrorCode);
  let exitInfo: string | null | undefined;
  if (local && EXIT_INFO_CLASSES.includes(code)) {
    try {
      exitInfo = await deps.invoke("get_llm_server_exit_info");
    } catch {
      exitInfo = undefined;
    }
  }
  if (local) {
    try {
      await deps.invoke("stop_llm_server", { reason: "analysis_failed", owner: context.owner });
    } catch {
      // Ignored after a failed analysis.
    }
  }
  endWhenCancelled(context, "AI analysis");
  if (
    local &&
    request.mayRetryOnCpu &&
    context.runDevice === "auto" &&
    progress.serverDevice === "cuda" &&
    GPU_RETRY_CLASSES.includes(code)
  ) {
    addBreadcrumb({
      category: "analysis",
      level: "warning",
      message: "Local AI failed on the GPU; retrying on the CPU",
    });
    context.setStep(1, "pending", "The graphics card couldn't run the AI. Trying again on the processor (slower)...");
    request.retryOnCpu();
    return;
  }
  const keyRejected = !local && isKeyRejectedFailure(error);
  const rateLimited = !local && isRateLimitedFailure(error);
  const speech = notEnoughSpeechMessage(error);
  const modelMissing = local && modelKey !== null && code === "local_model_missing";
  if (!keyRejected && !rateLimited && speech === null && !modelMissing) {
    sendReport(
      analysisFailureReport({
        failure: error,
        phase,
        code,
        mode: context.aiMode,
        provider: inputs.apiProvider ?? null,
        model: local ? modelKey : (inputs.apiModel ?? null),
        device: local ? progress.serverDevice : null,
        status: progress.lastStatus,
        elapsedSeconds: progress.maxElapsedSeconds,
        chunk: progress.currentPart,
        chunks: progress.totalParts,
        serverExit:
          exitInfo === undefined || exitInfo === null
            ? null
            : typeof exitInfo === "string"
              ? exitInfo
              : JSON.stringify(exitInfo),
        watchdog: watchdog
          ? { secondsSinceProgress: watchdog.secondsSinceProgress, secondsSuspended: watchdog.secondsSuspended }
          : null,
      }),
    );
  }
  if (speech === null && !modelMissing) context.event("processing_failed", { failureStage: "analyze" });
  context.setStep(1, "error", raw);
  context.update({ failureCode: code });
  if (keyRejected) {
    context.update({
      error: `${providerDisplayName(inputs.apiProvider)} rejected this API key. Open Settings, replace the key, and try again.`,
    });
  } else if (modelMissing) {
    context.update({
      missingModel: { kind: "ai", key: modelKey },
      modelDownload: null,
      error:
        "The AI model for this job is not on this computer anymore. Download it and Reelvane will run this video again.",
    });
  } else if (speech !== null) {
    context.update({ notEnoughSpeech: true, error: speech });
  } else if (!local && inputs.apiModel && isModelUnavailableError(raw)) {
    const provider = inputs.apiProvider ?? "gemini";
    const curated = deps.prefs.curatedModels(provider);
    const fallback = curated[0]?.id ?? null;
    if (fallback === null || fallback === inputs.apiModel) {
      context.update({
        error: `The model "${inputs.apiModel}" is no longer available from this provider. Open Settings, choose another model or provider, and try again.`,
      });
    } else {
      const label = curated.find((model) => model.id === fallback)?.label ?? fallback;
      context.update({
        error: `The model "${inputs.apiModel}" appears to be deprecated or no longer available. Click Retry to switch to "${label}" and try again.`,
      });
      deps.prefs.setProviderModel(provider, fallback);
    }
  } else {
    context.update({ error: `Analysis failed: ${raw}` });
  }
}
