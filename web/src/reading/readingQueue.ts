// Documents waiting to be read, in three lanes. Small kinds (text, e-mail,
// Word, workbooks) have a lane of their own, so a folder of small files is
// searchable in seconds even behind a pile of PDFs and scans; PDFs have
// theirs, as wide as the renderer's workers and the memory they may use
// allow (workers.ts); text recognition (images, and each scanned page of a
// PDF as its own call) has a lane whose calls the native side takes as the
// memory their pictures hold allows. A PDF is opened in its lane, since only
// then is it known to be scanned, and its scanned pages go to the
// recognition lane; its pages are saved together once all are in. Every
// document whose status is "new" is read once per session by itself; a
// failure stays on that document until the person asks to read it again.
//
// The lanes' widths are in ./lanes.ts; each document's state and how the
// views hear of it, in ./states.ts; the documents being read, kept across a
// restart, in ./inFlight.ts.
import { signal, type ReadonlySignal } from "@preact/signals";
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
import { InFlight } from "./inFlight";
import { laneLimits, type LaneLimits } from "./lanes";
import { ReadStates, type ReadState } from "./states";

export const CLOSED_WHILE_READING = "Tessaly closed while reading this.";

/** Progress is shown at most this often per document. */
export const PROGRESS_INTERVAL_MS = 100;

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
  /** The quick lane, and the PDFs' own. */
  private readonly quickWaiting: Waiting[] = [];
  private readonly pdfWaiting: Waiting[] = [];
  /** The recognition lane: whole images and single scanned PDF pages. */
  private readonly recognitionWaiting: (() => Promise<void>)[] = [];
  private quickRunning = 0;
  private quickBytes = 0;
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
  private readonly states = new ReadStates(() => this.queued.size);
  private readonly drained = signal(0);
  private readonly limits: LaneLimits;
  private readonly inFlight: InFlight;
  private readonly quickIdleWaiters: (() => void)[] = [];

  constructor(
    private readonly deps: ReadingDeps,
    limits: Partial<LaneLimits> = {},
    kept: DurableList<string> = durableList("tessaly.reading.inFlight"),
  ) {
    this.limits = laneLimits(limits);
    this.inFlight = new InFlight(kept);
  }

  /** A document's state; a view that reads it redraws when it changes. */
  state(id: string): ReadState | undefined {
    return this.states.watch(id);
  }

  /** Changes with every state change the views are told of. */
  get revision(): number {
    return this.states.revision;
  }

  /** Documents waiting or being read; a view that reads it redraws when it changes. */
  get pending(): number {
    return this.states.pendingCount;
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

  private get quickLaneEmpty(): boolean {
    return this.quickRunning === 0 && this.quickWaiting.length === 0;
  }

  /**
   * Queues every new document that has not been tried in this session and
   * that a reader exists for.
   */
  readNew(documents: readonly Document[]): void {
    let added = false;
    for (const doc of documents) {
      if (this.inFlight.interruptedLastTime(doc.id) && !this.states.has(doc.id)) {
        if (doc.status === "new") {
          this.states.put(doc.id, { phase: "failed", message: CLOSED_WHILE_READING });
          added = true;
        } else {
          // Read after all (its text was saved just before the end).
          this.inFlight.readAfterAll(doc.id);
        }
        continue;
      }
      if (doc.status !== "new" || this.states.has(doc.id) || readKind(doc) === "none") continue;
      this.enqueue(doc, this.nextOrder++);
      added = true;
    }
    if (added) this.states.changed();
    this.pump();
  }

  /** Reads one document again, whatever happened before. */
  readAgain(doc: Document): void {
    const state = this.states.get(doc.id);
    if (state && (state.phase === "waiting" || state.phase === "reading")) return;
    this.enqueue(doc, --this.firstOrder, true);
    this.askedFor.add(doc.id);
    this.states.changed();
    this.pump();
  }

  private enqueue(doc: Document, order: number, first = false): void {
    this.states.put(doc.id, { phase: "waiting" });
    this.queued.add(doc.id);
    const kind = readKind(doc);
    if (kind === "image") {
      const task = () => this.readWhole(doc);
      if (first) this.recognitionWaiting.unshift(task);
      else this.recognitionWaiting.push(task);
      return;
    }
    const lane = kind === "pdf" ? this.pdfWaiting : this.quickWaiting;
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
  private nextQuick(): Document | undefined {
    const room = this.limits.quickBytes - this.quickBytes;
    const at = this.quickRunning === 0 ? 0 : this.quickWaiting.findIndex((waiting) => bytesOf(waiting.doc) <= room);
    if (at < 0 || at >= this.quickWaiting.length) return undefined;
    return this.quickWaiting.splice(at, 1)[0]!.doc;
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
    while (this.quickRunning < this.limits.quick) {
      const doc = this.nextQuick();
      if (!doc) break;
      const bytes = bytesOf(doc);
      this.quickRunning++;
      this.quickBytes += bytes;
      void this.readWhole(doc).finally(() => {
        this.quickRunning--;
        this.quickBytes -= bytes;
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
    this.inFlight.leaving();
  }

  /**
   * A document's reading begins in its first lane; it stays remembered as
   * being read until its pages are saved or it failed, whichever lanes it
   * crossed on the way.
   */
  private begin(doc: Document): Progress {
    this.states.set(doc.id, { phase: "reading", fraction: 0 });
    this.inFlight.begin(doc.id);
    let shownAt = 0;
    return (fraction) => {
      // A redraw per page would take the page's time from the reading
      // itself on a long PDF; a few a second are all a bar needs.
      const now = Date.now();
      if (now - shownAt >= PROGRESS_INTERVAL_MS || fraction === 1) {
        shownAt = now;
        this.states.set(doc.id, { phase: "reading", fraction });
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
      this.states.set(doc.id, done);
    } catch (error) {
      this.states.set(doc.id, { phase: "failed", message: errorText(error) });
    } finally {
      this.inFlight.end(doc.id);
      this.queued.delete(doc.id);
      this.states.countChanged();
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
}
