// PDFs through the PDF renderer, in workers from our own origin. The module
// is loaded on first use: most sessions never read a PDF.
import type { PDFDocumentProxy, PDFPageProxy, PDFWorker } from "pdfjs-dist/legacy/build/pdf.mjs";
import workerUrl from "pdfjs-dist/legacy/build/pdf.worker.min.mjs?url";
import type { PdfHandle } from "./readers";
import { GreyBmp, pictureBmp, type DecodedPicture } from "./bitmap";
import { onlyPicture, pageDrawing, worthRecognising, type PageDrawing } from "./drawing";
import { joinPieces, type TextPiece } from "./pagetext";

type PdfModule = typeof import("pdfjs-dist/legacy/build/pdf.mjs");

/** What a renderer worker talks through: a Web Worker, or a stand-in with the same calls. */
export interface WorkerPort {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: "message" | "error", listener: (event: any) => void): void;
  removeEventListener(type: "message" | "error", listener: (event: any) => void): void;
  terminate(): void;
}

/**
 * Where the renderer's workers and data come from. The window starts Web
 * Workers on the renderer's worker script and fetches its data from /pdfjs/;
 * a program that runs the window's reading outside a web view (the
 * benchmarks) sets its own.
 */
export const rendererSetup: {
  /** A new worker, or null to run the renderer on the page's own thread. */
  port: () => WorkerPort | null;
  data: { cMapUrl: string; standardFontDataUrl: string; wasmUrl: string };
} = {
  port: () => (typeof Worker === "undefined" ? null : new Worker(workerUrl, { type: "module" })),
  data: { cMapUrl: "/pdfjs/cmaps/", standardFontDataUrl: "/pdfjs/standard_fonts/", wasmUrl: "/pdfjs/wasm/" },
};

let loading: Promise<PdfModule> | null = null;

// The renderer reads its text streams with `for await`, which this web view's
// streams do not offer yet; a reader-based iterator stands in for it.
export function ensureStreamIteration(): void {
  const proto = ReadableStream.prototype as ReadableStream<unknown> & { [Symbol.asyncIterator]?: unknown };
  if (typeof ReadableStream === "undefined" || Symbol.asyncIterator in proto) return;
  Object.defineProperty(proto, Symbol.asyncIterator, {
    configurable: true,
    writable: true,
    value: async function* (this: ReadableStream<unknown>) {
      const reader = this.getReader();
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return;
          yield value;
        }
      } finally {
        reader.releaseLock();
      }
    },
  });
}

export function pdfjs(): Promise<PdfModule> {
  ensureStreamIteration();
  loading ??= import("pdfjs-dist/legacy/build/pdf.mjs").then((module) => {
    if (!module.GlobalWorkerOptions.workerSrc) module.GlobalWorkerOptions.workerSrc = workerUrl;
    return module;
  });
  return loading;
}

/** One renderer worker and how to end it. */
export interface RendererWorker {
  readonly worker: PDFWorker;
  end(): void;
}

/**
 * Starts a renderer worker. Starting one costs a few hundred milliseconds
 * (the renderer's code is loaded and compiled in it), so workers are kept
 * while there is reading for them (see workers.ts).
 */
export async function startWorker(): Promise<RendererWorker> {
  const module = await pdfjs();
  const port = rendererSetup.port();
  if (port) await started(port);
  const worker = port ? new module.PDFWorker({ port: port as never }) : new module.PDFWorker();
  return {
    worker,
    end: () => {
      worker.destroy();
      port?.terminate();
    },
  };
}

/**
 * Resolves once the worker says it is ready; a worker whose script cannot
 * be loaded would otherwise leave every PDF sent to it waiting for ever.
 */
function started(port: WorkerPort): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = () => {
      port.removeEventListener("message", onMessage);
      port.removeEventListener("error", onError);
    };
    const onMessage = (event: { data?: { action?: unknown } }) => {
      if (event.data?.action !== "ready") return;
      done();
      resolve();
    };
    const onError = () => {
      done();
      port.terminate();
      reject(new Error("The PDF renderer could not be started."));
    };
    port.addEventListener("message", onMessage);
    port.addEventListener("error", onError);
  });
}

