// The page's half of the command channel (src/bridge/), built after the page
// into the same folder as one self-contained script, bridge.js. The shell
// embeds it with the rest of the build and injects it into its own top frame
// before the page's scripts run (src/shell/gtk/bridge.cpp); it is not minified,
// so the inspector shows it as it is written.
import { join } from "node:path";
import { defineConfig } from "vite";

export default defineConfig({
  root: __dirname,
  publicDir: false,
  esbuild: { legalComments: "none" },
  build: {
    target: "es2022",
    outDir: process.env.TESSALY_WEB_OUT ?? join(__dirname, "dist"),
    // The page's build is already there.
    emptyOutDir: false,
    minify: false,
    sourcemap: false,
    reportCompressedSize: false,
    copyPublicDir: false,
    lib: {
      entry: join(__dirname, "src", "bridge", "install.ts"),
      formats: ["iife"],
      name: "tessalyBridge",
      fileName: () => "bridge.js",
    },
  },
});
