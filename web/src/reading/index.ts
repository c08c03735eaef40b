// The reading queue wired to the real commands and renderer, and the
// renderer's workers the page shares between its readings.
import { effect } from "@preact/signals";
import { api } from "../api/commands";
import { libraryChanges } from "../shared/library";
import type { PdfHandle, PdfPlace, ReadingDeps } from "./readers";
import type { RendererWorker } from "./pdf";
import { ReadingQueue } from "./readingQueue";
import { pdfMemory, WORKER_BYTES, WORKER_IDLE_MS, WorkerPool, workersFor, type PdfRoom } from "./workers";

/** The renderer's workers for reading PDFs, one per core within the memory PDFs may use. */
export const pdfWorkers = new WorkerPool<Promise<RendererWorker>>(
  () => import("./pdf").then((pdf) => pdf.startWorker()),
  (worker) => void worker.then((started) => started.end()).catch(() => {}),
  {
    workers: workersFor(globalThis.navigator?.hardwareConcurrency),
    bytes: pdfMemory(undefined),
    workerBytes: WORKER_BYTES,
    idleMs: WORKER_IDLE_MS,
  },
);

let memoryAsked = false;

/** The machine's memory sets what PDFs may use; it is asked once, when the first PDF is read. */
function askMemory(): void {
  if (memoryAsked) return;
  memoryAsked = true;
  api.memoryGb().then(
    (gb) => pdfWorkers.setLimits({ bytes: pdfMemory(gb) }),
    () => {},
  );
}

async function openPdfHandle(bytes: Uint8Array, place?: PdfPlace): Promise<PdfHandle> {
  const room = place as PdfRoom<Promise<RendererWorker>> | undefined;
  let pdf: typeof import("./pdf");
  try {
    pdf = await import("./pdf");
  } catch (error) {
    room?.release();
    throw error;
  }
  return pdf.pdfHandle(bytes, room, (beside) => pdfWorkers.spareRoom(bytes.length, beside));
}

export const readingDeps: ReadingDeps = {
  api,
  openPdf: openPdfHandle,
  pdfRoom: (size) => {
    askMemory();
    return pdfWorkers.room(size);
  },
};

/** A reading queue on the real commands; the window's own is made with its state (../state.tsx). */
export function createReadingQueue(): ReadingQueue {
  return new ReadingQueue(readingDeps);
}

/**
 * Ties the window's queue to the page: a batch of reading done changes what
 * the library screens show, and a page closed or reloaded on purpose ends its
 * readings itself (only a page that never got to say so was ended by what it
 * was reading). Answers the function that unties it.
 */
export function followReading(queue: ReadingQueue): () => void {
  const stopNews = effect(() => {
    if (queue.idleTimes.value > 0) libraryChanges.notify();
  });
  const leaving = () => queue.leaving();
  if (typeof window !== "undefined") window.addEventListener("pagehide", leaving);
  return () => {
    stopNews();
    if (typeof window !== "undefined") window.removeEventListener("pagehide", leaving);
  };
}
