// What the application read at its start for the first drawing of Home (the bridge object's `startHome`, given when
// the start note said the person is signed in): the recent projects as list_recent_projects answers. The start
// page's inline script draws it into its markup of Home before any module has run (homePictureFill.ts), and the live
// Home's first drawing, which takes that markup over, draws the same: with the same address, and the projects' times
// told from the same clock reading, which the fill writes into the page (`startClock`).

import type { RecentProject } from "../../bridge/records";

/** The recent projects the application started with, when the start shows Home and they are a well-formed list. */
export function startRecentProjects(): RecentProject[] | null {
  const bridge = typeof window === "undefined" ? undefined : window.__REELVANE__;
  if (!bridge || bridge.startScreen !== "home") return null;
  const home: unknown = bridge.startHome;
  const list: unknown =
    home !== null && typeof home === "object" ? (home as { recentProjects?: unknown }).recentProjects : null;
  if (!Array.isArray(list)) return null;
  const text = (value: unknown) => typeof value === "string";
  for (const item of list as unknown[]) {
    if (item === null || typeof item !== "object") return null;
    const entry = item as Record<string, unknown>;
    if (!text(entry.path) || !text(entry.name) || !text(entry.last_opened_at)) return null;
  }
  return list as RecentProject[];
}

/** The address of the person the start note says is signed in, when the start shows Home and the note holds one. */
export function startAddress(): string | null {
  const bridge = typeof window === "undefined" ? undefined : window.__REELVANE__;
  if (!bridge || bridge.startScreen !== "home") return null;
  const home: unknown = bridge.startHome;
  const address: unknown = home !== null && typeof home === "object" ? (home as { address?: unknown }).address : null;
  return typeof address === "string" && address !== "" ? address : null;
}

/** The page's attribute on its root element that holds the clock reading the fill told the projects' times from. */
export const START_CLOCK_ATTRIBUTE = "data-start-clock";

/** The clock reading the start page's fill told the projects' times from (milliseconds), none: null. */
export function startClock(): number | null {
  const text = typeof document === "undefined" ? null : document.documentElement.getAttribute(START_CLOCK_ATTRIBUTE);
  const clock = text === null || text === "" ? NaN : Number(text);
  return Number.isFinite(clock) ? clock : null;
}