let previewWorker: Promise<RendererWorker> | null = null;

/** The worker of PDFs opened to be shown rather than read. */
function sharedWorker(): Promise<RendererWorker> {
  previewWorker ??= startWorker();
  return previewWorker;
}

export const PROTECTED_PDF = "This PDF is protected by a password, so its text cannot be read.";
export const UNREADABLE_PDF = "This file is not a readable PDF.";

/**
 * Opens a PDF from its bytes, on the given worker or else the one PDFs
 * shown in the window share. The renderer takes the buffer over, so it
 * gets a copy and the caller's bytes stay usable. No string is ever
 * evaluated as code (the page's policy forbids it).
 */
export async function openPdf(
  bytes: Uint8Array,
  on?: Promise<RendererWorker>,
  reading = false,
): Promise<PDFDocumentProxy> {
  const module = await pdfjs();
  const { worker } = await (on ?? sharedWorker());
  const task = module.getDocument({
    data: bytes.slice(),
    worker,
    isEvalSupported: false,
    // Read, a scanned page's picture is wanted as pixels, not as a bitmap
    // only a canvas can read.
    ...(reading ? { isOffscreenCanvasSupported: false } : {}),
    ...rendererSetup.data,
    cMapPacked: true,
    useSystemFonts: false,
    stopAtErrors: false,
  });
  try {
    return await task.promise;
  } catch (error) {
    const name = error && typeof error === "object" && "name" in error ? String(error.name) : "";
    if (name === "PasswordException") throw new Error(PROTECTED_PDF);
    if (name === "InvalidPDFException") throw new Error(UNREADABLE_PDF);
    throw error;
  }
}

/** A page's text as it reads (pagetext.ts). */
export async function pageText(page: PDFPageProxy): Promise<string> {
  const content = await page.getTextContent();
  return joinPieces(content.items as TextPiece[]);
}

/** The page's drawing operations, listed (its pictures decoded, which go with cleanup). */
async function listDrawing(page: PDFPageProxy): Promise<PageDrawing> {
  const { OPS } = await pdfjs();
  const list = await page.getOperatorList();
  const [x0 = 0, y0 = 0, x1 = 0, y1 = 0] = page.view;
  return pageDrawing(list.fnArray, list.argsArray, OPS, Math.abs((x1 - x0) * (y1 - y0)));
}

/**
 * Pages are drawn for recognition at this many dots per inch, whatever they
 * were scanned at: print down to 7.5 points reads as well as at 300 (the
 * resolution scanners and other readers use), in a quarter less time and
 * with less than half the pixels to draw, hold and hand over.
 */
export const RECOGNITION_DPI = 200;
/** A page drawn for recognition has at most this many pixels (an A4 page at 200 dpi has 3.9 million). */
export const RECOGNITION_PIXELS = 16_000_000;

/** The scale (1 is 72 dots per inch) to draw a page of this size at for recognition. */
export function recognitionScale(width: number, height: number): number {
  const scale = RECOGNITION_DPI / 72;
  const pixels = width * height * scale * scale;
  return pixels > RECOGNITION_PIXELS ? Math.sqrt(RECOGNITION_PIXELS / (width * height)) : scale;
}

/** Draws a page on a canvas at the given scale (1 is 72 dots per inch). */
export async function renderPage(page: PDFPageProxy, canvas: HTMLCanvasElement, scale: number): Promise<void> {
  const viewport = page.getViewport({ scale });
  canvas.width = Math.max(1, Math.floor(viewport.width));
  canvas.height = Math.max(1, Math.floor(viewport.height));
  const context = canvas.getContext("2d");
  if (!context) throw new Error("This window cannot draw pages.");
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, canvas.width, canvas.height);
  await page.render({ canvas, canvasContext: context, viewport }).promise;
}

/** The renderer's canvases: the page's own in a window, a stand-in elsewhere. */
interface CanvasFactory {
  create(width: number, height: number): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D };
  destroy(entry: { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D }): void;
}

/** Rows read back from the canvas at a time: a strip, not the whole page's colour pixels. */
const STRIP_ROWS = 256;

