// Where the window is: one screen at a time, with what it shows.
import { signal, type ReadonlySignal } from "@preact/signals";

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

const current = signal<Route>({ screen: "documents" });
let history: Route[] = [];

/** The screen shown now; a view or effect that reads it follows every move. */
export const activeRoute: ReadonlySignal<Route> = current;

export function route(): Route {
  return current.peek();
}

export function navigate(next: Route, options: { replace?: boolean } = {}): void {
  if (!options.replace) history = [...history.slice(-30), current.peek()];
  current.value = next;
}

/** Back to the screen before, or to the documents. */
export function goBack(): void {
  current.value = history.pop() ?? { screen: "documents" };
}

/** The route, for a component: it redraws when the route changes. */
export function useRoute(): Route {
  return current.value;
}

/** Tests start from a known place. */
export function resetNavigation(start: Route = { screen: "documents" }): void {
  history = [];
  current.value = start;
}
