// The updater facility as the interface relies on it: check for an update, then download and install it with
// its download events arriving over a channel. The update's handle is released through the resources facility.

import { Channel, Resource, invoke } from "./core";
import { ShellOperation } from "./operations";

/** An event of a running download. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  rawJson: Record<string, unknown>;
}

/** An update that the shell offers, held by a resource handle. */
class Update extends Resource {
  readonly version: string;
  readonly currentVersion: string;
  readonly date?: string;
  readonly body?: string;
  readonly rawJson: Record<string, unknown>;

  constructor(metadata: UpdateMetadata) {
    super(metadata.rid);
    this.version = metadata.version;
    this.currentVersion = metadata.currentVersion;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }

  /** Downloads the update, checks its signature and installs it; `onEvent` hears the download's progress. */
  async downloadAndInstall(onEvent: (event: DownloadEvent) => void = () => {}): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    try {
      await invoke(ShellOperation.updaterDownloadAndInstall, { rid: this.rid, onEvent: channel });
    } catch (error) {
      channel.release();
      throw error;
    }
  }
}

/** Asks the updater for a newer version: the update, or null when the running version is the newest. */
export async function checkForUpdate(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>(ShellOperation.updaterCheck);
  return metadata ? new Update(metadata) : null;
}
