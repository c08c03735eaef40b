// A folder read by the window's own reading code (web/src/reading: its
// queue, lanes, PDF workers and renderer; web/src/api: the command client)
// against tessaly-headless, outside a web view: Node.js is the page's
// process, its worker threads the renderer's Web Workers, and the command
// channel tessaly-headless's line protocol instead of the web view's.
//
// Run by documents_pdf_bench and web_lanes_bench, bundled by bundle.mjs
// (TESSALY_SOURCE_DIR naming the sources), or as it is with vite-node:
//   node read_folder.mjs HEADLESS LIBRARY PATHS TEXTS
// reads the paths listed in the file PATHS (one a line) into a new library
// in the folder LIBRARY, prints one JSON line of timings once every file is
// read ({"read": ...}), then writes each document's saved text to TEXTS as
// JSON lines ({"file", "method", "text"}) and prints {"done": true}.
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";

const source =
  process.env.TESSALY_SOURCE_DIR ??
  join(dirname(fileURLToPath(import.meta.url)), "../..");
const pdfjsRoot = join(source, "web/node_modules/pdfjs-dist");

function fail(what: string): never {
  console.error(`read_folder: ${what}`);
  process.exit(1);
}

/** A Node.js worker thread with the calls of a Web Worker. */
class ThreadPort {
  private readonly worker = new Worker(
    join(source, "bench/pdf/renderer_worker.mjs"),
    {
      workerData: { script: join(pdfjsRoot, "legacy/build/pdf.worker.mjs") },
    },
  );
  private readonly wrapped = new Map<
    (event: any) => void,
    (data: unknown) => void
  >();

  constructor() {
    // Every PDF open on the worker listens to it, as they do to a Web Worker.
    this.worker.setMaxListeners(0);
  }

  postMessage(message: unknown, transfer?: Transferable[]): void {
    this.worker.postMessage(message, transfer as never);
  }

  addEventListener(
    type: "message" | "error",
    listener: (event: any) => void,
    options?: { signal?: AbortSignal },
  ) {
    const wrapper =
      type === "message"
        ? (data: unknown) => listener({ data })
        : (error: unknown) => listener(error);
    this.wrapped.set(listener, wrapper);
    this.worker.on(type, wrapper);
    options?.signal?.addEventListener("abort", () =>
      this.removeEventListener(type, listener),
    );
  }

  removeEventListener(
    type: "message" | "error",
    listener: (event: any) => void,
  ) {
    const wrapper = this.wrapped.get(listener);
    if (wrapper) this.worker.off(type, wrapper);
    this.wrapped.delete(listener);
  }

  terminate(): void {
    void this.worker.terminate();
  }
}

const ALPHABET =
  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const SEXTETS = new Uint8Array(256);
for (let i = 0; i < 64; i++) SEXTETS[ALPHABET.charCodeAt(i)] = i;

// Base64 straight between bytes: the page's process never holds a raw body
// as a string (in the window it crosses as bytes); strings of many
// megabytes would only wait as garbage and swell what is measured.
function fromBase64(text: Uint8Array): Uint8Array {
  let end = text.length;
  while (end > 0 && text[end - 1] === 0x3d) end--;
  const out = new Uint8Array(Math.floor((end * 3) / 4));
  let o = 0;
  for (let i = 0; i + 1 < end; i += 4) {
    const n =
      (SEXTETS[text[i]!]! << 18) |
      (SEXTETS[text[i + 1]!]! << 12) |
      ((i + 2 < end ? SEXTETS[text[i + 2]!]! : 0) << 6) |
      (i + 3 < end ? SEXTETS[text[i + 3]!]! : 0);
    out[o++] = n >> 16;
    if (i + 2 < end) out[o++] = (n >> 8) & 0xff;
    if (i + 3 < end) out[o++] = n & 0xff;
  }
  return out.subarray(0, o);
}

