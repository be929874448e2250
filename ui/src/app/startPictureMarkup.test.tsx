// The start page's markup of Home as the build makes it from the interface itself, filled as the start page's inline
// script fills it with what the application read at its start (jsdom).

import { afterEach, describe, expect, it } from "vitest";
import { fillHomePicture } from "../features/home/homePictureFill";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { homePictureFillMarkup, startHomeMarkup } from "./startPictureMarkup";

const HOUR = 3_600_000;

afterEach(() => {
  removeFakeBridge();
  document.body.replaceChildren();
});

async function filledPicture(startHome: unknown): Promise<Element> {
  // Made as the build makes them, where no application has told anything.
  const picture = startHomeMarkup();
  const fill = homePictureFillMarkup();
  document.body.innerHTML = `<div id="root">${picture}</div>`;
  installFakeBridge({ startScreen: "home", startHome });
  fillHomePicture(fill);
  return document.querySelector("[data-start-home-picture]")!;
}

describe("the start page's markup of Home", () => {
  it("shows the projects and the address the application read, as text, in Home's own cards", async () => {
    const markup = '<b>Bold</b> & <img src="x">';
    const recentProjects = [
      { path: "/a.reelvane", name: markup, last_opened_at: new Date(Date.now() - 2 * HOUR).toISOString() },
      { path: "/b.reelvane", name: "Talk", last_opened_at: new Date(Date.now() - 30 * HOUR).toISOString() },
    ].map((item) => ({ ...item, thumbnail_path: null }));
    const picture = await filledPicture({ recentProjects, address: "home@example.com" });
    const texts = (selector: string) => [...picture.querySelectorAll(selector)].map((part) => part.textContent?.trim());
    expect(texts(".recent-name")).toEqual([markup, "Talk"]);
    expect(texts(".recent-time")).toEqual(["2 hours ago", "1 day ago"]);
    expect(picture.querySelectorAll("b, img[src=x]")).toHaveLength(0);
    expect(picture.querySelector(".home-top")!.firstElementChild!.textContent).toBe("home@example.com");
  });

  it("shows Home's empty list for no project, and nothing for a list that is no list of projects", async () => {
    expect((await filledPicture({ recentProjects: [], address: null })).querySelector(".home-empty")).not.toBeNull();
    document.body.replaceChildren();
    removeFakeBridge();
    const wrong = await filledPicture({ recentProjects: [{ name: 3 }], address: { text: "a@b" } });
    expect(wrong.querySelectorAll(".home-grid, .home-empty")).toHaveLength(0);
    expect(wrong.textContent).not.toContain("a@b");
  });
});
