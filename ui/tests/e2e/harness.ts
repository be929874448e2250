// Opens the built package the way page tests need it: a fresh context and origin per page (so the sign-in
// service's stored user, the web storage and the fake clock belong to that page alone), the scripted bridge, the routed remote services, seeded
// storage, and the page's own errors collected.

import { join } from "node:path";
import type { ConsoleMessage, Page } from "playwright-core";
import { inject } from "vitest";
import {
  installFakeBridge,
  type FakeBridgeControl,
  type FakeBridgeOptions,
  type ScriptedAnswer,
} from "../../src/testing/fakeBridge";
import type { IsolatingBrowser } from "./browser";
import { ACCOUNT_SERVICE, API_SERVICE, FakeServices } from "./fakeServices";
import { serveFolder, type StaticServer } from "./staticServer";

// The web-font hosts of the start page are unreachable here; every other failure is the page's own.
const FONT_HOSTS = ["https://fonts.googleapis.com", "https://fonts.gstatic.com"];
const SERVICE_HOSTS = [
  "https://identitytoolkit.googleapis.com",
  "https://securetoken.googleapis.com",
  ACCOUNT_SERVICE,
  API_SERVICE,
];

/** The folder of a package built once for the run (tests/e2e/packages.mjs, globalSetup.ts): "app", the
 *  application's own, or "mount", the single workflow pages. The pages only read it. */
export function builtPackage(name: "app" | "mount"): string {
  return join(inject("uiPackages"), name);
}

export interface OpenOptions {
  /** The scripted bridge; without it the page runs as in a plain browser. */
  bridge?: FakeBridgeOptions;
  services?: FakeServices;
  /** Local-storage entries present before the page starts. */
  localStorage?: Record<string, string>;
  /** Installs the fake clock before the page starts. */
  clock?: boolean;
  /** The page to open, from the package root; "/" by default. */
  path?: string;
  /** Runs before the page loads (routes, init scripts). */
  prepare?: (page: Page) => Promise<void>;
}

export interface AppPage {
  page: Page;
  origin: string;
  services: FakeServices;
  errors: string[];
  /** Every console message, for a failing test's report. */
  log: string[];
  /** Every path the page requested from its own origin. */
  requested: string[];
  close(): Promise<void>;
}

export async function openApp(
  browser: IsolatingBrowser,
  packageDir: string,
  options: OpenOptions = {},
): Promise<AppPage> {
  const server: StaticServer = await serveFolder(packageDir);
  const context = await browser.newContext();
  const page = await context.newPage();
  const services = options.services ?? new FakeServices();
  const errors: string[] = [];
  const log: string[] = [];
  const requested: string[] = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message: ConsoleMessage) => {
    log.push(`${message.type()}: ${message.text()}`);
    if (message.type() !== "error") return;
    const source = message.location().url;
    // Unreachable web-font hosts, and the routed services' deliberate refusals, are not the page's failures.
    if (FONT_HOSTS.some((host) => source.startsWith(host))) return;
    if (SERVICE_HOSTS.some((host) => source.startsWith(host)) && message.text().startsWith("Failed to load resource"))
      return;
    errors.push(message.text());
  });
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.origin === server.origin) requested.push(url.pathname);
  });
  await services.install(page);
  if (options.clock) await page.clock.install();
  if (options.localStorage) {
    await page.addInitScript((entries: Record<string, string>) => {
      if (sessionStorage.getItem("__seeded")) return;
      sessionStorage.setItem("__seeded", "1");
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, options.localStorage);
  }
  if (options.bridge) await page.addInitScript(installFakeBridge, options.bridge);
  if (options.prepare) await options.prepare(page);
  await page.goto(`${server.origin}${options.path ?? "/"}`);
  return {
    page,
    origin: server.origin,
    services,
    errors,
    log,
    requested,
    close: async () => {
      await context.close();
      await server.close();
    },
  };
}

/** How far ahead of the page's time pauseClock stops it: more than the page's clock can run on while the test
 *  reads it and asks for the pause, on a loaded machine. */
const PAUSE_AHEAD_MS = 10_000;

/**
 * Stops the fake clock of a page opened with `clock` a few seconds ahead (the timers due by then run): from here
 * the page's time moves only when the test moves it (fastForward, runFor), however long the machine takes
 * between two steps of the test. It waits first for the interface's first drawing to have replaced the start page's
 * picture: the entry module starts a frame and a timer after the page's load, and a clock held before those ran
 * could leave the start waiting on time that only the test moves.
 */
export async function pauseClock(page: Page): Promise<void> {
  await page.locator("#root > [data-start-picture]").waitFor({ state: "detached" });
  await page.clock.pauseAt(await page.evaluate((ahead) => Date.now() + ahead, PAUSE_AHEAD_MS));
}

type FakeWindow = { __REELVANE_FAKE__: FakeBridgeControl };

/** Names and arguments of the commands the page called. */
export function bridgeCalls(page: Page): Promise<{ name: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() =>
    (window as unknown as FakeWindow).__REELVANE_FAKE__.calls.map((c) => ({ name: c.name, args: c.args })),
  );
}

/** Sets or replaces the scripted answer of one command. */
export function scriptCommand(page: Page, name: string, answer: ScriptedAnswer): Promise<void> {
  return page.evaluate(([n, a]) => (window as unknown as FakeWindow).__REELVANE_FAKE__.script(n, a), [
    name,
    answer,
  ] as const);
}

/** Signs in through the sign-in screen with an account of the routed service and waits for `ready`. */
export async function signInThroughScreen(page: Page, email: string, password: string, ready: string): Promise<void> {
  await page.getByPlaceholder("Email").fill(email);
  await page.getByPlaceholder("Password", { exact: true }).fill(password);
  await page.locator("form button[type=submit]").click();
  await page.getByTestId(ready).waitFor();
}

type FakeWindowEmit = { __REELVANE_FAKE__: { emit(event: string, payload?: unknown): Promise<void> } };

/** Emits a native event from the fake bridge; resolves once it has been delivered. */
export function emitNative(page: Page, event: string, payload?: unknown): Promise<void> {
  return page.evaluate(([e, p]) => (window as unknown as FakeWindowEmit).__REELVANE_FAKE__.emit(e as string, p), [
    event,
    payload,
  ] as const);
}

/** Answers of a set-up computer: hardware, GPU support, the speech and local models, the model server. */
export const SET_UP_COMPUTER: Record<string, ScriptedAnswer> = {
  detect_hardware: {
    result: {
      cpu_name: "Ryzen 7",
      physical_cores: 8,
      logical_cores: 16,
      ram_gb: 16,
      gpu: null,
      drives: [],
      os: "Debian GNU/Linux 12",
    },
  },
  check_cuda_status: {
    result: { installed: false, expected_version: "12.4", installed_version: null, path: "", flavor: "legacy" },
  },
  check_model: { result: { downloaded: true, path: "/models/medium" } },
  check_local_ai_model: { result: { found: true, model_name: "qwen-1.5b", size_mb: 1100 } },
  stop_llm_server: { result: null },
  // What the Settings sections read when the panel opens.
  get_storage_config: { result: {} },
  get_youtube_status: { result: { connected: false, channel_id: null, channel_title: null } },
};
