// The documents being read, kept where a restart finds them: a reader that
// ends the whole application would otherwise end it again at every start,
// when the new document is read by itself once more. A document still listed
// at start was being read when the application ended; it is not read by
// itself again but marked, and read only when the person asks.
import type { DurableList } from "../shared/durable";

export class InFlight {
  /** Being read when the application ended last time. */
  private readonly interrupted: Set<string>;
  /**
   * Begun in this session and not yet saved or failed. The durable list is
   * these and the documents still marked from the last session.
   */
  private readonly readingNow = new Set<string>();
  private writePending = false;

  constructor(private readonly list: DurableList<string>) {
    this.interrupted = new Set(list.read());
  }

  /** Whether the document was being read when the application ended last time. */
  interruptedLastTime(id: string): boolean {
    return this.interrupted.has(id);
  }

  /** A reading begins: listed before its first call leaves the page. */
  begin(id: string): void {
    this.interrupted.delete(id);
    this.remember(id);
  }

  /** A reading saved or failed. */
  end(id: string): void {
    this.forget(id);
  }

  /** Marked from the last session, yet read after all (its text was saved just before the end). */
  readAfterAll(id: string): void {
    this.interrupted.delete(id);
    this.forget(id);
  }

  /**
   * Forgets what is being read, for a page that is being closed or reloaded
   * on purpose: its readings end with it, not with a crash.
   */
  leaving(): void {
    this.readingNow.clear();
    this.list.write([...this.interrupted]);
  }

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
    if (this.writePending) return;
    this.writePending = true;
    queueMicrotask(() => {
      this.writePending = false;
      this.list.write([...this.interrupted, ...this.readingNow]);
    });
  }
}
