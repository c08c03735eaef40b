// What the window shows of Word files and workbooks: a sheet as a table,
// every row as wide as the widest so the columns stay in line and figures
// set to the right as a spreadsheet sets them; a Word page as paragraphs.
import type { Sheet } from "../api/types";

export interface TableCell {
  text: string;
  /** A figure: digits with an optional sign, separators, decimals, per cent or currency sign. */
  figure: boolean;
}

export interface SheetTable {
  name: string;
  columns: number;
  rows: TableCell[][];
  cut: boolean;
}

const FIGURE = /^[-+−]?[€$£¥]?\s?(?:\d{1,3}(?:[,\u00a0 ]\d{3})+|\d+)(?:[.,]\d+)?\s?(?:%|[€$£¥])?$|^\(\d[\d,.]*\)$/;

export function isFigure(text: string): boolean {
  return FIGURE.test(text.trim());
}

export function sheetTable(sheet: Sheet): SheetTable {
  const columns = sheet.rows.reduce((widest, row) => Math.max(widest, row.length), 0);
  const rows = sheet.rows.map((row) =>
    Array.from({ length: columns }, (_, i) => {
      const text = row[i] ?? "";
      return { text, figure: text !== "" && isFigure(text) };
    }),
  );
  return { name: sheet.name, columns, rows, cut: sheet.cut };
}

/** A Word file's page as its paragraphs: one a line, blank lines dropped. */
export function paragraphs(page: string): string[] {
  return page
    .split("\n")
    .map((line) => line.trimEnd())
    .filter((line) => line.trim() !== "");
}
