import { defineConfig } from "vitest/config";

// Page tests: the built page in Chromium (ZELU_WEB_DIST names the build output).
export default defineConfig({
  test: {
    include: ["tests/page/**/*.test.ts"],
    environment: "node",
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
