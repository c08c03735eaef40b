// The folder tree (areas and their folders), loaded once and again whenever
// the library changes; the sidebar and the filing forms share it.
import { api } from "../api/commands";
import { errorText } from "../api/channel";
import type { Folder } from "../api/types";
import { libraryChanges } from "./library";

export interface Area {
  name: string;
  folders: Folder[];
  documents: number;
}

/** Folders grouped by area, in the order the library lists them. */
export function groupAreas(folders: readonly Folder[]): Area[] {
  const areas: Area[] = [];
  const byName = new Map<string, Area>();
  for (const folder of folders) {
    let area = byName.get(folder.area);
    if (!area) {
      area = { name: folder.area, folders: [], documents: 0 };
      byName.set(folder.area, area);
      areas.push(area);
    }
    area.folders.push(folder);
    area.documents += folder.documents;
  }
  return areas;
}

type Listener = () => void;

class FolderStore {
  folders: Folder[] = [];
  error: string | null = null;
  loaded = false;
  private listeners = new Set<Listener>();
  private loading: Promise<void> | null = null;

  constructor() {
    libraryChanges.subscribe(() => void this.load());
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  load(): Promise<void> {
    this.loading ??= api
      .listFolders()
      .then(
        (folders) => {
          this.folders = folders;
          this.error = null;
        },
        (error) => {
          this.error = errorText(error);
        },
      )
      .finally(() => {
        this.loaded = true;
        this.loading = null;
        for (const listener of [...this.listeners]) listener();
      });
    return this.loading;
  }

  areaNames(): string[] {
    return [...new Set(this.folders.map((f) => f.area))];
  }
}

export const folderStore = new FolderStore();
