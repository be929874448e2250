// The two packages the page tests load, built together: the application's own (`app/`, what `npm run build` makes)
// and the mount package of single workflow pages (`mount/`, tests/e2e/mount). Page-test files only read them, so
// one build serves a whole run: tests/e2e/globalSetup.ts builds them once per run, or takes the folder that
// REELVANE_UI_E2E_PACKAGES names, which ctest's ui_e2e_packages entry fills before the page-test entries start.
//
// Usage: node tests/e2e/packages.mjs <folder>   (in ui/)

import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const uiRoot = fileURLToPath(new URL("../..", import.meta.url));

export const APP_PACKAGE = "app";
export const MOUNT_PACKAGE = "mount";

/** Builds both packages into `folder`/app and `folder`/mount, replacing what was there. */
export async function buildPackages(folder) {
  await build({ root: uiRoot, logLevel: "warn", build: { outDir: join(folder, APP_PACKAGE), emptyOutDir: true } });
  await build({
    root: uiRoot,
    logLevel: "warn",
    build: {
      outDir: join(folder, MOUNT_PACKAGE),
      emptyOutDir: true,
      rolldownOptions: { input: join(uiRoot, "tests/e2e/mount/index.html") },
    },
  });
}

/** The page each package opens with, from the package's root. */
export const ENTRY = { [APP_PACKAGE]: "index.html", [MOUNT_PACKAGE]: "tests/e2e/mount/index.html" };

/** Whether `folder` holds both packages. */
export function packagesIn(folder) {
  return Object.entries(ENTRY).every(([name, entry]) => existsSync(join(folder, name, entry)));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const folder = process.argv[2];
  if (!folder) {
    console.error("usage: node tests/e2e/packages.mjs <folder>");
    process.exit(2);
  }
  // Built as inside the page-test run, where vitest has set NODE_ENV to "test" unless it was set already: the
  // pages have always been tested on that build (React's checks on, effects run twice).
  process.env.NODE_ENV ??= "test";
  await buildPackages(resolve(folder));
}
