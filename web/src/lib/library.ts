// Word that the library changed (an import, a reading, a filing), so that
// whatever shows it loads again; and the messages shown at the foot of the window.

type Listener = () => void;
const listeners = new Set<Listener>();

export const libraryChanges = {
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  notify(): void {
    for (const listener of [...listeners]) listener();
  },
};

export interface Notice {
  id: number;
  text: string;
  tone: "info" | "error" | "success";
}

const noticeListeners = new Set<Listener>();
let notices: Notice[] = [];
let nextId = 1;

export const noticeBoard = {
  list: (): readonly Notice[] => notices,
  subscribe(listener: Listener): () => void {
    noticeListeners.add(listener);
    return () => noticeListeners.delete(listener);
  },
  /** Shows a message for ms; its id takes it away sooner. */
  show(text: string, tone: Notice["tone"] = "info", ms = tone === "error" ? 12000 : 6000): number {
    const notice = { id: nextId++, text, tone };
    notices = [...notices.slice(-2), notice];
    for (const listener of [...noticeListeners]) listener();
    setTimeout(() => noticeBoard.dismiss(notice.id), ms);
    return notice.id;
  },
  dismiss(id: number): void {
    const before = notices.length;
    notices = notices.filter((n) => n.id !== id);
    if (notices.length !== before) for (const listener of [...noticeListeners]) listener();
  },
};
