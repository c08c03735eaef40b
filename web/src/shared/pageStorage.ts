// The window's own storage at the page's start.
//
// The web view keeps the page's storage (localStorage) on disk in the clear,
// beside its other site data, so it holds only the window's settings and
// bookkeeping: keys, ids, flags and choices (./durable.ts). What is about a
// paper or a person (a contact's phone, an event's title or place) stays in
// the encrypted library and is read from there when it is shown.
//
// Two things happen here before anything else of the page reads its storage:
//
// - Values an earlier build kept in the clear are taken out: a standing
//   reminder keeps only its event's key and lead time; the contact details
//   waiting as suggestions leave storage and are handed, in memory, to the
//   suggestions, which find each again in its paper.
//
// - The storage an earlier build kept under the window's former origin
//   (tessaly://localhost; the web view keeps storage per origin) is carried
//   over once. A frame of another origin gets storage of its own inside the
//   page that holds it (the web view partitions a frame's storage by the top
//   page), so the former origin's page is visited as the top page instead:
//   this page asks it to hand over (OLD_PAGE with ASK), it answers by coming
//   back here with its entries after HANDED and clears itself
//   (../carry/handOver.ts). The marker CARRIED_KEY goes from absent to "asked"
//   (before leaving) to "done", so the page leaves at most once and takes
//   handed entries only when it asked for them.

/** The page's origin, and the one earlier builds served it under. */
export const APP_ORIGIN = "app://localhost";
export const OLD_ORIGIN = "tessaly://localhost";
/** The one page the former origin still serves. */
export const OLD_PAGE = `${OLD_ORIGIN}/carry.html`;
/** The request the old page answers; the answer's marker. */
export const ASK = "#hand-over";
export const HANDED = "#carried=";
export const CARRIED_KEY = "tessaly.storage.carried";

/** Keys of values earlier builds kept in the clear. */
export const STANDING_REMINDERS_KEY = "tessaly.reminders.standing";
export const OLD_SUGGESTIONS_KEY = "tessaly.contacts.suggested";

/**
 * Contact suggestions an earlier build kept in the clear, taken out of
 * storage at the start and waiting, in memory only, for the suggestions to
 * find each in its paper again.
 */
export const heldSuggestions: unknown[] = [];

/** A stored value as this build keeps it: the same text, a reduced one, or null when nothing of it may stay. */
export function keptForm(key: string, value: string): string | null {
  if (key === CARRIED_KEY) return null;
  if (key === OLD_SUGGESTIONS_KEY) {
    try {
      const found: unknown = JSON.parse(value);
      if (Array.isArray(found)) heldSuggestions.push(...found);
    } catch {
      // Unreadable: nothing to hand on.
    }
    return null;
  }
  if (key === STANDING_REMINDERS_KEY) {
    let found: unknown;
    try {
      found = JSON.parse(value);
    } catch {
      return null;
    }
    if (!Array.isArray(found)) return null;
    const kept = found.flatMap((entry: unknown) => {
      const r = entry as { eventKey?: unknown; minutesBefore?: unknown } | null;
      return r && typeof r.eventKey === "string" && typeof r.minutesBefore === "number"
        ? [{ eventKey: r.eventKey, minutesBefore: r.minutesBefore }]
        : [];
    });
    return kept.length ? JSON.stringify(kept) : null;
  }
  return value;
}

/** Takes the values an earlier build kept in the clear out of storage. */
export function cleanStorage(storage: Storage): void {
  for (const key of [STANDING_REMINDERS_KEY, OLD_SUGGESTIONS_KEY]) {
    const value = storage.getItem(key);
    if (value === null) continue;
    const kept = keptForm(key, value);
    if (kept === null) storage.removeItem(key);
    else if (kept !== value) storage.setItem(key, kept);
  }
}

/**
 * Stores the handed entries ([key, value] pairs of text) this storage does
 * not hold yet, each in the form this build keeps; the number stored.
 */
export function takeCarried(storage: Storage, text: string): number {
  let entries: unknown;
  try {
    entries = JSON.parse(text);
  } catch {
    return 0;
  }
  if (!Array.isArray(entries)) return 0;
  let taken = 0;
  for (const entry of entries) {
    if (!Array.isArray(entry) || entry.length !== 2) continue;
    const [key, value] = entry as unknown[];
    if (typeof key !== "string" || typeof value !== "string" || storage.getItem(key) !== null) continue;
    const kept = keptForm(key, value);
    if (kept === null) continue;
    storage.setItem(key, kept);
    taken++;
  }
  return taken;
}

export interface PageStart {
  storage: Storage | null;
  /** location.origin: the web view names its custom schemes' origins as scheme://host. */
  origin: string;
  hash: string;
  /** location.pathname + location.search, the address without its hash. */
  path: string;
  /** Leaves for another address, in place of this one. */
  go(url: string): void;
  /** Changes the address shown without loading it. */
  replaceAddress(url: string): void;
}

/**
 * Cleans the storage and, the first time the page runs under its origin,
 * asks the former one for its entries: "leaving" when the page is on its way
 * there (nothing else should start), else "ready". Storage that cannot be
 * read or written is left as it is, and the page starts.
 */
export function startPageStorage(start: PageStart): "ready" | "leaving" {
  const { storage } = start;
  if (!storage) return "ready";
  const handed = start.hash.startsWith(HANDED) ? start.hash.slice(HANDED.length) : null;
  // The handed entries are nothing to keep in the address, whatever happens to them.
  if (handed !== null) start.replaceAddress(start.path);
  try {
    cleanStorage(storage);
    if (start.origin !== APP_ORIGIN) return "ready";
    const marker = storage.getItem(CARRIED_KEY);
    if (marker === "done") return "ready";
    if (marker === "asked") {
      if (handed !== null) {
        let text: string | null = null;
        try {
          text = decodeURIComponent(handed);
        } catch {
          // A damaged address: nothing is taken.
        }
        if (text !== null) takeCarried(storage, text);
      }
      storage.setItem(CARRIED_KEY, "done");
      return "ready";
    }
    storage.setItem(CARRIED_KEY, "asked");
    // Storage that keeps nothing would send the page there and back for ever.
    if (storage.getItem(CARRIED_KEY) !== "asked") return "ready";
    start.go(OLD_PAGE + ASK);
    return "leaving";
  } catch {
    return "ready";
  }
}
