// Reading: the step that turns a new document into searchable pages. Each
// kind of file has its reader; the pages and the method go to save_reading.
import type { api as Api } from "../api/commands";
import { errorText } from "../api/channel";
import { FILE_KINDS, READING_METHOD } from "../api/generated";
import type { Document, Sheet } from "../api/types";
import { joinBrokenWords } from "./hyphens";
import { decodeText, splitPages } from "./text";

export type ReadKind = (typeof FILE_KINDS)[number]["reading"] | "none";

// The kinds of file, as the native side registers them (core/file_kinds.h).
const BY_MIME = new Map<string, ReadKind>(FILE_KINDS.filter((k) => k.mime).map((k) => [k.mime, k.reading]));
const BY_EXTENSION = new Map<string, ReadKind>(FILE_KINDS.map((k) => [k.extension, k.reading]));

/** Which reader a document needs, from its type and else its file name. */
export function readKind(doc: Pick<Document, "mime" | "fileName">): ReadKind {
  const mime = (doc.mime ?? "").toLowerCase();
  const known = BY_MIME.get(mime);
  if (known) return known;
  if (mime.startsWith("text/")) return "text";
  const dot = doc.fileName.lastIndexOf(".");
  const extension = dot > 0 ? doc.fileName.slice(dot + 1).toLowerCase() : "";
  return BY_EXTENSION.get(extension) ?? "none";
}

/** Text files larger than this are not read: their pages would swamp search. */
export const MAX_TEXT_BYTES = 64 * 1024 * 1024;

/** A page with fewer letters and digits than this is taken as scanned. */
export const SCANNED_PAGE_CHARACTERS = 16;

export function looksScanned(text: string): boolean {
  let count = 0;
  for (const ch of text) {
    if (/[\p{L}\p{N}]/u.test(ch) && ++count >= SCANNED_PAGE_CHARACTERS) return false;
  }
  return true;
}

/** One sheet as one page: cells joined by tabs, rows by line breaks. */
export function sheetPage(sheet: Sheet): string {
  const lines = [sheet.name, ...sheet.rows.map((row) => row.join("\t"))];
  if (sheet.cut) lines.push("(Only the first 2000 rows of this sheet were read.)");
  return lines.join("\n");
}

export interface PdfHandle {
  readonly pages: number;
  /**
   * Copies it is or may be open in on workers of their own, whose pages are
   * read side by side; 1 when not given.
   */
  readonly copies?: number;
  /** A page's text layer, as it reads. */
  text(page: number): Promise<string>;
  /**
   * Whether a page draws something recognition could read: a picture over a
   * good part of it, or letters its text layer does not give. Asked only of
   * pages with (almost) no text; a blank one is not recognised.
   */
  drawn(page: number): Promise<boolean>;
  /** A page as an image file for ocr_image. */
  image(page: number): Promise<Uint8Array>;
  /** Closes the PDF and gives back its place; a second call does nothing. */
  close(): Promise<void>;
}

/** A place for one open PDF, which the PDF's handle gives back when it is closed. */
export interface PdfPlace {
  release(): void;
}

export interface ReadingDeps {
  api: Pick<typeof Api, "documentBytes" | "ocrDocument" | "ocrImage" | "readDocx" | "readSheets" | "saveReading">;
  /** Opens a PDF in the place given (or anywhere); the place is released when it cannot be opened. */
  openPdf(bytes: Uint8Array, place?: PdfPlace): Promise<PdfHandle>;
  /**
   * A place for one more open PDF of this many bytes, or null while the PDFs
   * open already take what PDFs may use. Without it, only their count is
   * bounded.
   */
  pdfRoom?(size: number): PdfPlace | null;
}

export interface Reading {
  pages: string[];
  method: string;
  /** Something the person should know about this reading. */
  note?: string;
}

/** fraction from 0 to 1 */
export type Progress = (fraction: number) => void;

export class ReadingError extends Error {}

export async function readDocument(doc: Document, deps: ReadingDeps, progress: Progress = () => {}): Promise<Reading> {
  const kind = readKind(doc);
  switch (kind) {
    case "pdf":
      return readPdf(doc, deps, progress);
    case "image":
      return { pages: [await deps.api.ocrDocument(doc.id)], method: READING_METHOD.recognised };
    case "docx":
      return { pages: await deps.api.readDocx(doc.id), method: READING_METHOD.docx };
    case "sheets":
      return { pages: (await deps.api.readSheets(doc.id)).map(sheetPage), method: READING_METHOD.sheets };
    case "text": {
      if (doc.sizeBytes > MAX_TEXT_BYTES) throw new ReadingError("This text file is too large to read (over 64 MB).");
      return { pages: splitPages(decodeText(await deps.api.documentBytes(doc.id))), method: READING_METHOD.text };
    }
    case "none":
      throw new ReadingError("Tessaly cannot read the text of this kind of file.");
  }
}

