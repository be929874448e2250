import { defineConfig } from "vitest/config";

// Page tests: the built package served on loopback, loaded by Debian's chromium through playwright-core.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/e2e/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 180_000,
    fileParallelism: false,
    // A loaded machine may need more than the default second for a polled page state.
    expect: { poll: { timeout: 15_000 } },
  },
});
