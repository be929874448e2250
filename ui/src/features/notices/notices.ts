// The maker's announcements and the limited caption style families on offer, fetched from the account
// service, cleaned, and cached in local storage so they show without waiting and survive a failed fetch.
// Shown by the home screen (the banner) and the caption style pickers (captions/styleFamilies.ts).

import { invokeCommand } from "../../bridge";
import { WEB_SITE } from "../../config/settings";
import { LocalKey } from "../../state/keys";
import { localStore } from "../../state/storage";

export interface NoticeBannerInfo {
  id: string;
  text: string;
  linkLabel: string | null;
  linkUrl: string | null;
  /** Milliseconds since the Unix epoch; null = no end. */
  endsAt: number | null;
}

export interface AppNoticesInfo {
  banner: NoticeBannerInfo | null;
  limitedCaptionStyles: string[];
}

export const EMPTY_NOTICES: AppNoticesInfo = { banner: null, limitedCaptionStyles: [] };

/** The caption style families that the account service may offer only for a while. */
export const limitedCaptionStyleFamilies: readonly string[] = ["neon-coast"];

const ID_PATTERN = /^[a-z0-9][a-z0-9-]{0,39}$/;
const MAX_HIDDEN = 30;

/** The host that announcement links must use. */
const NOTICE_LINK_HOST = new URL(WEB_SITE).hostname;

function cleanNoticeText(value: unknown, maxLength: number): string | null {
  if (typeof value !== "string") return null;
  const text = value.replace(/\s+/g, " ").trim();
  if (text === "" || text.length > maxLength || /[\u0000-\u001f\u007f<>]/.test(text)) return null;
  return text;
}

function safeNoticeLink(value: unknown, host: string = NOTICE_LINK_HOST): string | null {
  if (typeof value !== "string" || value.length > 200) return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (
    url.protocol !== "https:" ||
    url.hostname !== host ||
    url.port !== "" ||
    url.username !== "" ||
    url.password !== ""
  ) {
    return null;
  }
  return url.toString();
}

export function parseAppNotices(
  raw: unknown,
  now: number = Date.now(),
  host: string = NOTICE_LINK_HOST,
): AppNoticesInfo {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return EMPTY_NOTICES;
  const record = raw as Record<string, unknown>;
  const styles = Array.isArray(record.limited_caption_styles)
    ? record.limited_caption_styles.filter(
        (id): id is string => typeof id === "string" && ID_PATTERN.test(id) && limitedCaptionStyleFamilies.includes(id),
      )
    : [];
  let banner: NoticeBannerInfo | null = null;
  const b = record.banner;
  if (typeof b === "object" && b !== null && !Array.isArray(b)) {
    const fields = b as Record<string, unknown>;
    const text = cleanNoticeText(fields.text, 120);
    const endsAt = fields.ends_at;
    const endValid =
      endsAt === null || endsAt === undefined || (typeof endsAt === "number" && Number.isSafeInteger(endsAt));
    const hasLink = fields.link_url !== null && fields.link_url !== undefined;
    const linkUrl = hasLink ? safeNoticeLink(fields.link_url, host) : null;
    const linkLabel = hasLink ? cleanNoticeText(fields.link_label, 30) : null;
    const linkValid = !hasLink || (linkUrl !== null && linkLabel !== null);
    const end = typeof endsAt === "number" ? endsAt : null;
    const currentNow = end === null || now < end;
    if (
      typeof fields.id === "string" &&
      ID_PATTERN.test(fields.id) &&
      text !== null &&
      linkValid &&
      endValid &&
      currentNow
    ) {
      banner = { id: fields.id, text, linkLabel, linkUrl, endsAt: end };
    }
  }
  return { banner, limitedCaptionStyles: styles };
}

function toStored(notices: AppNoticesInfo) {
  const b = notices.banner;
  return {
    banner: b ? { id: b.id, text: b.text, link_label: b.linkLabel, link_url: b.linkUrl, ends_at: b.endsAt } : null,
    limited_caption_styles: notices.limitedCaptionStyles,
  };
}

export function readCachedNotices(now: number = Date.now()): AppNoticesInfo {
  return parseAppNotices(localStore.readJson<unknown>(LocalKey.appNotices, null), now);
}

export async function loadAppNotices(now: number = Date.now()): Promise<AppNoticesInfo> {
  try {
    const reply = await invokeCommand("app_notices");
    if (typeof reply !== "object" || reply === null || Array.isArray(reply)) return readCachedNotices(now);
    const notices = parseAppNotices(reply, now);
    localStore.setJson(LocalKey.appNotices, toStored(notices));
    return notices;
  } catch {
    return readCachedNotices(now);
  }
}

function hiddenList(): string[] {
  const list = localStore.readJson<unknown>(LocalKey.dismissedBanners, []);
  return Array.isArray(list) ? list.filter((id): id is string => typeof id === "string") : [];
}

export function isNoticeHidden(id: string): boolean {
  return hiddenList().includes(id);
}

export function hideNotice(id: string): void {
  const list = hiddenList();
  if (!list.includes(id)) list.push(id);
  localStore.setJson(LocalKey.dismissedBanners, list.slice(-MAX_HIDDEN));
}
