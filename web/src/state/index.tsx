// The window's state: the reading and assistant queues, the sync client, the
// folder tree and the conversation. Built together once for a window (and
// afresh for each test) by createAppState (../createAppState.ts), and handed to the
// views by context, so that no module holds a copy of its own that outlives
// the window. This file names the parts by their types only: every view reads
// it, and it reads no view.
import { createContext, type ComponentChildren } from "preact";
import { useContext } from "preact/hooks";
import type { ChatSession } from "../assistant/chat";
import type { AssistantQueue } from "../assistant/passes/assistantQueue";
import type { SyncEngine } from "../cloud/engine";
import type { FolderStore } from "./folderStore";
import type { ReadingQueue } from "../reading/readingQueue";

export interface AppState {
  readonly reading: ReadingQueue;
  readonly assistant: AssistantQueue;
  readonly sync: SyncEngine;
  readonly folders: FolderStore;
  readonly chat: ChatSession;
  /** Stops following the library and the page; the window that held the state is gone. */
  dispose(): void;
}

const AppStateContext = createContext<AppState | null>(null);

export function AppStateProvider(props: { state: AppState; children: ComponentChildren }) {
  return <AppStateContext.Provider value={props.state}>{props.children}</AppStateContext.Provider>;
}

/** The window's state, for a view drawn inside AppStateProvider. */
export function useAppState(): AppState {
  const state = useContext(AppStateContext);
  if (!state) throw new Error("This view is drawn outside the window's state.");
  return state;
}
