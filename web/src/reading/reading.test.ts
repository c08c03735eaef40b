// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { effect } from "@preact/signals";
import { CommandError, setChannel } from "../api/channel";
import type { Document, Sheet } from "../api/types";
import { looksScanned, readAndSave, readDocument, readKind, type PdfHandle, type ReadingDeps } from "./readers";
import { CLOSED_WHILE_READING, ReadingQueue } from "./readingQueue";
import { memoryList } from "../shared/durable";
import { decodeText, splitPages } from "./text";
import { doc, quiet, waitFor } from "../../tests/fake";

afterEach(() => setChannel(null));

/** A reader a test does not expect to be asked fails loudly if it is. */
const unexpected = (cmd: string) => Promise.reject(new CommandError(cmd, `${cmd} was not expected in this test.`));

/** A PDF of these pages' texts; pages in `blank` draw nothing besides. */
function fakePdf(pages: string[], closed: { count: number } = { count: 0 }, blank: number[] = []): PdfHandle {
  return {
    pages: pages.length,
    text: async (n) => pages[n - 1]!,
    drawn: async (n) => !blank.includes(n),
    image: async (n) => new Uint8Array([n]),
    close: async () => void closed.count++,
  };
}

function deps(
  over: Partial<ReadingDeps["api"]> = {},
  pdf: PdfHandle = fakePdf([]),
): ReadingDeps & { saved: unknown[][] } {
  const saved: unknown[][] = [];
  return {
    saved,
    openPdf: async () => pdf,
    api: {
      documentBytes: async () => new TextEncoder().encode("hello"),
      ocrDocument: () => unexpected("ocr_document"),
      ocrImage: () => unexpected("ocr_image"),
      readDocx: () => unexpected("read_docx"),
      readSheets: () => unexpected("read_sheets"),
      saveReading: async (...args: unknown[]) => {
        saved.push(args);
        return null;
      },
      ...over,
    } as ReadingDeps["api"],
  };
}

const LONG = "The tenant pays a deposit of 1200 EUR before moving in.";

describe("which reader a document needs", () => {
  it.each<[string | null, string, string]>([
    ["application/pdf", "x.bin", "pdf"],
    ["image/heic", "x", "image"],
    ["application/vnd.openxmlformats-officedocument.wordprocessingml.document", "x", "docx"],
    ["application/vnd.oasis.opendocument.spreadsheet", "x", "sheets"],
    ["message/rfc822", "x", "text"],
    ["text/x-log", "x", "text"],
    [null, "SCAN.PDF", "pdf"],
    [null, "data.xlsb", "sheets"],
    [null, "receipt.GIF", "image"],
    [null, "archive.tar.gz", "none"],
    [null, ".profile", "none"],
  ])("%s named %s is read as %s", (mime, fileName, kind) => {
    expect(readKind({ mime, fileName })).toBe(kind);
  });
});

describe("text files", () => {
  it("are decoded as UTF-8, UTF-16 by their mark, and else as Windows-1252", () => {
    expect(decodeText(new Uint8Array([0xef, 0xbb, 0xbf, 0x68, 0xc3, 0xa9]))).toBe("hé");
    expect(decodeText(new Uint8Array([0xff, 0xfe, 0x68, 0x00, 0xe9, 0x00]))).toBe("hé");
    expect(decodeText(new Uint8Array([0x63, 0x61, 0x66, 0xe9]))).toBe("café");
  });

  it("are cut at line breaks into pages of a few thousand characters", () => {
    const line = "0123456789".repeat(9) + "012345678\n"; // 100 characters
    const pages = splitPages(line.repeat(100), 1000);
    expect(pages).toHaveLength(10);
    expect(pages.every((p) => p.length === 1000 && p.endsWith("\n"))).toBe(true);
    expect(pages.join("")).toBe(line.repeat(100));
  });

  it("cut one endless line at a space, or hard where there is none", () => {
    const words = splitPages("word ".repeat(500), 1000);
    expect(words.every((p) => p.length <= 1000)).toBe(true);
    expect(words.join("")).toBe("word ".repeat(500));
    const solid = splitPages("x".repeat(2500), 1000);
    expect(solid.map((p) => p.length)).toEqual([1000, 1000, 500]);
  });

  it("keep short texts whole and end lines alike", () => {
    expect(splitPages("a\r\nb\rc")).toEqual(["a\nb\nc"]);
    expect(splitPages("")).toEqual([""]);
  });
});

