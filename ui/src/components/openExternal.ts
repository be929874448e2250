// Opening an outside address from a button: the host's opener, else (outside the host) a new browser window.

import { openUrl } from "../bridge";

/** Opens an address through the host's opener, else in a new browser window without opener or referrer. */
export async function openExternal(url: string): Promise<void> {
  try {
    await openUrl(url);
  } catch {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}
