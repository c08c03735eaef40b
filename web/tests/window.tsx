// Driving the whole window against the fake channel, as a person would:
// each screen's tests mount the App, click and type once what they need is
// drawn, and wait for what they expect.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect } from "vitest";
import { setChannel } from "../src/api/channel";
import { App } from "../src/App";
import { resetNavigation } from "../src/shared/nav";
import { AppStateProvider, type AppState } from "../src/state";
import { createAppState } from "../src/createAppState";
import { useFake, waitFor, type FakeChannel, type Handlers } from "./fake";

let root: HTMLElement;
let state: AppState | null = null;

/** The window's state: made afresh for each test, and again after each restart (unmount). */
export function appState(): AppState {
  state ??= createAppState();
  return state;
}

function endState(): void {
  state?.dispose();
  state = null;
}

/** Each test gets a fresh window root and state, the documents screen, no channel and empty storage. */
export function setUpWindow(): void {
  beforeEach(() => {
    resetNavigation();
    root = document.createElement("div");
    document.body.append(root);
  });

  afterEach(() => {
    render(null, root);
    root.remove();
    endState();
    setChannel(null);
    localStorage.clear();
  });
}

export const $ = (selector: string) => root.querySelector<HTMLElement>(selector);
export const $$ = (selector: string) => [...root.querySelectorAll<HTMLElement>(selector)];
export const text = () => root.textContent ?? "";

/** What a selector or a finder names, once the window has drawn it. */
export function drawn<T extends HTMLElement>(target: string | (() => T | null | undefined)): Promise<T> {
  return waitFor(() => {
    const el = typeof target === "string" ? $(target) : target();
    if (!el) throw new Error(`nothing drawn at ${String(target)}`);
    return el as T;
  });
}

/** Clicks what the target names once it is drawn; the window redraws before the test goes on. */
export async function click(target: string | (() => HTMLElement | null | undefined)) {
  const el = await drawn(target);
  await act(() => el.click());
}

/**
 * Types into a field once it is drawn (a list's choice once the list holds
 * it); the screen redraws before anything else happens, as between
 * keystrokes and a click.
 */
export async function type(selector: string, value: string) {
  const el = await drawn<HTMLInputElement>(() => {
    const field = $(selector) as HTMLInputElement | null;
    if (field instanceof HTMLSelectElement && ![...field.options].some((o) => o.value === value)) return null;
    return field;
  });
  await act(() => {
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

export function button(label: string): HTMLElement | undefined {
  return $$("button").find((b) => b.textContent?.trim() === label);
}

/** The open library with the document commands; more handlers on top. */
export function library(handlers: Handlers = {}): FakeChannel {
  return useFake({
    library_locked: () => false,
    list_documents: () => [],
    list_labels: () => [],
    list_folders: () => [],
    library_stats: () => ({ documents: 0, facts: 0, pendingFacts: 0, toFile: 0 }),
    ...handlers,
  });
}

/** Closes the window, as a restart does before the next mount; the next window has a state of its own. */
export function unmount(): void {
  render(null, root);
  endState();
}

/** The window, once it knows whether the library is open. */
export async function mount() {
  const app = appState();
  await act(() =>
    render(
      <AppStateProvider state={app}>
        <App />
      </AppStateProvider>,
      root,
    ),
  );
  await waitFor(() => expect($(".window")?.dataset.library).not.toBe("opening"));
}
