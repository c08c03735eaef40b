// The window's sync client, wired to the real commands, the reading queue
// and the library's change notices.
import { api } from "../api/commands";
import { afterChanges, libraryChanges, noticeBoard } from "../shared/library";
import type { ReadingQueue } from "../reading/readingQueue";
import { SyncEngine } from "./engine";
import { currentRemote, desktopId, failedBlobs } from "./session";

/** A sync client whose new and changed documents go to this reading queue. */
export function createSyncEngine(reading: ReadingQueue): SyncEngine {
  return new SyncEngine({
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
              if (found) reading.readAgain(found);
            },
            () => {},
          );
        },
        imported(documents) {
          libraryChanges.notify();
          reading.readNew(documents);
        },
        changed: () => libraryChanges.notify(),
      };
    },
    tell: (note) => void noticeBoard.show(note.text, note.tone),
    online: () => typeof navigator === "undefined" || navigator.onLine !== false,
    failures: failedBlobs,
  });
}

/** Starts syncing in the background; the returned function stops it. */
export function startCloudSync(engine: SyncEngine): () => void {
  engine.start();
  const stopChanges = afterChanges(libraryChanges.revision, () => engine.poke());
  const online = () => engine.poke(0);
  window.addEventListener("online", online);
  return () => {
    stopChanges();
    window.removeEventListener("online", online);
    engine.stop();
  };
}
