/// <reference types="vitest/config" />
// The front end is built into plain files that the desktop shell compresses
// into its executable. File names carry no hash: the shell serves every file
// with no-store, and stable names let the window tests and benchmarks load a
// module by its path.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { defineConfig, type Plugin } from "vite";

const pdfjsRoot = join(__dirname, "node_modules", "pdfjs-dist");

// The PDF renderer fetches character maps, the standard fonts and its image
// decoders at run time; they are served from our own origin under /pdfjs/.
function pdfjsData(): Plugin {
  return {
    name: "tessaly-pdfjs-data",
    apply: "build",
    generateBundle() {
      for (const folder of ["cmaps", "standard_fonts", "wasm"]) {
        for (const name of readdirSync(join(pdfjsRoot, folder))) {
          // The image decoders run as WebAssembly; their plain-script stand-in is never needed.
          if (name.endsWith(".md") || name.startsWith("LICENSE") || name.includes("nowasm")) continue;
          this.emitFile({
            type: "asset",
            fileName: `pdfjs/${folder}/${name}`,
            source: readFileSync(join(pdfjsRoot, folder, name)),
          });
        }
      }
    },
  };
}

export default defineConfig({
  root: __dirname,
  base: "/",
  publicDir: false,
  esbuild: { jsx: "automatic", jsxImportSource: "preact", legalComments: "none" },
  plugins: [pdfjsData()],
  build: {
    target: "es2022",
    outDir: process.env.TESSALY_WEB_OUT ?? join(__dirname, "dist"),
    emptyOutDir: true,
    // Fonts and images inlined as data: addresses would be refused by the
    // page's policy (fonts may come from our own origin only).
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    chunkSizeWarningLimit: 2000,
    reportCompressedSize: false,
    rollupOptions: {
      // The window's page, and the one page its former origin still serves
      // (src/carry/handOver.ts), which must stay a single script of its own.
      input: { index: join(__dirname, "index.html"), carry: join(__dirname, "carry.html") },
      output: {
        entryFileNames: "assets/[name].js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: "assets/[name][extname]",
        // The PDF renderer is a chunk of its own, loaded on the first PDF.
        manualChunks: (id) => (id.includes("node_modules/pdfjs-dist/") ? "pdfjs" : undefined),
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}", "tests/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Tests wait for conditions (waitFor) rather than a fixed time; on a
    // loaded machine a test of the whole window may take a while.
    testTimeout: 30_000,
  },
});
