import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build, defineConfig, runnerImport, type Plugin, type Rolldown } from "vite";
import react from "@vitejs/plugin-react";

// The interface's own font, weights 400 to 700, taken from the font's npm package and served from "/fonts/".
export const GEIST_FONTS = ["Geist-Regular.woff2", "Geist-Medium.woff2", "Geist-SemiBold.woff2", "Geist-Bold.woff2"];

function geistFolder(): string {
  return fileURLToPath(new URL("node_modules/geist/dist/fonts/geist-sans/", import.meta.url));
}

// The weights the start page's pictures draw their words in, which the page carries itself (startFontsScript): in
// place of @font-face rules, whose fonts a first drawing waits for as they are fetched from the package.
export const START_FONT_WEIGHTS: Record<string, string> = {
  "400": "Geist-Regular.woff2",
  "600": "Geist-SemiBold.woff2",
  "700": "Geist-Bold.woff2",
};

// The start page's inline script that adds the start weights to the page's fonts from the bytes it carries, before
// anything is laid out: a face made from bytes is in at once, and the pictures' words are drawn in it from the
// page's first drawing, as the live screens draw them, without a fetch or a wait.
function startFontsScript(): string {
  const faces = Object.entries(START_FONT_WEIGHTS).map(([weight, name]) => [
    weight,
    readFileSync(join(geistFolder(), name)).toString("base64"),
  ]);
  return `(() => {
        for (const [weight, text] of ${JSON.stringify(faces)}) {
          const data = atob(text);
          const bytes = new Uint8Array(data.length);
          for (let at = 0; at < data.length; at++) bytes[at] = data.charCodeAt(at);
          document.fonts.add(new FontFace("Geist", bytes, { weight, style: "normal", display: "swap" }));
        }
      })();`;
}

function geistFonts(): Plugin {
  return {
    name: "reelvane-geist-fonts",
    transformIndexHtml: {
      order: "pre",
      handler(html, context) {
        // The start page, and any other page that marks the place (the page tests' mount page, whose screens are
        // drawn in the fonts the application has).
        const place = "<!-- start fonts -->";
        const places = html.split(place).length - 1;
        if (places === 0 && context.path !== "/index.html") return html;
        if (places !== 1) throw new Error(`the page ${context.path} does not mark one place "${place}"`);
        return html.replace(place, () => `<script>\n      ${startFontsScript()}\n    </script>`);
      },
    },
    configureServer(server) {
      server.middlewares.use((request, response, next) => {
        const name = request.url?.match(/^\/fonts\/([\w-]+\.woff2)$/)?.[1];
        if (!name || !GEIST_FONTS.includes(name)) return next();
        response.setHeader("Content-Type", "font/woff2");
        response.end(readFileSync(join(geistFolder(), name)));
      });
    },
    generateBundle() {
      for (const name of GEIST_FONTS) {
        this.emitFile({ type: "asset", fileName: `fonts/${name}`, source: readFileSync(join(geistFolder(), name)) });
      }
    },
  };
}

// A module of the interface, compiled with what it imports into one script that runs as it stands: the start page's
// inline scripts, which run before its body is read, with no module loaded.
async function inlineScript(root: string, source: string): Promise<string> {
  const entry = "\0start-page-script";
  const built = await build({
    configFile: false,
    root,
    logLevel: "error",
    publicDir: false,
    plugins: [
      {
        name: "reelvane-start-page-script",
        resolveId: (id) => (id === entry ? entry : undefined),
        load: (id) => (id === entry ? source : undefined),
      },
    ],
    build: { write: false, minify: true, rolldownOptions: { input: entry, output: { format: "iife" } } },
  });
  const [output] = (Array.isArray(built) ? built : [built as Rolldown.RolldownOutput]).flatMap((b) => b.output);
  if (output?.type !== "chunk") throw new Error("the start page's inline script was not built");
  // Nothing in it may end the script element it stands in.
  return output.code.replaceAll("</script", "<\\/script");
}

