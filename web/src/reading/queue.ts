// Documents waiting to be read, in three lanes. Small kinds (text, e-mail,
// Word, workbooks) have a lane of their own, so a folder of small files is
// searchable in seconds even behind a pile of PDFs and scans; PDFs have
// theirs, as wide as the renderer's workers and the memory they may use
// allow (workers.ts); text recognition (images, and each scanned page of a
// PDF as its own call) has a lane whose calls the native side takes as the
// memory their pictures hold allows. A PDF is opened in its lane, since only then is it known to be scanned, and its
// scanned pages go to the recognition lane; its pages are saved together
// once all are in. Every document whose status is "new" is read once per
// session by itself; a failure stays on that document until the person
// asks to read it again.
//
// The documents being read are also kept where a restart finds them: a
// reader that ends the whole application would otherwise end it again at
// every start, when the new document is read by itself once more. A document
// still listed at start was being read when the application ended; it is
// not read by itself again but marked, and read only when the person asks.
import { batch, signal, type ReadonlySignal, type Signal } from "@preact/signals";
import { errorText } from "../api/channel";
import type { Document } from "../api/types";
import { durableList, type DurableList } from "../shared/durable";
import {
  openPdfReading,
  readDocument,
  readKind,
  saveReading,
  type PdfPlace,
  type PdfReading,
  type Progress,
  type Reading,
  type ReadingDeps,
} from "./readers";

export const CLOSED_WHILE_READING = "Tessaly closed while reading this.";

export type ReadState =
  | { phase: "waiting" }
  | { phase: "reading"; fraction: number }
  | { phase: "done"; method: string; note?: string }
  | { phase: "failed"; message: string };

/** Progress is shown at most this often per document. */
export const PROGRESS_INTERVAL_MS = 100;

/**
 * The views hear of reading changes at most this often. A folder of small
 * files changes states hundreds of times a second; each change the views
 * hear of is a redraw of the window, which on a computer without a graphics
 * card is drawn by the processor, beside the reading itself.
 */
export const VIEWS_INTERVAL_MS = 250;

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
  cheap: number;
  /** Bytes of files read at once in the quick lane. */
  cheapBytes: number;
  /** PDFs reading their text layer at once. */
  pdfs: number;
  /** Recognition calls at once. */
  recognition: number;
}

/** A document's size as the lanes count it. */
function bytesOf(doc: Document): number {
  return Number.isFinite(doc.sizeBytes) ? Math.max(0, doc.sizeBytes) : 0;
}

interface Waiting {
  doc: Document;
  /** Place in the lane: lower goes first. */
  order: number;
}

export class ReadingQueue {
  private readonly states = new Map<string, ReadState>();
  /**
   * Each document's state as a signal of its own, made when a view first
   * asks: a folder of small files changes states hundreds of times a second,
   * and only the views of the document that changed should redraw.
   */
  private readonly stateSignals = new Map<string, Signal<ReadState | undefined>>();
  /** The quick lane, and the PDFs' own. */
  private readonly cheapWaiting: Waiting[] = [];
  private readonly pdfWaiting: Waiting[] = [];
  /** The recognition lane: whole images and single scanned PDF pages. */
  private readonly recognitionWaiting: (() => Promise<void>)[] = [];
  private cheapRunning = 0;
  private cheapBytes = 0;
  private recognitionRunning = 0;
  /** PDFs reading their text layer. */
  private pdfsReading = 0;
  /** PDFs open: reading their text layer, or waiting for their scanned pages. */
  private openPdfs = 0;
  /** PDFs opened past the first waiting one since it last got a place. */
  private pdfsPassing = 0;
  private nextOrder = 0;
  private firstOrder = 0;
  /** PDFs read again on request, whose scanned pages go first. */
  private readonly askedFor = new Set<string>();
  /** Documents waiting or being read, in whichever lane. */
  private readonly queued = new Set<string>();
  /** Goes up with every state change; what reads a state or the count follows it. */
  private readonly version = signal(0);
  private readonly queuedCount = signal(0);
  private readonly drained = signal(0);
  private readonly limits: LaneLimits;
  /** Being read when the application ended last time. */
  private readonly interrupted: Set<string>;

