// The one page the window's former origin (tessaly://localhost) still
// serves. Earlier builds kept the window's settings in that origin's
// storage; when the page under the present origin asks (ASK), this page
// hands every entry back to it in the address it returns to, and clears its
// own storage, so nothing stays behind under the old origin. Loaded any other
// way, or under any other origin, it does nothing.
//
// It stands alone, importing nothing: the former origin serves this page and
// its one script, no other file. Its addresses agree with those of
// ../shared/pageStorage.ts.

export const OLD_ORIGIN = "tessaly://localhost";
export const ASK = "#hand-over";
export const RETURN_PAGE = "app://localhost/index.html";
export const HANDED = "#carried=";

/** Where to go with this origin's entries, its storage cleared; null when not asked. */
export function handOver(storage: Storage | null, origin: string, hash: string): string | null {
  if (origin !== OLD_ORIGIN || hash !== ASK) return null;
  const entries: [string, string][] = [];
  try {
    if (storage) {
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        const value = key === null ? null : storage.getItem(key);
        if (key !== null && value !== null) entries.push([key, value]);
      }
      storage.clear();
    }
  } catch {
    // Storage that cannot be read hands over what was read of it.
  }
  return `${RETURN_PAGE}${HANDED}${encodeURIComponent(JSON.stringify(entries))}`;
}
