// @vitest-environment node
// One helper turns a failure into the text shown, and no module keeps a copy of its own.

import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { errorText } from "./errorText";

const SRC = join(__dirname, "..");

function sources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

describe("errorText", () => {
  it.each([
    ["a native error text", "Command open_project not found", "Command open_project not found"],
    ["an Error", new Error("disk full"), "disk full"],
    ["an empty text", "", ""],
    ["a number", 42, "42"],
    ["null", null, "null"],
    ["undefined", undefined, "undefined"],
  ])("shows %s as its text", (_, failure, shown) => {
    expect(errorText(failure)).toBe(shown);
  });

  it("is the only errorText helper in the interface", () => {
    const copies = sources(SRC)
      .filter((path) => /\bfunction errorText\s*\(|\berrorText\s*=\s*\(/.test(readFileSync(path, "utf8")))
      .map((path) => relative(SRC, path));
    expect(copies).toEqual(["components/errorText.ts"]);
  });
});
