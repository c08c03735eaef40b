// Small lists the window keeps across restarts of the application, in the web
// view's own storage for the app's origin. That storage lies on disk in the
// clear with the view's other site data, so a list holds only keys, ids,
// flags and settings: never anything of a paper or of a person (a title, a
// name, a phone, a place, a date of theirs), which stays in the encrypted
// library and is read from there when shown. Storage that cannot be read or
// written acts as an empty list: what they guard then works as it would
// without them.

export interface DurableList<T> {
  read(): T[];
  write(items: readonly T[]): void;
}

export function durableList<T>(key: string): DurableList<T> {
  return {
    read() {
      try {
        const text = globalThis.localStorage?.getItem(key);
        const value: unknown = text ? JSON.parse(text) : [];
        return Array.isArray(value) ? (value as T[]) : [];
      } catch {
        return [];
      }
    },
    write(items) {
      try {
        if (items.length) globalThis.localStorage?.setItem(key, JSON.stringify(items));
        else globalThis.localStorage?.removeItem(key);
      } catch {
        // Full or refused storage: the list is simply not kept.
      }
    },
  };
}

/** A list in memory only, for tests and for a page without storage. */
export function memoryList<T>(items: T[] = []): DurableList<T> & { items: T[] } {
  const list = {
    items,
    read: () => [...list.items],
    write: (next: readonly T[]) => {
      list.items = [...next];
    },
  };
  return list;
}
