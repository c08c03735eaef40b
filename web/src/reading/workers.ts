// The PDF renderer's workers: as many as the machine has cores, and only as
// many as the memory PDFs may use allows. Each PDF is read on one worker,
// which holds its whole file and what the renderer made of it; a worker
// itself, its code compiled and its heap, takes some tens of megabytes
// before it holds any. PDFs are opened only while what they and their
// workers are reckoned to take fits the bound (one PDF is always let open,
// however large, so a large one is read alone). Workers are made when a PDF
// needs one and let go once they have held none for a while.

export interface PoolLimits {
  /** Workers at most. */
  workers: number;
  /** Bytes the open PDFs and their workers may take together. */
  bytes: number;
  /** What a worker takes with no PDF open. */
  workerBytes: number;
  /** A worker that holds no PDF for this long is let go. */
  idleMs: number;
}

/** What an open PDF is reckoned to take besides its file: the renderer's tables, fonts and caches. */
export const PDF_BASE_BYTES = 4 * 1024 * 1024;

/**
 * An open PDF is reckoned to take its file this many times over: the file,
 * and its text's streams and fonts decoded. A scan's pictures are decoded
 * only while a page is looked at or handed to recognition, a few pages at
 * a time whatever PDFs are open (pdf.ts).
 */
export const PDF_FILE_TIMES = 2;

/** What an open PDF of this size is reckoned to take. */
export function pdfBytes(size: number): number {
  return PDF_BASE_BYTES + PDF_FILE_TIMES * Math.max(0, Number.isFinite(size) ? size : 0);
}

/** A worker with its code compiled and its heap warm, before it holds any PDF. */
export const WORKER_BYTES = 48 * 1024 * 1024;
/**
 * A worker idle this long is let go: a folder of PDFs keeps its workers
 * busy, and once it is read their memory goes back soon.
 */
export const WORKER_IDLE_MS = 5_000;

/**
 * Memory for reading PDFs, from the machine's: a hundred-and-twenty-eighth
 * of it, within bounds that keep a small machine reading on two workers and
 * give a large one no more than eight workers' worth. Reading text is quick
 * work; more workers than that mostly wait for the page, while the memory
 * they hold is the person's.
 */
export function pdfMemory(machineGb: number | undefined): number {
  const MB = 1024 * 1024;
  const share = Number.isFinite(machineGb) && machineGb! > 0 ? (machineGb! * 1024 * MB) / 128 : 0;
  return Math.round(Math.min(256 * MB, Math.max(96 * MB, share)));
}

/** Cores to use: one worker each, at least one. */
export function workersFor(cores: number | undefined): number {
  return Math.max(1, Number.isFinite(cores) ? Math.floor(cores!) : 1);
}

/** A place for one open PDF: its worker, made on first use, and what it is reckoned to take. */
export interface PdfRoom<W> {
  readonly worker: W;
  readonly bytes: number;
  /** Gives the place back; a second call does nothing. */
  release(): void;
}

interface Slot<W> {
  worker: W | null;
  open: number;
  bytes: number;
  idle: ReturnType<typeof setTimeout> | null;
}

export class WorkerPool<W> {
  private readonly slots: Slot<W>[] = [];

  constructor(
    private readonly make: () => W,
    private readonly end: (worker: W) => void,
    private limits: PoolLimits,
  ) {}

  /** Changes the bounds; PDFs already open stay open. */
  setLimits(limits: Partial<PoolLimits>): void {
    this.limits = { ...this.limits, ...limits };
  }

  /** Workers alive now. */
  get workers(): number {
    return this.slots.filter((s) => s.worker !== null).length;
  }

  /** PDFs open now. */
  get open(): number {
    return this.slots.reduce((n, s) => n + s.open, 0);
  }

  /** What the open PDFs and the workers, idle ones included, are reckoned to take. */
  get used(): number {
    return this.slots.reduce((n, s) => n + s.bytes + (this.live(s) ? this.limits.workerBytes : 0), 0);
  }

  private live(slot: Slot<W>): boolean {
    return slot.worker !== null || slot.open > 0;
  }

  /**
   * A place for one more PDF of `size` bytes, or null while the PDFs open
   * already fill the bound. With none open there is always a place. An
   * idle worker is used first, then a new one while there are cores and
   * memory for it, then the one holding least.
   */
  room(size: number): PdfRoom<W> | null {
    const bytes = pdfBytes(size);
    const used = this.used;
    const fits = (extra: number) => this.open === 0 || used + bytes + extra <= this.limits.bytes;
    let slot = this.slots.find((s) => s.open === 0);
    if (slot) {
      if (!fits(this.live(slot) ? 0 : this.limits.workerBytes)) slot = undefined;
    } else if (this.slots.length < this.limits.workers && fits(this.limits.workerBytes)) {
      slot = { worker: null, open: 0, bytes: 0, idle: null };
      this.slots.push(slot);
    }
    if (!slot) {
      const busy = this.slots.filter((s) => s.open > 0);
      const least = busy.reduce<Slot<W> | undefined>((a, s) => (!a || s.bytes < a.bytes ? s : a), undefined);
      if (!least || !fits(0)) return null;
      slot = least;
    }
    return this.take(slot, bytes);
  }

  /**
   * A place for one more copy of a PDF already open on the workers in
   * `beside`, on another worker (an idle one, a new one, else the one
   * holding least), or null when there is none or no memory for it: a long
   * PDF is read on several workers at once, each taking their turn with it.
   */
  spareRoom(size: number, beside: readonly W[]): PdfRoom<W> | null {
    const bytes = pdfBytes(size);
    const used = this.used;
    const others = this.slots.filter((s) => s.worker === null || !beside.includes(s.worker));
    let slot = others.find((s) => s.open === 0);
    let extra = slot && this.live(slot) ? 0 : this.limits.workerBytes;
    if (!slot && this.slots.length < this.limits.workers) {
      slot = { worker: null, open: 0, bytes: 0, idle: null };
      extra = this.limits.workerBytes;
      if (used + bytes + extra > this.limits.bytes) return null;
      this.slots.push(slot);
    }
    if (!slot) {
      slot = others.reduce<Slot<W> | undefined>((a, s) => (!a || s.bytes < a.bytes ? s : a), undefined);
      extra = 0;
    }
    if (!slot || used + bytes + extra > this.limits.bytes) return null;
    return this.take(slot, bytes);
  }

  private take(slot: Slot<W>, bytes: number): PdfRoom<W> {
    if (slot.idle !== null) clearTimeout(slot.idle);
    slot.idle = null;
    slot.open++;
    slot.bytes += bytes;
    let released = false;
    const pool = this;
    return {
      bytes,
      get worker(): W {
        slot.worker ??= pool.make();
        return slot.worker;
      },
      release() {
        if (released) return;
        released = true;
        slot.open--;
        slot.bytes -= bytes;
        if (slot.open === 0) pool.idleLater(slot);
      },
    };
  }

  private idleLater(slot: Slot<W>): void {
    slot.idle = setTimeout(() => {
      slot.idle = null;
      if (slot.open > 0) return;
      const index = this.slots.indexOf(slot);
      if (index >= 0) this.slots.splice(index, 1);
      if (slot.worker !== null) this.end(slot.worker);
      slot.worker = null;
    }, this.limits.idleMs);
  }
}
