// @vitest-environment node
// The start page's inline script (index.html) decides which picture the first drawing shows from what the interface
// keeps in the page's storage, read under the interface's own keys.

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { LocalKey } from "../state/keys";

const page = readFileSync(new URL("../../index.html", import.meta.url), "utf8");

describe("the start page's inline script", () => {
  it("reads the last open project under the key the project store keeps it", () => {
    expect(page).toContain(`localStorage.getItem(${JSON.stringify(LocalKey.lastOpenProjectPath)})`);
  });
});
