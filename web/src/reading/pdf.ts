// PDFs through the PDF renderer, in its worker from our own origin. The
// module is loaded on first use: most sessions never read a PDF.
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist/legacy/build/pdf.mjs";
import workerUrl from "pdfjs-dist/legacy/build/pdf.worker.min.mjs?url";

type PdfModule = typeof import("pdfjs-dist/legacy/build/pdf.mjs");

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
    module.GlobalWorkerOptions.workerSrc = workerUrl;
    return module;
  });
  return loading;
}

let sharedWorker: InstanceType<PdfModule["PDFWorker"]> | null = null;

/**
 * One renderer worker for every PDF the window opens: starting one costs a
 * few hundred milliseconds (the renderer's code is loaded and compiled each
 * time), which a page of several PDFs read at once would pay for each.
 */
function rendererWorker(module: PdfModule): InstanceType<PdfModule["PDFWorker"]> {
  if (!sharedWorker || sharedWorker.destroyed) sharedWorker = new module.PDFWorker();
  return sharedWorker;
}

/**
 * Opens a PDF from its bytes. The renderer takes the buffer over, so it gets
 * a copy and the caller's bytes stay usable. No string is ever evaluated as
 * code (the page's policy forbids it), and its data files come from /pdfjs/.
 */
export async function openPdf(bytes: Uint8Array): Promise<PDFDocumentProxy> {
  const module = await pdfjs();
  const task = module.getDocument({
    data: bytes.slice(),
    worker: rendererWorker(module),
    isEvalSupported: false,
    cMapUrl: "/pdfjs/cmaps/",
    cMapPacked: true,
    standardFontDataUrl: "/pdfjs/standard_fonts/",
    wasmUrl: "/pdfjs/wasm/",
    useSystemFonts: false,
    stopAtErrors: false,
  });
  try {
    return await task.promise;
  } catch (error) {
    const name = error && typeof error === "object" && "name" in error ? String(error.name) : "";
    if (name === "PasswordException")
      throw new Error("This PDF is protected by a password, so its text cannot be read.");
    if (name === "InvalidPDFException") throw new Error("This file is not a readable PDF.");
    throw error;
  }
}

/** A page's text as it reads: pieces in order, a line break where a line ends. */
export async function pageText(page: PDFPageProxy): Promise<string> {
  const content = await page.getTextContent();
  let text = "";
  for (const item of content.items) {
    if (!("str" in item)) continue;
    text += item.str;
    if (item.hasEOL) text += "\n";
  }
  return text;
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

/** A page as a PNG image, for text recognition of scanned pages. */
export async function pageImage(page: PDFPageProxy, scale = 2.5): Promise<Uint8Array> {
  const canvas = document.createElement("canvas");
  try {
    await renderPage(page, canvas, scale);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!blob) throw new Error("The page could not be turned into an image.");
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    canvas.width = canvas.height = 0;
  }
}
