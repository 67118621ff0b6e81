import { defineConfig } from "vitest/config";

// Page tests: the built page in Chromium (ZELU_WEB_DIST names the build output).
export default defineConfig({
  test: {
    include: ["tests/page/**/*.test.ts"],
    environment: "node",
    // Above the waits' own minute (WAIT_MS in the harness), so that a wait
    // that runs out says what it waited for before the test is cut off.
    testTimeout: 180000,
    // expect.poll waits as long as the harness's waits (1 s by default, which
    // one slow look can use up).
    expect: { poll: { timeout: 60000 } },
    // A file's browser starts in a hook (beforeAll): on a machine loaded a
    // hundred times over, starting Chromium took most of a minute.
    hookTimeout: 240000,
  },
});
