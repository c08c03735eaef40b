// PDFs through the PDF renderer, in workers from our own origin. The module
// is loaded on first use: most sessions never read a PDF.
import type { PDFDocumentProxy, PDFPageProxy, PDFWorker } from "pdfjs-dist/legacy/build/pdf.mjs";
import workerUrl from "pdfjs-dist/legacy/build/pdf.worker.min.mjs?url";
import type { PdfHandle } from "./dispatcher";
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

/** What a page draws besides its text (drawing.ts). */
export async function drawingOf(page: PDFPageProxy): Promise<PageDrawing> {
  const { OPS } = await pdfjs();
  return withPictures(async () => {
    try {
      const list = await page.getOperatorList();
      const [x0 = 0, y0 = 0, x1 = 0, y1 = 0] = page.view;
      return pageDrawing(list.fnArray, list.argsArray, OPS, Math.abs((x1 - x0) * (y1 - y0)));
    } finally {
      // The pictures the listing decoded go now, before the next page's come.
      page.cleanup();
    }
  });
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

let pictureTurn: Promise<unknown> = Promise.resolve();

/**
 * Runs work with a page's pictures, one page at a time whichever PDF it is
 * of. A scanned page's picture is decoded whole (an A4 page scanned at 300
 * dpi is 35 MB of colour pixels) each time its drawing operations are listed
 * and each time it is drawn, and reaches the page's own thread; a folder of
 * scans would otherwise have dozens of them in memory at once.
 */
function withPictures<T>(work: () => Promise<T>): Promise<T> {
  const turn = pictureTurn.then(work);
  pictureTurn = turn.catch(() => {});
  return turn;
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

/**
 * A page as a grey image for recognition (bitmap.ts), at the given scale.
 * A page that is one picture (a scan) is its picture, scaled: nothing is
 * drawn. Any other page is drawn on the page's own thread.
 */
export async function pageImage(pdf: PDFDocumentProxy, page: PDFPageProxy, scale: number): Promise<Uint8Array> {
  const { OPS } = await pdfjs();
  return withPictures(async () => {
    const viewport = page.getViewport({ scale });
    const width = Math.max(1, Math.floor(viewport.width));
    const height = Math.max(1, Math.floor(viewport.height));
    if (page.rotate % 360 === 0) {
      const list = await page.getOperatorList();
      const [x0 = 0, y0 = 0, x1 = 0, y1 = 0] = page.view;
      const drawing = pageDrawing(list.fnArray, list.argsArray, OPS, Math.abs((x1 - x0) * (y1 - y0)));
      const picture = onlyPicture(drawing) ? await decodedPicture(page, drawing.largest!.id) : null;
      if (picture) return pictureBmp(picture, width, height);
    }
    return drawnImage(pdf, page, scale);
  });
}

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

/** A PDF of at least this many pages is spread over idle workers, a copy on each. */
export const PAGES_TO_SPREAD = 100;
/** Workers one PDF is spread over, at most. */
export const SPREAD_AT_MOST = 4;

/**
 * A PDF opened for reading in the place given (or on the shared worker);
 * the place is released once the PDF is closed, or when it cannot be
 * opened. A long PDF is also opened on idle workers, as `spare` gives places
 * on them, and its pages are read on its copies in turn.
 */
export async function pdfHandle(
  bytes: Uint8Array,
  place?: WorkerPlace,
  spare: () => WorkerPlace | null = () => null,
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
  const spread = Math.min(SPREAD_AT_MOST, Math.floor(pdf.numPages / PAGES_TO_SPREAD));
  const extra: WorkerPlace[] = [];
  for (let n = 1; n < spread; n++) {
    const more = spare();
    if (!more) break;
    extra.push(more);
  }
  const opened = await Promise.allSettled(extra.map((more) => openPdf(bytes, more.worker, true)));
  opened.forEach((result, i) => {
    if (result.status === "fulfilled") copies.push({ pdf: result.value, place: extra[i]! });
    else extra[i]!.release();
  });
  // Pages in turn over the copies; everything but the text on the first.
  const copyOf = (n: number) => copies[(n - 1) % copies.length]!.pdf;
  let closed = false;
  return {
    pages: pdf.numPages,
    copies: copies.length,
    text: async (n) => {
      const page = await copyOf(n).getPage(n);
      try {
        return await pageText(page);
      } finally {
        page.cleanup();
      }
    },
    drawn: async (n) => {
      const page = await pdf.getPage(n);
      try {
        return worthRecognising(await drawingOf(page));
      } finally {
        page.cleanup();
      }
    },
    image: async (n) => {
      const page = await pdf.getPage(n);
      try {
        const { width, height } = page.getViewport({ scale: 1 });
        return await pageImage(pdf, page, recognitionScale(width, height));
      } finally {
        page.cleanup();
      }
    },
    close: async () => {
      if (closed) return;
      closed = true;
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