  constructor(
    private readonly deps: ReadingDeps,
    limits: Partial<LaneLimits> = {},
    private readonly inFlight: DurableList<string> = durableList("tessaly.reading.inFlight"),
  ) {
    this.limits = {
      cheap: limits.cheap ?? QUICK_READS_AT_ONCE,
      cheapBytes: limits.cheapBytes ?? QUICK_BYTES_AT_ONCE,
      pdfs: limits.pdfs ?? pdfSlots(globalThis.navigator?.hardwareConcurrency),
      recognition: limits.recognition ?? RECOGNITION_CALLS_AT_MOST,
    };
    this.interrupted = new Set(inFlight.read());
  }

  // A view that reads a document's state redraws when that state changes; one
  // that reads the revision or the count, when the queue does. An effect that
  // reads them runs again.
  state(id: string): ReadState | undefined {
    let watched = this.stateSignals.get(id);
    if (!watched) {
      watched = signal(this.states.get(id));
      this.stateSignals.set(id, watched);
    }
    // The signal says when to look again; the answer is always the latest.
    void watched.value;
    return this.states.get(id);
  }

  /** Changes with every state change the views are told of. */
  get revision(): number {
    return this.version.value;
  }

  /** Documents waiting or being read. */
  get pending(): number {
    void this.queuedCount.value;
    return this.queued.size;
  }

  /** Goes up each time the last waiting document has been read. */
  get idleTimes(): ReadonlySignal<number> {
    return this.drained;
  }

  /**
   * Resolves once the quick lane has nothing waiting or being read: every
   * small file queued so far is saved or has failed. PDFs and scans may
   * still be being read.
   */
  quickLaneIdle(): Promise<void> {
    if (this.quickLaneEmpty) return Promise.resolve();
    return new Promise((resolve) => this.quickIdleWaiters.push(resolve));
  }

  private readonly quickIdleWaiters: (() => void)[] = [];

  private get quickLaneEmpty(): boolean {
    return this.cheapRunning === 0 && this.cheapWaiting.length === 0;
  }

  /**
   * Queues every new document that has not been tried in this session and
   * that a reader exists for.
   */
  readNew(documents: readonly Document[]): void {
    let added = false;
    for (const doc of documents) {
      if (this.interrupted.has(doc.id) && !this.states.has(doc.id)) {
        if (doc.status === "new") {
          this.put(doc.id, { phase: "failed", message: CLOSED_WHILE_READING });
          added = true;
        } else {
          // Read after all (its text was saved just before the end).
          this.interrupted.delete(doc.id);
          this.forget(doc.id);
        }
        continue;
      }
      if (doc.status !== "new" || this.states.has(doc.id) || readKind(doc) === "none") continue;
      this.enqueue(doc, this.nextOrder++);
      added = true;
    }
    if (added) this.changed();
    this.pump();
  }

  /** Reads one document again, whatever happened before. */
  readAgain(doc: Document): void {
    const state = this.states.get(doc.id);
    if (state && (state.phase === "waiting" || state.phase === "reading")) return;
    this.enqueue(doc, --this.firstOrder, true);
    this.askedFor.add(doc.id);
    this.changed();
    this.pump();
  }

  private enqueue(doc: Document, order: number, first = false): void {
    this.put(doc.id, { phase: "waiting" });
    this.queued.add(doc.id);
    const kind = readKind(doc);
    if (kind === "image") {
      const task = () => this.readWhole(doc);
      if (first) this.recognitionWaiting.unshift(task);
      else this.recognitionWaiting.push(task);
      return;
    }
    const lane = kind === "pdf" ? this.pdfWaiting : this.cheapWaiting;
    if (first) lane.unshift({ doc, order });
    else lane.push({ doc, order });
  }

  /**
   * PDFs open at once, reading their text or waiting for recognition:
   * enough to keep every recognition call busy, while a folder of scans does
   * not hold all its files open in the renderer at the same time.
   */
  private get pdfsOpenAtMost(): number {
    return this.limits.pdfs + this.limits.recognition;
  }

