// Every endless animation of the style sheets moves in steps that fall on the shared motion clock's ticks: each
// keyframe interval of each one is divided into steps lasting a whole number of MOTION_STEP_MS.

import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { MOTION_STEP_MS } from "./motion";

const SOURCES = join(__dirname, "..");

/** Every style sheet of the interface's sources: file -> text. */
const sheets: Record<string, string> = Object.fromEntries(
  (readdirSync(SOURCES, { recursive: true }) as string[])
    .filter((file) => file.endsWith(".css"))
    .map((file) => [relative(SOURCES, join(SOURCES, file)), readFileSync(join(SOURCES, file), "utf8")]),
);

/** The blocks of `text` that follow `header`: header match -> the text between its braces. */
function blocks(text: string, header: RegExp): [RegExpExecArray, string][] {
  const found: [RegExpExecArray, string][] = [];
  const pattern = new RegExp(header.source, "g");
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    let depth = 0;
    let at = text.indexOf("{", match.index + match[0].length - 1);
    const open = at;
    for (; at < text.length; at += 1) {
      if (text[at] === "{") depth += 1;
      else if (text[at] === "}" && --depth === 0) break;
    }
    found.push([match, text.slice(open + 1, at)]);
  }
  return found;
}

interface Keyframe {
  offset: number;
  steps: number | null;
}

function keyframesOf(css: string): Map<string, Keyframe[]> {
  const all = new Map<string, Keyframe[]>();
  for (const [match, body] of blocks(css, /@keyframes\s+([\w-]+)\s*\{/)) {
    const frames: Keyframe[] = [];
    for (const [selector, rule] of blocks(body, /([\d.%,\sa-z]+)\{/)) {
      const steps = /animation-timing-function:\s*steps\((\d+)/.exec(rule);
      for (const part of selector[1].split(",")) {
        const word = part.trim();
        const offset = word === "from" ? 0 : word === "to" ? 1 : Number.parseFloat(word) / 100;
        frames.push({ offset, steps: steps ? Number(steps[1]) : null });
      }
    }
    all.set(match[1], frames);
  }
  return all;
}

interface Endless {
  where: string;
  name: string;
  seconds: number;
  steps: number | null;
}

function endlessAnimations(file: string, css: string): Endless[] {
  const found: Endless[] = [];
  for (const match of css.matchAll(/animation:\s*([^;]*\binfinite\b[^;]*);/g)) {
    const words = match[1];
    const name = words
      .split(/\s+/)
      .find((word) => /^[a-z][\w-]*$/.test(word) && word !== "infinite" && word !== "linear");
    const seconds = /(\d*\.?\d+)s\b/.exec(words);
    const steps = /steps\((\d+)/.exec(words);
    found.push({
      where: `${file}: ${match[0]}`,
      name: name ?? "",
      seconds: seconds ? Number(seconds[1]) : Number.NaN,
      steps: steps ? Number(steps[1]) : null,
    });
  }
  return found;
}

describe("the endless animations' steps", () => {
  const keyframes = new Map<string, Keyframe[]>();
  for (const css of Object.values(sheets)) for (const [name, frames] of keyframesOf(css)) keyframes.set(name, frames);
  const endless = Object.entries(sheets).flatMap(([file, css]) => endlessAnimations(file, css));

  it("finds the style sheets' endless animations", () => {
    expect(endless.map((animation) => animation.name)).toEqual(
      expect.arrayContaining(["update-turn", "processing-turn", "onb-pulse", "onb-drift", "import-sweep"]),
    );
  });

  it.each(endless.map((animation) => [animation.where, animation] as const))("%s", (_, animation) => {
    const frames = keyframes.get(animation.name);
    expect(frames, "its keyframes").toBeDefined();
    const offsets = [...(frames ?? [])];
    if (!offsets.some((frame) => frame.offset === 0)) offsets.push({ offset: 0, steps: null });
    if (!offsets.some((frame) => frame.offset === 1)) offsets.push({ offset: 1, steps: null });
    offsets.sort((a, b) => a.offset - b.offset);
    for (let at = 0; at + 1 < offsets.length; at += 1) {
      const steps = offsets[at].steps ?? animation.steps;
      expect(steps, "moves in steps").not.toBeNull();
      const step = ((offsets[at + 1].offset - offsets[at].offset) * animation.seconds * 1000) / (steps ?? 1);
      const ticks = step / MOTION_STEP_MS;
      expect(Math.abs(ticks - Math.round(ticks)), `a step of ${step} ms from ${offsets[at].offset}`).toBeLessThan(0.01);
      expect(Math.round(ticks)).toBeGreaterThanOrEqual(1);
    }
  });
});
