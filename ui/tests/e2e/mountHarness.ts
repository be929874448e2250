// Page tests of one workflow page without the shell (tests/e2e/mount): the mount package is built once per
// suite, each page opens it with its properties, and the scripted bridge can hold a command until the test
// releases it, emit native events, and report what the page handed on.

import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { build } from "vite";
import type { FakeBridgeControl } from "../../src/testing/fakeBridge";
import type { IsolatingBrowser } from "./browser";
import { openApp, type AppPage, type OpenOptions } from "./harness";

const uiRoot = fileURLToPath(new URL("../..", import.meta.url));
const MOUNT = "/tests/e2e/mount/index.html";

/** Builds the mount package into `outDir`. */
export async function buildMount(outDir: string): Promise<void> {
  await build({
    root: uiRoot,
    logLevel: "warn",
    build: { outDir, emptyOutDir: true, rolldownOptions: { input: join(uiRoot, "tests/e2e/mount/index.html") } },
  });
}

/** Opens one page of the mount package with its properties. */
export async function openMount(
  browser: IsolatingBrowser,
  outDir: string,
  page: "processing" | "editor",
  props: Record<string, unknown>,
  options: OpenOptions = {},
): Promise<AppPage> {
  return openApp(browser, outDir, {
    ...options,
    path: MOUNT,
    prepare: async (tab) => {
      await options.prepare?.(tab);
      await tab.addInitScript((value) => {
        (window as unknown as { __MOUNT__: unknown }).__MOUNT__ = value;
      }, { page, props });
    },
  });
}

type FakeWindow = Window & {
  __REELVANE_FAKE__: FakeBridgeControl;
  __gates: Record<string, { resolve: (value: unknown) => void; reject: (error: string) => void }>;
  __MOUNT_EVENTS__: { name: string; args: unknown[] }[];
};

/** Makes `name` wait until the test releases it. */
export async function hold(page: Page, name: string): Promise<void> {
  await page.evaluate((command) => {
    const win = window as unknown as FakeWindow;
    win.__gates = win.__gates ?? {};
    win.__REELVANE_FAKE__.script(
      command,
      () =>
        new Promise((resolve, reject) => {
          win.__gates[command] = { resolve, reject };
        }),
    );
  }, name);
}

/** Answers a held command once the page called it. */
export async function release(page: Page, name: string, outcome: { result?: unknown; error?: string }): Promise<void> {
  await page.waitForFunction((command) => Boolean((window as unknown as FakeWindow).__gates?.[command]), name);
  await page.evaluate(
    ([command, value]) => {
      const gate = (window as unknown as FakeWindow).__gates[command];
      if (value.error !== undefined) gate.reject(value.error);
      else gate.resolve(value.result);
    },
    [name, outcome] as const,
  );
}

/** Sets or replaces a command's scripted answer from inside the page. */
export async function answer(page: Page, name: string, outcome: { result?: unknown; error?: string }): Promise<void> {
  await page.evaluate(([command, value]) => (window as unknown as FakeWindow).__REELVANE_FAKE__.script(command, value), [name, outcome] as const);
}

export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([name, value]) => (window as unknown as FakeWindow).__REELVANE_FAKE__.emit(name, value), [event, payload] as const);
}

/** Waits until the page listens to `event`. */
export async function listening(page: Page, event: string): Promise<void> {
  await page.waitForFunction((name) => (window as unknown as FakeWindow).__REELVANE_FAKE__.listeners.some((l) => l.event === name), event);
}

export function listenerCount(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as FakeWindow).__REELVANE_FAKE__.listeners.length);
}

/** What the page handed on so far, in order. */
export function mountEvents(page: Page): Promise<{ name: string; args: unknown[] }[]> {
  return page.evaluate(() => (window as unknown as FakeWindow).__MOUNT_EVENTS__);
}
