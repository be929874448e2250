import { defineConfig } from "vitest/config";

// Unit tests of the bridge module and the components, in jsdom.
export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
