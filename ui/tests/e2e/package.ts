// The built package and the browser that page tests of one file share: built once before the file's tests,
// each test's page closed after it (its console shown when it failed), and screenshots on request
// (REELVANE_UI_SHOTS=<folder>).

import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { build } from "vite";
import { afterAll, afterEach, beforeAll } from "vitest";
import { launchIsolatingBrowser, type IsolatingBrowser } from "./browser";
import type { AppPage } from "./harness";

const uiRoot = fileURLToPath(new URL("../..", import.meta.url));
const shotsDir = process.env.REELVANE_UI_SHOTS ?? "";

export interface PackageFixture {
  /** The built package's folder. */
  outDir: string;
  browser: IsolatingBrowser;
  /** The page of the running test; closed after it. */
  app: AppPage | null;
}

/** Registers the file's hooks: build and browser before all, page cleanup after each, teardown after all. */
export function packageFixture(name: string): PackageFixture {
  const fixture = { outDir: "", browser: null as unknown as IsolatingBrowser, app: null as AppPage | null };
  beforeAll(async () => {
    fixture.outDir = await mkdtemp(join(tmpdir(), `reelvane-ui-${name}-`));
    await build({ root: uiRoot, logLevel: "warn", build: { outDir: fixture.outDir, emptyOutDir: true } });
    fixture.browser = await launchIsolatingBrowser();
  });
  afterAll(async () => {
    await fixture.browser?.close();
    if (fixture.outDir) await rm(fixture.outDir, { recursive: true, force: true });
  });
  afterEach(async (context) => {
    if (context.task.result?.state === "fail" && fixture.app) console.log(fixture.app.log.join("\n"));
    await fixture.app?.close().catch(() => {});
    fixture.app = null;
  });
  return fixture;
}

/** Saves a screenshot with every finite animation finished, when REELVANE_UI_SHOTS names a folder. */
export async function shot(page: Page, name: string): Promise<void> {
  if (!shotsDir) return;
  await page.evaluate(() =>
    document.getAnimations().forEach((animation) => {
      // Endless ones (glows, spinners) cannot be finished; they are drawn where they are.
      if (animation.effect?.getComputedTiming().endTime !== Infinity) animation.finish();
    }),
  );
  await page.screenshot({ path: join(shotsDir, `${name}.png`) });
}