/** Pages whose pictures are worked with at once, whichever PDF they are of. */
export const PICTURE_TURNS = 1;
let picturesNow = 0;
const picturesWaiting: (() => void)[] = [];

/**
 * Runs work with a page's pictures, one page at a time. A scanned page's
 * picture is decoded whole (an A4 page scanned at 300 dpi is 35 MB of colour
 * pixels) when its drawing operations are listed and when it is drawn, and
 * reaches the page's own thread; a folder of scans would otherwise have
 * dozens of them in memory at once.
 */
async function withPictures<T>(work: () => Promise<T>): Promise<T> {
  if (picturesNow >= PICTURE_TURNS) await new Promise<void>((resolve) => picturesWaiting.push(resolve));
  picturesNow++;
  try {
    return await work();
  } finally {
    picturesNow--;
    picturesWaiting.shift()?.();
  }
}

/** A page's picture as the renderer decoded it, when it holds its pixels. */
function decodedPicture(page: PDFPageProxy, id: string): Promise<DecodedPicture | null> {
  const objects = (id.startsWith("g_") ? page.commonObjs : page.objs) as {
    get(id: string, callback: (data: unknown) => void): unknown;
  };
  return new Promise((resolve) =>
    objects.get(id, (data) => {
      const picture = data as Partial<DecodedPicture> | null;
      const whole = picture && picture.data && picture.width && picture.height && picture.kind;
      resolve(whole ? (picture as DecodedPicture) : null);
    }),
  );
}

/** The size of a page's image for recognition: 200 dpi, within the bound on pixels. */
function imageSize(page: PDFPageProxy): { width: number; height: number; scale: number } {
  const plain = page.getViewport({ scale: 1 });
  const scale = recognitionScale(plain.width, plain.height);
  const viewport = page.getViewport({ scale });
  return { width: Math.max(1, Math.floor(viewport.width)), height: Math.max(1, Math.floor(viewport.height)), scale };
}

/**
 * A page that is one upright picture (a scan) as its picture, scaled to
 * the page's image size; null for any other page, which is drawn. Called
 * inside a picture turn, after the page's operations are listed.
 */
async function pictureImage(page: PDFPageProxy, drawing: PageDrawing): Promise<Uint8Array | null> {
  if (page.rotate % 360 !== 0 || !onlyPicture(drawing)) return null;
  const picture = await decodedPicture(page, drawing.largest!.id);
  if (!picture) return null;
  const { width, height } = imageSize(page);
  return pictureBmp(picture, width, height);
}

/**
 * A page as a grey image for recognition (bitmap.ts). A page that is one
 * picture (a scan) is its picture, scaled: nothing is drawn. Any other page
 * is drawn on the page's own thread.
 */
export function pageImage(pdf: PDFDocumentProxy, page: PDFPageProxy): Promise<Uint8Array> {
  return withPictures(async () => {
    try {
      const picture = page.rotate % 360 === 0 ? await pictureImage(page, await listDrawing(page)) : null;
      return picture ?? (await drawnImage(pdf, page, imageSize(page).scale));
    } finally {
      page.cleanup();
    }
  });
}

/**
 * Images of scanned pages made while their pages were looked at, waiting
 * for recognition, in bytes, and how many may wait: a page's picture is
 * decoded once to see that the page is a scan, and its image costs little
 * more then; past the bound it is decoded again when recognition asks.
 */
let imagesHeld = 0;
export const IMAGES_HELD_AT_MOST = 32 * 1024 * 1024;

/** A page drawn on a canvas and read back as a grey image. */
async function drawnImage(pdf: PDFDocumentProxy, page: PDFPageProxy, scale: number): Promise<Uint8Array> {
  const viewport = page.getViewport({ scale });
  const width = Math.max(1, Math.floor(viewport.width));
  const height = Math.max(1, Math.floor(viewport.height));
  const canvases = pdf.canvasFactory as CanvasFactory;
  const entry = canvases.create(width, height);
  try {
    const { canvas, context } = entry;
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, width, height);
    await page.render({ canvas, canvasContext: context, viewport }).promise;
    const image = new GreyBmp(width, height);
    for (let top = 0; top < height; top += STRIP_ROWS) {
      const rows = Math.min(STRIP_ROWS, height - top);
      image.put(top, context.getImageData(0, top, width, rows).data, rows);
    }
    return image.bytes;
  } finally {
    canvases.destroy(entry);
  }
}

