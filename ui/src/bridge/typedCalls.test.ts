// The views reach the native side only through the typed command list and the typed event names: the raw call
// stays inside the bridge folder.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import * as bridge from "./index";

const SOURCE_ROOT = join(__dirname, "..");

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

// The views: everything but the bridge itself and the tests' stand-in for the host's bridge object.
const outsideBridge = sourceFiles(SOURCE_ROOT).filter(
  (path) => !/^(bridge|testing)\//.test(relative(SOURCE_ROOT, path)),
);

describe("calls across the bridge", () => {
  it("the bridge hands the views no raw call", () => {
    expect(Object.keys(bridge)).not.toContain("invoke");
    expect(Object.keys(bridge)).not.toContain("invokeListed");
    expect(Object.keys(bridge)).not.toContain("invokeDeferred");
    expect(Object.keys(bridge)).toContain("invokeCommand");
  });

  it("no view imports the bridge's inner modules or calls a command by a bare name", () => {
    const offences = outsideBridge.flatMap((path) => {
      const source = readFileSync(path, "utf8");
      const found: string[] = [];
      if (/from\s+"[./]*bridge\/(core|deferred)"/.test(source)) found.push("imports the raw call");
      if (/\binvokeListed\b/.test(source)) found.push("invokeListed");
      if (/(?<![\w.])invoke\s*[<(]/.test(source)) found.push("invoke(...)");
      return found.map((what) => `${relative(SOURCE_ROOT, path)}: ${what}`);
    });
    expect(offences).toEqual([]);
  });
});