// The start page's pictures of the sign-in screen and of Home, made from the screens themselves
// (src/app/startPictureMarkup.tsx, run in Node, its style sheets left to the page), and its inline scripts, compiled
// from the interface's modules: the one that chooses which picture shows (startup/firstPicture.ts), the one that
// keeps what is pressed on the first screens (startup/startPictureInput.ts) and the one that fills Home's markup with
// Home's markup of what the application read (features/home/homePictureFill.ts), where index.html marks their
// places.
function startPicture(): Plugin {
  const root = fileURLToPath(new URL(".", import.meta.url));
  const noStyleSheets: Plugin = {
    name: "reelvane-start-picture-no-style-sheets",
    enforce: "pre",
    resolveId: (id) => (id.endsWith(".css") ? "\0style-sheet" : undefined),
    load: (id) => (id === "\0style-sheet" ? "export default '';" : undefined),
  };
  return {
    name: "reelvane-start-picture",
    transformIndexHtml: {
      order: "pre",
      async handler(html, context) {
        if (context.path !== "/index.html") return html;
        const { module } = await runnerImport<typeof import("./src/app/startPictureMarkup")>(
          "/src/app/startPictureMarkup.tsx",
          { configFile: false, root, logLevel: "error", plugins: [noStyleSheets] },
        );
        const script = async (source: string) => `<script>${await inlineScript(root, source)}</script>`;
        const [screen, input, fill] = await Promise.all([
          script('import { showFirstPicture } from "/src/startup/firstPicture.ts"; showFirstPicture();'),
          // With the Import page's markup that a New Project pressed on Home's puts in its place.
          script(
            'import { recordStartPictureInput } from "/src/startup/startPictureInput.ts";' +
              `recordStartPictureInput(${JSON.stringify(module.startNewProjectMarkup())});`,
          ),
          // Done, the fill takes itself out of the page, which holds its root alone again.
          script(
            'import { fillHomePicture } from "/src/features/home/homePictureFill.ts";' +
              `fillHomePicture(${JSON.stringify(module.homePictureFillMarkup())}); document.currentScript?.remove();`,
          ),
        ]);
        const parts: Record<string, string> = {
          "<!-- start screen script -->": screen,
          "<!-- start picture -->": module.startPictureMarkup(),
          "<!-- start picture script -->": input,
          "<!-- start home picture -->": module.startHomeMarkup(),
          "<!-- start home picture script -->": fill,
        };
        let page = html;
        for (const [place, part] of Object.entries(parts)) {
          if (page.split(place).length !== 2) throw new Error(`the start page does not mark one place "${place}"`);
          page = page.replace(place, () => part);
        }
        return page;
      },
    },
  };
}

// The built start page starts its entry module only once the page has loaded and drawn two frames after it. A module
// script, and each module fetched ahead of it, hold the page's load, and the web view shows nothing of a page before
// its load (or before the page shows more than the picture's few words): the picture of the first screen would wait
// for the whole module graph to be fetched and run. The window shows the page from the second frame after its load
// on (it covers the view until then, platform/web_window.cpp), and the modules' first work would hold that frame back.
// The page names its entry module and the modules fetched ahead of it in a small script that adds them then, or at
// the load when the page is hidden (it draws no frames).
// The same script keeps the modules' own style sheets from blanking the page: the module loader adds a chunk's style
// sheet to the head and runs the chunk once the sheet is in, and while a sheet that applies to the screen is on its
// way the web view paints only the page's background (the picture of the first screen, or the live screen, went
// blank for a frame or more). Each such sheet is fetched for print, which the painting does not wait for, and
// applies to the screen as soon as it is in, before the loader runs the chunk that needs it.
function entryAfterFirstDrawing(): Plugin {
  return {
    name: "reelvane-entry-after-first-drawing",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const ahead: string[] = [];
        const entries: string[] = [];
        const page = html
          .replace(/\s*<link rel="modulepreload"[^>]*\shref="([^"]+)"[^>]*>/g, (_, href: string) => {
            ahead.push(href);
            return "";
          })
          .replace(/\s*<script type="module"[^>]*\ssrc="([^"]+)"[^>]*><\/script>/g, (_, src: string) => {
            entries.push(src);
            return "";
          });
        if (entries.length !== 1) throw new Error(`the start page has ${entries.length} entry modules, not one`);
        const loader = `(() => {
        const head = document.head;
        const append = head.appendChild;
        head.appendChild = function (node) {
          if (node instanceof HTMLLinkElement && node.rel === "stylesheet" && !node.media) {
            node.media = "print";
            node.addEventListener("load", () => node.removeAttribute("media"), { once: true });
          }
          return append.call(this, node);
        };
        let started = false;
        const add = (tag, fields) => document.head.append(Object.assign(document.createElement(tag), fields));
        const start = () => {
          if (started) return;
          started = true;
          for (const href of ${JSON.stringify(ahead)}) add("link", { rel: "modulepreload", crossOrigin: "", href });
          add("script", { type: "module", crossOrigin: "", src: ${JSON.stringify(entries[0])} });
        };
        addEventListener("load", () => {
          if (document.visibilityState === "hidden") start();
          else requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(start)));
        });
        document.addEventListener("visibilitychange", () => {
          if (document.readyState === "complete") start();
        });
      })();`;
        return page.replace("</head>", `  <script>\n      ${loader}\n    </script>\n  </head>`);
      },
    },
  };
}

// The built package in dist/ is embedded into the executable and served from the application scheme, so every
// address is absolute from the package root and nothing is loaded from a development server.
export default defineConfig({
  plugins: [react(), geistFonts(), startPicture(), entryAfterFirstDrawing()],
  base: "/",
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      // Each module shared by the entry, the application module and the modules loaded later stays in a chunk of its
      // own, which the entry fetches ahead of it or the later module loads, rather than being merged into one of
      // them: the start fetches what its first screen runs and no more.
      experimental: { chunkOptimization: false },
      // The style sheet names the fonts by their served address, which stays as written.
      external: GEIST_FONTS.map((name) => `/fonts/${name}`),
      output: {
        codeSplitting: {
          groups: [
            // The bridge core is its own module: the application module imports it and invokeDeferred loads it
            // on demand.
            { name: "core", test: /[\\/]src[\\/]bridge[\\/]core\.ts$/ },
            // The update store is a module of its own too, which the application module imports.
            {
              name: "update-context",
              test: /[\\/]src[\\/]features[\\/]update[\\/]update-context\.tsx$/,
              includeDependenciesRecursively: false,
            },
          ],
        },
      },
    },
  },
});
