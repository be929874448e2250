// The style sheets the page adds once its first screen is drawn (jsdom).

import { afterEach, describe, expect, it } from "vitest";
import { WEB_FONT_SHEET, applyLateStyleSheets } from "./lateStyles";

function sheets(): string[] {
  return [...document.head.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].map((link) => link.href);
}

afterEach(() => document.head.replaceChildren());

describe("the late style sheets", () => {
  it("adds the web-font sheet once, however often the first drawing is reported", () => {
    expect(sheets()).toEqual([]);
    expect(applyLateStyleSheets()).toBe(1);
    expect(applyLateStyleSheets()).toBe(0);
    expect(sheets()).toEqual([WEB_FONT_SHEET]);
  });

  it("fetches the sheet for print, which the screen's drawing does not wait for, and applies it once it is in", () => {
    applyLateStyleSheets();
    const link = document.head.querySelector("link");
    expect(link?.media).toBe("print");
    link?.dispatchEvent(new Event("error"));
    expect(link?.media).toBe("print");
    link?.dispatchEvent(new Event("load"));
    expect(link?.hasAttribute("media")).toBe(false);
  });
});
