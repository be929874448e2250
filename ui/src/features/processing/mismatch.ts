// The language-mismatch check on a failed transcription: the language chosen on the Style page against the
// one the transcription heard.

import { languageName } from "../failures/categories";
import { listedLanguageLabel } from "./display";

export interface Mismatch {
  chosen: string;
  heard: string;
  chosenLabel: string;
  heardLabel: string;
  /** The heard language is one the Style page offers. */
  canUseHeard: boolean;
}

/** The dialog's label of a language id: the Style page's label, else its English name, else the id in capitals. */
function mismatchLabel(id: string): string {
  return listedLanguageLabel(id) ?? languageName(id) ?? id.toUpperCase();
}

export function languageMismatch(failure: string): Mismatch | null {
  if (!failure.toLowerCase().includes("reason=language_mismatch")) return null;
  const chosen = /requested_language=([A-Za-z]{2,3})\b/.exec(failure)?.[1]?.toLowerCase();
  const heard = /heard_language=([A-Za-z]{2,3})\b/.exec(failure)?.[1]?.toLowerCase();
  if (!chosen || !heard || chosen === heard) return null;
  return {
    chosen,
    heard,
    chosenLabel: mismatchLabel(chosen),
    heardLabel: mismatchLabel(heard),
    canUseHeard: heard !== "auto" && listedLanguageLabel(heard) !== null,
  };
}