describe("reading a document by its kind", () => {
  it("reads a PDF's text layer page by page, telling progress", async () => {
    const closed = { count: 0 };
    const progress = vi.fn();
    const d = deps({}, fakePdf([LONG, LONG + " 2"], closed));
    const reading = await readDocument(doc(), d, progress);
    expect(reading).toEqual({ pages: [LONG, LONG + " 2"], method: "pdf" });
    expect(progress.mock.calls).toEqual([[0.5], [1]]);
    expect(closed.count).toBe(1);
  });

  it("sends pages with almost no text to recognition, and says pdf-ocr", async () => {
    const ocrImage = vi.fn(async (bytes: Uint8Array) => `recognised page ${bytes[0]}`);
    const reading = await readDocument(doc(), deps({ ocrImage }, fakePdf([LONG, "  12 ", LONG])));
    expect(ocrImage).toHaveBeenCalledTimes(1);
    expect(reading).toEqual({ pages: [LONG, "recognised page 2", LONG], method: "pdf-ocr" });
    expect(looksScanned("Page 1 of 2")).toBe(true);
  });

  it("leaves pages that draw nothing to read out of recognition", async () => {
    const ocrImage = vi.fn(async () => "recognised");
    const reading = await readDocument(doc(), deps({ ocrImage }, fakePdf([LONG, "3", "", LONG], undefined, [2, 3])));
    expect(ocrImage).not.toHaveBeenCalled();
    expect(reading).toEqual({ pages: [LONG, "3", "", LONG], method: "pdf" });
  });

  it("keeps the text layer when recognition finds nothing either", async () => {
    const reading = await readDocument(doc(), deps({ ocrImage: async () => "  " }, fakePdf([LONG, ""])));
    expect(reading).toEqual({ pages: [LONG, ""], method: "pdf" });
  });

  it.each<[string, () => Promise<never>, string, string]>([
    [
      "a recognition error",
      () => Promise.reject(new CommandError("ocr_image", "Text recognition failed.")),
      "Scanned pages were left out: Text recognition failed.",
      "Text recognition failed.",
    ],
  ])(
    "with %s, a partly scanned PDF keeps its text and a wholly scanned one fails in words",
    async (_, ocrImage, note, failure) => {
      const partly = await readDocument(doc(), deps({ ocrImage }, fakePdf([LONG, ""])));
      expect(partly).toEqual({ pages: [LONG, ""], method: "pdf", note });
      const closed = { count: 0 };
      await expect(readDocument(doc(), deps({ ocrImage }, fakePdf(["", " "], closed)))).rejects.toThrow(failure);
      expect(closed.count).toBe(1);
    },
  );

  it("reads images, Word files and workbooks through their commands", async () => {
    const sheets: Sheet[] = [
      {
        name: "Rent",
        rows: [
          ["Month", "Paid"],
          ["May", "900"],
        ],
        cut: false,
      },
      { name: "Big", rows: [["1"]], cut: true },
    ];
    const d = deps({
      ocrDocument: async () => "Parking permit",
      readDocx: async () => ["Page one", "Page two"],
      readSheets: async () => sheets,
    });
    expect(await readDocument(doc({ mime: "image/png" }), d)).toEqual({ pages: ["Parking permit"], method: "ocr" });
    expect(await readDocument(doc({ mime: null, fileName: "a.docx" }), d)).toEqual({
      pages: ["Page one", "Page two"],
      method: "docx",
    });
    expect(await readDocument(doc({ mime: null, fileName: "a.xlsx" }), d)).toEqual({
      pages: ["Rent\nMonth\tPaid\nMay\t900", "Big\n1\n(Only the first 2000 rows of this sheet were read.)"],
      method: "sheets",
    });
  });

  it("hands a reader's failure on in its own words", async () => {
    const failing = deps({
      readDocx: () => Promise.reject(new CommandError("read_docx", "The Word file is damaged.")),
    });
    await expect(readDocument(doc({ mime: null, fileName: "a.docx" }), failing)).rejects.toThrow(
      "The Word file is damaged.",
    );
  });

  it("decodes text kinds in the page and refuses what it cannot read", async () => {
    const reading = await readDocument(doc({ mime: "text/plain", fileName: "a.txt" }), deps());
    expect(reading).toEqual({ pages: ["hello"], method: "text" });
    await expect(readDocument(doc({ mime: null, fileName: "a.zip" }), deps())).rejects.toThrow(
      "cannot read the text of this kind",
    );
    await expect(readDocument(doc({ mime: "text/plain", sizeBytes: 65 * 1024 * 1024 }), deps())).rejects.toThrow(
      "too large",
    );
  });
});

