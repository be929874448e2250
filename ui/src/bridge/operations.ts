// Names of the shell facility operations the interface calls, and of the shell's own events. Spelled once here.

export const ShellOperation = {
  appVersion: "shell:app.version",
  eventListen: "shell:event.listen",
  eventUnlisten: "shell:event.unlisten",
  eventEmit: "shell:event.emit",
  windowSetTitle: "shell:window.set_title",
  windowClose: "shell:window.close",
  windowDestroy: "shell:window.destroy",
  windowIsVisible: "shell:window.is_visible",
  windowInputTimesOnPageClock: "shell:window.input_times_on_page_clock",
  dialogOpen: "shell:dialog.open",
  dialogSave: "shell:dialog.save",
  dialogAsk: "shell:dialog.ask",
  openerOpenUrl: "shell:opener.open_url",
  processRestart: "shell:process.restart",
  resourcesClose: "shell:resources.close",
  updaterCheck: "shell:updater.check",
  updaterDownloadAndInstall: "shell:updater.download_and_install",
} as const;

export const ShellEvent = {
  closeRequested: "reelvane://close-requested",
  dragEnter: "reelvane://drag-enter",
  dragOver: "reelvane://drag-over",
  dragDrop: "reelvane://drag-drop",
  dragLeave: "reelvane://drag-leave",
  dragCancelled: "reelvane://drag-cancelled",
} as const;

/** Pointer position of a file drag, in the window's logical pixels. */
interface DragPosition {
  x: number;
  y: number;
}

/** Payload of "reelvane://drag-enter" and "reelvane://drag-drop". */
export interface DragPathsPayload {
  paths: string[];
  position: DragPosition;
}

/** Payload of "reelvane://drag-over". */
export interface DragOverPayload {
  position: DragPosition;
}
