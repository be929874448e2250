// The caption style families: the looks of one family share its tile, and a family the account service offers
// only for a while shows when the service lists it or when the clip already uses one of its looks.

import { limitedCaptionStyleFamilies, type AppNoticesInfo } from "../notices/notices";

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
