import { defineConfig } from "vitest/config";

// Benchmarks of the built page in Chromium (bench/popup/run); not part of the tests.
export default defineConfig({
  test: {
    include: ["tests/bench/**/*.bench.ts"],
    environment: "node",
    testTimeout: 600000,
    hookTimeout: 60000,
  },
});
