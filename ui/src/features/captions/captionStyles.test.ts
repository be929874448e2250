// The style-override CSS of custom styles: rule order, the per-base stroke shadows, colour reading, and values
// that could leave their rule dropped before they reach a page.

import { describe, expect, it } from "vitest";
import {
  buildStyleOverrideCss,
  previewVideoPath,
  rgba,
  safeColour,
  safeFontFamily,
  tweakCount,
  tweakLabel,
} from "./captionStyles";

describe("the override CSS", () => {
  it("writes one rule per set field, in order", () => {
    expect(
      buildStyleOverrideCss("karaoke", {
        font_family: 'Impact, "Arial Black", sans-serif',
        font_size_px: 0,
        font_weight: 800,
        letter_spacing_px: -2,
        primary_color: "#fff",
        highlight_color: "#ffd900",
        bottom_offset_px: 280,
        padding_x_px: 60,
        stroke_width_px: 2,
        max_words_per_phrase: 3,
      }).split("\n"),
    ).toEqual([
      'html, body { font-family: Impact, "Arial Black", sans-serif; }',
      ".word { font-size: 0px; }",
      ".word { font-weight: 800; }",
      ".word { letter-spacing: -2px; }",
      ".word { color: #fff; }",
      ".word.highlight, .word.hot { color: #ffd900; }",
      ".caption-phrase { bottom: 280px; }",
      ".caption-phrase { padding: 0 60px; }",
      ".word { text-shadow: 2px 0 0 #000000, -2px 0 0 #000000, 0 2px 0 #000000, 0 -2px 0 #000000, 1px 1px 0 #000000, -1px 1px 0 #000000, 1px -1px 0 #000000, -1px -1px 0 #000000; }",
    ]);
    expect(buildStyleOverrideCss("karaoke", {})).toBe("");
    expect(buildStyleOverrideCss("karaoke", { primary_color: "" })).toBe("");
  });

  it("draws each base's stroke", () => {
    expect(buildStyleOverrideCss("grallo", { stroke_width_px: 0 })).toBe(
      ".word { text-shadow: 1px 1px 0 rgba(0,0,0,0.35); }",
    );
    expect(buildStyleOverrideCss("ruvel", { stroke_color: "#111111", stroke_width_px: 1 })).toBe(
      ".word { text-shadow: 6px 6px 0 #ec4899, 1px 0 0 #111111, -1px 0 0 #111111, 0 1px 0 #111111, 0 -1px 0 #111111, 1px 1px 0 #111111, -1px 1px 0 #111111, 1px -1px 0 #111111, -1px -1px 0 #111111; }",
    );
    expect(buildStyleOverrideCss("deep-diver", { stroke_color: "#ff0000" })).toBe(
      ".word { text-shadow: 2px 0 4px rgba(255, 0, 0, 0.8), -2px 0 4px rgba(255, 0, 0, 0.8), 0 2px 4px rgba(255, 0, 0, 0.8), 0 -2px 4px rgba(255, 0, 0, 0.8); }",
    );
    expect(buildStyleOverrideCss("pod-p", { stroke_width_px: 4 })).toBe(
      ".word { text-shadow: 4px 0 0 rgba(0, 0, 0, 0.7), -4px 0 0 rgba(0, 0, 0, 0.7), 0 4px 0 rgba(0, 0, 0, 0.7), 0 -4px 0 rgba(0, 0, 0, 0.7), 3px 3px 6px rgba(0, 0, 0, 0.4); }",
    );
    expect(buildStyleOverrideCss("grallo", { highlight_color: "#ff3333" }).split("\n")).toEqual([
      ".word.highlight, .word.hot { color: #ff3333; }",
      ".word.hot { filter: drop-shadow(0 0 18px rgba(255, 51, 51, 0.55)); }",
    ]);
  });

  it("fills popline's pill, and reads short hex colours digit by digit", () => {
    expect(buildStyleOverrideCss("popline", { highlight_color: "#abc" }).split("\n")).toEqual([
      ".word.highlight { background-color: #abc; }",
      ".word.highlight { box-shadow: 0 0 24px rgba(170, 187, 204, 0.6); }",
    ]);
    expect([rgba("rgb(1, 2,3)", 0.4), rgba("RGBA(10,20,30,0.5)", 0.8), rgba("teal", 0.6)]).toEqual([
      "rgba(1, 2, 3, 0.4)",
      "rgba(10, 20, 30, 0.8)",
      "rgba(0, 0, 0, 0.6)",
    ]);
  });

  it("drops values that could end their rule or reach the page as markup", () => {
    const hostile = {
      font_family: "x; } body { background: url(https://example.org/x) } .a {",
      primary_color: "red; } html { display: none",
      highlight_color: "</style><script>parent.postMessage(1, '*')</script>",
      stroke_color: "expression(alert(1))",
      font_size_px: "12px; color: red" as unknown as number,
      bottom_offset_px: Number.POSITIVE_INFINITY,
    };
    expect(buildStyleOverrideCss("karaoke", hostile)).toBe("");
    expect(safeFontFamily('"Comic Sans MS", cursive')).toBe('"Comic Sans MS", cursive');
    expect(safeFontFamily('"a"b", serif')).toBeNull();
    expect(["#a1b2c3", "rgb(1, 2, 3)", "hsla(10, 50%, 50%, 0.5)", "gold"].map(safeColour)).toEqual([
      "#a1b2c3",
      "rgb(1, 2, 3)",
      "hsla(10, 50%, 50%, 0.5)",
      "gold",
    ]);
    expect(["#12", "url(x)", "red;", "rgb(1,2,3) x"].map(safeColour)).toEqual([null, null, null, null]);
  });
});

describe("tiles and cards", () => {
  it("plays the selected look inside its family's tile", () => {
    expect(previewVideoPath("neon-coast", "neon-coast-comic")).toBe("/caption-previews/neon-coast-comic.mp4");
    expect(previewVideoPath("neon-coast", "karaoke")).toBe("/caption-previews/neon-coast.mp4");
    expect(previewVideoPath("karaoke", "karaoke")).toBe("/caption-previews/karaoke.mp4");
  });

  it("counts tweaks", () => {
    expect(tweakLabel(tweakCount({}))).toBe("0 tweaks");
    expect(tweakLabel(tweakCount({ font_size_px: 0, primary_color: null }))).toBe("1 tweak");
    expect(tweakLabel(tweakCount({ font_size_px: 90, primary_color: "#fff" }))).toBe("2 tweaks");
  });
});
