// Which picture the start page shows first, from the start note the application passed on and the page's storage
// (jsdom).

import { afterEach, describe, expect, it } from "vitest";
import { LocalKey, SessionKey } from "../state/keys";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { firstPicture, keepFirstPicture, showFirstPicture, type StartFacts } from "./firstPicture";

const USER = `${LocalKey.signInUserPrefix}api-key:[DEFAULT]`;
const LAST = LocalKey.lastOpenProjectPath;

function facts(
  startScreen: unknown,
  stored: Record<string, string> | "unreadable",
  session: Record<string, string> | "unreadable" = {},
): StartFacts {
  return {
    sessionStorage: () => {
      if (session === "unreadable") throw new Error("storage is off");
      return { getItem: (key) => session[key] ?? null };
    },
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

  // The sign-in screen drawn from what an earlier one left for it, which the picture made at build time does not show.
  it.each([
    ["a mode left for the sign-in screen", undefined, { [SessionKey.signinMode]: "signup" }, "backdrop"],
    ["an address left", "sign-in", { [SessionKey.signinEmail]: "a@example.com" }, "backdrop"],
    ["a notice left", "sign-in", { [SessionKey.signinNotice]: "Confirmed." }, "backdrop"],
    ["other session keys", "sign-in", { [SessionKey.productRunId]: "1" }, "sign-in"],
    ["session storage unreadable", "sign-in", "unreadable", "sign-in"],
    ["noted signed in, a mode left", "home", { [SessionKey.signinMode]: "signup" }, "home"],
  ] as const)("%s", (_case, startScreen, session, picture) => {
    expect(firstPicture(facts(startScreen, {}, session))).toBe(picture);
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

describe("the root the start page keeps", () => {
  const ROOT =
    '\n  <!--start:sign-in--><!--$--><div class="auth-page"></div><!--/$--><!--/start:sign-in-->\n' +
    '  <!-- a note --><div class="start-backdrop"></div>\n  <div class="home"></div>\n';
  const BOTH =
    '\n  <!--start:sign-in--><!--$--><div class="auth-page"></div><!--/$--><!--/start:sign-in-->\n' +
    '  <div class="start-backdrop"></div>\n  <!--start:home--><div class="home"></div><!--$--><!--/$--><!--/start:home-->\n';
  /** What the root holds: each element's class, each comment's text. */
  const held = (root: Element) =>
    [...root.childNodes]
      .filter((node) => node.nodeType !== Node.TEXT_NODE || node.nodeValue!.trim() !== "")
      .map((node) => (node instanceof Element ? node.className : `<!--${node.nodeValue}-->`));

  it.each([
    // Exactly the interface's markup, which the entry module takes over: no text or comment around it.
    { shown: "sign-in", root: ROOT, kept: ["<!--$-->", "auth-page", "<!--/$-->"], all: 3 },
    { shown: "home", root: ROOT, kept: ["<!-- a note -->", "start-backdrop", "home"], all: 7 },
    { shown: "backdrop", root: ROOT, kept: ["<!-- a note -->", "start-backdrop", "home"], all: 7 },
    { shown: "failed", root: ROOT, kept: ["<!-- a note -->", "start-backdrop", "home"], all: 7 },
    // With Home's markup too: Home's alone for a start that shows it, neither for the backdrop.
    { shown: "home", root: BOTH, kept: ["home", "<!--$-->", "<!--/$-->"], all: 3 },
    { shown: "sign-in", root: BOTH, kept: ["<!--$-->", "auth-page", "<!--/$-->"], all: 3 },
    { shown: "backdrop", root: BOTH, kept: ["start-backdrop"], all: 5 },
    // A root without the screens' marks is left as it is.
    { shown: "sign-in", root: '<div class="home"></div>', kept: ["home"], all: 1 },
  ])("holds for $shown what the page shows", ({ shown, root, kept, all }) => {
    const element = document.createElement("div");
    element.innerHTML = root;
    keepFirstPicture(element, shown);
    expect(held(element)).toEqual(kept);
    expect(element.childNodes).toHaveLength(all);
  });
});
