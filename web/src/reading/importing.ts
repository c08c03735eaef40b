// Importing files by path (the open dialog or a drop on the window), told
// in words, and the new documents handed to reading.
import { computed, signal } from "@preact/signals";
import { api } from "../api/commands";
import { errorText } from "../api/channel";
import { files } from "../api/shell";
import type { ImportResult } from "../api/types";
import type { ReadingQueue } from "./readingQueue";
import { libraryChanges, noticeBoard } from "../shared/library";
import { plural } from "../lib/format";

export interface ImportSummary {
  text: string;
  failed: boolean;
}

/** The file's name as the person knows it: the last part of its path. */
function fileName(path: string): string {
  const parts = path.split("/").filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

function emptyLine(names: readonly string[]): string | null {
  if (names.length === 0) return null;
  if (names.length === 1) return `${names[0]} is empty (0 bytes), so it was not added.`;
  return `These files are empty (0 bytes), so they were not added: ${names.join(", ")}.`;
}

export function importSummary(result: ImportResult, empty: readonly string[] = []): ImportSummary {
  const lines: string[] = [];
  if (result.added.length) lines.push(`Added ${plural(result.added.length, "file")}.`);
  if (result.duplicates.length === 1) lines.push(`${result.duplicates[0]} is already in your library.`);
  else if (result.duplicates.length > 1) lines.push(`Already in your library: ${result.duplicates.join(", ")}.`);
  for (const [name, message] of result.failed) lines.push(`${name} could not be imported: ${message}`);
  const refused = emptyLine(empty);
  if (refused) lines.push(refused);
  return { text: lines.join("\n") || "Nothing was imported.", failed: result.failed.length > 0 || empty.length > 0 };
}

/**
 * How long the outcome of an import waits at most for the new small files'
 * readings (see importPaths).
 */
export const OUTCOME_WAITS_AT_MOST_MS = 500;

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Imports under way; a view that reads busy redraws when it changes. */
const importing = signal(0);
const busy = computed(() => importing.value > 0);

export const importState = {
  get busy() {
    return busy.value;
  },
};

/**
 * Imports the files at these paths and hands the new documents to the
 * reading queue. An empty file holds nothing to keep or read, so it is left
 * out before the import and named in the summary; the other files are
 * imported as usual.
 */
export async function importPaths(paths: string[], readingQueue: ReadingQueue): Promise<ImportResult | null> {
  if (paths.length === 0) return null;
  let working: number | null = null;
  try {
    // The sizes are asked for before the window shows that it is busy: their
    // answer would otherwise wait for that drawing, and the import with it.
    // Shown now, the notice is drawn while the core imports.
    const sizes = await files.sizes(paths);
    working = noticeBoard.show(`Importing ${plural(paths.length, "file")}…`, "info", 60_000);
    importing.value = importing.peek() + 1;
    const empty = paths.filter((_, i) => sizes[i] === 0);
    const wanted = paths.filter((_, i) => sizes[i] !== 0);
    const result: ImportResult = wanted.length
      ? await api.importFiles(wanted)
      : { added: [], duplicates: [], failed: [] };
    // The window shows the outcome once the new small files are read, or
    // after half a second at most. Drawing the summary, the import button and
    // the fresh list takes the page some tens of milliseconds where the
    // processor paints the window, and meanwhile the readings' answers wait
    // and their texts are not saved: a folder of small files is searchable
    // sooner when the outcome is drawn behind its readings, not among them.
    readingQueue.readNew(result.added);
    await Promise.race([readingQueue.quickLaneIdle(), delay(OUTCOME_WAITS_AT_MOST_MS)]);
    const summary = importSummary(result, empty.map(fileName));
    noticeBoard.show(summary.text, summary.failed ? "error" : "success");
    libraryChanges.notify();
    return result;
  } catch (error) {
    noticeBoard.show(`The files could not be imported: ${errorText(error)}`, "error");
    return null;
  } finally {
    if (working !== null) {
      noticeBoard.dismiss(working);
      importing.value = importing.peek() - 1;
    }
  }
}
