// The clip editor's way out for one clip: the single-clip export ("Export this clip", clipExport.ts) and posting to
// a connected platform. Both bake the stored captions, headline and trim with `export_clip`, and both reuse an
// earlier full-resolution export of the same clip while nothing it bakes has changed (the export cache lives as long
// as the editor). Here are the posting's dialog, its run, its progress and its outcome; the steps of one post are in
// postSteps.ts, each platform's connection in platformConnections.ts.

import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge";
import { sendProductEvent } from "../analytics/productEvents";
import { failureText } from "../failures/categories";
import { useClipExport } from "./clipExport";
import type { ExportCache, PlatformId } from "./exportRules";
import { usePlatformConnections } from "./platformConnections";
import { POST_STATUS, postClip, postRefusal, type PublishingInputs } from "./postSteps";

interface PostTarget {
  clipIndex: number;
  platform: PlatformId;
}

const postKey = (clipIndex: number, platform: string) => `${clipIndex}-${platform}`;

export function useClipPublishing(inputs: PublishingInputs) {
  const latest = useRef(inputs);
  latest.current = inputs;
  const cache = useRef<ExportCache>(new Map());
  const clipExport = useClipExport(inputs, cache.current);
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  const connections = usePlatformConnections();

  const [target, setTarget] = useState<PostTarget | null>(null);
  const [posting, setPosting] = useState<PostTarget | null>(null);
  const [status, setStatus] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [links, setLinks] = useState<Record<string, string>>({});
  // Posts whose command has not returned yet, also after the dialog was closed with Cancel: a clip cannot be
  // posted to a platform again until its earlier upload answered, so nothing is posted twice.
  const [inFlight, setInFlight] = useState<ReadonlySet<string>>(new Set());
  const inFlightRef = useRef(new Set<string>());
  const postRun = useRef(0);

  const markInFlight = (key: string, on: boolean) => {
    if (on) inFlightRef.current.add(key);
    else inFlightRef.current.delete(key);
    setInFlight(new Set(inFlightRef.current));
  };

  const openPost = useCallback((clipIndex: number, platform: PlatformId) => {
    setError(null);
    setTarget({ clipIndex, platform });
  }, []);

  const closePost = useCallback(() => {
    setTarget(null);
    setError(null);
  }, []);

  /** Cancel while posting: stops a running export, closes the dialog and ends the posting state. */
  const cancelPost = useCallback(() => {
    invokeCommand("cancel_export").catch((failure: unknown) => console.error("cancel_export:", failure));
    postRun.current += 1;
    setTarget(null);
    setPosting(null);
    setStatus("");
  }, []);

  const post = useCallback(async () => {
    const chosen = target;
    if (!chosen || posting || inFlightRef.current.has(postKey(chosen.clipIndex, chosen.platform))) return;
    setError(null);
    const now = latest.current;
    const { clipIndex: at, platform } = chosen;
    const clip = now.clips[at];
    const connection = connections[platform];
    const refusal = postRefusal(now, at, platform, connection);
    if (refusal !== null || !clip?.path) {
      setError(refusal);
      return;
    }
    const key = postKey(at, platform);
    const run = ++postRun.current;
    const shown = () => open.current && postRun.current === run;
    markInFlight(key, true);
    setPosting(chosen);
    setStatus(POST_STATUS.preparing);
    try {
      const link = await postClip({
        now,
        latest: () => latest.current,
        cache: cache.current,
        at,
        clip: { title: clip.title, path: clip.path },
        platform,
        connection,
        say: (text) => shown() && setStatus(text),
      });
      if (link === null) return;
      if (open.current) setLinks((previous) => ({ ...previous, [key]: link }));
      if (platform === "youtube") void sendProductEvent("youtube_publish_completed");
    } catch (failure) {
      if (platform === "youtube") void sendProductEvent("youtube_publish_failed", { failureStage: "youtube" });
      if (shown()) setError(failureText(failure));
    } finally {
      markInFlight(key, false);
      if (shown()) {
        setPosting(null);
        setStatus("");
      }
    }
  }, [target, posting, connections]);

  return {
    connections,
    exporting: clipExport.exporting,
    choosingExport: clipExport.choosing,
    exportClip: clipExport.exportClip,
    exportProgress: clipExport.progress,
    target,
    posting,
    status,
    error,
    links,
    inFlight,
    isPosting: (clipIndex: number, platform: string) => inFlight.has(postKey(clipIndex, platform)),
    linkFor: (clipIndex: number, platform: string) => links[postKey(clipIndex, platform)] ?? null,
    openPost,
    closePost,
    cancelPost,
    post,
  };
}

export type ClipPublishing = ReturnType<typeof useClipPublishing>;
