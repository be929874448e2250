import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The built package in dist/ is embedded into the executable and served from the application scheme, so every
// address is absolute from the package root and nothing is loaded from a development server.
export default defineConfig({
  plugins: [react()],
  base: "/",
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            // The bridge core is its own module: the application module imports it and invokeDeferred loads it
            // on demand.
            { name: "core", test: /[\\/]src[\\/]bridge[\\/]core\.ts$/ },
          ],
        },
      },
    },
  },
});
