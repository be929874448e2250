// What the analysis step shows while clip finding runs: the rotating waiting messages until the first real
// progress, the local AI server's status (device badge, GPU engine failure), and the "clip-analysis-progress"
// lines (parts, tokens, heartbeats, validation). It also keeps what a failure report needs: the last status, the
// worker's error code, the longest elapsed time and the part reached.

import type { LlmServerStatus } from "../../bridge/events";
import type { ClipAnalysisStatus } from "../../bridge/workerStatuses";
import { addBreadcrumb } from "../../startup/reporting";
import type { Badge } from "./runView";
import { num, text, type LineFields, type StageContext } from "./stage";
import type { Watchdog } from "./watchdog";

const WAITING_MESSAGES = [
  "Finding engaging moments...",
  "Evaluating clip-worthy sections...",
  "Identifying strong hooks...",
  "Analyzing content structure...",
  "Writing titles...",
  "Finalizing clip selection...",
  "Still working...",
];

/** The lines the analysis step reads: the clip finder's, and the bare statuses of one that loads the local model. */
type AnalysisLine = ClipAnalysisStatus | { status: "server_not_running" | "loading_local_model" };

/** The fields of the local AI server's status as read: its "llm-server-status" event, or its /health body. */
type ServerStatusFields = { [K in keyof LlmServerStatus]?: unknown };

export function serverStatusOf(body: unknown): ServerStatusFields {
  return body && typeof body === "object" ? body : {};
}

/** True when the server's `gpu_engine_error` tells that the graphics-card engine could not start: its reason text. */
function engineFailed(value: unknown): boolean {
  return value === true || (typeof value === "string" && value !== "");
}

