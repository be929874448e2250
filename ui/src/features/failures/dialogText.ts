// The text a failure dialog shows: the native error text without its prefixes, codes and advice, cut to length.

import { failureText } from "./report";

const LEADING =
  /^(?:error:|analysis failed:|ai analysis failed:|transcription failed:|rendering failed:|calibration failed:|all transcript sections failed\.\s*first error:)\s*/i;

export function cleanErrorText(failure: unknown): string {
  let text = failureText(failure).trim();
  for (let i = 0; i < 4; i += 1) {
    const next = text.replace(LEADING, "");
    if (next === text) break;
    text = next;
  }
  text = text
    .replace(/\s*\(Code:\s*[A-Za-z0-9_.-]+\)/g, "")
    .replace(/\s*Technical detail:[\s\S]*$/, "")
    .replace(/\s*If (?:it|this) (?:keeps happening|repeats|happens again)[^.]*\./g, "");
  text = text.replace(/\s+/g, " ").trim();
  if (text.length > 320) text = `${text.slice(0, 317).trimEnd()}...`;
  return text;
}
