import { defineConfig } from "vitest/config";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    setupFiles: ["tests/unit/yieldBetweenTests.ts"],
    // Generous for DOM-heavy cases on a busy machine.
    testTimeout: 30000,
  },
});
