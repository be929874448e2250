import { defineConfig } from "vitest/config";

// Page tests: the built package served on loopback, loaded by Debian's chromium through playwright-core. The
// packages are built once per run, before the first file (tests/e2e/globalSetup.ts).
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/e2e/**/*.test.ts"],
    globalSetup: ["tests/e2e/globalSetup.ts"],
    testTimeout: 60_000,
    hookTimeout: 180_000,
    fileParallelism: false,
    // A loaded machine may need more than the default second for a polled page state.
    expect: { poll: { timeout: 15_000 } },
  },
});
