import { defineConfig } from "vitest/config";

// Unit tests of the bridge module and the components, in jsdom.
export default defineConfig({
  test: {
    // A file whose code reads nothing that jsdom puts on the global object (no window, document, storage, DOM
    // event or class) starts with `// @vitest-environment node`: loading jsdom is most of such a file's time.
    environment: "jsdom",
    // Each file still gets its own module graph and its own document, in a worker thread rather than a process of
    // its own: the same isolation for less start-up per file.
    pool: "threads",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/responseReads.ts"],
    restoreMocks: true,
    // The first test of a file pays for importing its views, which takes seconds on a loaded machine.
    testTimeout: 20_000,
  },
});