describe("the reading queue", () => {
  it("reads new documents a few at a time, once each, and keeps failures until asked again", async () => {
    let running = 0;
    let most = 0;
    const gates: (() => void)[] = [];
    let failFirst = true;
    const d = deps({
      documentBytes: async () => {
        running++;
        most = Math.max(most, running);
        await new Promise<void>((resolve) => gates.push(resolve));
        running--;
        if (failFirst) {
          failFirst = false;
          throw new CommandError("document_bytes", "Document not found.");
        }
        return new TextEncoder().encode("text");
      },
    });
    const queue = new ReadingQueue(d, { quick: 2 });
    const idle = vi.fn();
    effect(() => {
      if (queue.idleTimes.value > 0) idle();
    });
    const docs: Document[] = [1, 2, 3, 4].map(() => doc({ status: "new", mime: "text/plain" }));
    queue.readNew([
      ...docs,
      doc({ status: "read", mime: "text/plain" }),
      doc({ status: "new", mime: "application/zip", fileName: "a.zip" }),
    ]);
    expect(queue.pending).toBe(4);
    while (gates.length || queue.pending) {
      await quiet();
      gates.shift()?.();
    }
    expect(most).toBe(2);
    expect(idle).toHaveBeenCalledTimes(1);
    expect(queue.state(docs[0]!.id)).toEqual({ phase: "failed", message: "Document not found." });
    expect(d.saved.map((s) => s[0])).toEqual(docs.slice(1).map((x) => x.id));

    // Listing the library again does not read anything twice.
    queue.readNew(docs);
    expect(queue.pending).toBe(0);
    queue.readAgain(docs[0]!);
    while (gates.length || queue.pending) {
      await quiet();
      gates.shift()?.();
    }
    expect(queue.state(docs[0]!.id)).toEqual({ phase: "done", method: "text" });
  });

  it("does not read by itself a document that was being read when the application ended", async () => {
    const kept = memoryList<string>();
    const crashing = doc({ status: "new", mime: "text/plain" });
    const fine = doc({ status: "new", mime: "text/plain" });
    // The first run: one reading never comes back, as when its reader ends the process.
    const first = new ReadingQueue(
      deps({
        documentBytes: (id: string) =>
          id === crashing.id ? new Promise<never>(() => {}) : Promise.resolve(new TextEncoder().encode("text")),
      }),
      {},
      kept,
    );
    first.readNew([crashing, fine]);
    await waitFor(() => expect(first.state(fine.id)).toEqual({ phase: "done", method: "text" }));
    expect(kept.items).toEqual([crashing.id]);

    // The next start marks it and reads nothing; so does the one after, until the person asks.
    for (let start = 0; start < 2; start++) {
      const d = deps();
      const again = new ReadingQueue(d, {}, kept);
      again.readNew([crashing, { ...fine, status: "read" }]);
      expect(again.state(crashing.id)).toEqual({ phase: "failed", message: CLOSED_WHILE_READING });
      expect(again.pending).toBe(0);
      expect(d.saved).toEqual([]);
      if (start === 1) {
        again.readAgain(crashing);
        await waitFor(() => expect(d.saved.map((s) => s[0])).toEqual([crashing.id]));
      }
    }
    // A reading that ended, either way, is forgotten.
    expect(kept.items).toEqual([]);
    const d = deps();
    const later = new ReadingQueue(d, {}, kept);
    later.readNew([{ ...crashing, status: "read" }]);
    expect(later.state(crashing.id)).toBeUndefined();
  });

  it("forgets what it was reading when the page is closed on purpose", async () => {
    const kept = memoryList<string>();
    let finish: (bytes: Uint8Array) => void = () => {};
    const first = doc({ status: "new", mime: "text/plain" });
    const queue = new ReadingQueue(
      deps({
        documentBytes: (id: string) =>
          new Promise<Uint8Array>((resolve) => {
            if (id === first.id) finish = resolve;
          }),
      }),
      {},
      kept,
    );
    queue.readNew([first, doc({ status: "new", mime: "text/plain" })]);
    await waitFor(() => expect(kept.items).toHaveLength(2));
    queue.leaving();
    expect(kept.items).toEqual([]);
    // A reading that still ends after that does not bring the others back.
    finish(new TextEncoder().encode("words"));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(kept.items).toEqual([]);
  });
});

describe("a reading that finds no text", () => {
  it("is saved as no pages and named for what it is", async () => {
    const saved: unknown[] = [];
    const deps: ReadingDeps = {
      api: {
        documentBytes: async () => new Uint8Array(),
        ocrDocument: async () => "  \n ",
        ocrImage: async () => "",
        readDocx: async () => [],
        readSheets: async () => [],
        saveReading: async (_id: string, pages: string[]) => {
          saved.push(pages);
          return null;
        },
      },
      openPdf: async () => {
        throw new Error("no PDF here");
      },
    };
    await readAndSave(doc({ mime: "image/png", fileName: "blank.png" }), deps);
    expect(saved).toEqual([[]]);
  });
});
