// Documents waiting to be read, read a few at a time. Every document whose
// status is "new" is read once per session by itself; a failure stays on
// that document until the person asks to read it again.
//
// The documents being read are also kept where a restart finds them: a
// reader that ends the whole application would otherwise end it again at
// every start, when the new document is read by itself once more. A document
// still listed at start was being read when the application ended; it is
// not read by itself again but marked, and read only when the person asks.
import { errorText } from "../api/channel";
import type { Document } from "../api/types";
import { durableList, type DurableList } from "../lib/durable";
import { readAndSave, readKind, type ReadingDeps } from "./dispatcher";

export const CLOSED_WHILE_READING = "Tessaly closed while reading this.";

export type ReadState =
  | { phase: "waiting" }
  | { phase: "reading"; fraction: number }
  | { phase: "done"; method: string; note?: string }
  | { phase: "failed"; message: string };

type Listener = () => void;

/** Progress is shown at most this often per document. */
export const PROGRESS_INTERVAL_MS = 100;

export class ReadingQueue {
  private readonly states = new Map<string, ReadState>();
  private readonly waiting: Document[] = [];
  private running = 0;
  private readonly listeners = new Set<Listener>();
  private readonly idleListeners = new Set<Listener>();
  private version = 0;
  /** Being read when the application ended last time. */
  private readonly interrupted: Set<string>;

  constructor(
    private readonly deps: ReadingDeps,
    private readonly concurrency = 3,
    private readonly inFlight: DurableList<string> = durableList("tessaly.reading.inFlight"),
  ) {
    this.interrupted = new Set(inFlight.read());
  }

  state(id: string): ReadState | undefined {
    return this.states.get(id);
  }

  /** Changes with every state change, for views that redraw on it. */
  get revision(): number {
    return this.version;
  }

  /** Documents waiting or being read. */
  get pending(): number {
    return this.waiting.length + this.running;
  }

  // Arrow properties: views pass these around unbound.
  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Called each time the last waiting document has been read. */
  onIdle = (listener: Listener): (() => void) => {
    this.idleListeners.add(listener);
    return () => this.idleListeners.delete(listener);
  };

  /**
   * Queues every new document that has not been tried in this session and
   * that a reader exists for.
   */
  readNew(documents: readonly Document[]): void {
    let added = false;
    for (const doc of documents) {
      if (this.interrupted.has(doc.id) && !this.states.has(doc.id)) {
        if (doc.status === "new") {
          this.states.set(doc.id, { phase: "failed", message: CLOSED_WHILE_READING });
          added = true;
        } else {
          // Read after all (its text was saved just before the end).
          this.interrupted.delete(doc.id);
          this.forget(doc.id);
        }
        continue;
      }
      if (doc.status !== "new" || this.states.has(doc.id) || readKind(doc) === "none") continue;
      this.states.set(doc.id, { phase: "waiting" });
      this.waiting.push(doc);
      added = true;
    }
    if (added) this.changed();
    this.pump();
  }

  /** Reads one document again, whatever happened before. */
  readAgain(doc: Document): void {
    const state = this.states.get(doc.id);
    if (state && (state.phase === "waiting" || state.phase === "reading")) return;
    this.states.set(doc.id, { phase: "waiting" });
    this.waiting.unshift(doc);
    this.changed();
    this.pump();
  }

  private pump(): void {
    while (this.running < this.concurrency && this.waiting.length > 0) {
      const doc = this.waiting.shift()!;
      this.running++;
      void this.read(doc).finally(() => {
        this.running--;
        this.pump();
        if (this.pending === 0) for (const listener of [...this.idleListeners]) listener();
      });
    }
  }

  /**
   * Forgets what is being read, for a page that is being closed or reloaded
   * on purpose: its readings end with it, not with a crash.
   */
  leaving(): void {
    this.inFlight.write([...this.interrupted].filter((id) => !this.readingNow.has(id)));
  }

  private readonly readingNow = new Set<string>();

  private remember(id: string): void {
    this.readingNow.add(id);
    this.inFlight.write([...new Set([...this.inFlight.read(), id])]);
  }

  private forget(id: string): void {
    this.readingNow.delete(id);
    this.inFlight.write(this.inFlight.read().filter((x) => x !== id));
  }

  private async read(doc: Document): Promise<void> {
    this.set(doc.id, { phase: "reading", fraction: 0 });
    this.interrupted.delete(doc.id);
    this.remember(doc.id);
    try {
      let shownAt = 0;
      const reading = await readAndSave(doc, this.deps, (fraction) => {
        // A redraw per page would take the page's time from the reading
        // itself on a long PDF; a few a second are all a bar needs.
        const now = Date.now();
        if (now - shownAt >= PROGRESS_INTERVAL_MS || fraction === 1) {
          shownAt = now;
          this.set(doc.id, { phase: "reading", fraction });
        }
      });
      const done: ReadState = reading.note
        ? { phase: "done", method: reading.method, note: reading.note }
        : { phase: "done", method: reading.method };
      this.set(doc.id, done);
    } catch (error) {
      this.set(doc.id, { phase: "failed", message: errorText(error) });
    } finally {
      this.forget(doc.id);
    }
  }

  private set(id: string, state: ReadState): void {
    this.states.set(id, state);
    this.changed();
  }

  private changed(): void {
    this.version++;
    for (const listener of [...this.listeners]) listener();
  }
}
