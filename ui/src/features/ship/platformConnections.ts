// Whether YouTube and Instagram are connected, and under which name, as the clip editor's posting shows it:
// asked of the native side when the editor opens and again on every change of either connection.

import { useEffect, useState } from "react";
import { invokeCommand, isInsideHost } from "../../bridge";
import { WindowEvent, onWindowEvent } from "../../state/windowEvents";
import type { PlatformId } from "./exportRules";

export interface Connection {
  connected: boolean;
  /** The channel title or user name; empty when unknown. */
  handle: string;
}

const NOT_CONNECTED: Connection = { connected: false, handle: "" };

/** Each platform's connection; not connected until known, outside the application and when asking fails. */
export function usePlatformConnections(): Record<PlatformId, Connection> {
  const [connections, setConnections] = useState<Record<PlatformId, Connection>>({
    youtube: NOT_CONNECTED,
    instagram: NOT_CONNECTED,
  });
  useEffect(() => {
    if (!isInsideHost()) return;
    let live = true;
    let round = 0;
    const refresh = async () => {
      const mine = ++round;
      let youtube = NOT_CONNECTED;
      let instagram = NOT_CONNECTED;
      try {
        const status = await invokeCommand("get_youtube_status");
        youtube = { connected: status?.connected === true, handle: status?.channel_title ?? "" };
      } catch {
        youtube = NOT_CONNECTED;
      }
      try {
        const status = await invokeCommand("get_instagram_status");
        instagram = { connected: status?.connected === true, handle: status?.username ?? "" };
      } catch {
        instagram = NOT_CONNECTED;
      }
      if (live && mine === round) setConnections({ youtube, instagram });
    };
    void refresh();
    const stopYoutube = onWindowEvent(WindowEvent.youtubeStatusChanged, () => void refresh());
    const stopInstagram = onWindowEvent(WindowEvent.instagramStatusChanged, () => void refresh());
    return () => {
      live = false;
      stopYoutube();
      stopInstagram();
    };
  }, []);
  return connections;
}
