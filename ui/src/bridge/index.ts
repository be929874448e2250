// The bridge to the native side, as the views use it: commands only through the typed list (./commands), events
// only by their typed names (./events). The raw call stays inside this folder.

export { isInsideHost, mediaUrl } from "./core";
export { emit, listenPayload, type StopListening } from "./event";
export { currentWindow, inputTimesOnPageClock, windowRoundTrips } from "./window";
export { ask, openDialog, saveDialog } from "./dialog";
export { getVersion, openUrl, relaunch } from "./app";
export { checkForUpdate, type DownloadEvent } from "./updater";
export type { ModelDownloadStatus } from "./events";
export { invokeCommand, type InvokeCommand, type CommandName, type CommandReply } from "./commands";
export type * from "./records";
