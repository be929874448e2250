// Which picture the start page shows first, from the start note the application passed on and the page's storage
// (jsdom).

import { afterEach, describe, expect, it } from "vitest";
import { LocalKey } from "../state/keys";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { firstPicture, showFirstPicture, type StartFacts } from "./firstPicture";

const USER = `${LocalKey.signInUserPrefix}api-key:[DEFAULT]`;
const LAST = LocalKey.lastOpenProjectPath;

function facts(startScreen: unknown, stored: Record<string, string> | "unreadable"): StartFacts {
  return {
    startScreen: () => {
      if (startScreen instanceof Error) throw startScreen;
      return startScreen;
    },
    storage: () => {
      if (stored === "unreadable") throw new Error("storage is off");
      const keys = Object.keys(stored);
      return { length: keys.length, key: (at) => keys[at] ?? null, getItem: (key) => stored[key] ?? null };
    },
  };
}

describe("the start page's first picture", () => {
  it.each([
    ["nothing noted, nothing stored", undefined, {}, "sign-in"],
    ["noted signed out", "sign-in", { [LAST]: "/a.reelvane" }, "sign-in"],
    ["a user of the sign-in service stored", "sign-in", { other: "1", [USER]: "{}" }, "backdrop"],
    ["noted signed in", "home", { [USER]: "{}" }, "home"],
    ["noted signed in, nobody stored", "home", {}, "home"],
    ["noted signed in, a last project to reopen", "home", { [USER]: "{}", [LAST]: "/a.reelvane" }, "backdrop"],
    ["noted signed in, storage unreadable", "home", "unreadable", "home"],
    ["no bridge object, storage unreadable", new Error("no bridge"), "unreadable", "sign-in"],
  ] as const)("%s", (_case, startScreen, stored, picture) => {
    expect(firstPicture(facts(startScreen, stored))).toBe(picture);
  });
});

describe("the start page's inline script", () => {
  afterEach(() => {
    removeFakeBridge();
    localStorage.clear();
    delete document.documentElement.dataset.start;
  });

  it("shows the picture chosen, and none once a script of the page could not be loaded", () => {
    installFakeBridge({ startScreen: "home" });
    showFirstPicture();
    expect(document.documentElement.dataset.start).toBe("home");
    // An image that fails is no script of the page.
    document.body.append(document.createElement("img"));
    document.body.lastElementChild!.dispatchEvent(new Event("error"));
    expect(document.documentElement.dataset.start).toBe("home");
    const script = document.createElement("script");
    document.head.append(script);
    script.dispatchEvent(new Event("error"));
    expect(document.documentElement.dataset.start).toBe("failed");
  });
});
