// The built package in a real browser: the start page, the product icon, the module split, and the first screen
// inside the application (a scripted bridge) and outside it (a plain browser).

import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import type { ConsoleMessage, Page, Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridgeControl, type FakeBridgeOptions } from "../../src/testing/fakeBridge";
import { launchBrowser, type TestBrowser } from "./browser";
import { pictureDifference } from "./pictures";
import { serveFolder, type StaticServer } from "./staticServer";
import { SET_UP_COMPUTER, builtPackage } from "./harness";
import { WEB_FONT_SHEET } from "../../src/startup/lateStyles";

const FONT_HOSTS = ["https://fonts.googleapis.com", "https://fonts.gstatic.com"];

// The run's own build (never dist/, which another build may be writing).
const outDir = builtPackage("app");
let server: StaticServer;
let browser: TestBrowser;

beforeAll(async () => {
  server = await serveFolder(outDir);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/** Opens the start page, with the scripted bridge when `bridge` is given; collects the page's own errors. */
async function openPage(origin: string, bridge?: FakeBridgeOptions, prepare?: (page: Page) => Promise<unknown>) {
  const page = await browser.context.newPage();
  const errors: string[] = [];
  const requested: string[] = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message: ConsoleMessage) => {
    // The web-font hosts are unreachable here; everything else must load cleanly.
    if (message.type() === "error" && !FONT_HOSTS.some((host) => message.location().url.startsWith(host))) {
      errors.push(message.text());
    }
  });
  page.on("request", (request) => requested.push(new URL(request.url()).pathname));
  if (bridge) await page.addInitScript(installFakeBridge, bridge);
  await prepare?.(page);
  await page.goto(`${origin}/`);
  return { page, errors, requested };
}

/** What the scripted bridge in the page has seen so far. */
function fakeState(page: Page) {
  return page.evaluate(() => {
    const fake = (window as unknown as { __REELVANE_FAKE__: FakeBridgeControl }).__REELVANE_FAKE__;
    return {
      calls: fake.callNames(),
      listeners: fake.listeners.map((l) => `${l.event}@${l.target}`),
      destroyed: fake.destroyed,
    };
  });
}

