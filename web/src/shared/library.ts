// Word that the library changed (an import, a reading, a filing), so that
// whatever shows it loads again; and the messages shown at the foot of the window.
import { signal, type ReadonlySignal } from "@preact/signals";

/**
 * Calls `then` each time the signal's value changes from now on; a signal's
 * own subscribe also calls at once with the value it has. Answers the stop.
 */
export function afterChanges<T>(source: ReadonlySignal<T>, then: (value: T) => void): () => void {
  let first = true;
  return source.subscribe((value) => {
    if (first) first = false;
    else then(value);
  });
}

const revision = signal(0);

export const libraryChanges = {
  /**
   * Goes up with every change. A view that reads it (say, among useLoad's
   * deps) loads again after each change; an effect that reads it runs again.
   */
  revision: revision as ReadonlySignal<number>,
  notify(): void {
    // peek: a change told from inside an effect must not make that effect follow the count.
    revision.value = revision.peek() + 1;
  },
};

export interface Notice {
  id: number;
  text: string;
  tone: "info" | "error" | "success";
}

const notices = signal<readonly Notice[]>([]);
let nextId = 1;

export const noticeBoard = {
  /** The messages shown now; a view that reads them redraws when they change. */
  list: (): readonly Notice[] => notices.value,
  /** Shows a message for ms; its id takes it away sooner. */
  show(text: string, tone: Notice["tone"] = "info", ms = tone === "error" ? 12000 : 6000): number {
    const notice = { id: nextId++, text, tone };
    notices.value = [...notices.peek().slice(-2), notice];
    setTimeout(() => noticeBoard.dismiss(notice.id), ms);
    return notice.id;
  },
  dismiss(id: number): void {
    const before = notices.peek();
    const after = before.filter((n) => n.id !== id);
    if (after.length !== before.length) notices.value = after;
  },
};
