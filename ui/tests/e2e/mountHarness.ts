// Page tests of one workflow page without the shell (tests/e2e/mount): the mount package is built once per
// run (packages.mjs), each page opens it with its properties, and the scripted bridge can hold a command until the test
// releases it, emit native events, and report what the page handed on.

import type { Page } from "playwright-core";
import type { AiSettings } from "../../src/features/ai/ai-settings-context";
import type { FakeBridgeControl } from "../../src/testing/fakeBridge";
import { afterAll, afterEach, beforeAll } from "vitest";
import { launchIsolatingBrowser, type IsolatingBrowser } from "./browser";
import { builtPackage, openApp, type AppPage, type OpenOptions } from "./harness";
import { shot } from "./suite";

const MOUNT = "/tests/e2e/mount/index.html";

/** The workflow pages the mount package can show. */
export type MountPage = "processing" | "editor" | "ship";

/** How a mounted page is opened; `ai` is the AI settings in effect (local AI when absent). */
export type MountOptions = OpenOptions & { ai?: Partial<AiSettings> };

/** Opens one page of the mount package with its properties. */
export async function openMount(
  browser: IsolatingBrowser,
  outDir: string,
  page: MountPage,
  props: Record<string, unknown>,
  { ai, ...options }: MountOptions = {},
): Promise<AppPage> {
  return openApp(browser, outDir, {
    ...options,
    path: MOUNT,
    prepare: async (tab) => {
      await options.prepare?.(tab);
      await tab.addInitScript(
        (value) => {
          (window as unknown as { __MOUNT__: unknown }).__MOUNT__ = value;
        },
        { page, props, ai: ai ?? {} },
      );
    },
  });
}

type FakeWindow = Window & {
  __REELVANE_FAKE__: FakeBridgeControl;
  __gates: Record<string, { resolve: (value: unknown) => void; reject: (error: string) => void }>;
  __MOUNT_EVENTS__: { name: string; args: unknown[] }[];
};

function holdCommand(command: string): void {
  const win = window as unknown as FakeWindow;
  win.__gates = win.__gates ?? {};
  win.__REELVANE_FAKE__.script(
    command,
    () =>
      new Promise((resolve, reject) => {
        win.__gates[command] = { resolve, reject };
      }),
  );
}

/** Makes `name` wait until the test releases it. */
export async function hold(page: Page, name: string): Promise<void> {
  await page.evaluate(holdCommand, name);
}

/** Like hold(), but from before the page's own code runs: for a command the page calls as soon as it mounts, which a
 *  later hold() could miss. Call it from an open's `prepare`, after the fake bridge is installed. */
export async function holdFromStart(page: Page, name: string): Promise<void> {
  await page.addInitScript(holdCommand, name);
}

/** Answers a held command once the page called it. */
export async function release(page: Page, name: string, outcome: { result?: unknown; error?: string }): Promise<void> {
  await page.waitForFunction((command) => Boolean((window as unknown as FakeWindow).__gates?.[command]), name);
  await page.evaluate(
    ([command, value]) => {
      const gates = (window as unknown as FakeWindow).__gates;
      const gate = gates[command];
      // Answered once: a later call of a held command waits at a gate of its own.
      delete gates[command];
      if (value.error !== undefined) gate.reject(value.error);
      else gate.resolve(value.result);
    },
    [name, outcome] as const,
  );
}

/** A found clip of ten seconds as the editor gets it: clip n, rendered to `path` or not rendered. */
export function testClip(n: number, path: string | null = null) {
  return {
    title: `Clip title ${n}`,
    start: 60 + n,
    end: 70 + n,
    duration: 10,
    hook: `Hook ${n}`,
    post_caption: "",
    segments: [{ start: 60 + n, end: 70 + n }],
    path,
    thumbnail: null,
  };
}

/**
 * A per-clip record store kept in the page for the clip edit commands: writes replace a clip's record ("kind/n")
 * and reads answer it (or fail like a clip without the file; a trim reads as none), so a clip read again shows
 * what was written. The clips' kept settings ("settings/n") are merged field by field as the native side merges
 * them, and read like it: a clip with captions has their style and words per phrase. `window.__RECORDS__` is the
 * store.
 */