function toBase64(bytes: Uint8Array): Buffer {
  const out = Buffer.allocUnsafe(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  for (let i = 0; i < bytes.length; i += 3) {
    const n =
      (bytes[i]! << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    out[o++] = ALPHABET.charCodeAt(n >> 18);
    out[o++] = ALPHABET.charCodeAt((n >> 12) & 63);
    out[o++] = i + 1 < bytes.length ? ALPHABET.charCodeAt((n >> 6) & 63) : 0x3d;
    out[o++] = i + 2 < bytes.length ? ALPHABET.charCodeAt(n & 63) : 0x3d;
  }
  return out;
}

/** tessaly-headless's answer lines, split from its output as bytes; raw answers decoded from them. */
function eachLine(
  stream: NodeJS.ReadableStream,
  handle: (line: Line) => void,
): void {
  let pending: Buffer[] = [];
  const RAW = Buffer.from(',"raw":"');
  stream.on("data", (chunk: Buffer) => {
    let start = 0;
    for (
      let end = chunk.indexOf(10);
      end >= 0;
      start = end + 1, end = chunk.indexOf(10, start)
    ) {
      const line = pending.length
        ? Buffer.concat([...pending, chunk.subarray(start, end)])
        : chunk.subarray(start, end);
      pending = [];
      const at = line.subarray(0, 40).indexOf(RAW);
      if (line.subarray(0, 6).toString() === '{"id":' && at > 0) {
        const id = Number(line.subarray(6, at).toString());
        handle({
          id,
          bytes: fromBase64(line.subarray(at + RAW.length, line.length - 2)),
        });
      } else {
        handle(JSON.parse(line.toString()) as Line);
      }
    }
    if (start < chunk.length) pending.push(chunk.subarray(start));
  });
}

interface Line {
  id?: number;
  ready?: boolean;
  locked?: boolean;
  ok?: unknown;
  err?: string;
  bytes?: Uint8Array;
}

async function main() {
  const [program, library, pathsFile, textsFile] = process.argv.slice(2);
  if (!program || !library || !pathsFile || !textsFile)
    fail("usage: read_folder.ts HEADLESS LIBRARY PATHS TEXTS");
  const paths = readFileSync(pathsFile, "utf8").split("\n").filter(Boolean);

  // The page's view of the machine, as the web view gives it. The renderer
  // sets a navigator of its own in Node.js; what it sets is added to this one.
  const navigator: Record<string, unknown> = {
    hardwareConcurrency: availableParallelism(),
  };
  Object.defineProperty(globalThis, "navigator", {
    get: () => navigator,
    set: (value: object) =>
      Object.assign(navigator, value, {
        hardwareConcurrency: availableParallelism(),
      }),
    configurable: true,
  });
  const { rendererSetup } = await import("../../web/src/reading/pdf");
  rendererSetup.port = () => new ThreadPort();
  rendererSetup.data = {
    cMapUrl: join(pdfjsRoot, "cmaps/"),
    standardFontDataUrl: join(pdfjsRoot, "standard_fonts/"),
    wasmUrl: join(pdfjsRoot, "wasm/"),
  };

  const child = spawn(program, [], {
    env: { ...process.env, TESSALY_DIR: library },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting = new Map<
    number,
    { resolve: (v: unknown) => void; reject: (e: unknown) => void }
  >();
  let next = 0;
  const { setChannel } = await import("../../web/src/api/channel");
  await new Promise<void>((ready, refused) => {
    child.on("error", refused);
    eachLine(child.stdout!, (line) => {
      if (line.ready) {
        if (line.locked) refused(new Error("the library is locked"));
        ready();
        return;
      }
      if (line.id === undefined) return;
      const call = waiting.get(line.id);
      waiting.delete(line.id);
      if (line.err !== undefined) call?.reject(line.err);
      else if (line.bytes !== undefined) call?.resolve(line.bytes);
      else call?.resolve(line.ok ?? null);
    });
  });
  setChannel({
    invoke(cmd, args) {
      const id = ++next;
      // Raw bodies cross this channel in base64, the protocol's form for them.
      if (args instanceof Uint8Array) {
        child.stdin!.write(`{"id":${id},"cmd":${JSON.stringify(cmd)},"raw":"`);
        child.stdin!.write(toBase64(args));
        child.stdin!.write(`"}\n`);
      } else {
        child.stdin!.write(
          `${JSON.stringify({ id, cmd, args: args ?? {} })}\n`,
        );
      }
      return new Promise((resolve, reject) =>
        waiting.set(id, { resolve, reject }),
      );
    },
    listen: () => () => {},
  });

  const { api } = await import("../../web/src/api/commands");
  const { createReadingQueue } = await import("../../web/src/reading/index");
  const readingQueue = createReadingQueue();
  const { readKind } = await import("../../web/src/reading/readers");

  const began = performance.now();
  const since = () => (performance.now() - began) / 1000;
  const savedAt = new Map<string, { seconds: number; method: string }>();
  const save = api.saveReading;
  api.saveReading = async (id, pages, method) => {
    const answer = await save(id, pages, method);
    savedAt.set(id, { seconds: since(), method });
    return answer;
  };

  const askedAt = new Map<string, number>();
  const bytes = api.documentBytes;
  api.documentBytes = (id) => {
    askedAt.set(id, since());
    return bytes(id);
  };

  // With TESSALY_BENCH_VERBOSE, every recognition call's start and end.
  const calls: string[] = [];
  if (process.env.TESSALY_BENCH_VERBOSE) {
    for (const name of ["ocrImage", "ocrDocument"] as const) {
      const real = api[name] as (arg: never) => Promise<string>;
      (api as Record<string, unknown>)[name] = async (arg: never) => {
        const start = since();
        try {
          return await real(arg);
        } finally {
          calls.push(`${name} ${start.toFixed(2)} ${since().toFixed(2)}`);
        }
      };
    }
  }

  const imported = await api.importFiles(paths);
  const importSeconds = since();
  if (imported.added.length !== paths.length)
    fail(
      `import_files added ${imported.added.length} of ${paths.length}: ${JSON.stringify(imported.failed)}`,
    );
  readingQueue.readNew(imported.added);
  while (readingQueue.pending > 0)
    await new Promise((resolve) => setTimeout(resolve, 5));
  const allSeconds = since();
  if (process.env.TESSALY_BENCH_VERBOSE)
    for (const call of calls) console.error(call);
  if (process.env.TESSALY_BENCH_VERBOSE)
    for (const doc of imported.added)
      console.error(
        doc.fileName,
        askedAt.get(doc.id)?.toFixed(2),
        savedAt.get(doc.id)?.seconds.toFixed(2),
      );

  const last = (wanted: (kind: string, method: string) => boolean) =>
    Math.max(
      importSeconds,
      ...imported.added.flatMap((doc) => {
        const saved = savedAt.get(doc.id);
        return saved && wanted(readKind(doc), saved.method)
          ? [saved.seconds]
          : [];
      }),
    );
  const failures = imported.added.flatMap((doc) => {
    const state = readingQueue.state(doc.id);
    return state?.phase === "failed"
      ? [`${doc.fileName}: ${state.message}`]
      : [];
  });
  console.log(
    JSON.stringify({
      read: {
        importSeconds,
        smallSeconds: last((kind) => kind !== "pdf" && kind !== "image"),
        pdfSeconds: last((kind, method) => kind === "pdf" && method === "pdf"),
        scannedSeconds: last(
          (kind, method) => kind === "image" || method === "pdf-ocr",
        ),
        allSeconds,
        failures,
        workers: availableParallelism(),
      },
    }),
  );

  const texts: string[] = [];
  for (const doc of imported.added) {
    const pages = await api.documentPages(doc.id);
    const method = savedAt.get(doc.id)?.method ?? "failed";
    texts.push(
      JSON.stringify({
        file: doc.fileName,
        method,
        text: pages.map((p) => p.text).join("\n"),
      }),
    );
  }
  writeFileSync(textsFile, texts.join("\n") + "\n");
  console.log(JSON.stringify({ done: true }));
  child.stdin!.end();
  await new Promise((resolve) => child.on("exit", resolve));
  process.exit(0);
}

main().catch((error) => fail(String(error?.stack ?? error)));
