// The mark the page draws is the drawing of public/reelvane-icon.svg, at the size asked for: the same outlines, fill
// rule and gradient as the file the page serves as its icon.

import { afterEach, describe, expect, it } from "vitest";
import { renderView, type Rendered } from "../testing/render";
import FILE from "../../public/reelvane-icon.svg?raw";
import { ProductMark, readDrawing } from "./ProductMark";

/** What a drawing paints: its view box, each path's outline and fill rule, and each gradient stop's colour. */
function painted(svg: Element) {
  return {
    viewBox: svg.getAttribute("viewBox"),
    paths: [...svg.querySelectorAll("path")].map((p) => [p.getAttribute("d"), p.getAttribute("fill-rule")]),
    stops: [...svg.querySelectorAll("stop")].map((s) => s.getAttribute("stop-color")),
  };
}

describe("ProductMark", () => {
  let shown: Rendered | null = null;
  afterEach(async () => {
    await shown?.unmount();
    shown = null;
  });

  it("draws the icon file's drawing in the page, at the size asked for", async () => {
    shown = await renderView(<ProductMark size={56} className="auth-icon" />);
    const svg = shown.container.querySelector("svg.auth-icon")!;
    expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual(["56", "56"]);
    const file = new DOMParser().parseFromString(FILE, "image/svg+xml").documentElement;
    expect(painted(svg)).toEqual(painted(file));
    expect(painted(svg).paths).toHaveLength(1);
    expect(svg.querySelector("path")!.namespaceURI).toBe("http://www.w3.org/2000/svg");
  });

  it("refuses a file that has no drawing to take", () => {
    for (const file of ["", "<svg>", '<svg width="32"></svg>', '<svg viewBox="0 0 64 64">']) {
      expect(() => readDrawing(file), file).toThrow(/reelvane-icon\.svg/);
    }
    expect(
      readDrawing('<?xml version="1.0"?>\n<svg a="1" viewBox="0 0 8 8">\n  <path d="M0 0L8 8Z"/>\n</svg>\n'),
    ).toEqual({
      viewBox: "0 0 8 8",
      inner: '<path d="M0 0L8 8Z"/>',
    });
  });
});
