// The sign-in screens in a real browser against the scripted bridge, the routed sign-in service and the
// account service: sign up, verification with the code and the resend countdown on a fake clock, sign in,
// wrong password, password reset, Google sign-in as a new user, sign-out, and the discovery survey.

import { join } from "node:path";
import type { Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { FakeBridgeOptions } from "../../src/testing/fakeBridge";
import { launchIsolatingBrowser, type IsolatingBrowser } from "./browser";
import { FakeServices, googleIdToken } from "./fakeServices";
import {
  SET_UP_COMPUTER,
  bridgeCalls,
  builtPackage,
  openApp,
  pauseClock,
  scriptCommand,
  type AppPage,
} from "./harness";

const shotsDir = process.env.REELVANE_UI_SHOTS ?? "";

const outDir = builtPackage("app");
let browser: IsolatingBrowser;
const open: AppPage[] = [];

beforeAll(async () => {
  browser = await launchIsolatingBrowser();
});

afterAll(async () => {
  for (const app of open) await app.close().catch(() => {});
  await browser?.close();
});

function bridge(commands: FakeBridgeOptions["commands"] = {}): FakeBridgeOptions {
  return {
    commands: {
      "shell:app.version": { result: "1.0.56" },
      ...SET_UP_COMPUTER,
      send_verification_email: { result: "" },
      verify_email_otp: { result: null },
      ...commands,
    },
  };
}

let current: AppPage | null = null;

async function start(options: Parameters<typeof openApp>[2] = {}): Promise<AppPage> {
  const app = await openApp(browser, outDir, { bridge: bridge(), ...options });
  open.push(app);
  current = app;
  return app;
}

// A failing test shows what the page said.
afterEach(async (context) => {
  if (context.task.result?.state === "fail" && current) console.log(current.log.join("\n"));
  current = null;
  while (open.length > 0)
    await open
      .pop()!
      .close()
      .catch(() => {});
});

/** Saves a screenshot when REELVANE_UI_SHOTS names a folder (to look at while developing). */
async function shot(page: Page, name: string): Promise<void> {
  if (!shotsDir) return;
  // The screen as it stands once its entrance has finished.
  await page.evaluate(() => document.getAnimations().forEach((animation) => animation.finish()));
  await page.screenshot({ path: join(shotsDir, `${name}.png`) });
}

const submitButton = (page: Page, name: string) => page.locator("form button[type=submit]", { hasText: name });

describe("sign-up and e-mail verification", () => {
  it("creates an account, sends the code at once, counts the resend down and verifies the code", async () => {
    const app = await start({ clock: true });
    const { page, services } = app;
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    await shot(page, "sign-in");
    await page.getByRole("button", { name: "Create one" }).click();
    await page.getByRole("heading", { name: "Create your account" }).waitFor();

    await page.getByPlaceholder("Email").fill("new@example.com");
    await page.getByPlaceholder("Password (8+ characters)").fill("1234567");
    await page.getByRole("checkbox").check();
    expect(await submitButton(page, "Create account").isDisabled()).toBe(true);
    await page.getByPlaceholder("Password (8+ characters)").fill("12345678");
    expect(await submitButton(page, "Create account").isDisabled()).toBe(false);
    await shot(page, "sign-up");
    // The countdown counts only the time the test moves the page's clock by, however slow the machine.
    await pauseClock(page);
    await submitButton(page, "Create account").click();

    await page.getByRole("heading", { name: "Check your email" }).waitFor();
    await page.getByText("Code sent to new@example.com.").waitFor();
    const resend = page.getByRole("button", { name: /^Resend in \d+s$/ });
    expect(await resend.textContent()).toBe("Resend in 60s");
    expect(await resend.isDisabled()).toBe(true);
    await shot(page, "verify-email");

    // The code field keeps digits only, six at most.
    const field = page.getByPlaceholder("000000");
    await field.fill("12 3-45 6x7");
    expect(await field.inputValue()).toBe("123456");

    // A rejected code shows the service's text unchanged.
    await scriptCommand(page, "verify_email_otp", { error: "Invalid or expired code" });
    await page.getByRole("button", { name: "Verify" }).click();
    await page.getByText("Invalid or expired code").waitFor();

    // The countdown reaches 0 only after 60 seconds; then a manual resend is allowed.
    await page.clock.fastForward(30_000);
    await expect.poll(async () => Number((await resend.textContent())?.match(/\d+/)?.[0])).toBeLessThanOrEqual(30);
    expect(await resend.isDisabled()).toBe(true);
    await page.clock.fastForward(31_000);
    await page.getByRole("button", { name: "Resend code" }).click();
    await page.getByText("Code sent to new@example.com.").waitFor();
    await page.getByRole("button", { name: "Resend in 60s" }).waitFor();

    const sends = (await bridgeCalls(page)).filter((c) => c.name === "send_verification_email");
    expect(sends).toHaveLength(2);
    expect(typeof sends[0].args.firebaseIdToken).toBe("string");

    // The account service verifies the address; the screen re-checks 1.5 seconds after the code is accepted.
    await scriptCommand(page, "verify_email_otp", { result: null });
    services.verified.add("new@example.com");
    const release = services.holdStatus();
    await page.getByRole("button", { name: "Verify" }).click();
    await page.getByRole("heading", { name: "Welcome to Reelvane" }).waitFor();
    await shot(page, "verified");
    const verify = (await bridgeCalls(page)).filter((c) => c.name === "verify_email_otp").at(-1);
    expect(verify?.args.code).toBe("123456");
    await page.clock.fastForward(1500);
    release();
    await page.getByTestId("onboarding").waitFor();
    expect(app.errors).toEqual([]);
  });

  it("times a send out after 15 seconds with its own text", async () => {
    const app = await start({
      clock: true,
      bridge: bridge({ send_verification_email: { result: "", delayMs: 60_000 } }),
    });
    const { page } = app;
    await page.getByRole("button", { name: "Create one" }).click();
    await page.getByPlaceholder("Email").fill("slow@example.com");
    await page.getByPlaceholder("Password (8+ characters)").fill("password1");
    await page.getByRole("checkbox").check();
    await submitButton(page, "Create account").click();
    await page.getByRole("heading", { name: "Check your email" }).waitFor();
    await expect
      .poll(async () => (await bridgeCalls(page)).some((c) => c.name === "send_verification_email"))
      .toBe(true);
    await page.clock.fastForward(15_000);
    await page
      .getByText("Sending verification code timed out after 15s. Check your internet connection and retry.")
      .waitFor();
  });
});

describe("sign-in", () => {
  it("refuses a wrong password, then signs in", async () => {
    const services = new FakeServices();
    services.addAccount("known@example.com", "right-password", { verified: true });
    const app = await start({ services });
    const { page } = app;
    await page.getByPlaceholder("Email").fill("known@example.com");
    await page.getByPlaceholder("Password", { exact: true }).fill("1234567");
    expect(await submitButton(page, "Sign in").isDisabled()).toBe(true);
    await page.getByPlaceholder("Password", { exact: true }).fill("wrong-password");
    await submitButton(page, "Sign in").click();
    await page.getByText("Wrong email or password.").waitFor();
    await shot(page, "sign-in-error");
    // Typing clears the error.
    await page.getByPlaceholder("Password", { exact: true }).fill("right-password");
    expect(await page.getByText("Wrong email or password.").count()).toBe(0);
    await submitButton(page, "Sign in").click();
    await page.getByTestId("onboarding").waitFor();
    expect(app.errors).toEqual([]);
  });

  it("keeps the user in local storage and opens no IndexedDB store while the window rests", async () => {
    const services = new FakeServices();
    const { uid } = services.addAccount("rest@example.com", "password-1", { verified: true });
    const app = await start({
      services,
      clock: true,
      localStorage: setUpFor(uid),
      prepare: async (page) => {
        await page.addInitScript(() => {
          const counted = window as unknown as { __storeTransactions: number };
          counted.__storeTransactions = 0;
          const transaction = IDBDatabase.prototype.transaction;
          IDBDatabase.prototype.transaction = function (
            this: IDBDatabase,
            ...args: Parameters<IDBDatabase["transaction"]>
          ) {
            counted.__storeTransactions += 1;
            return transaction.apply(this, args);
          };
        });
      },
    });
    const { page } = app;
    await page.getByPlaceholder("Email").fill("rest@example.com");
    await page.getByPlaceholder("Password", { exact: true }).fill("password-1");
    await submitButton(page, "Sign in").click();
    await page.getByTestId("home-screen").waitFor();
    await pauseClock(page);
    const transactions = () =>
      page.evaluate(() => (window as unknown as { __storeTransactions: number }).__storeTransactions);
    const before = await transactions();
    await page.clock.runFor(10_000);
    expect((await transactions()) - before).toBe(0);
    expect(
      await page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("firebase:authUser:")).length),
    ).toBe(1);
  });

  it("keeps signed in whom an earlier build kept in the sign-in service's IndexedDB store, moved out of it at the first start", async () => {
    const services = new FakeServices();
    const { uid } = services.addAccount("kept@example.com", "password-1", { verified: true });
    const app = await start({ services, localStorage: setUpFor(uid) });
    const { page } = app;
    await page.getByPlaceholder("Email").fill("kept@example.com");
    await page.getByPlaceholder("Password", { exact: true }).fill("password-1");
    await submitButton(page, "Sign in").click();
    await page.getByTestId("home-screen").waitFor();
    // The sign-in as an earlier build left it: in the SDK's IndexedDB store, as that store keeps it, and not in
    // local storage, which held no note of that store either.
    await page.evaluate(async () => {
      const key = Object.keys(localStorage).find((name) => name.startsWith("firebase:authUser:"))!;
      const value = JSON.parse(localStorage.getItem(key)!);
      const database = await new Promise<IDBDatabase>((resolve, reject) => {
        const opening = indexedDB.open("firebaseLocalStorageDb", 1);
        opening.onupgradeneeded = () =>
          opening.result.createObjectStore("firebaseLocalStorage", { keyPath: "fbase_key" });
        opening.onsuccess = () => resolve(opening.result);
        opening.onerror = () => reject(opening.error);
      });
      await new Promise((resolve, reject) => {
        const writing = database.transaction("firebaseLocalStorage", "readwrite");
        writing.objectStore("firebaseLocalStorage").put({ fbase_key: key, value });
        writing.oncomplete = resolve;
        writing.onerror = () => reject(writing.error);
      });
      database.close();
      localStorage.removeItem(key);
      localStorage.removeItem("reelvane_earlier_signin_store_gone");
    });
    const kept = () =>
      page.evaluate(async () => ({
        inLocalStorage: Object.keys(localStorage).some((name) => name.startsWith("firebase:authUser:")),
        stores: (await indexedDB.databases()).map((database) => database.name),
        storeNotedGone: localStorage.getItem("reelvane_earlier_signin_store_gone") === "1",
      }));

    // The first start of this build moves the user to local storage before the sign-in service reads it, deletes the
    // store and notes it gone.
    await page.reload();
    await page.getByTestId("home-screen").waitFor();
    expect(await kept()).toMatchObject({ inLocalStorage: true, storeNotedGone: true });
    await expect.poll(async () => (await kept()).stores).not.toContain("firebaseLocalStorageDb");
    // The start after it never opens the store.
    await page.addInitScript(() => {
      const opened: string[] = [];
      (window as unknown as { __opened: string[] }).__opened = opened;
      const open = IDBFactory.prototype.open;
      IDBFactory.prototype.open = function (this: IDBFactory, name: string, version?: number) {
        opened.push(name);
        return open.call(this, name, version);
      };
    });
    await page.reload();
    await page.getByTestId("home-screen").waitFor();
    expect(await page.evaluate(() => (window as unknown as { __opened: string[] }).__opened)).not.toContain(
      "firebaseLocalStorageDb",
    );
    expect(await kept()).toMatchObject({ inLocalStorage: true, storeNotedGone: true });
    expect(app.errors).toEqual([]);
  });

  it("sends a reset e-mail only to a plausible address and returns to sign-in with the notice", async () => {
    const app = await start();
    const { page, services } = app;
    await page.getByRole("button", { name: "Forgot password?" }).click();
    await page.getByRole("heading", { name: "Reset your password" }).waitFor();
    await page.getByPlaceholder("Email").fill("someone@nodot");
    await submitButton(page, "Send reset link").click();
    await page.getByText("Please enter a valid email address.").waitFor();
    expect(services.resetMails).toEqual([]);
    await shot(page, "reset");
    await page.getByPlaceholder("Email").fill("  someone@example.com ");
    await submitButton(page, "Send reset link").click();
    await page
      .getByText(
        "If an account exists for someone@example.com, a password reset link has been sent. Check your inbox (and spam folder).",
      )
      .waitFor();
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    expect(services.resetMails).toEqual(["someone@example.com"]);
  });
});

