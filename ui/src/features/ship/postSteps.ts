// The steps of posting one clip to one platform, without the posting's state: whether the clip can be posted, the
// video to upload (an earlier full-resolution export of the same clip while nothing it bakes has changed, else a
// fresh export_clip that the export cache then records), its title and description, and the platform's upload,
// which ends with the link to what was posted.

import { invokeCommand } from "../../bridge";
import type { ClipCopy } from "../../bridge/records";
import { sessionUser } from "../../state/session";
import { clipFingerprint, fileSize, type ClipExportInputs } from "./clipExport";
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
import type { Connection } from "./platformConnections";

const PUBLISH_TEXTS = {
  clipNotFound: "Clip not found.",
  notRendered: "This clip hasn't been rendered yet. Open it in the editor and click Re-render.",
  noProject: "No active project.",
  signInRequired: "Sign in is required to post to Instagram.",
  notConnected: (platform: string) =>
    `${platformName(platform)} isn't connected. Open Settings → Social Accounts to connect.`,
} as const;

export const POST_STATUS = {
  preparing: "Preparing clip",
  rendering: "Rendering final video",
  uploadingYoutube: "Uploading to YouTube",
  finalizing: "Finalizing post",
  preparingInstagram: "Preparing Instagram upload",
  publishingInstagram: "Publishing to Instagram",
} as const;

/** What the editor hands the export and posting of the shown clip. */
export interface PublishingInputs extends ClipExportInputs {
  copy: ClipCopy;
}

/** Why the clip at `at` cannot be posted to `platform`, or null when it can. */
export function postRefusal(
  inputs: PublishingInputs,
  at: number,
  platform: PlatformId,
  connection: Connection | undefined,
): string | null {
  const clip = inputs.clips[at];
  if (!clip) return PUBLISH_TEXTS.clipNotFound;
  if (!clip.path) return PUBLISH_TEXTS.notRendered;
  if (!inputs.cacheFolder) return PUBLISH_TEXTS.noProject;
  if (!connection?.connected) return PUBLISH_TEXTS.notConnected(platform);
  return null;
}

/** The YouTube watch page of a video. */
function youtubeLink(videoId: string): string {
  return `https://www.youtube.com/watch?${new URLSearchParams({ v: videoId }).toString()}`;
}

/** An Instagram account's profile page, or Instagram's start page without a handle. */
function instagramLink(handle: string): string {
  return handle ? `https://www.instagram.com/${encodeURIComponent(handle)}/` : "https://www.instagram.com/";
}

interface PostRequest {
  /** The editor's inputs when the post started. */
  now: PublishingInputs;
  /** The editor's inputs as they are at each step. */
  latest: () => PublishingInputs;
  /** The editor's export cache, reused and filled. */
  cache: ExportCache;
  at: number;
  /** The clip at `at`, which postRefusal found rendered. */
  clip: { title: string; path: string };
  platform: PlatformId;
  connection: Connection;
  /** Shows the step that runs. */
  say: (status: string) => void;
}

/** Posts the clip and answers the link to the post, or null when its export was cancelled: nothing was posted. */
export async function postClip({
  now,
  latest,
  cache,
  at,
  clip,
  platform,
  connection,
  say,
}: PostRequest): Promise<string | null> {
  const number = at + 1;
  const preview = clip.path;
  const shownClip = now.position === at;
  // The export bakes the clip's stored captions in their stored style: the editor wrote every change into them.
  await latest().flushPendingWrites();
  const output = joinPath(now.cacheFolder, `${platform}-export`, exportFileName(number, now.titles[at]));
  const headline = await invokeCommand("read_clip_headline", {
    cacheFolder: now.cacheFolder,
    clipIndex: number,
  }).catch(() => null);
  const fingerprint = clipFingerprint(latest(), at, headline);
  let video: string | null = null;
  for (const path of fingerprint === null ? [] : cachedExports(cache, at, fingerprint)) {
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
    if (baked === "cancelled") return null;
    if (fingerprint !== null) recordExport(cache, at, fingerprint, output);
    video = output;
  }
  // The shown clip's copy as the editor holds it once read; until then, as its file holds it.
  const copy: ClipCopy | null =
    shownClip && latest().loaded
      ? latest().copy
      : await invokeCommand("read_clip_copy", { cacheFolder: now.cacheFolder, clipIndex: number }).catch(() => null);
  const fallbackTitle = now.titles[at] || clip.title;
  const description = copy?.post_caption?.trim() || fallbackTitle;
  const title = headline?.text?.trim() || fallbackTitle;
  if (platform === "youtube") {
    say(POST_STATUS.uploadingYoutube);
    const reply = await invokeCommand("post_to_youtube", {
      videoPath: video,
      title: [...title].slice(0, 100).join(""),
      description,
      tags: ["shorts"],
    });
    say(POST_STATUS.finalizing);
    return youtubeLink(reply.video_id);
  }
  const user = sessionUser();
  if (!user) throw new Error(PUBLISH_TEXTS.signInRequired);
  say(POST_STATUS.preparingInstagram);
  const firebaseIdToken = await user.getIdToken();
  const upload = await invokeCommand("upload_instagram_temp_clip", { videoPath: video, firebaseIdToken });
  say(POST_STATUS.publishingInstagram);
  try {
    await invokeCommand("post_to_instagram", { videoUrl: upload.public_url, caption: description });
  } finally {
    invokeCommand("cleanup_instagram_temp_clip", { r2Key: upload.r2_key, firebaseIdToken }).catch((failure: unknown) =>
      console.error("[ClipEditor] instagram cleanup failed (lifecycle rule will sweep):", failure),
    );
  }
  return instagramLink(connection.handle);
}
