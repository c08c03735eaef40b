// The window's state (./state/index.tsx) built: each part wired to the real
// commands and to the others. The page builds one at start (./start.tsx),
// the window tests one for each test (../tests/window.tsx).
import { createAssistantQueue } from "./assistant/passes/background";
import { ChatSession } from "./assistant/chat";
import { currentModel } from "./assistant/settings";
import { createSyncEngine } from "./cloud";
import { FolderStore } from "./state/folderStore";
import { createReadingQueue, followReading } from "./reading";
import type { AppState } from "./state";

/**
 * The state of one window. Its parts speak to the native side through the
 * command client (./api/commands.ts), on the channel the page has then: the
 * shell's, or the one a test set.
 */
export function createAppState(): AppState {
  const reading = createReadingQueue();
  const folders = new FolderStore();
  const stops = [followReading(reading), folders.follow()];
  return {
    reading,
    assistant: createAssistantQueue(reading),
    sync: createSyncEngine(reading),
    folders,
    chat: new ChatSession(currentModel),
    dispose: () => stops.splice(0).forEach((stop) => stop()),
  };
}
