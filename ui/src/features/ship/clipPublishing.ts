// The clip editor's way out for one clip: the single-clip export ("Export this clip", clipExport.ts) and posting to
// a connected platform. Both bake the stored captions, headline and trim with `export_clip`, and both reuse an
// earlier full-resolution export of the same clip while nothing it bakes has changed (the export cache lives as long
// as the editor). The connection status of each platform is fetched when the editor opens and on every change.

import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand, isInsideHost } from "../../bridge";
import type { ClipCopy } from "../../bridge/records";
import { sendProductEvent } from "../analytics/productEvents";
import { failureText } from "../failures/categories";
import { sessionUser } from "../../state/session";
import { WindowEvent, onWindowEvent } from "../../state/windowEvents";
import { clipFingerprint, fileSize, useClipExport, type ClipExportInputs } from "./clipExport";
import {
  cachedExports,
  exportClipArgs,
  exportFileName,
  joinPath,
  platformName,
  recordExport,
  type ExportCache,
  type PlatformId,
} from "./exportRules";

const PUBLISH_TEXTS = {
  clipNotFound: "Clip not found.",
  notRendered: "This clip hasn't been rendered yet. Open it in the editor and click Re-render.",
  noProject: "No active project.",
  signInRequired: "Sign in is required to post to Instagram.",
  notConnected: (platform: string) =>
    `${platformName(platform)} isn't connected. Open Settings → Social Accounts to connect.`,
} as const;

const POST_STATUS = {
  preparing: "Preparing clip",
  rendering: "Rendering final video",
  uploadingYoutube: "Uploading to YouTube",
  finalizing: "Finalizing post",
  preparingInstagram: "Preparing Instagram upload",
  publishingInstagram: "Publishing to Instagram",
} as const;

interface Connection {
  connected: boolean;
  handle: string;
}

const NOT_CONNECTED: Connection = { connected: false, handle: "" };

/** What the editor hands the export and posting of the shown clip. */
interface PublishingInputs extends ClipExportInputs {
  copy: ClipCopy;
}

interface PostTarget {
  clipIndex: number;
  platform: PlatformId;
}

const postKey = (clipIndex: number, platform: string) => `${clipIndex}-${platform}`;

/** The YouTube watch page of a video. */
function youtubeLink(videoId: string): string {
  return `https://www.youtube.com/watch?${new URLSearchParams({ v: videoId }).toString()}`;
}

/** An Instagram account's profile page, or Instagram's start page without a handle. */
function instagramLink(handle: string): string {
  return handle ? `https://www.instagram.com/${encodeURIComponent(handle)}/` : "https://www.instagram.com/";
}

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

  // ---- Connection status ----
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

  // ---- Posting ----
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
    const check = !clip
      ? PUBLISH_TEXTS.clipNotFound
      : !clip.path
        ? PUBLISH_TEXTS.notRendered
        : !now.cacheFolder
          ? PUBLISH_TEXTS.noProject
          : !connection?.connected
            ? PUBLISH_TEXTS.notConnected(platform)
            : null;
    if (check !== null || !clip?.path) {
      setError(check);
      return;
    }
    const key = postKey(at, platform);
    const run = ++postRun.current;
    const shown = () => open.current && postRun.current === run;
    const say = (text: string) => shown() && setStatus(text);
    markInFlight(key, true);
    setPosting(chosen);
    setStatus(POST_STATUS.preparing);
    const number = at + 1;
    const preview = clip.path;
    const shownClip = now.position === at;
    try {
      await latest.current.flushPendingWrites();
      const captions = shownClip ? latest.current.captions : null;
      const style = now.settingsStyles[at] || captions?.style_preset || "";
      if (captions && style !== captions.style_preset) {
        await invokeCommand("write_clip_captions", {
          cacheFolder: now.cacheFolder,
          clipIndex: number,
          captions: { ...captions, style_preset: style },
        });
      }
      const output = joinPath(now.cacheFolder, `${platform}-export`, exportFileName(number, now.titles[at]));
      const headline = await invokeCommand("read_clip_headline", {
        cacheFolder: now.cacheFolder,
        clipIndex: number,
      }).catch(() => null);
      const fingerprint = clipFingerprint(latest.current, at, headline);
      let video: string | null = null;
      for (const path of fingerprint === null ? [] : cachedExports(cache.current, at, fingerprint)) {
        if ((await fileSize(path)) > 0) {
          video = path;
          break;
        }
      }
      if (video === null) {
        say(POST_STATUS.rendering);
        const source = {
          cacheFolder: now.cacheFolder,
          position: at,
          previewMp4Path: preview,
          multiPerson: now.isMultiPerson,
        };
        const baked = await invokeCommand("export_clip", exportClipArgs(source, output));
        // Cancel while posting stops the export (cancel_export) and closes the dialog: nothing is posted.
        if (baked === "cancelled") return;
        if (fingerprint !== null) recordExport(cache.current, at, fingerprint, output);
        video = output;
      }
      // The shown clip's copy as the editor holds it once read; until then, as its file holds it.
      const copy: ClipCopy | null =
        shownClip && latest.current.loaded
          ? latest.current.copy
          : await invokeCommand("read_clip_copy", { cacheFolder: now.cacheFolder, clipIndex: number }).catch(
              () => null,
            );
      const fallbackTitle = now.titles[at] || clip.title;
      const description = copy?.post_caption?.trim() || fallbackTitle;
      const title = headline?.text?.trim() || fallbackTitle;
      let link: string;
      if (platform === "youtube") {
        say(POST_STATUS.uploadingYoutube);
        const reply = await invokeCommand("post_to_youtube", {
          videoPath: video,
          title: [...title].slice(0, 100).join(""),
          description,
          tags: ["shorts"],
        });
        say(POST_STATUS.finalizing);
        link = youtubeLink(reply.video_id);
      } else {
        const user = sessionUser();
        if (!user) throw new Error(PUBLISH_TEXTS.signInRequired);
        say(POST_STATUS.preparingInstagram);
        const firebaseIdToken = await user.getIdToken();
        const upload = await invokeCommand("upload_instagram_temp_clip", { videoPath: video, firebaseIdToken });
        say(POST_STATUS.publishingInstagram);
        try {
          await invokeCommand("post_to_instagram", { videoUrl: upload.public_url, caption: description });
        } finally {
          invokeCommand("cleanup_instagram_temp_clip", { r2Key: upload.r2_key, firebaseIdToken }).catch(
            (failure: unknown) =>
              console.error("[ClipEditor] instagram cleanup failed (lifecycle rule will sweep):", failure),
          );
        }
        link = instagramLink(connection.handle);
      }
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
