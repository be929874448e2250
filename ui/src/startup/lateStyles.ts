// Style sheets that the page fetches only once its first screen is drawn: a style sheet from another host (the
// caption styles' web font) would keep the first screen blank until that host answered, or until the connection
// gave up on a network that swallows it, and even a sheet that does not hold the drawing (media "print") holds the
// page's load, before which the web view draws nothing. The start page names no other host at all: no sheet, no
// preconnect, no name look-up before the first drawing.
// Added after the first drawing, the sheet still must not hold the drawing: the web view paints only the page's
// background while a sheet that applies to the screen is on its way, so the screen drawn would go blank again until
// the host answered. It comes in for print, which the screen does not wait for, and applies to the screen once it is
// in; a sheet that cannot be fetched changes nothing.

/** The caption styles' web font. */
export const WEB_FONT_SHEET = "https://fonts.googleapis.com/css2?family=Inter:wght@400;500;600;700&display=swap";

/** The media a late sheet is fetched for: one the screen's drawing does not wait for. */
const FETCHED_FOR = "print";

/** Adds the style sheets held back until the first drawing (once, however often it is called); answers how many
 * it added. */
export function applyLateStyleSheets(doc: Document = document): number {
  const links = doc.head.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]');
  if ([...links].some((link) => link.href === WEB_FONT_SHEET)) return 0;
  const link = doc.createElement("link");
  link.rel = "stylesheet";
  link.media = FETCHED_FOR;
  link.addEventListener("load", () => link.removeAttribute("media"), { once: true });
  link.href = WEB_FONT_SHEET;
  doc.head.append(link);
  return 1;
}
