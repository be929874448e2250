// The start page's picture of the sign-in screen (index.html): static markup in #root, drawn in the screen's own
// colours and layout with the page's first drawing, before any script has run. The entry module's first drawing
// replaces it with the live screen; a sign-in screen drawn then takes the picture's place as it stands, without the
// entrance that slides it in when it opens later.

let replacing = false;

/** Notes, before the first drawing, whether the picture is up in `root` (someone signed out: it is not hidden). */
export function noteStartPicture(root: HTMLElement): void {
  const picture = root.querySelector<HTMLElement>(":scope > [data-start-picture]");
  replacing = picture !== null && getComputedStyle(picture).display !== "none";
}

/** True while the first drawing replaces the picture. */
export function replacingStartPicture(): boolean {
  return replacing;
}

/** The first drawing is on the screen. */
export function startPictureReplaced(): void {
  replacing = false;
}
