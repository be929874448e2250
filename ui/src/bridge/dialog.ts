// The shell's native dialogs: open (files or a folder), save, and a yes/no question.

import { invoke } from "./core";
import { ShellOperation } from "./operations";

interface DialogFilter {
  name: string;
  /** Extensions without dots, e.g. ["mp4", "mov"]. */
  extensions: string[];
}

interface OpenDialogOptions {
  title?: string;
  /** Several paths may be chosen; the result is then a list. */
  multiple?: boolean;
  /** Pick a folder instead of files. */
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

interface SaveDialogOptions {
  title?: string;
  /** The proposed file name or path. */
  defaultPath?: string;
  filters?: DialogFilter[];
}

interface AskOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

/** Shows the open dialog: the chosen path, a list of paths when `multiple`, or null when cancelled. */
export function openDialog(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function openDialog(options?: OpenDialogOptions): Promise<string | null>;
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  const chosen = await invoke<string | string[] | null>(ShellOperation.dialogOpen, { ...options });
  return chosen ?? null;
}

/** Shows the save dialog: the chosen path, or null when cancelled. */
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  const chosen = await invoke<string | null>(ShellOperation.dialogSave, { ...options });
  return chosen ?? null;
}

/** Asks a yes/no question: true for yes, false otherwise. */
export async function ask(message: string, options: AskOptions = {}): Promise<boolean> {
  const answer = await invoke<boolean>(ShellOperation.dialogAsk, { message, ...options });
  return answer === true;
}