describe("what the sign-in screen left for the next start", () => {
  const NOTICE =
    "Google account confirmed for left@gmail.com. Review the choices below to finish creating your Reelvane account.";

  it("opens the next start once in its mode, with its address and notice, then plain sign-in", async () => {
    const app = await start({
      prepare: async (page) => {
        // Left in the window's session storage once; a reload finds only what the page kept.
        await page.addInitScript((notice: string) => {
          if (sessionStorage.getItem("__left")) return;
          sessionStorage.setItem("__left", "1");
          sessionStorage.setItem("reelvane_signin_mode", "signup");
          sessionStorage.setItem("reelvane_signin_email", "left@gmail.com");
          sessionStorage.setItem("reelvane_signin_notice", notice);
        }, NOTICE);
      },
    });
    const { page } = app;
    const left = () =>
      page.evaluate(() =>
        ["reelvane_signin_mode", "reelvane_signin_email", "reelvane_signin_notice"].filter(
          (key) => sessionStorage.getItem(key) !== null,
        ),
      );
    await page.getByRole("heading", { name: "Create your account" }).waitFor();
    await page.locator("#root > [data-start-picture]").waitFor({ state: "detached" });
    await page.getByText(NOTICE).waitFor();
    expect(await page.getByPlaceholder("Email").inputValue()).toBe("left@gmail.com");
    expect(await page.getByRole("heading").allTextContents()).toEqual(["Create your account"]);
    expect(await left()).toEqual([]);
    await shot(page, "sign-up-left");

    await page.reload();
    await page.locator("#root > [data-start-picture]").waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    expect(await page.getByPlaceholder("Email").inputValue()).toBe("");
    expect(await page.getByText(NOTICE).count()).toBe(0);
    expect(app.errors).toEqual([]);
  });
});

