// How wide the reading queue's three lanes are (./readingQueue.ts): the
// quick lane of small kinds, the PDFs' lane and the recognition lane.

/**
 * Recognition calls in flight at most, however many cores the machine has.
 * The native side bounds what the pages being read hold, by the size of
 * their pictures, and queues the rest, a small page never behind large ones;
 * the page keeps enough calls in flight for it to choose from. Each call's
 * picture (a PDF page's, for one) is held here until it is answered.
 */
export const RECOGNITION_CALLS_AT_MOST = 32;

/**
 * Documents read at once in the quick lane. A small file's reading is two
 * calls that mostly wait, each crossing from the page to the core and back,
 * so a folder of small files goes only as fast as many are in flight; and
 * readings that reach the core together share one commit. Each crossing
 * costs the page and the core some milliseconds whatever it carries, so a
 * folder of a few hundred small files is best read in one or two of them;
 * what they hold at once is bounded by their bytes.
 */
export const QUICK_READS_AT_ONCE = 256;

/**
 * PDFs reading their text at once, at most: two for each of the renderer's
 * workers keep each busy while the other's pages cross to the page. How
 * many fit the memory PDFs may use is the workers' to say (workers.ts).
 */
export const PDFS_AT_MOST = 16;

/** PDFs reading their text at once: two a core, at least two, at most the cap. */
export function pdfSlots(cores: number | undefined): number {
  const whole = Number.isFinite(cores) ? Math.floor(cores!) : 1;
  return Math.min(PDFS_AT_MOST, 2 * Math.max(1, whole));
}

/**
 * Bytes of files read at once in the quick lane: a text file's bytes and
 * its pages are held in the page while it is read, so a few large files go
 * one after another where many small ones go side by side. A file larger
 * than this is read alone; smaller ones waiting behind it pass it.
 */
export const QUICK_BYTES_AT_ONCE = 64 * 1024 * 1024;

export interface LaneLimits {
  /** Documents read at once in the quick lane. */
  quick: number;
  /** Bytes of files read at once in the quick lane. */
  quickBytes: number;
  /** PDFs reading their text layer at once. */
  pdfs: number;
  /** Recognition calls at once. */
  recognition: number;
}

/** The limits a queue reads with, where it is given none of its own. */
export function laneLimits(given: Partial<LaneLimits> = {}): LaneLimits {
  return {
    quick: given.quick ?? QUICK_READS_AT_ONCE,
    quickBytes: given.quickBytes ?? QUICK_BYTES_AT_ONCE,
    pdfs: given.pdfs ?? pdfSlots(globalThis.navigator?.hardwareConcurrency),
    recognition: given.recognition ?? RECOGNITION_CALLS_AT_MOST,
  };
}
