// Debian's chromium in its headless shell (the chromium-headless-shell package: the same engine without the
// desktop browser's own window parts, whose omnibox pages and spare renderers cost more than the page under test on
// every new page), with a fresh profile and no way off this machine; never a downloaded browser.

import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext } from "playwright-core";

export const CHROMIUM = "/usr/bin/chromium-headless-shell";

export interface TestBrowser {
  context: BrowserContext;
  close(): Promise<void>;
}

const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  // Every host name but loopback fails to resolve: the page tests never reach the network.
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
];

const VIEWPORT = { width: 1200, height: 800 };

export async function launchBrowser(): Promise<TestBrowser> {
  const profile = await mkdtemp(join(tmpdir(), "reelvane-ui-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: VIEWPORT,
    args: ARGS,
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** A browser whose pages each get a context of their own: own storage, own clock. */
export interface IsolatingBrowser {
  newContext(): Promise<BrowserContext>;
  close(): Promise<void>;
}

/** `scrollBars`: the pages draw their scroll bars and give them room, as the application's window does (the headless
 *  shell hides them by default: what scrolls then lays out as if nothing did). */
export async function launchIsolatingBrowser(options: { scrollBars?: boolean } = {}): Promise<IsolatingBrowser> {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    ignoreDefaultArgs: options.scrollBars ? ["--hide-scrollbars"] : [],
  });
  return {
    newContext: () => browser.newContext({ viewport: VIEWPORT }),
    close: () => browser.close(),
  };
}