/** Pages whose text is asked for at once of each copy; the renderer's worker stays busy meanwhile. */
export const PDF_PAGES_IN_FLIGHT = 4;

async function readPdf(doc: Document, deps: ReadingDeps, progress: Progress): Promise<Reading> {
  const pdf = await openPdfReading(doc, deps, progress, deps.pdfRoom?.(doc.sizeBytes) ?? undefined);
  try {
    for (const n of pdf.scanned) await pdf.recognise(n, deps);
    return pdf.reading();
  } finally {
    await pdf.close();
  }
}

/**
 * Opens a PDF (in `place`, when given) and reads its text layer. The pages
 * that turn out scanned are left for recognition, which the caller may
 * spread over several calls at once; the PDF stays open until the caller
 * closes it. Pages with almost no text that draw nothing worth reading are
 * blank, and stay as they are.
 */
export async function openPdfReading(
  doc: Document,
  deps: ReadingDeps,
  progress: Progress = () => {},
  place?: PdfPlace,
): Promise<PdfReading> {
  let pdf: PdfHandle;
  try {
    const bytes = await deps.api.documentBytes(doc.id);
    pdf = await deps.openPdf(bytes, place);
  } catch (error) {
    place?.release();
    throw error;
  }
  try {
    const count = pdf.pages;
    const pages: string[] = new Array<string>(count).fill("");
    const scanned: number[] = [];
    let next = 1;
    let done = 0;
    // Scanned pages count twice, once read and once recognised, so the bar
    // only ever moves forward even before it is known how many there are.
    const reader = async () => {
      while (next <= count) {
        const n = next++;
        pages[n - 1] = await pdf.text(n);
        if (looksScanned(pages[n - 1]!) && (await pdf.drawn(n))) scanned.push(n);
        progress(++done / (count + scanned.length));
      }
    };
    const inFlight = PDF_PAGES_IN_FLIGHT * Math.max(1, pdf.copies ?? 1);
    await Promise.all(Array.from({ length: Math.min(inFlight, count) }, reader));
    return new PdfReading(
      pdf,
      joinBrokenWords(pages),
      scanned.sort((a, b) => a - b),
      progress,
    );
  } catch (error) {
    await pdf.close();
    throw error;
  }
}

/** An open PDF whose text layer is read, and its scanned pages as they are recognised. */
export class PdfReading {
  private recognised = 0;
  private settled = 0;
  private unread: string | null = null;

  constructor(
    private readonly pdf: PdfHandle,
    private readonly pages: string[],
    /** Pages with almost no text that draw a picture: scans, which go to recognition. */
    readonly scanned: readonly number[],
    private readonly progress: Progress,
  ) {}

  /** Every scanned page is recognised or given up. */
  get complete(): boolean {
    return this.settled === this.scanned.length;
  }

  /**
   * Recognises one scanned page; never throws. A page recognition cannot
   * read gives up the pages not yet begun (they would fail the same way);
   * the text layer of the other pages is still worth keeping.
   */
  async recognise(n: number, deps: ReadingDeps): Promise<void> {
    if (!this.unread) {
      try {
        const seen = await deps.api.ocrImage(await this.pdf.image(n));
        if (seen.trim()) {
          this.pages[n - 1] = seen;
          this.recognised++;
        }
      } catch (error) {
        this.unread ??= errorText(error);
      }
    }
    this.settled++;
    if (!this.unread) this.progress((this.pages.length + this.settled) / (this.pages.length + this.scanned.length));
  }

  /** The pages once every scanned page is settled; throws when nothing could be read. */
  reading(): Reading {
    const { pages, unread } = this;
    if (unread && pages.every((page) => !page.trim())) throw new ReadingError(unread);
    const reading: Reading = { pages, method: this.recognised > 0 ? READING_METHOD.pdfRecognised : READING_METHOD.pdf };
    if (unread) reading.note = `Scanned pages were left out: ${unread}`;
    return reading;
  }

  close(): Promise<void> {
    return this.pdf.close();
  }
}

/** Reads a document and saves its pages. */
export async function readAndSave(doc: Document, deps: ReadingDeps, progress?: Progress): Promise<Reading> {
  const reading = await readDocument(doc, deps, progress);
  await saveReading(doc, reading, deps);
  return reading;
}

/** Saves a document's pages, all at once. */
export async function saveReading(doc: Document, reading: Reading, deps: ReadingDeps): Promise<void> {
  // A reading that found no text at all is saved as no pages: the library's
  // count of pages is then 0, and every list can say no text was found.
  const pages = reading.pages.some((page) => page.trim()) ? reading.pages : [];
  await deps.api.saveReading(doc.id, pages, reading.method);
}
