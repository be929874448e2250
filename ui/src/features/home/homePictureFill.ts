// The start page's inline script that fills its markup of Home (index.html) with what the application read at its
// start, before the page's first drawing: the recent projects, drawn as Home draws them, and the address of the
// person signed in, exactly as Home's first drawing in the page draws them, which takes the markup over in place
// (the projects' times told from one clock reading, which the fill writes into the page for it: startHome.ts). The build compiles this module, with what it imports, into the page's inline script
// (vite.config.ts) and checks that Home's markup holds every part it fills (HOME_PICTURE_PARTS,
// app/startPictureMarkup.tsx): a Home drawn otherwise fails the build, naming the part. The list's markup is Home's
// own, made at build time; the projects' names and times go in as text.

import { START_CLOCK_ATTRIBUTE, startAddress, startRecentProjects } from "./startHome";
import { recentTime } from "./relativeTime";

/** The parts of Home's markup that the fill finds, by selector, and what each holds. */
export const HOME_PICTURE_PARTS = {
  top: { selector: ".home-top", holds: "the address, before its first child" },
  heading: { selector: ".home-heading", holds: "the recent projects' list, after it" },
  name: { selector: ".recent-name", holds: "a project's name, in each card" },
  time: { selector: ".recent-time", holds: "a project's time, in each card" },
} as const;

/** Home's markup of the parts the fill adds, made at build time from Home's own components. */
export interface HomePictureMarkup {
  /** The list for no project. */
  empty: string;
  /** The list for one project with an empty name and time. */
  grid: string;
  /** An empty address. */
  address: string;
}

/** Fills the picture with the recent projects and the address the application started with. */
export function fillHomePicture(markup: HomePictureMarkup): void {
  const picture = document.querySelector("[data-start-home-picture]");
  const part = (name: keyof typeof HOME_PICTURE_PARTS, within: Element | null | undefined) =>
    within?.querySelector(HOME_PICTURE_PARTS[name].selector) ?? null;
  const made = (html: string): Element | null => {
    const template = document.createElement("template");
    template.innerHTML = html;
    return template.content.firstElementChild;
  };
  const top = part("top", picture);
  const address = top ? startAddress() : null;
  const shownAddress = address !== null ? made(markup.address) : null;
  if (top && shownAddress) {
    shownAddress.textContent = address;
    top.prepend(shownAddress);
  }
  const heading = part("heading", picture);
  const list = heading ? startRecentProjects() : null;
  if (!heading || !list) return;
  const drawn = made(list.length === 0 ? markup.empty : markup.grid);
  if (!drawn) return;
  if (list.length > 0) {
    const now = Date.now();
    document.documentElement.setAttribute(START_CLOCK_ATTRIBUTE, String(now));
    const card = drawn.firstElementChild;
    if (!card) return;
    card.remove();
    for (const item of list) {
      const shown = card.cloneNode(true) as Element;
      const name = part("name", shown);
      const time = part("time", shown);
      if (!name || !time) return;
      name.textContent = item.name;
      // As Home draws it: no text for a time it cannot tell.
      const told = recentTime(item.last_opened_at, now);
      if (told) time.append(told);
      drawn.append(shown);
    }
  }
  heading.after(drawn);
}
