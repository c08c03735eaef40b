// Each document's reading state, and how the views hear of it. A view that
// reads one document's state redraws when that state changes; one that
// reads the revision or the count, when the queue does. A folder of small
// files changes states hundreds of times a second, so the views hear of the
// changes together, at most every VIEWS_INTERVAL_MS, and each document's
// state is a signal of its own, made when a view first asks: only the views
// of the documents that changed redraw.
import { batch, signal, type Signal } from "@preact/signals";

export type ReadState =
  | { phase: "waiting" }
  | { phase: "reading"; fraction: number }
  | { phase: "done"; method: string; note?: string }
  | { phase: "failed"; message: string };

/**
 * The views hear of reading changes at most this often. A folder of small
 * files changes states hundreds of times a second; each change the views
 * hear of is a redraw of the window, which on a computer without a graphics
 * card is drawn by the processor, beside the reading itself.
 */
export const VIEWS_INTERVAL_MS = 250;

export class ReadStates {
  private readonly states = new Map<string, ReadState>();
  private readonly watched = new Map<string, Signal<ReadState | undefined>>();
  /** Goes up with every change told; what reads the revision or the count follows it. */
  private readonly version = signal(0);
  private readonly count = signal(0);
  private readonly untold = new Set<string>();
  private versionUntold = false;
  private toldAt = 0;
  private tellTimer: ReturnType<typeof setTimeout> | null = null;

  /** `pending` counts the documents waiting or being read, as the views are told it. */
  constructor(private readonly pending: () => number) {}

  /** A document's state, for a view: it redraws when the views are told of a change to it. */
  watch(id: string): ReadState | undefined {
    let watched = this.watched.get(id);
    if (!watched) {
      watched = signal(this.states.get(id));
      this.watched.set(id, watched);
    }
    // The signal says when to look again; the answer is always the latest.
    void watched.value;
    return this.states.get(id);
  }

  /** A document's state now, followed by nothing. */
  get(id: string): ReadState | undefined {
    return this.states.get(id);
  }

  has(id: string): boolean {
    return this.states.has(id);
  }

  /** Changes with every state change the views are told of. */
  get revision(): number {
    return this.version.value;
  }

  /** Documents waiting or being read; a view that reads it redraws when the views are told. */
  get pendingCount(): number {
    void this.count.value;
    return this.pending();
  }

  /** A state changed, and so the queue. */
  set(id: string, state: ReadState): void {
    this.put(id, state);
    this.changed();
  }

  /** A state changed, without telling the views of the whole queue yet. */
  put(id: string, state: ReadState): void {
    this.states.set(id, state);
    if (this.watched.has(id)) this.untold.add(id);
    this.tellSoon();
  }

  /** The queue changed: the views that read the revision hear of it. */
  changed(): void {
    this.versionUntold = true;
    this.tellSoon();
  }

  /** The count of documents waiting or being read changed. */
  countChanged(): void {
    this.tellSoon();
  }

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
        const watched = this.watched.get(id);
        if (watched) watched.value = this.states.get(id);
      }
      this.untold.clear();
      this.count.value = this.pending();
      if (this.versionUntold) this.version.value = this.version.peek() + 1;
      this.versionUntold = false;
    });
  }
}
