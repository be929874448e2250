// Once per page-test run, before any file: the packages the pages load (packages.mjs), built into a temporary
// folder and removed at the end, or the folder that REELVANE_UI_E2E_PACKAGES names (ctest's ui_e2e_packages entry
// built it for every page-test entry). Each file reads the folder with inject("uiPackages").

import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { TestProject } from "vitest/node";
import { buildPackages, packagesIn } from "./packages.mjs";

declare module "vitest" {
  export interface ProvidedContext {
    /** The folder of the built packages (packages.mjs). */
    uiPackages: string;
  }
}

export default async function setup(project: TestProject): Promise<(() => Promise<void>) | void> {
  const given = process.env.REELVANE_UI_E2E_PACKAGES;
  if (given) {
    const folder = resolve(given);
    if (!packagesIn(folder)) throw new Error(`REELVANE_UI_E2E_PACKAGES names ${folder}, which holds no built packages`);
    project.provide("uiPackages", folder);
    return;
  }
  const folder = await mkdtemp(join(tmpdir(), "reelvane-ui-packages-"));
  try {
    await buildPackages(folder);
  } catch (error) {
    await rm(folder, { recursive: true, force: true });
    throw error;
  }
  project.provide("uiPackages", folder);
  return () => rm(folder, { recursive: true, force: true });
}
