// The events that the views listen to, with their payloads: the native side's (declared in
// src/core/native_events.json, whose generated form is ./nativeEvents) and the shell's own (./operations names the
// latter). Listening and emitting (./event) take only these names. Progress lines of the workers arrive as the
// worker wrote them: `status` is always there, the other fields depend on it (each worker's lines are declared in
// scripts/worker_statuses.json, typed in ./workerStatuses).

import type { NativeEventPayloads } from "./nativeEvents";
import type { DragOverPayload, DragPathsPayload } from "./operations";
import type { CloseRequestPayload } from "./shellPayloads";

export { NativeEvent } from "./nativeEvents";
export type { NativeEventName, NativeEventPayloads } from "./nativeEvents";

/** A line of the local language model download or of the speech model download: both report on one event. */
export type ModelDownloadStatus = NativeEventPayloads["model-download-progress"];
export type LocalImportStage = NativeEventPayloads["local-video-import-stage"];
export type OnlineImportStage = NativeEventPayloads["online-video-import-stage"];
export type OnlineDownloadProgress = NativeEventPayloads["online-video-download-progress"];
export type LlmServerStatus = NativeEventPayloads["llm-server-status"];
export type CudaProgress = NativeEventPayloads["cuda-progress"];

/** The payload type of each event of the shell itself (window close and file drags). */
interface ShellEventPayloads {
  "reelvane://close-requested": CloseRequestPayload | null;
  "reelvane://drag-enter": DragPathsPayload;
  "reelvane://drag-over": DragOverPayload;
  "reelvane://drag-drop": DragPathsPayload | null;
  "reelvane://drag-leave": null;
  "reelvane://drag-cancelled": null;
}

/** Every event a listener may attach to, with its payload: the native side's and the shell's. */
export type EventPayloads = NativeEventPayloads & ShellEventPayloads;
export type EventName = keyof EventPayloads;
