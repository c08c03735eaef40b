// The window's one sync client, wired to the real commands, the reading
// queue and the library's change notices.
import { api } from "../api/commands";
import { afterChanges, libraryChanges, noticeBoard } from "../lib/library";
import { readingQueue } from "../reading";
import { SyncEngine } from "./engine";
import { currentRemote, desktopId, failedBlobs } from "./session";

export const syncEngine = new SyncEngine({
  async pass(progress) {
    const remote = await currentRemote();
    if (!remote) return null;
    return {
      api,
      remote,
      desktop: desktopId(),
      progress,
      reread(id) {
        // A document that cannot be found now is read by itself when next listed.
        void api.listDocuments().then(
          (documents) => {
            const found = documents.find((d) => d.id === id);
            if (found) readingQueue.readAgain(found);
          },
          () => {},
        );
      },
      imported(documents) {
        libraryChanges.notify();
        readingQueue.readNew(documents);
      },
      changed: () => libraryChanges.notify(),
    };
  },
  tell: (note) => void noticeBoard.show(note.text, note.tone),
  online: () => typeof navigator === "undefined" || navigator.onLine !== false,
  failures: failedBlobs,
});

/** Starts syncing in the background; the returned function stops it. */
export function startCloudSync(): () => void {
  syncEngine.start();
  const stopChanges = afterChanges(libraryChanges.revision, () => syncEngine.poke());
  const online = () => syncEngine.poke(0);
  window.addEventListener("online", online);
  return () => {
    stopChanges();
    window.removeEventListener("online", online);
    syncEngine.stop();
  };
}