/** A place on a renderer worker for one open PDF (workers.ts). */
export interface WorkerPlace {
  readonly worker: Promise<RendererWorker>;
  release(): void;
}

/** A PDF of at least this many pages is spread over workers, a copy on each. */
export const PAGES_TO_SPREAD = 100;
/** Workers one PDF is spread over, at most. */
export const SPREAD_AT_MOST = 4;

/**
 * A PDF opened for reading in the place given (or on the shared worker);
 * the place is released once the PDF is closed, or when it cannot be
 * opened. A long PDF is also opened on other workers, as `spare` gives
 * places on workers beside those it is open on, and its pages are read on
 * its copies in turn.
 */
export async function pdfHandle(
  bytes: Uint8Array,
  place?: WorkerPlace,
  spare: (beside: Promise<RendererWorker>[]) => WorkerPlace | null = () => null,
): Promise<PdfHandle> {
  const release = () => place?.release();
  let pdf: PDFDocumentProxy;
  try {
    pdf = await openPdf(bytes, place?.worker, true);
  } catch (error) {
    release();
    throw error;
  }
  const copies: { pdf: PDFDocumentProxy; place?: WorkerPlace }[] = [{ pdf, ...(place ? { place } : {}) }];
  const spread = Math.max(1, Math.min(SPREAD_AT_MOST, Math.floor(pdf.numPages / PAGES_TO_SPREAD)));
  /** Places taken for copies, opened or being opened. */
  const taken: WorkerPlace[] = place ? [place] : [];
  let closed = false;
  // The file is kept for copies yet to open, and only until then.
  let source: Uint8Array | null = spread > 1 ? bytes : null;
  // Copies are opened as places for them come free: at once when the
  // renderer has room, else as the PDFs beside it close.
  const more = () => {
    if (closed || !source) return;
    const found = spare(taken.map((p) => p.worker));
    if (!found) return;
    taken.push(found);
    const file = source;
    if (taken.length >= spread) source = null;
    openPdf(file, found.worker, true).then(
      (opened) => {
        // A copy that opens after the PDF was closed is closed at once.
        if (closed) opened.destroy().then(found.release, found.release);
        else copies.push({ pdf: opened, place: found });
      },
      () => found.release(),
    );
  };
  for (let n = 1; n < spread; n++) more();
  // Pages in turn over the copies open; everything but the text on the first.
  const copyOf = (n: number) => copies[(n - 1) % copies.length]!.pdf;
  /** Images of scanned pages made when they were looked at. */
  const ready = new Map<number, Uint8Array>();
  return {
    pages: pdf.numPages,
    copies: spread,
    text: async (n) => {
      if (spread > 1 && n % (PAGES_TO_SPREAD / 4) === 0) more();
      const page = await copyOf(n).getPage(n);
      try {
        return await pageText(page);
      } finally {
        page.cleanup();
      }
    },
    drawn: async (n) => {
      const page = await pdf.getPage(n);
      return withPictures(async () => {
        try {
          const drawing = await listDrawing(page);
          const worth = worthRecognising(drawing);
          if (worth && !closed && imagesHeld < IMAGES_HELD_AT_MOST) {
            const image = await pictureImage(page, drawing);
            if (image && !closed) {
              imagesHeld += image.length;
              ready.set(n, image);
            }
          }
          return worth;
        } finally {
          page.cleanup();
        }
      });
    },
    image: async (n) => {
      const held = ready.get(n);
      if (held) {
        ready.delete(n);
        imagesHeld -= held.length;
        return held;
      }
      return pageImage(pdf, await pdf.getPage(n));
    },
    close: async () => {
      if (closed) return;
      closed = true;
      source = null;
      for (const image of ready.values()) imagesHeld -= image.length;
      ready.clear();
      await Promise.allSettled(
        copies.map(async (copy) => {
          try {
            await copy.pdf.destroy();
          } finally {
            copy.place?.release();
          }
        }),
      );
    },
  };
}
