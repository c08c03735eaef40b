// The page's one reading queue, wired to the real commands and renderer,
// telling the library screens when a batch of reading is done.
import { effect } from "@preact/signals";
import { api } from "../api/commands";
import { libraryChanges } from "../lib/library";
import type { PdfHandle, ReadingDeps } from "./dispatcher";
import { ReadingQueue } from "./queue";

async function openPdfHandle(bytes: Uint8Array): Promise<PdfHandle> {
  const { openPdf, pageImage, pageText } = await import("./pdf");
  const pdf = await openPdf(bytes);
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
    image: async (n) => pageImage(await pdf.getPage(n)),
    close: () => pdf.destroy(),
  };
}

export const readingDeps: ReadingDeps = { api, openPdf: openPdfHandle };

export const readingQueue = new ReadingQueue(readingDeps);

// A batch of reading done changes what the library screens show.
effect(() => {
  if (readingQueue.idleTimes.value > 0) libraryChanges.notify();
});

// A page closed or reloaded on purpose ends its readings itself; only a page
// that never got to say so was ended by what it was reading.
if (typeof window !== "undefined") window.addEventListener("pagehide", () => readingQueue.leaving());
