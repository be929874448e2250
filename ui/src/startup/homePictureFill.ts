// The start page's inline script that fills its picture of Home (index.html) with what the application read at its
// start, before the page's first drawing: the recent projects, drawn as Home draws them, and the address of the
// person signed in. It is written into the page
// as it stands (app/startPictureMarkup.tsx) with its helpers as arguments, so it uses nothing but its own body and
// them. The list's markup is Home's own, made at build time; the projects' names and times go in as text.

import type { RecentProject } from "../bridge/records";

/**
 * Fills the picture: `emptyMarkup` is Home's list markup for no project, `gridMarkup` its markup for one project with
 * an empty name and time, `addressMarkup` its markup of an empty address; `read` gives the application's list and
 * `readAddress` the address (features/home/startHome.ts), `timeOf` the time a card shows
 * (features/home/relativeTime.ts).
 */
export function fillHomePicture(
  emptyMarkup: string,
  gridMarkup: string,
  addressMarkup: string,
  read: () => RecentProject[] | null,
  readAddress: () => string | null,
  timeOf: (iso: string) => string,
): void {
  const picture = document.querySelector("[data-start-home-picture]");
  const top = picture?.querySelector(".home-top");
  const address = top ? readAddress() : null;
  if (top && address !== null) {
    const made = document.createElement("template");
    made.innerHTML = addressMarkup;
    const shown = made.content.firstElementChild;
    if (shown) {
      shown.textContent = address;
      top.prepend(shown);
    }
  }
  const heading = picture?.querySelector(".home-heading");
  const list = heading ? read() : null;
  if (!heading || !list) return;
  const made = document.createElement("template");
  made.innerHTML = list.length === 0 ? emptyMarkup : gridMarkup;
  const drawn = made.content.firstElementChild;
  if (!drawn) return;
  if (list.length > 0) {
    const card = drawn.firstElementChild;
    if (!card) return;
    card.remove();
    for (const item of list) {
      const shown = card.cloneNode(true) as Element;
      const name = shown.querySelector(".recent-name");
      const time = shown.querySelector(".recent-time");
      if (!name || !time) return;
      name.textContent = item.name;
      time.append(timeOf(item.last_opened_at));
      drawn.append(shown);
    }
  }
  heading.after(drawn);
}
