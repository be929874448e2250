// The caption pages in headless Chromium (Debian's, through playwright-core from ui/): each page is made by the
// overlay worker's substitution mode, shown in a frame of a host page on loopback, and driven with the page
// messages as the interface drives it. Run with `node --test`; RV_SOURCE_DIR and RV_BINARY_DIR name the checkout
// and the build (whose generated caption templates hold the pages and the animation library).

import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";

const SOURCE_DIR = process.env.RV_SOURCE_DIR ?? resolve(import.meta.dirname, "../..");
const BINARY_DIR = process.env.RV_BINARY_DIR ?? join(SOURCE_DIR, "build");
const TEMPLATES = join(BINARY_DIR, "generated", "caption-assets", "hyperframes-captions-templates");
const { chromium } = createRequire(join(SOURCE_DIR, "ui", "package.json"))("playwright-core");

let scratch;
let scripts;
let server;
let origin;
let browser;
let currentPage = "";
const GSAP = readFileSync(join(TEMPLATES, "gsap.min.js"), "utf8");

/** A page as the preview substitution makes it. */
function substitute(...args) {
  return execFileSync("/usr/bin/python3", [join(scripts, "hyperframes_captions.py"), "/dev/null", "/dev/null",
    "--substitute-only", ...args], { encoding: "utf8" });
}

const HOST = `<!DOCTYPE html><html><body>
<iframe id="caption" src="/page.html" width="1080" height="1920"></iframe>
<iframe id="foreign" src="/foreign.html"></iframe>
<script>
  window.__errors = [];
  window.__pwned = 0;
  addEventListener("message", (e) => { if (e.data && e.data.type === "reelvane:error") __errors.push(e.data); });
  window.post = (data) => document.getElementById("caption").contentWindow.postMessage(data, "*");
</script></body></html>`;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "reelvane-caption-pages-"));
  scripts = join(scratch, "scripts");
  cpSync(join(SOURCE_DIR, "scripts"), scripts, { recursive: true });
  cpSync(TEMPLATES, join(scripts, "hyperframes-captions-templates"), { recursive: true });
  server = createServer((request, response) => {
    const body = request.url === "/host.html" ? HOST : request.url === "/page.html" ? currentPage
      : request.url === "/foreign.html" ? "<!DOCTYPE html><title>foreign</title>" : null;
    response.writeHead(body === null ? 404 : 200, { "content-type": "text/html; charset=utf-8" });
    response.end(body ?? "");
  });
  await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((done) => (server ? server.close(done) : done()));
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

/** Opens `html` in the host's caption frame; returns the host page and the caption frame. */
async function open(html) {
  currentPage = html;
  const page = await browser.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  await page.goto(`${origin}/host.html`);
  const frame = page.frames().find((f) => f.url().endsWith("/page.html"));
  await frame.waitForLoadState("load");
  return { page, frame, pageErrors };
}

async function sendLibrary(page, frame) {
  await page.evaluate((source) => window.post({ type: "reelvane:gsap", source }), GSAP);
  await frame.waitForFunction(() => typeof gsap !== "undefined");
}

async function sendCaptions(page, frame, words, maxWords) {
  await page.evaluate(([w, m]) => window.post({ type: "reelvane:captions",
    captions: { words: w, max_words: m, style_preset: "karaoke" } }), [words, maxWords]);
  await frame.waitForFunction((count) => document.querySelectorAll("#root .word").length === count, words.length);
}

async function seek(page, frame, time) {
  await page.evaluate((t) => window.post({ type: "reelvane:time", time: t }), time);
  // A timeline stops at its end: a later time leaves it there.
  await frame.waitForFunction((t) => {
    const tl = window.__timelines.main;
    return Math.abs(tl.time() - Math.min(t, tl.duration())) < 1e-9;
  }, time);
}

/** Phrase word counts, the active words, and each phrase's visibility and opacity. */
function state(frame) {
  return frame.evaluate(() => {
    const phrases = [...document.querySelectorAll("#root .caption-phrase")];
    return {
      sizes: phrases.map((p) => p.querySelectorAll(".word").length),
      active: [...document.querySelectorAll("#root .word")].filter((w) => w.classList.contains("highlight")
        || w.classList.contains("hot")).map((w) => w.textContent),
      activeClass: [...document.querySelectorAll("#root .word")].flatMap((w) => [...w.classList])
        .filter((c) => c !== "word"),
      visibility: phrases.map((p) => getComputedStyle(p).visibility),
      opacity: phrases.map((p) => Number(getComputedStyle(p).opacity)),
    };
  });
}