  /**
   * The next small document, in the order they came, once there is room for
   * its bytes; a file too large for the room left waits, and smaller ones
   * behind it go first.
   */
  private nextCheap(): Document | undefined {
    const room = this.limits.cheapBytes - this.cheapBytes;
    const at = this.cheapRunning === 0 ? 0 : this.cheapWaiting.findIndex((waiting) => bytesOf(waiting.doc) <= room);
    if (at < 0 || at >= this.cheapWaiting.length) return undefined;
    return this.cheapWaiting.splice(at, 1)[0]!.doc;
  }

  /**
   * The next PDF to open, with its place: one asked for again first, then
   * the largest. The largest is read first because it is likely the
   * longest to read (a manual of a thousand pages, a scan whose pages wait
   * for recognition), and a folder is read soonest when its longest work
   * starts first; the small ones go beside it in the other places. When
   * the renderer has no room for the first, a smaller one that fits may
   * pass it, but no more of them than PDFs are read at once: a stream of
   * small PDFs never keeps a large one waiting for long.
   */
  private nextPdf(): { doc: Document; place: PdfPlace | undefined } | undefined {
    const order = this.pdfWaiting
      .map((waiting, index) => ({ waiting, index }))
      .sort((a, b) => {
        const asked = Number(b.waiting.order < 0) - Number(a.waiting.order < 0);
        if (asked !== 0) return asked;
        if (a.waiting.order < 0) return a.waiting.order - b.waiting.order;
        return bytesOf(b.waiting.doc) - bytesOf(a.waiting.doc) || a.waiting.order - b.waiting.order;
      });
    for (const [rank, { waiting, index }] of order.entries()) {
      if (rank > 0 && this.pdfsPassing >= this.limits.pdfs) break;
      const place = this.deps.pdfRoom ? this.deps.pdfRoom(bytesOf(waiting.doc)) : undefined;
      if (place === null) continue;
      this.pdfsPassing = rank > 0 ? this.pdfsPassing + 1 : 0;
      this.pdfWaiting.splice(index, 1);
      return { doc: waiting.doc, place };
    }
    return undefined;
  }

  private pump(): void {
    while (this.cheapRunning < this.limits.cheap) {
      const doc = this.nextCheap();
      if (!doc) break;
      const bytes = bytesOf(doc);
      this.cheapRunning++;
      this.cheapBytes += bytes;
      void this.readWhole(doc).finally(() => {
        this.cheapRunning--;
        this.cheapBytes -= bytes;
        this.pump();
        if (this.quickLaneEmpty) for (const resolve of this.quickIdleWaiters.splice(0)) resolve();
      });
    }
    while (this.pdfWaiting.length > 0 && this.pdfsReading < this.limits.pdfs && this.openPdfs < this.pdfsOpenAtMost) {
      const next = this.nextPdf();
      if (!next) break;
      const { doc, place } = next;
      this.pdfsReading++;
      this.openPdfs++;
      void this.readPdf(doc, place).finally(() => {
        this.pdfsReading--;
        this.pump();
      });
    }
    while (this.recognitionRunning < this.limits.recognition && this.recognitionWaiting.length > 0) {
      const task = this.recognitionWaiting.shift()!;
      this.recognitionRunning++;
      void task().finally(() => {
        this.recognitionRunning--;
        this.pump();
      });
    }
  }

  /**
   * Forgets what is being read, for a page that is being closed or reloaded
   * on purpose: its readings end with it, not with a crash.
   */
  leaving(): void {
    this.readingNow.clear();
    this.inFlight.write([...this.interrupted]);
  }

  /**
   * Begun in this session and not yet saved or failed. The durable list is
   * these and the documents still marked from the last session.
   */
  private readonly readingNow = new Set<string>();
  private keptWritePending = false;

  private remember(id: string): void {
    this.readingNow.add(id);
    this.keepSoon();
  }

  private forget(id: string): void {
    this.readingNow.delete(id);
    this.keepSoon();
  }

  /**
   * Writes the list once for every change made in this turn: a folder of
   * small files begins and ends dozens of readings a turn, and each write is
   * a message to the storage process. The write still comes before the
   * turn's calls leave the page (they leave once a round of the turn's
   * promise work adds no call, and a reading is remembered just before its
   * first call is made), so no reading starts before the list names it.
   */
  private keepSoon(): void {
    if (this.keptWritePending) return;
    this.keptWritePending = true;
    queueMicrotask(() => {
      this.keptWritePending = false;
      this.inFlight.write([...this.interrupted, ...this.readingNow]);
    });
  }

