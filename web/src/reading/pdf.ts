// PDFs through the PDF renderer, in workers from our own origin. The module
// is loaded on first use: most sessions never read a PDF.
import type { PDFDocumentProxy, PDFPageProxy, PDFWorker } from "pdfjs-dist/legacy/build/pdf.mjs";
import workerUrl from "pdfjs-dist/legacy/build/pdf.worker.min.mjs?url";
import type { PdfHandle } from "./dispatcher";
import { GreyBmp } from "./bitmap";
import { pageDrawing, worthRecognising, type PageDrawing } from "./drawing";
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
export async function openPdf(bytes: Uint8Array, on?: Promise<RendererWorker>): Promise<PDFDocumentProxy> {
  const module = await pdfjs();
  const { worker } = await (on ?? sharedWorker());
  const task = module.getDocument({
    data: bytes.slice(),
    worker,
    isEvalSupported: false,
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
  const list = await page.getOperatorList();
  const [x0 = 0, y0 = 0, x1 = 0, y1 = 0] = page.view;
  return pageDrawing(list.fnArray, list.argsArray, OPS, Math.abs((x1 - x0) * (y1 - y0)));
}

/** Recognition reads best at about this many dots per inch; more only costs time. */
export const RECOGNITION_DPI = 300;
/** A page drawn for recognition has at least this resolution, whatever it was scanned at. */
export const RECOGNITION_DPI_LEAST = 200;
/** A page drawn for recognition has at most this many pixels (an A4 page at 300 dpi has 8.7 million). */
export const RECOGNITION_PIXELS = 24_000_000;

/**
 * The scale (1 is 72 dots per inch) to draw a page at for recognition: the
 * resolution its picture was scanned at, within what recognition needs, and
 * never more pixels than the bound.
 */
export function recognitionScale(drawing: PageDrawing, width: number, height: number): number {
  const scanned = drawing.density * 72;
  const dpi = scanned > 0 ? Math.min(RECOGNITION_DPI, Math.max(RECOGNITION_DPI_LEAST, scanned)) : RECOGNITION_DPI;
  const scale = dpi / 72;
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

let drawing: Promise<unknown> = Promise.resolve();

/**
 * A page as a grey image for recognition (bitmap.ts). Pages are drawn one
 * at a time, whichever PDF they are of: drawing is the page's own work
 * anyway, and each drawn page holds its canvas until it is read back.
 */
export function pageImage(pdf: PDFDocumentProxy, page: PDFPageProxy, scale: number): Promise<Uint8Array> {
  const turn = drawing.then(async () => {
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
  });
  drawing = turn.catch(() => {});
  return turn;
}

/**
 * A PDF opened for reading, on the worker `on` gives (or the shared one).
 * `release` is called once the PDF is closed, or when it cannot be opened.
 */
export async function pdfHandle(
  bytes: Uint8Array,
  on?: Promise<RendererWorker>,
  release = () => {},
): Promise<PdfHandle> {
  let pdf: PDFDocumentProxy;
  try {
    pdf = await openPdf(bytes, on);
  } catch (error) {
    release();
    throw error;
  }
  const drawings = new Map<number, Promise<PageDrawing>>();
  const drawingOfPage = (n: number) => {
    let found = drawings.get(n);
    if (!found) {
      found = pdf.getPage(n).then(async (page) => {
        try {
          return await drawingOf(page);
        } finally {
          page.cleanup();
        }
      });
      drawings.set(n, found);
    }
    return found;
  };
  let closed = false;
  return {
    pages: pdf.numPages,
    text: async (n) => {
      const page = await pdf.getPage(n);
      try {
        return await pageText(page);
      } finally {
        page.cleanup();
      }
    },
    drawn: async (n) => worthRecognising(await drawingOfPage(n)),
    image: async (n) => {
      const page = await pdf.getPage(n);
      try {
        const { width, height } = page.getViewport({ scale: 1 });
        const scale = recognitionScale(await drawingOfPage(n), width, height);
        return await pageImage(pdf, page, scale);
      } finally {
        drawings.delete(n);
        page.cleanup();
      }
    },
    close: async () => {
      if (closed) return;
      closed = true;
      try {
        await pdf.destroy();
      } finally {
        release();
      }
    },
  };
}
