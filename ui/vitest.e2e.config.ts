import { defineConfig } from "vitest/config";

// Page tests: the built package served on loopback, loaded by Debian's chromium through playwright-core.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/e2e/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});
