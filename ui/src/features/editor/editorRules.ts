// The clip editor's rules as plain functions: trim points and their limits, the time texts, caption word edits
// and emoji insertion, and the headline a new clip starts with.

import type { CaptionWord, ClipHeadline, ClipTrim } from "../../bridge/records";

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
  return { ...trim, end_offset: clamp(duration - time, 0, Math.max(0, duration - trim.start_offset - MIN_TRIMMED_SECONDS)) };
}

/** A time held inside the trimmed part. */
export function withinTrim(time: number, trim: ClipTrim, duration: number): number {
  return clamp(time, inPoint(trim), outPoint(trim, duration));
}

/** "In a · Out b · cs", times in the source video. */
export function trimReadout(clipStart: number, clipEnd: number, trim: ClipTrim): { text: string; trimmed: boolean } {
  const a = clipStart + trim.start_offset;
  const b = clipEnd - trim.end_offset;
  return { text: `In ${clipTime(a)} · Out ${clipTime(b)} · ${(b - a).toFixed(1)}s`, trimmed: trim.start_offset > 0 || trim.end_offset > 0 };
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
  "🔥", "💀", "💯", "🚀", "⚡", "🤯", "😂", "🥹", "😱", "🤣", "😭", "🤔", "❤️", "🙌", "👏", "💪", "🥰", "😍",
  "👀", "✨", "🎯", "⭐", "🎉", "🌟", "🏆", "💎", "💰", "📈", "🎊", "💥", "✅", "❌", "👉", "👇", "🤷", "💭",
];
