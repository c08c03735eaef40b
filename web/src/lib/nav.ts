// Where the window is: one screen at a time, with what it shows.
import { useEffect, useState } from "preact/hooks";

export type DocumentFilter =
  | { kind: "all" }
  | { kind: "folder"; folderId: string }
  | { kind: "area"; area: string }
  | { kind: "unfiled" };

export type Route =
  | { screen: "documents"; filter?: DocumentFilter }
  | { screen: "document"; id: string; page?: number; query?: string }
  | { screen: "search"; query?: string }
  | { screen: "facts" }
  | { screen: "calendar" }
  | { screen: "people"; tab?: "contacts" | "profile" | "opportunities" | "chats" }
  | { screen: "chat"; id?: string }
  | { screen: "settings" };

type Listener = (route: Route) => void;

let current: Route = { screen: "documents" };
let history: Route[] = [];
const listeners = new Set<Listener>();

export function route(): Route {
  return current;
}

export function navigate(next: Route, options: { replace?: boolean } = {}): void {
  if (!options.replace) history = [...history.slice(-30), current];
  current = next;
  for (const listener of [...listeners]) listener(next);
}

/** Back to the screen before, or to the documents. */
export function goBack(): void {
  const previous = history.pop() ?? { screen: "documents" };
  current = previous;
  for (const listener of [...listeners]) listener(previous);
}

export function useRoute(): Route {
  const [value, setValue] = useState(current);
  useEffect(() => {
    listeners.add(setValue);
    setValue(current);
    return () => {
      listeners.delete(setValue);
    };
  }, []);
  return value;
}

/** Tests start from a known place. */
export function resetNavigation(start: Route = { screen: "documents" }): void {
  current = start;
  history = [];
  for (const listener of [...listeners]) listener(start);
}
