import { defineConfig } from "vitest/config";

// Page tests: the built page in Chromium (ZELU_WEB_DIST names the build output).
export default defineConfig({
  test: {
    include: ["tests/page/**/*.test.ts"],
    environment: "node",
    testTimeout: 60000,
    // A file's browser starts in a hook (beforeAll): on a machine loaded a
    // hundred times over, starting Chromium took most of a minute.
    hookTimeout: 240000,
  },
});