export class AnalysisProgress {
  /** The device the local AI server runs on, once it told ("cpu", "cuda", "apple-metal"); else the run's. */
  serverDevice: string;
  gpuEngineError = false;
  lastStatus = "not_started";
  lastErrorCode: string | null = null;
  maxElapsedSeconds = 0;
  currentPart = 1;
  totalParts = 1;
  transcriptFallbackUsed = false;
  watchdog: Watchdog | null = null;
  private rotation: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly context: StageContext) {
    this.serverDevice = context.runDevice;
  }

  /** Shows the waiting messages one after another, every 4 s, until real progress arrives. */
  startRotation(): void {
    let next = 0;
    this.rotation = setInterval(() => {
      if (!this.context.alive()) return this.stopRotation();
      this.context.stepDetail(1, WAITING_MESSAGES[Math.min(next, WAITING_MESSAGES.length - 1)]);
      next += 1;
    }, 4000);
  }

  stopRotation(): void {
    if (this.rotation) clearInterval(this.rotation);
    this.rotation = null;
  }

  /** Ends the rotation and the watchdog. */
  stopHelpers(): void {
    this.stopRotation();
    this.watchdog?.stop();
    this.watchdog = null;
  }

  private onMac(): boolean {
    return this.context.deps.platform().toLowerCase().includes("mac");
  }

  readServer(payload: ServerStatusFields): void {
    if (!this.context.current() || !payload || typeof payload !== "object") return;
    if (engineFailed(payload.gpu_engine_error)) this.gpuEngineError = true;
    if (payload.status === "ready" && typeof payload.using_gpu === "boolean") {
      const device: Badge = !payload.using_gpu ? "cpu" : this.onMac() ? "apple-metal" : "cuda";
      this.serverDevice = device;
      this.context.update({ aiBadge: device });
    }
  }

  read(payload: LineFields<AnalysisLine>): void {
    const context = this.context;
    if (!context.current()) return;
    // A line arrives as the worker printed it: its status is one of those the worker declares (or a bare one above).
    const status = typeof payload.status === "string" ? payload.status : null;
    if (status === "provider_error") {
      context.update({ providerError: { reason: text(payload.reason), status: num(payload.http_status) } });
    }
    this.watchdog?.markProgress();
    this.lastStatus = status || "unknown";
    if (status === "error" && typeof payload.error_code === "string") this.lastErrorCode = payload.error_code;
    const elapsed = num(payload.elapsed_seconds);
    if (elapsed !== null) this.maxElapsedSeconds = Math.max(this.maxElapsedSeconds, elapsed);
    const parts = () => this.totalParts > 1;
    const analyzing = () =>
      parts() ? `Analyzing part ${this.currentPart} of ${this.totalParts}...` : "Analyzing your transcript...";
    const finished = () =>
      parts() ? `Finished part ${this.currentPart} of ${this.totalParts}` : "AI analysis complete. Checking results...";
    const detail = (value: string) => context.stepDetail(1, value);
    switch (status) {
      case "token_usage": {
        const previous = context.view().tokenUsage;
        context.update({
          tokenUsage: {
            input: (previous?.input ?? 0) + (num(payload.input_tokens) ?? 0),
            output: (previous?.output ?? 0) + (num(payload.output_tokens) ?? 0),
            total: (previous?.total ?? 0) + (num(payload.total_tokens) ?? 0),
            model: text(payload.model) ?? previous?.model ?? "unknown",
            modelDisplay: text(payload.model_display) ?? previous?.modelDisplay ?? null,
          },
        });
        return;
      }
      case "waiting_for_local_tokenizer": {
        this.stopRotation();
        context.update({ percent: null });
        const stage = text(payload.load_stage);
        return detail(
          stage === "checking_gpu_engine"
            ? "Checking your graphics card's AI engine..."
            : stage === "starting_engine"
              ? "Starting the local AI engine..."
              : stage === "reading_model"
                ? "Loading the selected local AI model into memory..."
                : "Loading the selected local AI model...",
        );
      }
      case "calling_ai":
        this.stopRotation();
        this.totalParts = Math.max(1, num(payload.num_chunks) ?? 1);
        this.currentPart = 1;
        context.update({ percent: parts() ? 0 : null });
        return detail(analyzing());
      case "chunk_started": {
        const chunks = num(payload.num_chunks);
        if (chunks !== null) this.totalParts = Math.max(1, chunks);
        this.currentPart = (num(payload.chunk_index) ?? 0) + 1;
        context.update({ percent: parts() ? ((this.currentPart - 1) / this.totalParts) * 100 : null });
        return detail(analyzing());
      }
      case "chunk_complete": {
        const done = Math.min(this.totalParts, (num(payload.chunk_index) ?? 0) + 1);
        context.update({ percent: (done / this.totalParts) * 90 });
        return detail(
          parts() ? `Finished part ${done} of ${this.totalParts}` : "AI analysis complete. Checking results...",
        );
      }
      case "analysis_heartbeat": {
        this.stopRotation();
        let line = parts()
          ? `Analyzing part ${this.currentPart} of ${this.totalParts}...`
          : "AI is still analyzing your transcript...";
        if (context.aiMode === "local" && this.serverDevice === "cpu" && (elapsed ?? 0) >= 300) {
          if (this.gpuEngineError) {
            line +=
              " Your graphics card's AI engine couldn't start on this PC, so the processor is doing the work. Updating your NVIDIA driver usually fixes this.";
          } else if (this.onMac()) {
            line +=
              " This is running on the processor, which is slow for long videos. A smaller AI model in Settings is much faster.";
          } else {
            line +=
              " This is running on the processor, which is slow for long videos. GPU support in Settings (with Local processing device on Automatic), or a smaller AI model, is much faster.";
          }
        }
        return detail(line);
      }
      case "analysis_finished":
        return detail(finished());
      case "parsing_response":
        context.update({ percent: 94 });
        return detail("Checking clip boundaries...");
      case "validation_summary":
        context.update({ percent: 98 });
        return detail("Finalizing clip selection...");
      case "segments_repaired":
        return detail("Fixing the AI's clip timings...");
      case "transcript_fallback_used":
        this.transcriptFallbackUsed = true;
        addBreadcrumb({
          category: "analysis",
          level: "warning",
          message: `transcript_fallback:${text(payload.reason) ?? "unknown"}`,
        });
        return detail("Choosing moments from your transcript...");
      case "server_not_running":
        return detail("LLM server not running, loading model from disk (slow)...");
      case "loading_local_model":
        return detail("Loading AI model from disk...");
      default:
        return;
    }
  }
}