const word = (w, start, end) => ({ word: w, start, end });

describe("caption pages", () => {
  it("split phrases at a pause of 0.25 s but not of 0.24 s, also where the sum rounds", async () => {
    const { page, frame } = await open(substitute("--style", "karaoke"));
    await sendLibrary(page, frame);
    const cases = [
      [[word("a", 0, 0.5), word("b", 0.75, 1)], [1, 1]],
      [[word("a", 0, 0.5), word("b", 0.74, 1)], [2]],
      [[word("a", 0, 1.1), word("b", 1.35, 1.6)], [1, 1]],
      [[word("a", 0, 0.3), word("b", 0.54, 0.8), word("c", 0.8, 1), word("d", 1.25, 1.4)], [3, 1]],
    ];
    for (const [words, sizes] of cases) {
      await sendCaptions(page, frame, words, 3);
      assert.deepEqual((await state(frame)).sizes, sizes, JSON.stringify(words));
    }
    await page.close();
  });

  it("group seven words at limit 3 as 3, 3 and 1, and fall back to the page's limit for 0 or none", async () => {
    const { page, frame } = await open(substitute("--style", "popline"));
    await sendLibrary(page, frame);
    const seven = [...Array(7).keys()].map((i) => word(`w${i}`, i * 0.3, i * 0.3 + 0.25));
    for (const limit of [3, 0, undefined]) {
      await sendCaptions(page, frame, seven, limit);
      assert.deepEqual((await state(frame)).sizes, [3, 3, 1]);
    }
    await sendCaptions(page, frame, seven, 5);
    assert.deepEqual((await state(frame)).sizes, [5, 2]);
    await page.close();
  });

  it("time a single karaoke word: shown at 1.0, leaving from 1.7, hidden at 1.85", async () => {
    const { page, frame } = await open(substitute("--style", "karaoke"));
    await sendLibrary(page, frame);
    await sendCaptions(page, frame, [word("solo", 1.0, 1.2)], 3);
    const at = async (t) => { await seek(page, frame, t); return state(frame); };
    assert.deepEqual((await at(0.99)).visibility, ["hidden"]);
    const shown = await at(1.1);
    assert.deepEqual([shown.visibility, shown.active], [["visible"], ["SOLO"]]);
    assert.deepEqual((await at(1.69)).opacity, [1]);
    const leaving = await at(1.76);
    assert.ok(leaving.opacity[0] < 1 && leaving.opacity[0] > 0, String(leaving.opacity));
    assert.deepEqual(leaving.active, []);
    assert.deepEqual((await at(1.84)).visibility, ["visible"]);
    assert.deepEqual((await at(1.86)).visibility, ["hidden"]);
    await page.close();
  });

  it("end a phrase at the next one's start minus the gap, even below the minimum duration", async () => {
    const { page, frame } = await open(substitute("--style", "karaoke"));
    await sendLibrary(page, frame);
    await sendCaptions(page, frame, [word("one", 1.0, 1.1), word("two", 1.5, 1.7)], 3);
    // The first phrase would last until 1.0 + 0.7, but ends at 1.5 - 0.12 = 1.38 and hides at 1.53.
    const at = async (t) => { await seek(page, frame, t); return state(frame); };
    assert.deepEqual((await at(1.37)).opacity, [1, 0]);
    assert.ok((await at(1.45)).opacity[0] < 1);
    assert.deepEqual((await at(1.54)).visibility, ["hidden", "visible"]);
    await page.close();
  });

  it("apply captions and time posted before the library, in order, latest of each", async () => {
    const { page, frame } = await open(substitute("--style", "karaoke"));
    await page.evaluate(() => {
      window.post({ type: "reelvane:time", time: 0.1 });
      window.post({ type: "reelvane:captions", captions: { words: [{ word: "old", start: 0, end: 1 }], max_words: 3 } });
      window.post({ type: "reelvane:captions", captions: { words: [{ word: "new", start: 0, end: 1 },
        { word: "later", start: 1, end: 2 }], max_words: 3 } });
      window.post({ type: "reelvane:time", time: 1.5 });
    });
    assert.equal(await frame.evaluate(() => document.querySelectorAll("#root .word").length), 0);
    await sendLibrary(page, frame);
    await frame.waitForFunction(() => document.querySelectorAll("#root .word").length === 2);
    assert.equal(await frame.evaluate(() => window.__timelines.main.time()), 1.5);
    assert.deepEqual((await state(frame)).active, ["LATER"]);
    await page.close();
  });

  it("draw edited captions at the time last shown, with no new time posted (a paused player)", async () => {
    const { page, frame } = await open(substitute("--style", "karaoke"));
    await sendLibrary(page, frame);
    await sendCaptions(page, frame, [word("one", 0, 0.4), word("two", 2.0, 2.4), word("three", 2.4, 2.8)], 3);
    await seek(page, frame, 2.5);
    assert.deepEqual((await state(frame)).active, ["THREE"]);
    await sendCaptions(page, frame, [word("one", 0, 0.4), word("two", 2.0, 2.4), word("edited", 2.4, 2.8)], 3);
    const shown = await state(frame);
    assert.equal(await frame.evaluate(() => window.__timelines.main.time()), 2.5);
    assert.deepEqual([shown.visibility, shown.active], [["hidden", "visible"], ["EDITED"]]);
    await page.close();
  });

  it("draw captions at a time posted before the library, when the captions come after it", async () => {
    const { page, frame } = await open(substitute("--style", "karaoke"));
    await page.evaluate(() => window.post({ type: "reelvane:time", time: 2.5 }));
    await sendLibrary(page, frame);
    await sendCaptions(page, frame, [word("one", 0, 0.4), word("two", 2.0, 2.4), word("three", 2.4, 2.8)], 3);
    assert.equal(await frame.evaluate(() => window.__timelines.main.time()), 2.5);
    assert.deepEqual((await state(frame)).active, ["THREE"]);
    await page.close();
  });

  it("mark no word between words, and use the class hot on grallo", async () => {
    const { page, frame } = await open(substitute("--style", "grallo"));
    await sendLibrary(page, frame);
    await sendCaptions(page, frame, [word("a", 0, 0.3), word("b", 0.4, 0.6)], 3);
    await seek(page, frame, 0.5);
    assert.deepEqual((await state(frame)).activeClass, ["hot"]);
    await seek(page, frame, 0.35);
    assert.deepEqual((await state(frame)).activeClass, []);
    await page.close();
  });

  it("draw the highlight from the timeline alone, the same at a time however the timeline got there", async () => {
    // Two phrases: a, b, c from 0.2 s and d, e from 1.6 s. The spoken word stays marked until the next one starts.
    const words = [word("a", 0.2, 0.4), word("b", 0.5, 0.7), word("c", 0.8, 1.0), word("d", 1.6, 1.8),
      word("e", 1.9, 2.1)];
    const expected = [[0.1, []], [0.3, [0]], [0.6, [1]], [0.75, [1]], [0.9, [2]], [1.7, [3]], [2.0, [4]]];
    const styles = ["karaoke", "grallo", "deep-diver", "ruvel", "pod-p", "popline", "seamless-bounce",
      "neon-coast-pop"];
    for (const style of styles) {
      const { page, frame } = await open(substitute("--style", style));
      await sendLibrary(page, frame);
      await sendCaptions(page, frame, words, 3);
      for (const [time, marked] of expected) {
        // As a renderer seeks: straight on from the start or back from the end, with or without callbacks.
        const seen = [];
        for (const [from, events] of [[0, true], [3, true], [0, false], [3, false]]) {
          seen.push(await frame.evaluate(([t, from, events]) => {
            const tl = window.__timelines.main;
            tl.seek(from, !events);
            tl.seek(t, !events);
            const all = [...document.querySelectorAll("#root .word")];
            return {
              classes: all.map((w) => w.className),
              marked: all.flatMap((w, i) => getComputedStyle(w.closest(".caption-phrase")).visibility === "visible"
                && [...w.classList].some((c) => c !== "word") ? [i] : []),
            };
          }, [time, from, events]));
        }
        for (const other of seen.slice(1)) assert.deepEqual(other, seen[0], `${style} at ${time}`);
        assert.deepEqual(seen[0].marked, marked, `${style} at ${time}`);
      }
      await page.close();
    }
  });

  it("draw neon-coast words with their outline text and fill layer, the fill of the spoken word changing", async () => {
    const { page, frame } = await open(substitute("--style", "neon-coast-pop"));
    await sendLibrary(page, frame);
    await sendCaptions(page, frame, [word("sun", 0, 0.5), word("set", 0.5, 1)], 3);
    await seek(page, frame, 0.7);
    const words = await frame.evaluate(() => [...document.querySelectorAll(".word")].map((w) => ({
      text: w.getAttribute("data-text"),
      fill: w.querySelector(".fill").textContent,
      image: getComputedStyle(w.querySelector(".fill")).backgroundImage,
      outline: getComputedStyle(w, "::before").content,
    })));
    assert.deepEqual(words.map((w) => [w.text, w.fill, w.outline]), [["SUN", "SUN", '"SUN"'], ["SET", "SET", '"SET"']]);
    assert.equal(words[0].image, "none");
    assert.match(words[1].image, /^linear-gradient/);
    await page.close();
  });

  it("ignore messages from a window other than the parent", async () => {
    const { page, frame } = await open(substitute("--style", "karaoke"));
    await sendLibrary(page, frame);
    await sendCaptions(page, frame, [word("mine", 0, 1)], 3);
    const foreign = page.frames().find((f) => f.url().endsWith("/foreign.html"));
    await foreign.evaluate(() => {
      const target = window.parent.document.getElementById("caption").contentWindow;
      target.postMessage({ type: "reelvane:captions", captions: { words: [{ word: "theirs", start: 0, end: 1 }] } }, "*");
      target.postMessage({ type: "reelvane:style-overrides", css: "body { display: none }" }, "*");
    });
    await frame.evaluate(() => window.postMessage({ type: "reelvane:captions",
      captions: { words: [{ word: "self", start: 0, end: 1 }] } }, "*"));
    await sendCaptions(page, frame, [word("still", 0, 1), word("mine", 1, 2)], 3);
    assert.deepEqual(await frame.evaluate(() => [...document.querySelectorAll(".word")].map((w) => w.textContent)),
      ["STILL", "MINE"]);
    assert.equal(await frame.evaluate(() => document.getElementById("reelvane-style-overrides")), null);
    await page.close();
  });

  it("keep hostile text inert: words, style overrides and user style values", async () => {
    const hostile = "</style><script>window.parent.__pwned = 1</script>";
    const styleFile = join(scratch, "hostile.json");
    writeFileSync(styleFile, JSON.stringify({ name: "x", base_template: "karaoke",
      params: { font_family: hostile, primary_color: hostile } }));
    const html = substitute("--custom-template-path", styleFile);
    const { page, frame, pageErrors } = await open(html);
    await sendLibrary(page, frame);
    await sendCaptions(page, frame, [word(hostile, 0, 1)], 3);
    await page.evaluate((css) => window.post({ type: "reelvane:style-overrides", css }), hostile);
    await frame.waitForFunction(() => document.getElementById("reelvane-style-overrides") !== null);
    const facts = await frame.evaluate(() => ({
      override: document.getElementById("reelvane-style-overrides").textContent,
      word: document.querySelector(".word").textContent,
      scripts: document.querySelectorAll("script").length,
      family: getComputedStyle(document.body).fontFamily,
    }));
    assert.equal(facts.override, hostile);
    assert.equal(facts.word, hostile.toUpperCase());
    assert.equal(facts.scripts, 3);  // the page's own, the override handler and the injected library
    assert.equal(facts.family, 'Impact, "Arial Black", sans-serif');
    await page.waitForTimeout(0);
    assert.equal(await page.evaluate(() => window.__pwned), 0);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });

  it("report failures to the parent and carry on", async () => {
    const { page, frame } = await open(substitute("--style", "karaoke"));
    await page.evaluate(() => window.post({ type: "reelvane:gsap", source: "/* no library here */" }));
    await page.waitForFunction(() => window.__errors.length === 1);
    await sendLibrary(page, frame);
    await sendCaptions(page, frame, [word("ok", 0, 1)], 3);
    await page.evaluate(() => window.post({ type: "reelvane:time", time: "soon" }));
    await page.waitForFunction(() => window.__errors.length === 2);
    const errors = await page.evaluate(() => window.__errors.map((e) => e.message));
    assert.deepEqual(errors, ["inject_gsap: the animation library did not load", "seek: invalid time soon"]);
    assert.equal(await frame.evaluate(() => document.querySelectorAll(".word").length), 1);
    await page.close();
  });
});
