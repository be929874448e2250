// Application information, the opener and the process facility.

import { invoke } from "./core";
import { ShellOperation } from "./operations";

/** The application's version text, e.g. "1.0.56". */
export function getVersion(): Promise<string> {
  return invoke<string>(ShellOperation.appVersion);
}

/**
 * Asks the system to open a web (http, https), mail (mailto) or telephone (tel) address; the shell refuses any
 * other scheme. Resolves once the system has been asked; fails with a text.
 */
export async function openUrl(url: string): Promise<void> {
  await invoke(ShellOperation.openerOpenUrl, { url });
}

/** Restarts the application. */
export async function relaunch(): Promise<void> {
  await invoke(ShellOperation.processRestart);
}