describe("the start page", () => {
  it("declares language, character set, icon, fonts, viewport, title, entry module and a root holding the sign-in picture", async () => {
    const html = await (await fetch(`${server.origin}/index.html`)).text();
    const { page } = await openPage(server.origin);
    const facts = await page.evaluate((text) => {
      const doc = new DOMParser().parseFromString(text, "text/html");
      const links = [...doc.head.querySelectorAll("link")].map((l) => ({
        rel: l.getAttribute("rel"),
        href: l.getAttribute("href"),
        type: l.getAttribute("type"),
        crossorigin: l.getAttribute("crossorigin"),
      }));
      const scripts = [...doc.querySelectorAll("script")].map((s) => ({
        type: s.getAttribute("type"),
        src: s.getAttribute("src"),
        crossorigin: s.getAttribute("crossorigin"),
        entry: s.textContent?.match(/"(\/assets\/index-[\w-]{8}\.js)"/)?.[1] ?? null,
      }));
      return {
        lang: doc.documentElement.getAttribute("lang"),
        charset: doc.querySelector("meta[charset]")?.getAttribute("charset"),
        viewport: doc.querySelector('meta[name="viewport"]')?.getAttribute("content"),
        title: doc.title,
        links,
        scripts,
        body: [...doc.body.children].map((c) => `${c.tagName}#${c.id}`),
        picture: [...(doc.getElementById("root")?.children ?? [])].map((c) => [
          c.className,
          c.hasAttribute("data-start-picture"),
          c.hasAttribute("inert"),
          c.getAttribute("aria-hidden"),
        ]),
      };
    }, html);
    await page.close();

    expect(facts.lang).toBe("en");
    expect(facts.charset?.toUpperCase()).toBe("UTF-8");
    expect(facts.viewport).toBe("width=device-width, initial-scale=1.0");
    expect(facts.title).toBe("Reelvane");
    expect(facts.links).toEqual(
      expect.arrayContaining([{ rel: "icon", href: "/reelvane-icon.svg", type: "image/svg+xml", crossorigin: null }]),
    );
    // Nothing from another host (no style sheet, no preconnect), no module and no font fetched ahead: each would hold
    // the page's load, before which the web view draws nothing.
    expect(
      facts.links.filter((l) => !l.href?.startsWith("/") || l.rel === "modulepreload" || l.rel === "preload"),
    ).toEqual([]);
    // The inline script that adds the font weights the page carries, the one that shows the start note's first
    // screen and hides the sign-in picture from someone who may be signed in, the one that keeps what is pressed on
    // the picture, the one that starts the entry module after the first drawing, then, after the root, the one that
    // fills the picture of Home (and takes itself away).
    expect(facts.scripts).toEqual([
      { type: null, src: null, crossorigin: null, entry: null },
      { type: null, src: null, crossorigin: null, entry: null },
      { type: null, src: null, crossorigin: null, entry: null },
      { type: null, src: null, crossorigin: null, entry: expect.stringMatching(/^\/assets\/index-[\w-]{8}\.js$/) },
      { type: null, src: null, crossorigin: null, entry: null },
    ]);
    expect(facts.body).toEqual(["DIV#root", "SCRIPT#"]);
    // The sign-in screen and Home are the interface's own markup, which the live interface takes over: they take
    // input (not inert), and assistive technology reads them.
    expect(facts.picture).toEqual([
      ["auth-page", true, false, null],
      ["start-backdrop", false, false, "true"],
      ["home", false, false, null],
    ]);
  });

  it("splits the package into entry, application, sign-in, update, bridge core, style sheet and later screens, hashed", async () => {
    const assets = (await readdir(join(outDir, "assets"))).sort();
    // The screens after the sign-in, each a module of its own.
    const laterScreens = ["EmailVerificationScreen", "Onboarding", "HomeScreen", "WorkflowFrame", "WorkflowPages"];
    for (const pattern of [
      /^index-[\w-]{8}\.js$/,
      /^App-[\w-]{8}\.js$/,
      /^auth-context-[\w-]{8}\.js$/,
      /^update-context-[\w-]{8}\.js$/,
      /^core-[\w-]{8}\.js$/,
      /^App-[\w-]{8}\.css$/,
      ...laterScreens.map((name) => new RegExp(`^${name}-[\\w-]{8}\\.js$`)),
    ]) {
      expect(
        assets.filter((name) => pattern.test(name)),
        String(pattern),
      ).toHaveLength(1);
    }
    const core = await readFile(
      join(
        outDir,
        "assets",
        assets.find((n) => n.startsWith("core-"))!,
      ),
      "utf8",
    );
    expect(core).toContain("__REELVANE__");
    // The sign-in service's SDK lives in a module of its own, which the sign-in module loads.
    const entry = await readFile(
      join(
        outDir,
        "assets",
        assets.find((n) => n.startsWith("index-"))!,
      ),
      "utf8",
    );
    const app = await readFile(
      join(
        outDir,
        "assets",
        assets.find((n) => /^App-.*\.js$/.test(n))!,
      ),
      "utf8",
    );
    const auth = await readFile(
      join(
        outDir,
        "assets",
        assets.find((n) => n.startsWith("auth-context-"))!,
      ),
      "utf8",
    );
    const sdk = await readFile(
      join(
        outDir,
        "assets",
        assets.find((n) => n.startsWith("firebaseSdk-"))!,
      ),
      "utf8",
    );
    expect(sdk).toContain("identitytoolkit");
    expect(auth).not.toContain("identitytoolkit");
    expect(entry).not.toContain("identitytoolkit");
    expect(app).not.toContain("identitytoolkit");
  });

  it("serves the Geist fonts from /fonts/ and the 1024-pixel PNG icon, and the page uses its own font", async () => {
    for (const name of ["Geist-Regular", "Geist-Medium", "Geist-SemiBold", "Geist-Bold"]) {
      const response = await fetch(`${server.origin}/fonts/${name}.woff2`);
      expect(response.status, name).toBe(200);
      expect(
        Buffer.from(await response.arrayBuffer())
          .subarray(0, 4)
          .toString("latin1"),
        name,
      ).toBe("wOF2");
    }
    const png = Buffer.from(await (await fetch(`${server.origin}/reelvane-icon.png`)).arrayBuffer());
    expect(png.subarray(1, 4).toString("latin1")).toBe("PNG");
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([1024, 1024]);

    const { page, requested } = await openPage(server.origin, {
      commands: { "shell:app.version": { result: "1.0.56" }, ...SET_UP_COMPUTER },
    });
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return {
        family: getComputedStyle(document.body).fontFamily,
        loaded: [...document.fonts]
          .filter((f) => f.family.replace(/"/g, "") === "Geist" && f.status === "loaded")
          .map((f) => f.weight),
      };
    });
    await page.close();
    expect(fonts.family).toMatch(/^"?Geist"?,/);
    // The weights the sign-in screen draws with are the ones the page carries: it fetches none of them.
    expect([...new Set(fonts.loaded)].sort()).toEqual(["400", "600", "700"]);
    expect(requested.filter((path) => /^\/fonts\/Geist-(Regular|SemiBold|Bold)\.woff2$/.test(path))).toEqual([]);
    expect(
      requested.filter((path) => path.startsWith("/fonts/")).every((path) => /^\/fonts\/Geist-\w+\.woff2$/.test(path)),
    ).toBe(true);
    // The sign-in screen draws the product mark in the page: it fetches no image.
    expect(requested.filter((path) => /\.(png|svg)$/.test(path))).toEqual([]);
  });

  it("serves the product icon: two triangles cut by the even-odd rule, filled with the violet-to-cyan gradient", async () => {
    const response = await fetch(`${server.origin}/reelvane-icon.svg`);
    expect(response.headers.get("content-type")).toBe("image/svg+xml");
    const svg = await response.text();
    const { page } = await openPage(server.origin);
    const icon = await page.evaluate((text) => {
      const doc = new DOMParser().parseFromString(text, "image/svg+xml");
      const root = doc.documentElement;
      const path = doc.querySelector("path")!;
      const gradient = doc.querySelector("linearGradient")!;
      return {
        viewBox: root.getAttribute("viewBox"),
        size: [root.getAttribute("width"), root.getAttribute("height")],
        paths: doc.querySelectorAll("path").length,
        fillRule: path.getAttribute("fill-rule"),
        d: path.getAttribute("d"),
        fill: path.getAttribute("fill"),
        gradient: {
          id: gradient.id,
          from: [gradient.getAttribute("x1"), gradient.getAttribute("y1")],
          to: [gradient.getAttribute("x2"), gradient.getAttribute("y2")],
          units: gradient.getAttribute("gradientUnits"),
          stops: [...gradient.querySelectorAll("stop")].map((s) => s.getAttribute("stop-color")),
        },
      };
    }, svg);
    // The page can draw it: the image decodes to its 32 by 32 size.
    const drawn = await page.evaluate(async () => {
      const image = new Image();
      image.src = "/reelvane-icon.svg";
      await image.decode();
      return [image.naturalWidth, image.naturalHeight];
    });
    await page.close();

    expect(icon.viewBox).toBe("0 0 64 64");
    expect(icon.size).toEqual(["32", "32"]);
    expect(icon.paths).toBe(1);
    expect(icon.fillRule).toBe("evenodd");
    expect(icon.d?.replace(/\s+/g, " ")).toBe("M12 8L52 32L12 56Z M28 24L52 32L28 40Z");
    expect(icon.fill).toBe(`url(#${icon.gradient.id})`);
    expect(icon.gradient).toMatchObject({
      from: ["0", "0"],
      to: ["64", "64"],
      units: "userSpaceOnUse",
      stops: ["#7C3AED", "#06B6D4"],
    });
    expect(drawn).toEqual([32, 32]);
  });
});

