// Style sheets that the start page fetches without letting them hold its first drawing: a style sheet from another
// host (the caption styles' web font) would keep the first screen blank until that host answered, or until the
// connection gave up on a network that swallows it. The start page links them with media "print", which the browser
// fetches at once but does not wait for; once the first screen is drawn they apply to the screen too.

/** The media that marks a style sheet applied only after the first drawing. */
const LATE_MEDIA = "print";

/** Applies every style sheet the start page holds back until the first drawing; answers how many. */
export function applyLateStyleSheets(doc: Document = document): number {
  const late = [...doc.head.querySelectorAll<HTMLLinkElement>(`link[rel="stylesheet"][media="${LATE_MEDIA}"]`)];
  for (const link of late) link.media = "all";
  return late.length;
}
