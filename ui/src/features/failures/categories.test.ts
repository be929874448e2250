// The inputs are the native side's own failure texts (runners, storage, speech model, analysis worker, online
// import), as they reach the interface.

import { describe, expect, it } from "vitest";
import {
  analysisFailureReport,
  classifyAnalysisError,
  classifyExportError,
  classifyOnlineImportError,
  classifyPipelineError,
  classifyTranscriptionSetupError,
  cleanErrorText,
  exportErrorMessage,
  exportFailureReport,
  isKeyRejectedFailure,
  isRateLimitedFailure,
  mayRetryOnCpu,
  nextTranscriptionStage,
  notEnoughSpeechMessage,
  onlineImportFailureOutcome,
  pipelineErrorMessage,
  pipelineFailureReport,
  providerDisplayName,
  transcriptionSetupReport,
  transcriptionTags,
  unreliableTranscriptMessage,
} from "./categories";

const RUNTIME_MISSING =
  "[runtime_incomplete] Reelvane's local processing runtime is missing or unavailable. Quit Reelvane, check Windows Security Protection history for a quarantined Reelvane file, then reinstall the latest version from https://reelvane.app. Your projects and settings will stay in place.";
const STORAGE_PERMISSION =
  "[permission] Reelvane cannot write to that storage folder. Choose a folder you own, or use the default location.";
const STORAGE_DISK =
  "[disk_full] There is not enough free disk space in that storage location. Free space or choose another drive.";
const SPEECH_NETWORK =
  "[network] Reelvane lost contact with the transcription model server. Check the internet connection and try again. The partial download will resume.";
const SPEECH_VERIFY =
  "[unknown] Reelvane could not verify the transcription model download. Try again. If it still fails, email support@reelvane.app.";
const transcriptionExit = (reason: string, device = "cuda", stage = "transcribing") =>
  `Transcription process exited unexpectedly (exit code 3; device=${device}; backend=ct2; runtime=cuda12; progress=41%; stage=${stage}; reason=${reason}; audio=612s). Open Help & Support and email the sanitized diagnostics when reporting this error.`;
const INVALID_JSON =
  "The AI provider returned incomplete JSON twice. Try again once. If it repeats, select a different model. (Code: provider_invalid_json)";
const CAPTION_RUNTIME =
  "[runtime_incomplete] Reelvane's caption renderer is incomplete (missing chromium). Quit Reelvane, download and reinstall the latest version from https://reelvane.app, then try again. Your projects and settings will stay in place. On Windows, if Windows Security quarantined a Reelvane file, allow or restore it before reinstalling.";

describe("speech-model set-up failures", () => {
  it("reads the category tag, else the runtime phrases, else unknown", () => {
    const cases: [string, string, string][] = [
      [RUNTIME_MISSING, "runtime_incomplete", RUNTIME_MISSING.slice("[runtime_incomplete] ".length)],
      [STORAGE_PERMISSION, "permission", STORAGE_PERMISSION.slice("[permission] ".length)],
      [STORAGE_DISK, "disk_full", STORAGE_DISK.slice("[disk_full] ".length)],
      [SPEECH_NETWORK, "network", SPEECH_NETWORK.slice("[network] ".length)],
      [SPEECH_VERIFY, "unknown", SPEECH_VERIFY.slice("[unknown] ".length)],
      ["[quota]\n  over the limit\nsecond line", "unknown", "over the limit\nsecond line"],
    ];
    for (const [text, category, message] of cases) {
      expect(classifyTranscriptionSetupError(text), text).toEqual({ category, message });
    }
    expect(classifyTranscriptionSetupError("Python not found at /opt/x").category).toBe("runtime_incomplete");
    expect(classifyTranscriptionSetupError("the processing runtime is unavailable").category).toBe(
      "runtime_incomplete",
    );
    expect(classifyTranscriptionSetupError("processing runtime\nmissing").category).toBe("unknown");
    expect(classifyTranscriptionSetupError("[]").category).toBe("unknown");
    expect(classifyTranscriptionSetupError(new Error("boom")).message).toBe(
      "Reelvane could not use the transcription engine. Try again. If it still fails, email support@reelvane.app.",
    );
    expect(classifyTranscriptionSetupError(undefined).category).toBe("unknown");
  });

  it("groups the onboarding report by category, network as a warning", () => {
    expect(transcriptionSetupReport(SPEECH_NETWORK, "transcription_model_download")).toEqual({
      message: `Transcription runtime unavailable: ${SPEECH_NETWORK.slice(10)}`,
      fingerprint: ["transcription_runtime", "network"],
      level: "warning",
      tags: { onboarding_step: "transcription_model_download", transcription_runtime_category: "network" },
      extra: { failure_detail: expect.any(String) },
    });
    expect(transcriptionSetupReport(STORAGE_DISK, "transcription_model_check").level).toBe("error");
  });
});

