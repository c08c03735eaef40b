// Importing files by path (the open dialog or a drop on the window), told
// in words, and the new documents handed to reading.
import { api } from "../api/commands";
import { errorText } from "../api/channel";
import type { ImportResult } from "../api/types";
import { readingQueue } from "../reading";
import { libraryChanges, noticeBoard } from "./library";
import { plural } from "./format";

export interface ImportSummary {
  text: string;
  failed: boolean;
}

export function importSummary(result: ImportResult): ImportSummary {
  const lines: string[] = [];
  if (result.added.length) lines.push(`Added ${plural(result.added.length, "file")}.`);
  if (result.duplicates.length === 1) lines.push(`${result.duplicates[0]} is already in your library.`);
  else if (result.duplicates.length > 1) lines.push(`Already in your library: ${result.duplicates.join(", ")}.`);
  for (const [name, message] of result.failed) lines.push(`${name} could not be imported: ${message}`);
  return { text: lines.join("\n") || "Nothing was imported.", failed: result.failed.length > 0 };
}

let importing = 0;
const listeners = new Set<() => void>();

export const importState = {
  get busy() {
    return importing > 0;
  },
  subscribe(listener: () => void) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};

function changed() {
  for (const listener of [...listeners]) listener();
}

export async function importPaths(paths: string[]): Promise<ImportResult | null> {
  if (paths.length === 0) return null;
  importing++;
  changed();
  const working = noticeBoard.show(`Importing ${plural(paths.length, "file")}…`, "info", 60_000);
  try {
    const result = await api.importFiles(paths);
    const summary = importSummary(result);
    noticeBoard.show(summary.text, summary.failed ? "error" : "success");
    libraryChanges.notify();
    readingQueue.readNew(result.added);
    return result;
  } catch (error) {
    noticeBoard.show(`The files could not be imported: ${errorText(error)}`, "error");
    return null;
  } finally {
    noticeBoard.dismiss(working);
    importing--;
    changed();
  }
}