/** The screens after the sign-in, each a file of its own that the sign-in screen does without (Shell.tsx). */
const LATER_SCREENS = [
  "EmailVerificationScreen",
  "Onboarding",
  "HomeScreen",
  "VideoImport",
  "StyleSelect",
  "DiscoverySurvey",
  "WorkflowFrame",
  "WorkflowPages",
  "Settings",
];
const laterScreen = (path: string) =>
  LATER_SCREENS.find((name) => new RegExp(`^/assets/${name}-[\\w-]+\\.js$`).test(path));

/** Local storage of a set-up computer where `uid` has been through onboarding and answered the survey. */
const setUpFor = (uid: string) => ({
  [`reelvane_onboarded_${uid}`]: "true",
  [`reelvane_discovery_survey_v2_${uid}`]: "submitted",
});

describe("the sign-in service", () => {
  const sdkFile = (url: URL) => /^\/assets\/firebaseSdk-[\w-]+\.js$/.test(url.pathname);
  // The sign-in service's key in a build without service settings (config/settings.ts).
  const DEMO_API_KEY = "AIzaDemoReelvaneLocalSignInProjectKey00";

  it("is not waited for by the first screen of someone signed out, and comes in after it", async () => {
    const services = new FakeServices();
    const { uid } = services.addAccount("first@example.com", "password-1", { verified: true });
    const held: Route[] = [];
    const app = await start({
      services,
      localStorage: setUpFor(uid),
      prepare: async (page) => {
        await page.route(sdkFile, (route) => void held.push(route));
      },
    });
    const { page } = app;
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    // Asked for once the screen is drawn; a sign-in sent meanwhile waits for it.
    await expect.poll(() => held.length).toBe(1);
    await page.getByPlaceholder("Email").fill("first@example.com");
    await page.getByPlaceholder("Password", { exact: true }).fill("password-1");
    await submitButton(page, "Sign in").click();
    await page.unroute(sdkFile);
    await held[0].continue();
    await page.getByTestId("home-screen").waitFor();
    expect(app.errors).toEqual([]);
  });

  it.each([
    ["signed out: after the sign-in screen", {}, true],
    ["a user stored: before any screen", { [`firebase:authUser:${DEMO_API_KEY}:[DEFAULT]`]: "{}" }, false],
  ])("that cannot be loaded brings the start-up error page (%s)", async (_case, stored, signInShown) => {
    const app = await start({
      localStorage: stored,
      prepare: async (page) => {
        await page.route(sdkFile, (route) => route.fulfill({ status: 404 }));
        // Notes whether the sign-in screen was ever drawn (its text shown: the start page's picture of it is there
        // but hidden while a user is stored).
        await page.addInitScript(() => {
          const look = () => {
            if (document.body?.innerText?.includes("Welcome back"))
              (window as { sawSignIn?: boolean }).sawSignIn = true;
            else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        });
      },
    });
    await app.page.getByRole("heading", { name: "Reelvane couldn't start" }).waitFor();
    expect(await app.page.getByRole("heading", { name: "Welcome back" }).count()).toBe(0);
    expect(await app.page.evaluate(() => (window as { sawSignIn?: boolean }).sawSignIn === true)).toBe(signInShown);
  });
});

describe("the screens after the sign-in", () => {
  it("are not waited for by the sign-in screen nor loaded by it, and come in once someone signs in", async () => {
    const services = new FakeServices();
    const { uid } = services.addAccount("later@example.com", "right-password", { verified: true });
    const held: Route[] = [];
    const holding = (url: URL) => laterScreen(url.pathname) !== undefined;
    const app = await start({
      services,
      localStorage: setUpFor(uid),
      prepare: async (page) => {
        await page.route(holding, (route) => void held.push(route));
      },
    });
    const { page } = app;
    // Drawn, and answering, while every later screen's file would wait.
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    await page.getByPlaceholder("Email").fill("later@example.com");
    await page.getByPlaceholder("Password", { exact: true }).fill("wrong-password");
    await submitButton(page, "Sign in").click();
    await page.getByText("Wrong email or password.").waitFor();
    expect(app.requested.filter(laterScreen)).toEqual([]);

    await page.getByPlaceholder("Password", { exact: true }).fill("right-password");
    await submitButton(page, "Sign in").click();
    await expect.poll(() => held.length).toBeGreaterThan(0);
    await page.unroute(holding);
    for (const route of held.splice(0)) await route.continue();
    await page.getByTestId("home-screen").waitFor();
    // After the first of them, all the others, one after the other.
    await expect
      .poll(() => [...new Set(app.requested.map(laterScreen).filter(Boolean))].sort())
      .toEqual([...LATER_SCREENS].sort());
    expect(app.errors).toEqual([]);
  });

  it("show the start-up error page when one of them cannot be loaded", async () => {
    const services = new FakeServices();
    const { uid } = services.addAccount("broken@example.com", "password-1", { verified: true });
    const app = await start({
      services,
      localStorage: setUpFor(uid),
      prepare: async (page) => {
        await page.route(
          (url) => laterScreen(url.pathname) === "StyleSelect",
          (route) => route.fulfill({ status: 404 }),
        );
      },
    });
    const { page } = app;
    await page.getByPlaceholder("Email").fill("broken@example.com");
    await page.getByPlaceholder("Password", { exact: true }).fill("password-1");
    await submitButton(page, "Sign in").click();
    await page.getByRole("heading", { name: "Reelvane couldn't start" }).waitFor();
    expect(await page.getByRole("heading", { name: "Welcome back" }).count()).toBe(0);
  });
});

describe("the sign-in page's frame", () => {
  it("fills the window without scrolling: the glows add no scroll range and no scroll gutter shows", async () => {
    const { page } = await start();
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    await shot(page, "sign-in-frame");
    const boxes = await page.evaluate(() =>
      [document.documentElement, document.body, document.querySelector<HTMLElement>(".auth-page")!].map((element) => ({
        name: element.className || element.tagName,
        // What can be scrolled beyond the visible box, and the width and height that scroll bars take.
        overflowX: element.scrollWidth - element.clientWidth,
        overflowY: element.scrollHeight - element.clientHeight,
        gutterX:
          element.offsetWidth -
          element.clientWidth -
          (parseFloat(getComputedStyle(element).borderLeftWidth) +
            parseFloat(getComputedStyle(element).borderRightWidth)),
        gutterY:
          element.offsetHeight -
          element.clientHeight -
          (parseFloat(getComputedStyle(element).borderTopWidth) +
            parseFloat(getComputedStyle(element).borderBottomWidth)),
      })),
    );
    for (const box of boxes)
      expect(box, box.name).toMatchObject({ overflowX: 0, overflowY: 0, gutterX: 0, gutterY: 0 });
  });
});

describe("Google sign-in", () => {
  it("confirms a new Google account, then creates it once the Terms are agreed", async () => {
    const tokens = { id_token: googleIdToken("fresh@gmail.com"), access_token: "google-access" };
    const app = await start({ bridge: bridge({ start_google_oauth: { result: tokens } }) });
    const { page } = app;
    await page.getByRole("button", { name: "Continue with Google" }).click();

    // Signed out again, in sign-up, with the confirmed address and the notice (kept across the remount).
    await page.getByText("Google account confirmed: ").waitFor();
    await page.getByRole("heading", { name: "Create your account" }).waitFor();
    await page
      .getByText(
        "Google account confirmed for fresh@gmail.com. Review the choices below to finish creating your Reelvane account.",
      )
      .waitFor();
    expect(await page.getByPlaceholder("Email").count()).toBe(0);
    await shot(page, "google-confirmed");

    await page.getByRole("button", { name: "Create Reelvane account" }).click();
    await page.getByText("Please agree to the Terms & Conditions to create an account.").waitFor();
    await page.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Create Reelvane account" }).click();
    await page.getByTestId("onboarding").waitFor();
    // The native sign-in ran once; the second press used the kept credential.
    expect((await bridgeCalls(page)).filter((c) => c.name === "start_google_oauth")).toHaveLength(1);
    expect(app.errors).toEqual([]);
  });

  it("shows the native failure text unchanged and offers the reset link after five seconds", async () => {
    const app = await start({
      clock: true,
      bridge: bridge({ start_google_oauth: { error: "Sign-in timed out. Try again.", delayMs: 10_000 } }),
    });
    const { page } = app;
    // The native answer comes 10 s after the press, on the page's clock, which only the test moves.
    await pauseClock(page);
    await page.getByRole("button", { name: "Continue with Google" }).click();
    await page.getByRole("button", { name: "Waiting for Google..." }).waitFor();
    await page.clock.fastForward(5_000);
    await page.getByRole("button", { name: "Sign-in didn't open or you closed the tab? Click to reset" }).waitFor();
    await shot(page, "google-waiting");
    await page.clock.fastForward(10_000);
    await page.getByText("Sign-in timed out. Try again.").waitFor();
    await page.getByRole("button", { name: "Continue with Google" }).waitFor();
  });
});

describe("sign-out", () => {
  it("clears connected accounts, keys, recovery sessions and per-user settings, then shows sign-in", async () => {
    const services = new FakeServices();
    services.addAccount("out@example.com", "password-1");
    const app = await start({
      services,
      bridge: bridge({
        list_api_key_providers: {
          result: [
            { provider: "openai", has_key: true },
            { provider: "gemini", has_key: false },
          ],
        },
        disconnect_tiktok: { error: "keyring locked" },
      }),
      localStorage: {
        reelvane_ai_mode: "api",
        reelvane_onboarded_userA: "true",
        reelvane_onboarded_userB: "true",
        reelvane_sentry_install_id: "0f0e0d0c-0b0a-4908-8706-050403020100",
        reelvane_update_mode: "auto",
      },
    });
    const { page } = app;
    await page.getByPlaceholder("Email").fill("out@example.com");
    await page.getByPlaceholder("Password", { exact: true }).fill("password-1");
    await submitButton(page, "Sign in").click();
    await page.getByRole("heading", { name: "Check your email" }).waitFor();
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();

    const calls = (await bridgeCalls(page))
      .map((c) => (c.name === "delete_api_key" ? `${c.name}:${c.args.provider}` : c.name))
      // The shell's start-up calls (hardware and GPU support prefetch, the model server) and the page's questions at
      // its start (which project is open, and whether it was loaded again) are not sign-out's.
      .filter(
        (name) =>
          !name.startsWith("shell:") &&
          ![
            "send_verification_email",
            "get_open_project",
            "page_reload_reason",
            ...Object.keys(SET_UP_COMPUTER),
          ].includes(name),
      );
    expect(calls).toEqual([
      "disconnect_youtube",
      "disconnect_tiktok",
      "disconnect_instagram",
      "list_api_key_providers",
      "delete_api_key:openai",
      "delete_api_key:gemini",
      "purge_all_recovery_sessions",
    ]);
    const kept = await page.evaluate(() =>
      Object.keys(localStorage)
        .filter((k) => k.startsWith("reelvane_"))
        .sort(),
    );
    // The disclaimer's migration marker is written when the page starts and survives sign-out, as does the note
    // that the sign-in store of earlier builds is gone.
    expect(kept).toEqual([
      "reelvane_api_disclaimer_optin_migrated_v2",
      "reelvane_earlier_signin_store_gone",
      "reelvane_sentry_install_id",
      "reelvane_update_mode",
    ]);
  });
});

describe("the discovery survey", () => {
  const onboarded = (uid: string) => ({ [`reelvane_onboarded_${uid}`]: "true" });

  async function signedIn(services: FakeServices, storage: Record<string, string>) {
    const app = await start({ services, localStorage: storage });
    await app.page.getByPlaceholder("Email").fill("survey@example.com");
    await app.page.getByPlaceholder("Password", { exact: true }).fill("password-1");
    await submitButton(app.page, "Sign in").click();
    return app;
  }

  it("opens for an onboarded user after sign-in and remembers a skip", async () => {
    const services = new FakeServices();
    const account = services.addAccount("survey@example.com", "password-1", { verified: true });
    const app = await signedIn(services, onboarded(account.uid));
    const { page } = app;
    await page.getByRole("heading", { name: "One quick question" }).waitFor();
    // The select has the focus; Escape skips.
    await expect.poll(() => page.evaluate(() => document.activeElement?.tagName)).toBe("SELECT");
    await shot(page, "survey");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("heading", { name: "One quick question" }).count()).toBe(0);
    expect(await page.evaluate((uid) => localStorage.getItem(`reelvane_discovery_survey_v2_${uid}`), account.uid)).toBe(
      "dismissed",
    );
  });

  it("submits the source with a one-line detail, and keeps the dialog open on a failed save", async () => {
    const services = new FakeServices();
    const account = services.addAccount("survey@example.com", "password-1", { verified: true });
    services.discoveryReply = { status: 500, body: { error: "Database unavailable" } };
    const app = await signedIn(services, onboarded(account.uid));
    const { page } = app;
    await page.getByRole("heading", { name: "One quick question" }).waitFor();
    await page.getByRole("combobox").selectOption("youtube");
    await page.getByPlaceholder("For example: a clipping tips channel").fill(`  Clip   Tips ${"x".repeat(150)}`);
    await page.getByRole("button", { name: "Submit" }).click();
    await page.getByRole("alert").getByText("Database unavailable").waitFor();

    services.discoveryReply = { status: 200, body: { ok: true } };
    await page.getByRole("button", { name: "Submit" }).click();
    await expect.poll(() => page.getByRole("heading", { name: "One quick question" }).count()).toBe(0);
    const answer = services.discoveryAnswers.at(-1)!;
    expect(answer).toMatchObject({ source: "youtube", appVersion: "1.0.56" });
    // The field takes 120 characters; the detail is sent as one trimmed line.
    expect(answer.detail).toBe(`Clip Tips ${"x".repeat(106)}`);
    expect(typeof answer.firebaseIdToken).toBe("string");
    expect(await page.evaluate((uid) => localStorage.getItem(`reelvane_discovery_survey_v2_${uid}`), account.uid)).toBe(
      "submitted",
    );
  });
});
