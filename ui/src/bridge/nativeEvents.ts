// Generated from src/core/native_events.json by cmake/native_events.py; do not edit.
// The events the native side sends to the page, each with its payload (./events adds the shell's own).

import type {
  ClipAnalysisStatus,
  ClipRenderStatus,
  FullEditRenderStatus,
  LocalModelDownloadStatus,
  SpeechModelDownloadStatus,
  TranscriptionStatus,
} from "./workerStatuses";

/** Each native event's name, under the key the views use. */
export const NativeEvent = {
  menu: "menu-event",
  transcriptionProgress: "transcription-progress",
  localImportStage: "local-video-import-stage",
  onlineImportStage: "online-video-import-stage",
  onlineDownloadProgress: "online-video-download-progress",
  clipAnalysisProgress: "clip-analysis-progress",
  llmServerStatus: "llm-server-status",
  modelDownloadProgress: "model-download-progress",
  cudaProgress: "cuda-progress",
  clipRenderProgress: "clip-render-progress",
  renderProgress: "render-progress",
  exportProgress: "export-progress",
  projectChanged: "project-changed",
} as const;

export type NativeEventName = (typeof NativeEvent)[keyof typeof NativeEvent];

/** The payload of each native event. */
export interface NativeEventPayloads {
  /** The id of the chosen menu item. */
  "menu-event": string;
  /** A status line of transcribe.py, as printed. */
  "transcription-progress": TranscriptionStatus;
  /** The tool that reads a local video for the Import page now: ffprobe for its details, ffmpeg for its picture. */
  "local-video-import-stage": { file_path: string; stage: "probing" | "thumbnail" };
  /** The stage an online import reached. */
  "online-video-import-stage": { stage: "metadata" | "downloading" | "merging" | "retrying" };
  /** An online download's progress; the texts are empty when the downloader did not know them. */
  "online-video-download-progress": { percent: number | null; total: string; speed: string; eta: string };
  /** A status line of analyze_llm.py, as printed. */
  "clip-analysis-progress": ClipAnalysisStatus;
  /** The local AI server's state, from its health answer or its model_ready line. */
  "llm-server-status": {
    status: string;
    using_gpu: boolean;
    gpu_layers: number;
    device_preference: string;
    gpu_engine_error: string | null;
  };
  /** A status line of download_local_model.py or model_manager.py, as printed. */
  "model-download-progress": LocalModelDownloadStatus | SpeechModelDownloadStatus;
  /** The GPU support download's stage and bytes (0 when unknown). */
  "cuda-progress": {
    stage: "downloading" | "extracting" | "done" | "error";
    bytes_downloaded: number;
    bytes_total: number;
    detail: string;
  };
  /** A status line of render_clips.py, as printed. */
  "clip-render-progress": ClipRenderStatus;
  /** A status line of edit_and_render.py, as printed. */
  "render-progress": FullEditRenderStatus;
  /** An export's stage: the worker's stage lines with the clip's index, and the application's own stages. */
  "export-progress": {
    clip_index: number;
    stage: "starting" | "trimming" | "rendering_captions" | "compositing" | "done";
    duration_s?: number;
    output?: string;
  };
  /** The open project's changed mark turned on or off: a write landed in its session since the last save, or a save took it. */
  "project-changed": { path: string; dirty: boolean };
}
