// The bridge to the native side, as the views use it: commands only through the typed list (./commands), events
// only by their typed names (./events). The raw call stays inside this folder.

export {
  Channel,
  FALLBACK_MEDIA_ORIGIN,
  NOT_INSIDE_HOST,
  Resource,
  closeResource,
  encodeMediaPath,
  isInsideHost,
  mediaUrl,
  windowLabel,
  type HostBridge,
  type InvokeArgs,
} from "./core";
export { emit, listen, listenPayload, type BridgeEvent, type ListenOptions, type StopListening } from "./event";
export { currentWindow, type CloseRequestedEvent, type CurrentWindow } from "./window";
export {
  ask,
  openDialog,
  saveDialog,
  type AskOptions,
  type DialogFilter,
  type OpenDialogOptions,
  type SaveDialogOptions,
} from "./dialog";
export { getVersion, openUrl, relaunch } from "./app";
export { Update, checkForUpdate, type DownloadEvent } from "./updater";
export { ShellEvent, ShellOperation, type DragOverPayload, type DragPathsPayload, type DragPosition } from "./operations";
export {
  NativeEvent,
  type EventName,
  type EventPayloads,
  type NativeEventName,
  type NativeEventPayloads,
  type ShellEventPayloads,
  type MenuItemId,
  type ModelDownloadStatus,
} from "./events";
export type { TranscriptionStatus, ClipAnalysisStatus, FullEditRenderStatus } from "./workerStatuses";
export {
  commands,
  invokeCommand,
  type CommandCallArgs,
  type InvokeCommand,
  type CommandArgs,
  type CommandMode,
  type CommandName,
  type CommandReply,
  type CommandSpec,
} from "./commands";
export type * from "./records";
