// Bundles read_folder.ts (and the window's reading code it imports) into one
// plain module for Node.js, so the benchmark's page process is Node.js and
// the reading code alone, without a bundler running beside it. The renderer
// stays a package of its own, as the window loads it as a chunk of its own.
// Written under web/node_modules/.cache, where the packages it imports are
// found from. Usage: node bundle.mjs; prints the bundle's path.
import { build } from "../../web/node_modules/esbuild/lib/main.js";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = join(
  here,
  "../../web/node_modules/.cache/tessaly-bench/read_folder.mjs",
);
await build({
  entryPoints: [join(here, "read_folder.ts")],
  outfile: out,
  bundle: true,
  format: "esm",
  platform: "node",
  target: "node20",
  external: ["pdfjs-dist"],
  logLevel: "error",
  plugins: [
    {
      // The worker script's address, which only a web view uses.
      name: "asset-address",
      setup(b) {
        b.onResolve({ filter: /\?url$/ }, (args) => ({
          path: args.path,
          namespace: "asset-address",
        }));
        b.onLoad({ filter: /.*/, namespace: "asset-address" }, () => ({
          contents: 'export default "";',
          loader: "js",
        }));
      },
    },
  ],
});
console.log(out);
