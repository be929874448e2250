// The caption style families: the looks of one family share its tile, and a family the account service offers
// only for a while shows when the service lists it or when the clip already uses one of its looks.

import { limitedCaptionStyleFamilies, type AppNoticesInfo } from "../notices/notices";

/**
 * The caption style a project's clips take when the Style page chose none, as on a project opened again: the one
 * their export is captioned in (the export draws any id without a look of its own, the native side's legacy default
 * included, in this one), and the one the Style page starts on.
 */
export const DEFAULT_CAPTION_STYLE = "karaoke";

export const neonCoastLooks: readonly { id: string; label: string }[] = [
  { id: "neon-coast", label: "Tall" },
  { id: "neon-coast-pop", label: "Tall pop" },
  { id: "neon-coast-glow", label: "Tall glow" },
  { id: "neon-coast-comic", label: "Comic" },
  { id: "neon-coast-comic-pop", label: "Comic pop" },
  { id: "neon-coast-comic-glow", label: "Comic glow" },
];

export function isNeonCoastLook(id: string): boolean {
  return neonCoastLooks.some((look) => look.id === id);
}

export function captionStyleFamily(id: string): string {
  return isNeonCoastLook(id) ? "neon-coast" : id;
}

export function isCaptionStyleOffered(
  styleId: string,
  notices: AppNoticesInfo,
  selectedStyleId?: string | null,
): boolean {
  if (!limitedCaptionStyleFamilies.includes(styleId)) return true;
  return (
    notices.limitedCaptionStyles.includes(styleId) ||
    (selectedStyleId !== undefined && selectedStyleId !== null && captionStyleFamily(selectedStyleId) === styleId)
  );
}
