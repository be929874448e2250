// The import page's rules: which link belongs to which platform, the link check, the accepted file types, the
// codec names, the download progress labels, the reading steps of a local file and the drop zone's look.

import type { LocalImportStage, OnlineDownloadProgress } from "../../bridge/events";
import type { OnlinePlatform } from "../../bridge/records";

const YOUTUBE_DOMAIN = "youtube.com";
const YOUTUBE_SHORT_HOST = "youtu.be";
const TWITCH_DOMAIN = "twitch.tv";
const TWITCH_CLIP_HOST = "clips.twitch.tv";
const KICK_DOMAIN = "kick.com";

export const PLATFORM_NAMES: Record<OnlinePlatform, string> = { youtube: "YouTube", twitch: "Twitch", kick: "Kick" };

function parseLink(text: string): { url: URL; host: string } | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (url.username !== "" || url.password !== "") return null;
  return { url, host: url.hostname.toLowerCase().replace(/\.$/, "") };
}

const withinDomain = (host: string, domain: string) => host === domain || host.endsWith(`.${domain}`);

/** The platform of a link, or null. */
export function linkPlatform(text: string): OnlinePlatform | null {
  const parsed = parseLink(text);
  if (!parsed) return null;
  const { host } = parsed;
  if (host === YOUTUBE_SHORT_HOST || withinDomain(host, YOUTUBE_DOMAIN)) return "youtube";
  if (withinDomain(host, TWITCH_DOMAIN)) return "twitch";
  if (withinDomain(host, KICK_DOMAIN)) return "kick";
  return null;
}

export const LINK_MESSAGES = {
  blank: "Paste a video link to continue.",
  unsupported: "Reelvane currently supports only YouTube, Twitch, and Kick links.",
  youtube: "Paste a YouTube video or Shorts link.",
  twitch: "Paste a Twitch VOD or clip link. Live channel links aren't supported.",
  kick: "Paste a Kick clip link. Kick VOD imports are temporarily unavailable.",
} as const;

/** The message that stops an import of this link, or null when the link may be imported. */
export function checkLink(text: string): string | null {
  if (text.trim() === "") return LINK_MESSAGES.blank;
  const platform = linkPlatform(text);
  const parsed = parseLink(text);
  if (!platform || !parsed) return LINK_MESSAGES.unsupported;
  const { url, host } = parsed;
  const segments = url.pathname.split("/").filter((part) => part !== "");
  if (platform === "youtube") {
    const ok =
      (host === YOUTUBE_SHORT_HOST && segments.length === 1) ||
      (segments[0] === "watch" && (url.searchParams.get("v") ?? "") !== "") ||
      (["shorts", "live", "embed"].includes(segments[0]) && segments.length >= 2);
    return ok ? null : LINK_MESSAGES.youtube;
  }
  if (platform === "twitch") {
    const ok =
      (host === TWITCH_CLIP_HOST && segments.length === 1) ||
      (segments[0] === "videos" && /^\d+$/.test(segments[1] ?? "")) ||
      (segments[1] === "clip" && segments.length >= 3);
    return ok ? null : LINK_MESSAGES.twitch;
  }
  const ok =
    (segments[1] === "clips" && (segments[2] ?? "").startsWith("clip_")) ||
    (url.searchParams.get("clip") ?? "").startsWith("clip_");
  return ok ? null : LINK_MESSAGES.kick;
}

const DROPPED_EXTENSIONS = [".mp4", ".mov", ".mkv", ".avi", ".webm", ".m4v"];

/** A dropped path that the page takes. */
export function isAcceptedDrop(path: string): boolean {
  const lower = path.toLowerCase();
  return DROPPED_EXTENSIONS.some((extension) => lower.endsWith(extension));
}

export const VIDEO_FILTER = { name: "Video Files", extensions: ["mp4", "mov", "mkv", "avi", "webm"] };
export const NOT_A_VIDEO = "Not a video file. Supported: MP4, MOV, MKV, AVI, WebM.";

const CODEC_NAMES: Record<string, string> = {
  h264: "H.264",
  hevc: "H.265",
  h265: "H.265",
  vp9: "VP9",
  av1: "AV1",
  prores: "ProRes",
  aac: "AAC",
  mp3: "MP3",
};

export function codecName(codec: string): string {
  return CODEC_NAMES[codec.toLowerCase()] ?? codec.toUpperCase();
}

/** The native import error up to its downloader-output tail. */
export function importErrorText(error: string): string {
  const at = error.indexOf("\n--- yt-dlp ---");
  return at >= 0 ? error.slice(0, at) : error;
}

/** The labels under the download bar. */
export function progressLabels(progress: Partial<OnlineDownloadProgress> | null): {
  left: string;
  right: string;
  percent: number | null;
} {
  const percent = typeof progress?.percent === "number" && progress.percent > 0 ? progress.percent : null;
  const left =
    percent === null ? "Connecting..." : `${Math.round(percent)}%${progress?.total ? ` of ${progress.total}` : ""}`;
  let right = "";
  const speed = progress?.speed;
  const eta = progress?.eta;
  if (speed && speed !== "Unknown") right = speed;
  if (eta && eta !== "Unknown" && eta !== "00:00") right = right ? `${right} · ETA ${eta}` : `ETA ${eta}`;
  return { left, right, percent };
}

type ZoneView = "empty" | "reading" | "loaded" | "error";

/** The drop zone's look: what it shows, its class (a drag over the window wins) and whether a click browses. */
/** What the reading view says while each tool reads a local file. */
export const READING_STEPS: Record<LocalImportStage["stage"], string> = {
  probing: "Step 1 of 2: reading the video's format, length and sound",
  thumbnail: "Step 2 of 2: taking a picture for the card",
};

export function zoneLook(state: {
  loaded: boolean;
  silent: boolean;
  reading: boolean;
  failed: boolean;
  dragging: boolean;
  hovering: boolean;
}): {
  view: ZoneView;
  className: string;
  clickable: boolean;
} {
  const { loaded, silent, reading, failed, dragging, hovering } = state;
  const view: ZoneView = loaded ? "loaded" : reading ? "reading" : failed ? "error" : "empty";
  const look = dragging
    ? "is-dragging"
    : loaded
      ? silent
        ? "is-silent"
        : "is-loaded"
      : failed
        ? "is-error"
        : hovering
          ? "is-hover"
          : "";
  return { view, className: look ? `import-zone ${look}` : "import-zone", clickable: !loaded && !reading };
}
