// The shell's own calls: dialogs, opener, notifications, file sizes, launch
// at log-in and window dragging. They need no library and never reach the commands.
import { invoke, listen } from "./channel";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export const dialog = {
  /** Paths chosen, or an empty list when the person cancelled. */
  async openFiles(title: string, filters?: FileFilter[]): Promise<string[]> {
    const answer = await invoke("plugin:dialog|open", { multiple: true, title, filters });
    if (answer == null) return [];
    return Array.isArray(answer) ? (answer as string[]) : [String(answer)];
  },
  /** The path to save to, or null when the person cancelled. */
  async save(title: string, defaultPath: string, filters?: FileFilter[]): Promise<string | null> {
    const answer = await invoke("plugin:dialog|save", { title, defaultPath, filters });
    return typeof answer === "string" ? answer : null;
  },
};

export const opener = {
  openUrl: (url: string) => invoke("plugin:opener|open_url", { url }),
};

export const notifications = {
  async notify(title: string, body: string): Promise<void> {
    await invoke("plugin:notification|notify", { title, body });
  },
};

export const files = {
  /**
   * Each path's size in bytes, in order; null where the shell cannot tell
   * (a folder, a missing file, a shell without the call).
   */
  async sizes(paths: string[]): Promise<(number | null)[]> {
    const unknown = paths.map(() => null);
    try {
      const answer = await invoke("plugin:fs|sizes", { paths });
      if (!Array.isArray(answer) || answer.length !== paths.length) return unknown;
      return answer.map((n) => (typeof n === "number" ? n : null));
    } catch {
      return unknown;
    }
  },
};

export const autostart = {
  isEnabled: async () => (await invoke("plugin:autostart|is_enabled")) === true,
  enable: () => invoke("plugin:autostart|enable"),
  disable: () => invoke("plugin:autostart|disable"),
};

export const windowControls = {
  startDragging: () => invoke("plugin:window|start_dragging"),
  toggleMaximize: () => invoke("plugin:window|toggle_maximize"),
};

/** Files dropped on the window, as paths; the shell sends them. */
export const FILE_DROP_EVENT = "file-drop";

export function onFileDrop(handler: (paths: string[]) => void): () => void {
  return listen<{ paths?: unknown }>(FILE_DROP_EVENT, (payload) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === "string") : [];
    if (paths.length) handler(paths);
  });
}