export async function installClipRecordStore(page: Page, initial: Record<string, unknown> = {}): Promise<void> {
  await page.addInitScript((seed) => {
    const fake = (
      window as unknown as {
        __REELVANE_FAKE__: { script(name: string, fn: (args: Record<string, unknown>) => unknown): void };
      }
    ).__REELVANE_FAKE__;
    const store: Record<string, unknown> = { ...seed };
    (window as unknown as { __RECORDS__: unknown }).__RECORDS__ = store;
    const kinds: [string, string, string][] = [
      ["captions", "read_clip_captions", "write_clip_captions"],
      ["trim", "read_clip_trim", "update_clip_trim"],
      ["headline", "read_clip_headline", "write_clip_headline"],
      ["copy", "read_clip_copy", "write_clip_copy"],
    ];
    for (const [kind, read, write] of kinds) {
      fake.script(read, (args) => {
        const value = store[`${kind}/${args.clipIndex}`];
        if (value !== undefined) return value;
        if (kind === "trim") return { start_offset: 0, end_offset: 0 };
        throw new Error(`no ${kind} file`);
      });
      fake.script(write, (args) => {
        store[`${kind}/${args.clipIndex}`] = args[kind];
        return null;
      });
    }
    type Kept = Record<string, unknown>;
    const NOTHING: Kept = { title: null, reframe_mode: null, caption_style: null, max_words: null, selected: null };
    fake.script("read_clip_settings", (args) =>
      Array.from({ length: Number(args.clipCount) }, (_, at) => {
        const kept: Kept = { ...NOTHING, ...(store[`settings/${at + 1}`] as Kept | undefined) };
        const captions = store[`captions/${at + 1}`] as { style_preset: string; max_words: number } | undefined;
        return captions ? { ...kept, caption_style: captions.style_preset, max_words: captions.max_words } : kept;
      }),
    );
    fake.script("write_clip_settings", (args) => {
      const key = `settings/${args.clipIndex}`;
      const given = Object.entries(args.settings as Kept).filter(([, value]) => value !== null);
      store[key] = { ...NOTHING, ...(store[key] as Kept | undefined), ...Object.fromEntries(given) };
      return null;
    });
  }, initial);
}

/** Waits until the clip editor's side panel and trim take input (the view is on screen, what came before handed out). */
export async function panelLive(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const panel = document.querySelector("[data-testid=clip-controls]");
    return panel instanceof HTMLFieldSetElement && !panel.disabled;
  });
}

/** Waits until the page called `name`. */
export async function called(page: Page, name: string): Promise<void> {
  await page.waitForFunction(
    (command) => (window as unknown as FakeWindow).__REELVANE_FAKE__.calls.some((call) => call.name === command),
    name,
  );
}

/** Sets or replaces a command's scripted answer from inside the page. */
export async function answer(page: Page, name: string, outcome: { result?: unknown; error?: string }): Promise<void> {
  await page.evaluate(
    ([command, value]) => (window as unknown as FakeWindow).__REELVANE_FAKE__.script(command, value),
    [name, outcome] as const,
  );
}

export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([name, value]) => (window as unknown as FakeWindow).__REELVANE_FAKE__.emit(name, value), [
    event,
    payload,
  ] as const);
}

/** Waits until the page listens to `event`. */
export async function listening(page: Page, event: string): Promise<void> {
  await page.waitForFunction(
    (name) => (window as unknown as FakeWindow).__REELVANE_FAKE__.listeners.some((l) => l.event === name),
    event,
  );
}

export function listenerCount(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as FakeWindow).__REELVANE_FAKE__.listeners.length);
}

/** What the page handed on so far, in order. */
export function mountEvents(page: Page): Promise<{ name: string; args: unknown[] }[]> {
  return page.evaluate(() => (window as unknown as FakeWindow).__MOUNT_EVENTS__);
}

export interface MountSuite {
  /** Opens one page of the mount package; the page is closed after the test. */
  open(page: MountPage, props: Record<string, unknown>, options?: MountOptions): Promise<AppPage>;
  /** Writes a screenshot when REELVANE_UI_SHOTS names a folder. */
  shot(page: Page, name: string): Promise<void>;
}

/** Starts the browser for a suite of the mount package (built once for the run; `_name`, the file's short name, is
 *  no longer needed); prints a failing test's page log. */
// eslint-disable-next-line @typescript-eslint/no-unused-vars -- kept so that every caller's call stays as it is
export function mountSuite(_name?: string): MountSuite {
  const outDir = builtPackage("mount");
  let browser: IsolatingBrowser | null = null;
  let app: AppPage | null = null;
  beforeAll(async () => {
    browser = await launchIsolatingBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  afterEach(async (context) => {
    if (context.task.result?.state === "fail" && app) console.log(app.log.join("\n"));
    await app?.close().catch(() => {});
    app = null;
  });
  return {
    async open(page, props, options = {}) {
      if (!browser) throw new Error("the browser did not start");
      app = await openMount(browser, outDir, page, props, options);
      return app;
    },
    shot,
  };
}
