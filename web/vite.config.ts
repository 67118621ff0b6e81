import { readFileSync } from "node:fs";
import { defineConfig, type Plugin } from "vite";

// The page's content security policy; the native side sends the same text as
// a response header (both read content-security-policy.txt).
const csp = readFileSync(new URL("./content-security-policy.txt", import.meta.url), "utf8").trim();

function contentSecurityPolicy(): Plugin {
  return {
    name: "zelu-content-security-policy",
    apply: "build",
    transformIndexHtml: {
      order: "pre",
      handler: (html) =>
        html.replace(
          '<meta charset="UTF-8" />',
          `<meta charset="UTF-8" />\n    <meta http-equiv="Content-Security-Policy" content="${csp}" />`,
        ),
    },
  };
}

export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  plugins: [contentSecurityPolicy()],
  server: { port: 5174, strictPort: true, host: "localhost" },
  build: {
    target: "es2022",
    // Small files (one KaTeX face) go into the stylesheet as data URIs.
    assetsInlineLimit: 4096,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      onwarn(warning, warn) {
        // motion marks its modules "use client"; meaningless in a page bundle.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        // A window's view is named after it; code that two windows use comes
        // in shared chunks.
        chunkFileNames: (chunk) => (chunk.isDynamicEntry ? "assets/[name]-[hash].js" : "assets/shared-[hash].js"),
        // One stylesheet, named after the entry like the script.
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
});