/** Settles once the live interface has taken the start page's sign-in screen over: its fields are React's own. */
async function takenOver(page: Page): Promise<void> {
  await expect
    .poll(() =>
      page.evaluate(() => {
        const field = document.querySelector('[data-testid="sign-in-screen"] form input');
        return field !== null && Object.keys(field).some((key) => key.startsWith("__reactFiber"));
      }),
    )
    .toBe(true);
}

describe("the first screen", () => {
  it("draws the sign-in screen inside the application, under the window's policy", async () => {
    const { page, errors, requested } = await openPage(server.origin, {
      commands: { "shell:app.version": { result: "1.0.56" }, ...SET_UP_COMPUTER },
    });
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    await page.getByRole("button", { name: "Continue with Google" }).waitFor();
    expect(requested.some((path) => /^\/assets\/core-[\w-]{8}\.js$/.test(path))).toBe(true);
    // The root, and the close dialog that stays mounted (hidden) above everything else, once the interface has taken
    // the start page's markup over.
    await expect
      .poll(() =>
        page.evaluate(() => [
          document.title,
          [...document.body.children].map((e) => (e.id ? `#${e.id}` : e.className)),
        ]),
      )
      .toEqual(["Reelvane", ["#root", "modal-layer modal-hidden"]]);
    await expect.poll(async () => (await fakeState(page)).calls).toContain("shell:app.version");
    expect(errors).toEqual([]);
    await page.close();
  });

  it("closes the window on a close request", async () => {
    const { page, errors } = await openPage(server.origin, {
      commands: { "shell:app.version": { result: "1.0.56" }, ...SET_UP_COMPUTER },
    });
    await expect
      .poll(async () => (await fakeState(page)).listeners, { timeout: 20_000 })
      .toContain("reelvane://close-requested@main");
    await page.evaluate(() =>
      (window as unknown as { __REELVANE_FAKE__: FakeBridgeControl }).__REELVANE_FAKE__.emit(
        "reelvane://close-requested",
        null,
        "main",
      ),
    );
    await expect.poll(async () => (await fakeState(page)).destroyed, { timeout: 20_000 }).toBe(true);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("asks nothing of the web-font hosts before the first screen is drawn, and adds their style sheet after", async () => {
    const bridge = { commands: { "shell:app.version": { result: "1.0.56" }, ...SET_UP_COMPUTER } };
    const fontRequests = (page: Page) => {
      const seen: string[] = [];
      page.on("request", (request) => {
        if (FONT_HOSTS.some((host) => request.url().startsWith(host))) seen.push(request.url());
      });
      return seen;
    };
    // The start page alone, its modules held on their way: loaded, its picture drawn, no font host asked.
    const still = await browser.context.newPage();
    const asked = fontRequests(still);
    await still.route(/\/assets\/.*\.js$/, () => {});
    await still.addInitScript(installFakeBridge, bridge);
    await still.goto(`${server.origin}/`, { waitUntil: "load" });
    await still.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100))));
    expect(asked).toEqual([]);
    await still.close();

    const page = await browser.context.newPage();
    const held: Route[] = [];
    await page.route(`${FONT_HOSTS[0]}/**`, (route) => void held.push(route));
    await page.addInitScript(installFakeBridge, bridge);
    await page.goto(`${server.origin}/`, { waitUntil: "commit" });
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    await expect.poll(() => held.length).toBe(1);
    expect(held[0].request().url()).toBe(WEB_FONT_SHEET);
    const fontSheet = page.locator(`link[rel="stylesheet"][href="${WEB_FONT_SHEET}"]`);
    expect(await fontSheet.count()).toBe(1);
    // On its way, it applies to print only: the screen drawn does not wait for it. Once in, it applies to the screen.
    expect(await fontSheet.getAttribute("media")).toBe("print");
    await held[0].fulfill({ status: 200, contentType: "text/css", body: "" });
    await expect.poll(() => fontSheet.getAttribute("media")).toBeNull();
    await page.close();
  });

  it("loads the start page without waiting for its modules, and starts the entry module after a frame drawn then", async () => {
    const page = await browser.context.newPage();
    const held: Route[] = [];
    let holding = true;
    await page.route(/\/assets\/.*\.js$/, (route) => void (holding ? held.push(route) : route.continue()));
    await page.addInitScript(installFakeBridge, {
      commands: { "shell:app.version": { result: "1.0.56" }, ...SET_UP_COMPUTER },
    });
    // What the page holds at its load event.
    await page.addInitScript(() =>
      addEventListener("load", () => {
        const page = window as unknown as { modulesAtLoad: number };
        page.modulesAtLoad = document.querySelectorAll('script[type="module"], link[rel="modulepreload"]').length;
      }),
    );
    // The load event comes while every module is still on its way.
    await page.goto(`${server.origin}/`, { waitUntil: "load" });
    await page.locator("[data-start-picture]").waitFor();
    expect(await page.evaluate(() => (window as unknown as { modulesAtLoad: number }).modulesAtLoad)).toBe(0);
    // The entry module is asked for after the load and a frame, then the page goes on as it would.
    await expect
      .poll(() => held.some((route) => /\/assets\/index-[\w-]{8}\.js$/.test(route.request().url())))
      .toBe(true);
    holding = false;
    for (const route of held) await route.continue();
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    await page.locator("[data-start-picture]").waitFor({ state: "detached" });
    await page.close();
  });

  it("shows the sign-in screen's picture before any script runs, which the live screen replaces as it stands", async () => {
    const bridge = { commands: { "shell:app.version": { result: "1.0.56" }, ...SET_UP_COMPUTER } };
    /** The page's picture once its fonts and images are in. */
    const picture = async (page: Page) => {
      await page.evaluate(async () => {
        await document.fonts.ready;
        // The images shown (a hidden picture's are never fetched).
        await Promise.all(
          [...document.images].filter((image) => image.checkVisibility()).map((image) => image.decode()),
        );
      });
      return page.screenshot();
    };
    // No script of the package runs: the start page alone, its scripts held on their way.
    const still = await browser.context.newPage();
    await still.route(/\/assets\/.*\.js$/, () => {});
    await still.addInitScript(installFakeBridge, bridge);
    await still.goto(`${server.origin}/`, { waitUntil: "commit" });
    await still.locator("[data-start-picture]").waitFor();
    expect(await still.locator("#root > [data-start-picture]").count()).toBe(1);
    const before = await picture(still);
    await still.close();

    // The live screen, drawn as it comes, and drawn after a frame has passed: the drawing's work, which the page's
    // scheduler hands on by a posted message, held here for two frames.
    const drawnLate = (page: Page) =>
      page.addInitScript(() => {
        const post = MessagePort.prototype.postMessage;
        MessagePort.prototype.postMessage = function (this: MessagePort, ...message: [unknown]) {
          requestAnimationFrame(() => requestAnimationFrame(() => post.apply(this, message)));
        };
      });
    for (const late of [false, true]) {
      const { page, errors } = await openPage(server.origin, bridge, late ? drawnLate : undefined);
      await page.getByRole("heading", { name: "Welcome back" }).waitFor();
      await page.locator("[data-start-picture]").waitFor({ state: "detached" });
      await takenOver(page);
      const after = await picture(page);
      expect(errors).toEqual([]);
      await page.close();
      expect(
        pictureDifference(before, after),
        `the picture and the live screen${late ? " drawn late" : ""}`,
      ).toBeNull();
    }
  });

  /** The start page with every module of the package held on its way until `release` is called. */
  async function heldStart(prepare?: (page: Page) => Promise<unknown>) {
    const page = await browser.context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    // A start page's markup that the interface could not take over in place is logged as an error.
    page.on("console", (message) => {
      if (message.type() === "error" && message.text().startsWith("[startup]")) errors.push(message.text());
    });
    const held: Route[] = [];
    let holding = true;
    await page.route(/\/assets\/.*\.js$/, (route) => void (holding ? held.push(route) : route.continue()));
    await page.addInitScript(installFakeBridge, {
      commands: { "shell:app.version": { result: "1.0.56" }, ...SET_UP_COMPUTER },
    });
    await prepare?.(page);
    await page.goto(`${server.origin}/`, { waitUntil: "commit" });
    const release = async () => {
      // The entry module has been asked for: the interface would start now, were it not held.
      await expect
        .poll(() => held.some((route) => /\/assets\/index-[\w-]{8}\.js$/.test(route.request().url())))
        .toBe(true);
      holding = false;
      for (const route of held) await route.continue();
      await page.locator("#root > [data-start-picture]").waitFor({ state: "detached" });
      await takenOver(page);
    };
    return { page, errors, release };
  }

  it("takes what is typed into the picture before any script has run into the live screen, with the focus and the caret", async () => {
    const { page, errors, release } = await heldStart();
    const email = page.locator("[data-start-picture] input[type=email]");
    await email.click();
    await page.keyboard.type("sam@example.com");
    await page.keyboard.press("Tab");
    await page.keyboard.type("secret123");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    // No script of the package has run yet.
    expect(await page.locator("#root > [data-start-picture]").count()).toBe(1);
    await release();

    const live = () =>
      page.evaluate(() => {
        const screen = document.querySelector('[data-testid="sign-in-screen"]')!;
        const [address, password] = [...screen.querySelectorAll<HTMLInputElement>("form input")];
        const focused = document.activeElement as HTMLInputElement;
        return {
          address: address.value,
          password: password.value,
          focused: focused === password ? "password" : focused === address ? "address" : focused.tagName,
          caret: [focused.selectionStart, focused.selectionEnd],
          sendable: !screen.querySelector<HTMLButtonElement>("button[type=submit]")!.disabled,
        };
      });
    // The same fields, taken over in place, the screen told of their text.
    await expect.poll(live).toEqual({
      address: "sam@example.com",
      password: "secret123",
      focused: "password",
      caret: [7, 7],
      sendable: true,
    });
    // The live screen goes on from there.
    await page.keyboard.type("!");
    expect((await live()).password).toBe("secret1!23");
    expect(errors).toEqual([]);
    await page.close();
  });

  it("does on the live screen what was pressed on the picture before any script had run", async () => {
    const { page, errors, release } = await heldStart();
    await page.locator("[data-start-picture] input[type=email]").fill("sam@example.com");
    await page.locator("[data-start-picture]").getByText("Create one").click();
    // The picture's own page stays where it is: nothing is sent, nothing is followed.
    expect(new URL(page.url()).pathname).toBe("/");
    await release();
    await page.getByRole("heading", { name: "Create your account" }).waitFor();
    expect(await page.getByPlaceholder("Email").inputValue()).toBe("sam@example.com");
    expect(errors).toEqual([]);
    await page.close();
  });

  it("presses on the live screen a button held down on the picture and let go after the live screen took its place", async () => {
    const { page, errors, release } = await heldStart();
    const button = (await page.locator("[data-start-picture]").getByText("Create one").boundingBox())!;
    await page.mouse.move(button.x + button.width / 2, button.y + button.height / 2);
    await page.mouse.down();
    await release();
    await page.mouse.up();
    await page.getByRole("heading", { name: "Create your account" }).waitFor();
    expect(errors).toEqual([]);
    await page.close();
  });

  it("draws in the picture the live screen's first drawing, element for element and style for style", async () => {
    /** Each element of the screen under `selector`: its place, tag, attributes and computed style. */
    const parts = (page: Page, selector: string) =>
      page.evaluate(async (selector) => {
        await document.fonts.ready;
        const top = document.querySelector(selector)!;
        const own = new Set(["data-start-picture", "data-testid", "aria-hidden"]);
        return [top, ...top.querySelectorAll("*")].map((element) => {
          const path: string[] = [];
          for (let at: Element | null = element; at && at !== top.parentElement; at = at.parentElement) {
            const index = at.parentElement ? [...at.parentElement.children].indexOf(at) : 0;
            path.unshift(
              `${at.tagName.toLowerCase()}${at.classList.length ? "." : ""}${[...at.classList].join(".")}[${index}]`,
            );
          }
          const style = getComputedStyle(element);
          return {
            part: path.join(" > "),
            attributes: Object.fromEntries(
              [...element.attributes]
                .filter((attribute) => !(element === top && own.has(attribute.name)))
                // An element's own style as the browser reads it, however the markup spelled it.
                .map((attribute) => [
                  attribute.name,
                  attribute.name === "style" ? (element as HTMLElement).style.cssText : attribute.value,
                ]),
            ),
            text: [...element.childNodes]
              .filter((node) => node.nodeType === Node.TEXT_NODE)
              .map((node) => node.textContent)
              .join(""),
            style: Object.fromEntries([...style].map((property) => [property, style.getPropertyValue(property)])),
          };
        });
      }, selector);
    const { page, release } = await heldStart();
    await page.locator("[data-start-picture] .auth-column").waitFor();
    const picture = await parts(page, "[data-start-picture]");
    await release();
    // The live screen as it stands once drawn (past its first frame).
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    const live = await parts(page, '[data-testid="sign-in-screen"]');
    await page.close();

    expect(picture.length).toBeGreaterThan(30);
    const differences: string[] = [];
    for (let at = 0; at < Math.max(picture.length, live.length); at++) {
      const [drawn, wanted] = [picture[at], live[at]];
      if (!drawn || !wanted || drawn.part !== wanted.part) {
        differences.push(
          `at ${at}: the picture has ${drawn?.part ?? "nothing"}, the screen ${wanted?.part ?? "nothing"}`,
        );
        break;
      }
      for (const key of ["attributes", "style"] as const) {
        for (const name of new Set([...Object.keys(drawn[key]), ...Object.keys(wanted[key])])) {
          if (drawn[key][name] !== wanted[key][name]) {
            differences.push(
              `${drawn.part}: ${key} ${name} is ${drawn[key][name]} in the picture, ${wanted[key][name]} on the screen`,
            );
          }
        }
      }
      if (drawn.text !== wanted.text)
        differences.push(`${drawn.part}: text "${drawn.text}", on the screen "${wanted.text}"`);
    }
    expect(differences).toEqual([]);
  });

  it("lays the picture's words out in the interface's font from its first drawing, with no font fetched", async () => {
    // The start page alone, its scripts and every font file held on their way.
    const page = await browser.context.newPage();
    const held: Route[] = [];
    await page.route(/\/assets\/.*\.js$/, () => {});
    await page.route(/\/fonts\/Geist-\w+\.woff2$/, (route) => void held.push(route));
    await page.goto(`${server.origin}/`, { waitUntil: "load" });
    await page.locator("[data-start-picture] .auth-column").waitFor();
    const drawn = await page.evaluate(() => ({
      in: ["400", "600", "700"].every((weight) => document.fonts.check(`${weight} 1em Geist`)),
      faces: [...document.fonts]
        .filter((face) => face.family.replace(/"/g, "") === "Geist" && face.status === "loaded")
        .map((face) => face.weight)
        .sort(),
    }));
    expect(drawn).toEqual({ in: true, faces: ["400", "600", "700"] });
    expect(held).toEqual([]);
    await page.close();
  });

  it("shows someone who may be signed in Home's backdrop in place of the sign-in picture, and nobody else", async () => {
    const shown = async (signedIn: boolean) => {
      const page = await browser.context.newPage();
      await page.route(/\/assets\/.*\.js$/, () => {});
      if (signedIn) await page.addInitScript(() => localStorage.setItem("firebase:authUser:key:[DEFAULT]", "{}"));
      // Once the body is read, the root keeps only what the start page shows.
      await page.goto(`${server.origin}/`, { waitUntil: "domcontentloaded" });
      const facts = await page.evaluate(() => {
        const shows = (selector: string) => {
          const element = document.querySelector(selector);
          return element !== null && getComputedStyle(element).display !== "none";
        };
        const backdrop = document.querySelector<HTMLElement>("[data-start-backdrop]");
        return {
          picture: shows("[data-start-picture]"),
          backdrop: shows("[data-start-backdrop]"),
          backdropFills: backdrop?.offsetHeight === window.innerHeight,
          backdropImage: backdrop && getComputedStyle(backdrop).backgroundImage,
        };
      });
      await page.close();
      return facts;
    };
    expect(await shown(false)).toMatchObject({ picture: true, backdrop: false });
    const signedIn = await shown(true);
    expect(signedIn).toMatchObject({ picture: false, backdrop: true, backdropFills: true });
    expect(signedIn.backdropImage).toMatch(/^radial-gradient\(/);
  });

  it("takes the sign-in picture away when the entry module cannot be loaded: it would be a screen that takes no input", async () => {
    const page = await browser.context.newPage();
    await page.route(/\/assets\/index-[\w-]+\.js$/, (route) => route.abort());
    await page.goto(`${server.origin}/`);
    await page.locator("[data-start-picture]").waitFor({ state: "hidden" });
    await page.close();
  });

  it("draws in a plain browser without calling the native side", async () => {
    const { page, errors } = await openPage(server.origin);
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    expect(await page.evaluate(() => "__REELVANE__" in window)).toBe(false);
    expect(errors).toEqual([]);
    await page.close();
  });

  it.each(["App", "auth-context", "update-context"])(
    "shows the start-up error page when the %s module cannot be loaded",
    async (module) => {
      const missing = new RegExp(`^/assets/${module}-[\\w-]+\\.js$`);
      const broken = await serveFolder(outDir, (path) => missing.test(path));
      try {
        const { page } = await openPage(broken.origin, {
          commands: { "shell:app.version": { result: "1.0.56" }, ...SET_UP_COMPUTER },
        });
        await page.getByRole("heading", { name: "Reelvane couldn't start" }).waitFor();
        await page
          .getByText(
            "The application installation is incomplete or damaged. Reinstall Reelvane from the official download. " +
              "If it still fails, email support@reelvane.app.",
          )
          .waitFor();
        expect(await page.getByRole("heading", { name: "Welcome back" }).count()).toBe(0);
        await page.close();
      } finally {
        await broken.close();
      }
    },
  );
});