  /**
   * A document's reading begins in its first lane; it stays remembered as
   * being read until its pages are saved or it failed, whichever lanes it
   * crossed on the way.
   */
  private begin(doc: Document): Progress {
    this.set(doc.id, { phase: "reading", fraction: 0 });
    this.interrupted.delete(doc.id);
    this.remember(doc.id);
    let shownAt = 0;
    return (fraction) => {
      // A redraw per page would take the page's time from the reading
      // itself on a long PDF; a few a second are all a bar needs.
      const now = Date.now();
      if (now - shownAt >= PROGRESS_INTERVAL_MS || fraction === 1) {
        shownAt = now;
        this.set(doc.id, { phase: "reading", fraction });
      }
    };
  }

  private async end(doc: Document, work: () => Promise<Reading>): Promise<void> {
    this.askedFor.delete(doc.id);
    try {
      const reading = await work();
      await saveReading(doc, reading, this.deps);
      const done: ReadState = reading.note
        ? { phase: "done", method: reading.method, note: reading.note }
        : { phase: "done", method: reading.method };
      this.set(doc.id, done);
    } catch (error) {
      this.set(doc.id, { phase: "failed", message: errorText(error) });
    } finally {
      this.forget(doc.id);
      this.queued.delete(doc.id);
      this.tellSoon();
      if (this.queued.size === 0) this.drained.value = this.drained.peek() + 1;
    }
  }

  /** A document read in one go, in the lane it was queued in. */
  private readWhole(doc: Document): Promise<void> {
    const progress = this.begin(doc);
    return this.end(doc, () => readDocument(doc, this.deps, progress));
  }

  /** Opens a PDF and reads its text layer; its scanned pages go on to recognition. */
  private async readPdf(doc: Document, place: PdfPlace | undefined): Promise<void> {
    const progress = this.begin(doc);
    let pdf: PdfReading;
    try {
      pdf = await openPdfReading(doc, this.deps, progress, place);
    } catch (error) {
      this.openPdfs--;
      return this.end(doc, () => Promise.reject(error));
    }
    if (pdf.complete) return this.finishPdf(doc, pdf);
    // Each scanned page takes its own place in the recognition lane; the
    // last one to come back saves the document. A document the person asked
    // to read again goes ahead of what was queued by itself.
    const tasks = pdf.scanned.map((n) => async () => {
      await pdf.recognise(n, this.deps);
      if (pdf.complete) await this.finishPdf(doc, pdf);
    });
    if (this.askedFor.delete(doc.id)) this.recognitionWaiting.unshift(...tasks);
    else this.recognitionWaiting.push(...tasks);
  }

  private finishPdf(doc: Document, pdf: PdfReading): Promise<void> {
    return this.end(doc, async () => {
      try {
        return pdf.reading();
      } finally {
        this.openPdfs--;
        await pdf.close();
      }
    });
  }

  private set(id: string, state: ReadState): void {
    this.put(id, state);
    this.changed();
  }

  /** A state changed, without telling the views of the whole queue yet. */
  private put(id: string, state: ReadState): void {
    this.states.set(id, state);
    if (this.stateSignals.has(id)) this.untold.add(id);
    this.tellSoon();
  }

  private changed(): void {
    this.versionUntold = true;
    this.tellSoon();
  }

  private readonly untold = new Set<string>();
  private versionUntold = false;
  private toldAt = 0;
  private tellTimer: ReturnType<typeof setTimeout> | null = null;

  private tellSoon(): void {
    if (this.tellTimer !== null) return;
    const wait = Math.max(0, this.toldAt + VIEWS_INTERVAL_MS - Date.now());
    this.tellTimer = setTimeout(() => this.tell(), wait);
  }

  /** Tells the views of every change since they last heard, at once. */
  private tell(): void {
    this.tellTimer = null;
    this.toldAt = Date.now();
    batch(() => {
      for (const id of this.untold) {
        const watched = this.stateSignals.get(id);
        if (watched) watched.value = this.states.get(id);
      }
      this.untold.clear();
      this.queuedCount.value = this.queued.size;
      if (this.versionUntold) this.version.value = this.version.peek() + 1;
      this.versionUntold = false;
    });
  }
}
