// The sync client in the background: one pass at a time, after changes and
// on a timer, waiting longer after each failure, and its state in one
// signal for the window to show. It never blocks the window: passes run on
// promises, and a pass asked for while one runs is run once after it.
import { computed, signal } from "@preact/signals";
import { errorText } from "../api/channel";
import type { CloudMark } from "../api/types";
import { isOffline } from "./remote";
import { newMemory, syncPass, type PassDeps, type PassMemory, type PassNote, type PassResult } from "./sync";

export type SyncStatus =
  | { kind: "off" }
  | { kind: "signed-out" }
  | { kind: "not-connected" }
  | { kind: "other-account" }
  | { kind: "foreign-library" }
  | { kind: "syncing"; done: number; total: number }
  | { kind: "up-to-date"; failed: number }
  | { kind: "offline" }
  | { kind: "error"; reason: string };

/** A pass after a change waits this long, so a batch of changes makes one pass. */
export const CHANGE_DELAY_MS = 2_000;
/** Passes run this often when nothing asks for one. */
export const INTERVAL_MS = 5 * 60_000;
/** The first retry after a failure; each further failure doubles it, up to the interval. */
export const FIRST_RETRY_MS = 5_000;

export function retryDelay(failures: number): number {
  return Math.min(INTERVAL_MS, FIRST_RETRY_MS * 2 ** Math.max(0, failures - 1));
}

export function statusText(status: SyncStatus): string {
  switch (status.kind) {
    case "off":
      return "Cloud sync is off";
    case "signed-out":
      return "Signed out of the cloud";
    case "not-connected":
      return "Not connected to the cloud";
    case "other-account":
      return "Signed in with another account than this library's";
    case "foreign-library":
      return "The cloud holds another library";
    case "syncing":
      return status.total > 0 ? `Syncing ${Math.min(status.done + 1, status.total)} of ${status.total}` : "Syncing…";
    case "up-to-date":
      return status.failed > 0
        ? `Up to date, except ${status.failed} ${status.failed === 1 ? "document" : "documents"} that couldn't sync`
        : "Up to date";
    case "offline":
      return "Offline";
    case "error":
      return `Sync stopped: ${status.reason}`;
  }
}

export interface EngineDeps {
  /** The pass's dependencies, or null while no project is set. */
  pass(progress: PassDeps["progress"]): Promise<PassDeps | null>;
  /** Tells the person something, once per note key in a session. */
  tell(note: PassNote): void;
  online?(): boolean;
  /** Keeps the blobs that failed across restarts, so none is fetched again unchanged. */
  failures?: {
    load(): Iterable<readonly [string, string]>;
    save(failed: ReadonlyMap<string, string>): void;
  };
}

export class SyncEngine {
  readonly status = signal<SyncStatus>({ kind: "off" });
  readonly marks = signal<ReadonlyMap<string, string>>(new Map());
  readonly busy = computed(() => this.status.value.kind === "syncing");

  private timer: ReturnType<typeof setTimeout> | null = null;
  private due = 0;
  private loop: Promise<void> | null = null;
  private again = false;
  private failures = 0;
  private stopped = true;
  private readonly memory: PassMemory;
  private readonly told = new Set<string>();

  constructor(private readonly deps: EngineDeps) {
    this.memory = newMemory(deps.failures?.load() ?? []);
  }

  start(): void {
    this.stopped = false;
    this.schedule(0);
  }

  stop(): void {
    this.stopped = true;
    this.clear();
  }

  /**
   * Something changed here: a pass soon. A pass already due sooner stays,
   * and while failing the back-off holds, except for a pass asked for now
   * (the window came back online).
   */
  poke(delay = CHANGE_DELAY_MS): void {
    if (this.stopped) return;
    if (this.loop) this.again = true;
    else if (delay === 0 || this.failures === 0) this.schedule(delay, true);
  }

  /** One pass now (or once more right after the one running); resolves when passes are over. */
  runNow(): Promise<void> {
    if (this.loop) {
      this.again = true;
      return this.loop;
    }
    this.clear();
    this.loop = (async () => {
      do {
        this.again = false;
        await this.run();
      } while (this.again && !this.stopped);
    })().finally(() => (this.loop = null));
    return this.loop;
  }

  private async run(): Promise<void> {
    let deps: PassDeps | null;
    try {
      deps = await this.deps.pass((done, total) => (this.status.value = { kind: "syncing", done, total }));
    } catch (error) {
      this.status.value = { kind: "error", reason: errorText(error) };
      this.later(++this.failures);
      return;
    }
    if (!deps) {
      this.status.value = { kind: "off" };
      this.marks.value = new Map();
      return;
    }
    if (this.deps.online && !this.deps.online()) {
      // The window says when it is back online; the timer is the fallback.
      this.status.value = { kind: "offline" };
      this.later(++this.failures);
      return;
    }
    this.status.value = { kind: "syncing", done: 0, total: 0 };
    let result: PassResult;
    try {
      result = await syncPass(deps, this.memory);
    } catch (error) {
      this.status.value = isOffline(error) ? { kind: "offline" } : { kind: "error", reason: errorText(error) };
      this.later(++this.failures);
      return;
    } finally {
      this.deps.failures?.save(this.memory.failed);
    }
    this.failures = 0;
    switch (result.kind) {
      case "done":
        for (const note of result.notes) this.once(note);
        this.marks.value = markMap(result.marks);
        this.status.value = { kind: "up-to-date", failed: result.failed };
        if (result.again) this.again = true;
        this.schedule(INTERVAL_MS);
        return;
      default:
        // Waiting for the person (to sign in, connect or join): no pass
        // until the window asks for one.
        this.status.value = { kind: result.kind } as SyncStatus;
        this.marks.value = new Map();
    }
  }

  private once(note: PassNote): void {
    if (this.told.has(note.key)) return;
    this.told.add(note.key);
    this.deps.tell(note);
  }

  private later(failures: number): void {
    this.schedule(retryDelay(failures));
  }

  private schedule(delay: number, sooner = false): void {
    if (this.stopped) return;
    const due = Date.now() + delay;
    if (sooner && this.timer && this.due <= due) return;
    this.clear();
    this.due = due;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.runNow();
    }, delay);
  }

  private clear(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}

function markMap(marks: readonly CloudMark[]): ReadonlyMap<string, string> {
  return new Map(marks.map((m) => [m.id, m.state]));
}
