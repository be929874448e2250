// The clip editor's rules as plain functions: trim points and their limits, the time texts, caption word edits
// and emoji insertion, and the headline a new clip starts with.

import type { CaptionWord, ClipHeadline, ClipSegment, ClipTrim } from "../../bridge/records";

/** The headline a clip starts with: its title, bold at the top, white on near-black. */
export function defaultHeadline(title: string, enabled: boolean): ClipHeadline {
  return {
    enabled,
    text: title.trim().slice(0, 120),
    style: "bold",
    position: "top",
    font_size: 72,
    text_color: "#FFFFFF",
    accent_color: "#09090B",
  };
}

/** The shortest trimmed clip, in seconds. */
const MIN_TRIMMED_SECONDS = 0.5;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** "m:ss" (minutes are not limited to 59). */
export function clipTime(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

export function inPoint(trim: ClipTrim): number {
  return trim.start_offset;
}

export function outPoint(trim: ClipTrim, duration: number): number {
  return duration - trim.end_offset;
}

/** The trim with its in-point at `time`, kept at least half a second before the out-point. */
export function setInAt(trim: ClipTrim, duration: number, time: number): ClipTrim {
  return { ...trim, start_offset: clamp(time, 0, Math.max(0, duration - trim.end_offset - MIN_TRIMMED_SECONDS)) };
}

/** The trim with its out-point at `time`, kept at least half a second after the in-point. */
export function setOutAt(trim: ClipTrim, duration: number, time: number): ClipTrim {
  return {
    ...trim,
    end_offset: clamp(duration - time, 0, Math.max(0, duration - trim.start_offset - MIN_TRIMMED_SECONDS)),
  };
}

/** A time held inside the trimmed part. */
export function withinTrim(time: number, trim: ClipTrim, duration: number): number {
  return clamp(time, inPoint(trim), outPoint(trim, duration));
}

type ReadoutClip = { start: number; end: number; segments?: readonly ClipSegment[] | null };

/** The source moments a clip plays one after another; a clip of one moment is its start and end. */
function clipMoments(clip: ReadoutClip): { start: number; end: number }[] {
  return clip.segments && clip.segments.length >= 2 ? [...clip.segments] : [{ start: clip.start, end: clip.end }];
}

/** The source time `offset` seconds of play after the first moment's start (a point on a cut is the next moment's start). */
function sourceTimeAfterStart(moments: { start: number; end: number }[], offset: number): number {
  let left = offset;
  for (const moment of moments.slice(0, -1)) {
    if (left < moment.end - moment.start) return moment.start + left;
    left -= moment.end - moment.start;
  }
  return moments[moments.length - 1].start + left;
}

/**
 * "In a · Out b · cs": the in- and out-point as times in the source video and the length played between them. A
 * clip stitched from several moments plays them one after another, so each point lies in the moment it falls in,
 * and the length is that of the moments played, not the span from the first moment's start to the last one's end.
 */
export function trimReadout(clip: ReadoutClip, trim: ClipTrim): { text: string; trimmed: boolean } {
  const moments = clipMoments(clip);
  const a = sourceTimeAfterStart(moments, trim.start_offset);
  // The out-point, counted back from the last moment's end (a point on a cut is the earlier moment's end).
  const reversed = moments.map((moment) => ({ start: -moment.end, end: -moment.start })).reverse();
  const b = -sourceTimeAfterStart(reversed, trim.end_offset);
  const played =
    moments.reduce((sum, moment) => sum + (moment.end - moment.start), 0) - trim.start_offset - trim.end_offset;
  return {
    text: `In ${clipTime(a)} · Out ${clipTime(b)} · ${played.toFixed(1)}s`,
    trimmed: trim.start_offset > 0 || trim.end_offset > 0,
  };
}

/** A word is an emoji word when one of its code points is at least U+1F000, is U+FE0F, or lies in U+2600..U+27BF. */
export function isEmojiWord(word: string): boolean {
  for (const char of word) {
    const code = char.codePointAt(0) ?? 0;
    if (code >= 0x1f000 || code === 0xfe0f || (code >= 0x2600 && code <= 0x27bf)) return true;
  }
  return false;
}

/** The words with word `at` replaced by the trimmed text; blanks or an unchanged text change nothing. */
export function editWord(words: CaptionWord[], at: number, text: string): CaptionWord[] {
  const next = text.trim();
  if (!next || next === words[at]?.word) return words;
  return words.map((word, index) => (index === at ? { ...word, word: next } : word));
}

/** The words without word `at`; the only word is never removed. */
export function deleteWord(words: CaptionWord[], at: number): CaptionWord[] {
  if (words.length <= 1) return words;
  return words.filter((_, index) => index !== at);
}

/** The words with the emoji inserted after word `at`, starting where that word ends. */
export function insertEmoji(words: CaptionWord[], at: number, emoji: string): CaptionWord[] {
  const after = words[at];
  const next = words[at + 1];
  const end = next ? Math.min(after.end + 0.2, next.start) : after.end + 0.3;
  return [...words.slice(0, at + 1), { word: emoji, start: after.end, end }, ...words.slice(at + 1)];
}

/** The word spoken at `time`, or -1. */
export function activeWordIndex(words: CaptionWord[], time: number): number {
  return words.findIndex((word) => word.start <= time && time < word.end);
}

export const CAPTION_EMOJIS = [
  "🔥",
  "💀",
  "💯",
  "🚀",
  "⚡",
  "🤯",
  "😂",
  "🥹",
  "😱",
  "🤣",
  "😭",
  "🤔",
  "❤️",
  "🙌",
  "👏",
  "💪",
  "🥰",
  "😍",
  "👀",
  "✨",
  "🎯",
  "⭐",
  "🎉",
  "🌟",
  "🏆",
  "💎",
  "💰",
  "📈",
  "🎊",
  "💥",
  "✅",
  "❌",
  "👉",
  "👇",
  "🤷",
  "💭",
];
