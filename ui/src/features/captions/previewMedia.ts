// The caption style tiles' preview videos. The package's own videos ("/caption-previews/<id>.mp4") are played
// from blob addresses: the web view's media engine plays http(s) and blob sources but not the application's own
// scheme, while its fetch reads the scheme. Each video is read once and its blob address kept for the life of
// the page (the thirteen videos are small); a failed read is forgotten, so a later tile may try again. Web
// addresses play as they are; any other source is a local file, played through the local media address.

import { useEffect, useState } from "react";
import { mediaUrl } from "../../bridge";
import { previewSource } from "./captionStyles";

const blobs = new Map<string, Promise<string>>();

/** Whether `source` is an address inside the interface package (whose preview videos carry no sound). */
export function isPackageAddress(source: string): boolean {
  return source.startsWith("/") && !source.startsWith("//");
}

/** The blob address of a package video, read once. */
function packageVideoBlobUrl(address: string): Promise<string> {
  let pending = blobs.get(address);
  if (!pending) {
    pending = fetch(address).then(async (response) => {
      if (!response.ok) throw new Error(`preview video ${address}: HTTP ${response.status}`);
      const blob = await response.blob();
      return URL.createObjectURL(blob.type ? blob : new Blob([blob], { type: "video/mp4" }));
    });
    pending.catch(() => blobs.delete(address));
    blobs.set(address, pending);
  }
  return pending;
}

type PreviewVideo = { state: "loading" } | { state: "ready"; src: string } | { state: "failed" };

/** The playable address of a tile's video source, as it becomes known. */
export function usePreviewVideo(source: string): PreviewVideo {
  const direct = !isPackageAddress(source);
  const [video, setVideo] = useState<{ source: string; value: PreviewVideo }>({ source, value: { state: "loading" } });
  useEffect(() => {
    if (direct) return;
    let live = true;
    packageVideoBlobUrl(source).then(
      (src) => live && setVideo({ source, value: { state: "ready", src } }),
      (error: unknown) => {
        console.warn("[captions] preview video unavailable:", error);
        if (live) setVideo({ source, value: { state: "failed" } });
      },
    );
    return () => {
      live = false;
    };
  }, [source, direct]);
  if (direct) return { state: "ready", src: previewSource(source, mediaUrl) };
  return video.source === source ? video.value : { state: "loading" };
}
