import { defineConfig } from "vitest/config";

// Unit tests of the bridge module and the components, in jsdom.
export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/responseReads.ts"],
    restoreMocks: true,
    // The first test of a file pays for importing its views, which takes seconds on a loaded machine.
    testTimeout: 20_000,
  },
});
