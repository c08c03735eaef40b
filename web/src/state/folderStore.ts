// The folder tree (areas and their folders), loaded once and again whenever
// the library changes; the sidebar and the filing forms share the window's
// one (./index.tsx).
import { effect, signal, untracked } from "@preact/signals";
import { api } from "../api/commands";
import { errorText } from "../api/channel";
import type { Folder } from "../api/types";
import { libraryChanges } from "../shared/library";

interface FolderState {
  folders: Folder[];
  error: string | null;
  loaded: boolean;
}

export class FolderStore {
  private readonly state = signal<FolderState>({ folders: [], error: null, loaded: false });
  private loading: Promise<void> | null = null;

  /**
   * Loads the tree again after each change to the library from now on (not
   * at once: the library may still be locked). Answers the stop.
   */
  follow(): () => void {
    let seen = libraryChanges.revision.peek();
    return effect(() => {
      const now = libraryChanges.revision.value;
      if (now === seen) return;
      seen = now;
      untracked(() => void this.load());
    });
  }

  // Reading these in a view makes it redraw when the tree is loaded again.
  get folders(): Folder[] {
    return this.state.value.folders;
  }
  get error(): string | null {
    return this.state.value.error;
  }
  get loaded(): boolean {
    return this.state.value.loaded;
  }

  load(): Promise<void> {
    this.loading ??= this.fetch();
    return this.loading;
  }

  private async fetch(): Promise<void> {
    let next: FolderState;
    try {
      next = { folders: await api.listFolders(), error: null, loaded: true };
    } catch (error) {
      next = { folders: this.state.peek().folders, error: errorText(error), loaded: true };
    }
    this.loading = null;
    this.state.value = next;
  }

  areaNames(): string[] {
    return [...new Set(this.folders.map((f) => f.area))];
  }
}
