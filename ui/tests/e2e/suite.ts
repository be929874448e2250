// The frame of a page-test file: the package built once for the run (globalSetup.ts), one isolating browser, the
// page of the running test closed after it (its console printed when it failed), and screenshots on request
// (REELVANE_UI_SHOTS=<folder>).

import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll } from "vitest";
import { launchIsolatingBrowser, type IsolatingBrowser } from "./browser";
import { FakeServices } from "./fakeServices";
import type { FakeBridgeOptions } from "../../src/testing/fakeBridge";
import {
  SET_UP_COMPUTER,
  builtPackage,
  openApp,
  pauseClock,
  signInThroughScreen,
  type AppPage,
  type OpenOptions,
} from "./harness";

const shotsDir = process.env.REELVANE_UI_SHOTS ?? "";

export interface PageSuite {
  /** The built package. */
  outDir: string;
  browser: IsolatingBrowser;
  /** The running test's page; closed after the test. */
  app: AppPage | null;
}

/** Registers the hooks of one page-test file, or of one `describe` of it (`_name`, the file's short name, is no
 *  longer needed: the package is the run's); `browser` as launchIsolatingBrowser takes it. */
export function pageSuite(_name?: string, browser: Parameters<typeof launchIsolatingBrowser>[0] = {}): PageSuite {
  const suite = {
    outDir: builtPackage("app"),
    browser: null as unknown as IsolatingBrowser,
    app: null as AppPage | null,
  };
  beforeAll(async () => {
    suite.browser = await launchIsolatingBrowser(browser);
  });
  afterAll(async () => {
    await suite.browser?.close();
  });
  afterEach(async (context) => {
    if (context.task.result?.state === "fail" && suite.app) console.log(suite.app.log.join("\n"));
    await suite.app?.close().catch(() => {});
    suite.app = null;
  });
  return suite;
}

/** Saves a screenshot with every finite animation finished, when screenshots were asked for. */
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

/**
 * Opens the package for `email` (a verified account of a set-up computer: onboarded, survey answered) and signs
 * in; resolves once `ready` (a test id) shows.
 */
export async function openSignedIn(
  suite: PageSuite,
  email: string,
  options: Omit<OpenOptions, "services"> & { ready?: string } = {},
): Promise<AppPage> {
  const services = new FakeServices();
  const { uid } = services.addAccount(email, "password-1", { verified: true });
  const app = (suite.app = await openApp(suite.browser, suite.outDir, {
    ...options,
    services,
    localStorage: {
      [`reelvane_onboarded_${uid}`]: "true",
      [`reelvane_discovery_survey_v2_${uid}`]: "submitted",
      ...options.localStorage,
    },
    bridge: { ...options.bridge, commands: { ...SET_UP_COMPUTER, ...options.bridge?.commands } },
  }));
  await signInThroughScreen(app.page, email, "password-1", options.ready ?? "home-screen");
  return app;
}

/**
 * Opens the package for first@example.com, a verified account that has not been through onboarding (the survey
 * answered), with `commands` scripted beside the start-up ones, and signs in; resolves once onboarding shows. With
 * `clock` the page's fake clock is paused before the sign-in: the wizard's delays then count only the time the test
 * moves it by, however slow the machine.
 */
export async function openOnboarding(
  suite: PageSuite,
  commands: FakeBridgeOptions["commands"],
  options: { clock?: boolean } = {},
): Promise<Page> {
  const services = new FakeServices();
  const { uid } = services.addAccount("first@example.com", "password-1", { verified: true });
  const app = (suite.app = await openApp(suite.browser, suite.outDir, {
    services,
    clock: options.clock,
    localStorage: { [`reelvane_discovery_survey_v2_${uid}`]: "submitted" },
    bridge: {
      commands: {
        "shell:app.version": { result: "1.0.56" },
        list_recent_projects: { result: [] },
        check_crash_recovery: { result: { untitled_recoveries: [] } },
        stop_llm_server: { result: null },
        ...commands,
      },
    },
  }));
  if (options.clock) await pauseClock(app.page);
  await signInThroughScreen(app.page, "first@example.com", "password-1", "onboarding");
  return app.page;
}