describe("pipeline failures", () => {
  it("classifies by marker first, then by phrase", () => {
    const cases: [string, string][] = [
      [transcriptionExit("cuda_runtime"), "cuda_runtime"],
      [transcriptionExit("gpu_memory_low"), "gpu_memory_low"],
      // device=cuda and runtime=cuda12 are key=value tokens: they never count as the cuda phrase.
      [transcriptionExit("no_diagnostic_output"), "unknown"],
      [`${transcriptionExit("no_diagnostic_output")} CUDA error: out of memory`, "cuda_runtime"],
      [RUNTIME_MISSING, "runtime_incomplete"],
      [STORAGE_PERMISSION, "permission"],
      [STORAGE_DISK, "disk_full"],
      [CAPTION_RUNTIME, "runtime_incomplete"],
      ["[path] /tmp/x could not be opened; reason=disk_full", "unknown"],
      ["[path] could not be opened: No space left on device; device=cuda", "disk_full"],
      ["[path] opened; device=cuda", "unknown"],
      ["An Application Control policy has blocked this file.", "blocked_by_windows"],
      ["Failed (Code: TIMEOUT)", "timeout"],
      ["Transcription is already running for another project.", "transcription_busy"],
      ["Reelvane could not release the local AI model before transcription.", "local_ai_release_failed"],
      ["ffprobe error: ffprobe did not finish within 30 seconds and was stopped.", "unknown"],
      ["worker timed out after 600 s", "timeout"],
      ["MemoryError: cannot allocate", "memory_pressure"],
      ["ModuleNotFoundError: No module named 'ctranslate2'", "dependency_missing"],
      ["moov atom not found", "source_read"],
      ["Unknown encoder 'libx264'", "encoder"],
      ["Metal device lost", "apple_runtime"],
      ["", "unknown"],
    ];
    for (const [text, category] of cases) expect(classifyPipelineError(text), text).toBe(category);
  });

  it("words the known categories and passes other texts through", () => {
    expect(pipelineErrorMessage(transcriptionExit("gpu_memory_low"))).toMatch(
      /^Your graphics card doesn't have enough free memory/,
    );
    expect(pipelineErrorMessage(STORAGE_DISK)).toMatch(/^There isn't enough free disk space to finish your clips/);
    expect(pipelineErrorMessage("something odd")).toBe("something odd");
  });

  it("reads the transcription tags and builds the report; never for a full disk", () => {
    expect(transcriptionTags(transcriptionExit("cuda_runtime"))).toEqual({
      transcription_reason: "cuda_runtime",
      transcription_stage: "transcribing",
      transcription_device: "cuda",
    });
    expect(transcriptionTags(transcriptionExit("made_up", "tpu", "error"), "loading_model")).toEqual({
      transcription_reason: "unknown",
      transcription_stage: "loading_model",
      transcription_device: "unknown",
    });
    expect(transcriptionTags("STAGE=Model_Ready", "bogus").transcription_stage).toBe("model_ready");
    const report = pipelineFailureReport("transcribe", transcriptionExit("cuda_runtime"), { project: "x" }, null);
    expect(report).toMatchObject({
      message: "Reelvane pipeline failed (transcribe:cuda_runtime)",
      fingerprint: ["pipeline", "transcribe", "cuda_runtime"],
      tags: {
        pipeline_step: "transcribe",
        pipeline_failure_category: "cuda_runtime",
        transcription_reason: "cuda_runtime",
        project: "x",
      },
    });
    expect(Object.keys(report!.tags)).toEqual([
      "pipeline_step",
      "pipeline_failure_category",
      "transcription_reason",
      "transcription_stage",
      "transcription_device",
      "project",
    ]);
    expect(pipelineFailureReport("render", "x")!.tags).toEqual({
      pipeline_step: "render",
      pipeline_failure_category: "unknown",
    });
    expect(pipelineFailureReport("transcribe", STORAGE_DISK)).toBeNull();
    expect(nextTranscriptionStage("loading_model", "heartbeat")).toBe("loading_model");
    expect(nextTranscriptionStage("bogus", "heartbeat")).toBe("unknown");
    expect(nextTranscriptionStage("starting", "transcribing")).toBe("transcribing");
  });

  it("retries a crashed graphics-card run on the processor only when that is safe", () => {
    expect(mayRetryOnCpu(transcriptionExit("native_process"), "auto")).toBe(true);
    expect(mayRetryOnCpu(transcriptionExit("native_process"), "cuda")).toBe(false);
    expect(mayRetryOnCpu(transcriptionExit("transcript_unreliable"), "auto")).toBe(false);
    expect(mayRetryOnCpu(transcriptionExit("native_process", "cpu"), "auto")).toBe(false);
  });

  it("takes a cancelled run from the run's state, never from the words of a crash", () => {
    // A crash whose worker line holds a file name with the word in it is retried; the host's cancel answer is no crash.
    const cases: [string, boolean][] = [
      [
        `${transcriptionExit("native_process")} Technical detail: RuntimeError: CUDA failed reading [path] I cancelled Netflix.mp4`,
        true,
      ],
      [`${transcriptionExit("native_process")} Technical detail: [path] Show Canceled Again.mkv`, true],
      ["Transcription cancelled.", false],
    ];
    for (const [failure, retried] of cases) expect(mayRetryOnCpu(failure, "auto"), failure).toBe(retried);
  });

  it("names the language of an unreliable transcript when it can", () => {
    expect(unreliableTranscriptMessage("reason=transcript_unreliable; detected_language=de")).toContain(
      " It sounded like German. ",
    );
    expect(unreliableTranscriptMessage("reason=transcript_unreliable")).not.toContain("It sounded like");
  });
});

describe("analysis failures", () => {
  it("trusts the event code, then the text's code, then the phrases", () => {
    const cases: [string, string | null, string][] = [
      ["Local AI server exited. (Code: local_server_exited)", "analysis_unknown", "local_server_exited"],
      [INVALID_JSON, null, "provider_invalid_json"],
      ["anything", "provider_rate_limited", "provider_rate_limited"],
      ["[LOCAL_MODEL_MISSING] no model", null, "local_model_missing"],
      ["OpenAI rejected this API key.", null, "provider_auth_failed"],
      ["Gemini answered HTTP 503: overloaded", null, "provider_server_error"],
      ["Groq answered HTTP 5000", null, "analysis_unknown"],
      ["OpenRouter answered HTTP 404", null, "provider_model_unavailable"],
      ["AI analysis did not finish within 20 minutes", null, "analysis_timeout"],
      ["All transcript sections failed. First error: x", null, "all_sections_failed_unknown"],
      ["All transcript sections failed. First error: x", "all_sections_failed_unknown", "all_sections_failed_unknown"],
      ["no clue", "all_sections_failed_unknown", "all_sections_failed_unknown"],
      ["no clue", "made_up", "analysis_unknown"],
      ["", null, "analysis_unknown"],
    ];
    for (const [text, code, expected] of cases) expect(classifyAnalysisError(text, code), text).toBe(expected);
  });

  it("tests key rejection, rate limits and too little speech", () => {
    expect(isKeyRejectedFailure("HTTP 401 from provider")).toBe(true);
    expect(isKeyRejectedFailure("code 4010")).toBe(false);
    expect(isRateLimitedFailure("Too Many Requests")).toBe(true);
    expect(isRateLimitedFailure("error 4290")).toBe(false);
    expect(notEnoughSpeechMessage("  [source_too_short]   Only 4 seconds of speech.")).toBe(
      "Only 4 seconds of speech.",
    );
    expect(notEnoughSpeechMessage("Only 4 seconds")).toBeNull();
  });

  it("tags the analysis report by mode", () => {
    const local = analysisFailureReport({
      failure: "x",
      phase: "clip_selection",
      code: "local_server_exited",
      mode: "local",
      model: "qwen-7b",
      elapsedSeconds: 301,
      chunk: 0,
      chunks: 3,
    });
    expect(local.fingerprint).toEqual(["analysis", "clip_selection", "local_server_exited"]);
    expect(local.tags).toMatchObject({
      ai_provider: "local",
      ai_model: "qwen-7b",
      ai_device: "unknown",
      analysis_elapsed_bucket: "5_10m",
      analysis_chunk: "1_of_3",
    });
    const api = analysisFailureReport({
      failure: "x",
      phase: "preparation",
      code: "c",
      mode: "api",
      elapsedSeconds: -5,
      chunk: 2,
      chunks: 2,
    });
    expect(api.tags).toMatchObject({
      ai_provider: "unknown",
      ai_model: "default",
      ai_device: "remote",
      analysis_elapsed_bucket: "under_1m",
      analysis_status: "unknown",
    });
    expect(providerDisplayName("groq")).toBe("Groq");
    expect(providerDisplayName(undefined)).toBe("Your AI provider");
  });
});

describe("export failures", () => {
  const stage = (s: string) => `{"status": "stage", "stage": "${s}"}`;
  it("classifies by phrase and stage", () => {
    const cases: [string, string][] = [
      [CAPTION_RUNTIME, "runtime_incomplete"],
      ["[runtime_unavailable] Reelvane's caption renderer could not start (x).", "runtime_incomplete"],
      [`${stage("trimming")} moov atom not found`, "source_read"],
      [`${stage("trimming")}${stage("compositing")} [in#1 @ 0x1] moov atom not found`, "caption_overlay_invalid"],
      [`${stage("compositing")} [in#10] moov atom not found`, "unknown"],
      ["moov atom not found", "unknown"],
      ["caption overlay is unreadable", "caption_overlay_invalid"],
      ["Permission denied", "permission"],
      ["No space left on device", "disk_full"],
      ["ffmpeg exited with 1", "ffmpeg"],
      ["?", "unknown"],
    ];
    for (const [text, category] of cases) expect(classifyExportError(text), text).toBe(category);
  });

  it("words the message with the clip number and sends no report for locked outputs", () => {
    const locked = "Clip 3 could not be saved. [output_locked] The file is open in another app\nmore";
    expect(exportErrorMessage(locked)).toBe("Clip 3: The file is open in another app");
    expect(exportFailureReport(locked, "ship")).toBeNull();
    expect(exportFailureReport("No space left on device", "ship")).toBeNull();
    expect(exportErrorMessage("[output_locked]   ")).toBe(
      "This clip couldn't be exported. Try again. If it repeats, open Help & Support and send the diagnostics.",
    );
    const report = exportFailureReport(`${stage("rendering_captions")} ffmpeg failed "duration_s": 42`, "clip_editor");
    expect(report).toMatchObject({
      message: "Reelvane export failed (ffmpeg; stage=rendering_captions)",
      fingerprint: ["export", "ffmpeg"],
      tags: { export_surface: "clip_editor", export_stage: "rendering_captions", export_duration_bucket: "30_60s" },
    });
  });
});

describe("online import failures", () => {
  it("takes a cancel from the person's press, never from the words of a failure", () => {
    // [failure text, Cancel pressed, category, outcome]: a video's title or the downloader's output may hold the word.
    const cases: [string, boolean, string, string][] = [
      ["YouTube import cancelled.", true, "cancelled", "none"],
      ["Twitch import failed because the video is unavailable or has been removed.", true, "cancelled", "none"],
      ["YouTube import cancelled.", false, "source_or_network", "breadcrumb"],
      [
        "YouTube import failed because the video is private.\n--- yt-dlp ---\nERROR: [youtube] abc: Why the show got cancelled: Private video",
        false,
        "private_or_sign_in",
        "breadcrumb",
      ],
      [
        "YouTube import stalled because no progress was received for 8 minutes.\n--- yt-dlp ---\n[download] Destination: We Canceled It.mp4",
        false,
        "stalled",
        "report",
      ],
      [
        "Download finished but we couldn't read the file: /cache/online-video/Cancelled Plans.mp4: moov atom not found",
        false,
        "downloaded_file_invalid",
        "report",
      ],
    ];
    for (const [text, pressed, category, kind] of cases) {
      expect(classifyOnlineImportError(text, pressed), text).toBe(category);
      expect(onlineImportFailureOutcome(text, "youtube", 40, "downloading", pressed).kind, text).toBe(kind);
    }
  });

  it("classifies the import texts and decides between report, breadcrumb and nothing", () => {
    const cases: [string, string][] = [
      ["YouTube import stalled because no progress was received for 8 minutes.", "stalled"],
      ["Twitch import exceeded the 2 hour time limit.", "timeout"],
      ["YouTube import failed because the video is private.", "private_or_sign_in"],
      ["YouTube import failed because the video is unavailable in your region.", "geo_restricted"],
      ["YouTube temporarily rate-limited this import.", "rate_limited"],
      ["YouTube import failed because the video is unavailable or has been removed.", "unavailable"],
      ["Reelvane could not reach Kick. Check your connection and try again.", "network"],
      ["The download finished but Reelvane couldn’t read the file.", "downloaded_file_invalid"],
      ["something else", "source_or_network"],
    ];
    for (const [text, category] of cases) expect(classifyOnlineImportError(text), text).toBe(category);
    expect(onlineImportFailureOutcome("YouTube import cancelled.", "youtube", 12, "downloading", true).kind).toBe(
      "none",
    );
    expect(onlineImportFailureOutcome("Reelvane could not reach Kick.", "kick")).toEqual({
      kind: "breadcrumb",
      category: "network",
      platform: "kick",
    });
    const outcome = onlineImportFailureOutcome("YouTube import stalled.", "youtube", 30, "merging");
    expect(outcome).toMatchObject({
      kind: "report",
      report: {
        message: "Reelvane online import failed (stalled; platform=youtube)",
        tags: { online_import_progress_bucket: "25_50", online_import_stage: "merging" },
      },
    });
  });
});

describe("cleanErrorText", () => {
  it("removes prefixes, codes, technical detail and repeat advice", () => {
    expect(cleanErrorText("  Error: AI analysis failed:Transcription failed: " + INVALID_JSON)).toBe(
      "The AI provider returned incomplete JSON twice. Try again once.",
    );
    expect(cleanErrorText("Rendering failed: boom. Technical detail: line 1\nline 2")).toBe("boom.");
    expect(cleanErrorText("x. If this keeps happening, call us. y")).toBe("x. y");
    const long = cleanErrorText("a".repeat(400));
    expect(long).toHaveLength(320);
    expect(long.endsWith("...")).toBe(true);
  });
});
