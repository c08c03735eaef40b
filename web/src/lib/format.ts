// How numbers, sizes, dates and kinds of file read in the window.
import { cutToBound } from "../api/fit";

// One formatter for every count: a number's toLocaleString builds a new one
// at each call, which a line redrawn at every document read would pay each time.
const countFormat = new Intl.NumberFormat("en-GB");

/** A count as the window writes it: 12,345. */
export function formatCount(count: number): string {
  return countFormat.format(count);
}

export function plural(count: number, one: string, many = `${one}s`): string {
  return `${formatCount(count)} ${count === 1 ? one : many}`;
}

export function formatSize(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes)) return "";
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

const dateFormat = new Intl.DateTimeFormat("en-GB", { year: "numeric", month: "short", day: "numeric" });
const dateTimeFormat = new Intl.DateTimeFormat("en-GB", {
  year: "numeric",
  month: "short",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

/** A stored UTC time ("2024-05-01T10:20:00Z") as a local date. */
export function formatDate(text: string | null | undefined): string {
  if (!text) return "";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : dateFormat.format(date);
}

export function formatDateTime(text: string | null | undefined): string {
  if (!text) return "";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : dateTimeFormat.format(date);
}

/** A calendar date ("2026-03-14") as words, without a time zone shift. */
export function formatCalendarDate(date: string): string {
  const parts = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!parts) return date;
  const value = new Date(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3]));
  return Number.isNaN(value.getTime())
    ? date
    : new Intl.DateTimeFormat("en-GB", { weekday: "short", day: "numeric", month: "short", year: "numeric" }).format(
        value,
      );
}

const TYPE_NAMES: Record<string, string> = {
  "application/pdf": "PDF",
  "image/png": "PNG image",
  "image/jpeg": "JPEG image",
  "image/heic": "HEIC image",
  "image/webp": "WebP image",
  "text/plain": "Text",
  "text/markdown": "Markdown",
  "text/csv": "CSV",
  "message/rfc822": "E-mail",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "Word document",
  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": "Spreadsheet",
  "application/vnd.ms-excel": "Spreadsheet",
  "application/vnd.oasis.opendocument.spreadsheet": "Spreadsheet",
};

export function typeName(mime: string | null | undefined): string {
  if (!mime) return "File";
  return TYPE_NAMES[mime] ?? mime;
}

// "filed" is the library's word for a document whose title, kind and facts
// were written down; where it is kept is its folder, said apart ("Not filed").
const STATUS_NAMES: Record<string, string> = {
  new: "Not read",
  read: "Read",
  notext: "No text found",
  filed: "Described",
};

/**
 * Where a document stands, as the window says it: a read document without
 * a page of text is "notext". The library counts blank pages as read, so
 * `textless` tells what the view knows from the pages themselves.
 */
export function documentStatus(doc: { status: string; pageCount: number | null }, textless = false): string {
  if (doc.status === "read" && (doc.pageCount === 0 || textless)) return "notext";
  return doc.status;
}

export function statusName(status: string): string {
  return STATUS_NAMES[status] ?? status;
}

export const LABEL_NAMES: Record<string, string> = {
  expired: "Expired",
  ended: "Ended",
  duplicate: "Duplicate",
  incomplete: "Incomplete",
  not_useful: "Not useful",
  review: "Needs review",
  unsigned: "Unsigned",
};

export function labelName(kind: string): string {
  return LABEL_NAMES[kind] ?? kind;
}

/** Today as a calendar date in local time. */
export function today(now = new Date()): string {
  const y = now.getFullYear();
  const m = String(now.getMonth() + 1).padStart(2, "0");
  const d = String(now.getDate()).padStart(2, "0");
  return `${y}-${m}-${d}`;
}

/** How much of one long free text (a note, an address, a reason) a list's card shows. */
export const CARD_TEXT_AT_MOST = 400;

/**
 * A long free text as a card of a list shows it: its first characters and
 * "…". The whole value, within the library's bound, is in the lists' data.
 */
export function shortened(text: string, most = CARD_TEXT_AT_MOST): string {
  return cutToBound(text, most);
}
