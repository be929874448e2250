// The events that the views listen to, with their payloads, named once here: the native side's and the shell's
// own (./operations names the latter). Listening and emitting (./event) take only these names. Progress lines of
// the workers arrive as the worker wrote them: `status` is always there, the other fields depend on it (each
// worker's lines are declared in scripts/worker_statuses.json, typed in ./workerStatuses).

import type { DragOverPayload, DragPathsPayload } from "./operations";
import type {
  ClipAnalysisStatus,
  ClipRenderStatus,
  FullEditRenderStatus,
  LocalModelDownloadStatus,
  SpeechModelDownloadStatus,
  TranscriptionStatus,
} from "./workerStatuses";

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
} as const;

export type NativeEventName = (typeof NativeEvent)[keyof typeof NativeEvent];

/** The ids the native menu sends as the payload of "menu-event" (the page itself adds `app_uninstall`). */
type MenuItemId =
  | "file_new"
  | "file_open"
  | "file_save"
  | "file_save_as"
  | "file_consolidate"
  | "file_close"
  | "app_quit"
  | "edit_undo"
  | "edit_redo"
  | "edit_preferences"
  | "view_home"
  | "view_clip_editor"
  | "help_shortcuts"
  | "help_docs"
  | "help_bug"
  | "help_about"
  | "app_uninstall";

/** A line of the local language model download or of the speech model download: both report on one event. */
export type ModelDownloadStatus = LocalModelDownloadStatus | SpeechModelDownloadStatus;

/** The tool that reads a local video for the Import page now: ffprobe for its details, ffmpeg for its picture. */
export interface LocalImportStage {
  file_path: string;
  stage: "probing" | "thumbnail";
}

export interface OnlineImportStage {
  stage: "metadata" | "downloading" | "merging" | "retrying";
}

export interface OnlineDownloadProgress {
  percent: number;
  total: string;
  speed: string;
  eta: string;
}

export interface LlmServerStatus {
  status: string;
  using_gpu: boolean;
  gpu_engine_error: string | null;
}

export interface CudaProgress {
  stage: "downloading" | "extracting" | "done" | "error";
  bytes_downloaded: number;
  bytes_total: number;
  detail: string;
}

interface ExportProgress {
  clip_index: number;
  stage: "starting" | "trimming" | "rendering_captions" | "compositing" | "done";
  duration_s?: number;
  output?: string;
  [field: string]: unknown;
}

/** The payload type of each native event. */
export interface NativeEventPayloads {
  "menu-event": MenuItemId | string;
  "transcription-progress": TranscriptionStatus;
  "local-video-import-stage": LocalImportStage;
  "online-video-import-stage": OnlineImportStage;
  "online-video-download-progress": OnlineDownloadProgress;
  "clip-analysis-progress": ClipAnalysisStatus;
  "llm-server-status": LlmServerStatus;
  "model-download-progress": ModelDownloadStatus;
  "cuda-progress": CudaProgress;
  "clip-render-progress": ClipRenderStatus;
  "render-progress": FullEditRenderStatus;
  "export-progress": ExportProgress;
}

/** The payload type of each event of the shell itself (window close and file drags). */
interface ShellEventPayloads {
  "reelvane://close-requested": null;
  "reelvane://drag-enter": DragPathsPayload;
  "reelvane://drag-over": DragOverPayload;
  "reelvane://drag-drop": DragPathsPayload | null;
  "reelvane://drag-leave": null;
  "reelvane://drag-cancelled": null;
}

/** Every event a listener may attach to, with its payload: the native side's and the shell's. */
export type EventPayloads = NativeEventPayloads & ShellEventPayloads;
export type EventName = keyof EventPayloads;
