// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { effect } from "@preact/signals";
import { CommandError } from "../api/channel";
import type { Document } from "../api/types";
import type { PdfHandle, ReadingDeps } from "./readers";
import { memoryList } from "../shared/durable";
import { RECOGNITION_CALLS_AT_MOST } from "./lanes";
import { CLOSED_WHILE_READING, ReadingQueue } from "./readingQueue";
import { VIEWS_INTERVAL_MS } from "./states";
import { doc, quiet } from "../../tests/fake";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const LONG = "The tenant pays a deposit of 1200 EUR before moving in.";

interface Call {
  cmd: string;
  /** The document, or for a PDF page "document#page". */
  what: string;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

/** A PDF page whose text comes only when the test answers "document@page". */
const WAIT = "(wait)";

/**
 * Commands that answer only when the test says so. Text files, images and
 * PDF pages are told apart by what they are about; every PDF is looked up by
 * its document in `pdfs` (text per page, "" for a scanned one, WAIT for one
 * read slowly).
 */
function lanes(pdfs: Record<string, string[]> = {}) {
  const calls: Call[] = [];
  const open: Call[] = [];
  const most: Record<string, number> = {};
  const saved: { id: string; pages: string[]; method: string }[] = [];
  let pdfsOpen = 0;
  let mostPdfsOpen = 0;

  const gate = (cmd: string, what: string) =>
    new Promise<unknown>((resolve, reject) => {
      const call: Call = {
        cmd,
        what,
        resolve: (v) => (open.splice(open.indexOf(call), 1), resolve(v)),
        reject: (e) => (open.splice(open.indexOf(call), 1), reject(e)),
      };
      calls.push(call);
      open.push(call);
      most[cmd] = Math.max(most[cmd] ?? 0, open.filter((c) => c.cmd === cmd).length);
      most.recognition = Math.max(most.recognition ?? 0, open.filter((c) => c.cmd.startsWith("ocr")).length);
    });

  const encoder = new TextEncoder();
  const deps: ReadingDeps = {
    openPdf: async (bytes, place) => {
      const id = new TextDecoder().decode(bytes);
      const pages = pdfs[id]!;
      mostPdfsOpen = Math.max(mostPdfsOpen, ++pdfsOpen);
      const handle: PdfHandle = {
        pages: pages.length,
        text: async (n) => (pages[n - 1] === WAIT ? ((await gate("pdf_text", `${id}@${n}`)) as string) : pages[n - 1]!),
        drawn: async () => true,
        image: async (n) => encoder.encode(`${id}#${n}`),
        close: async () => {
          pdfsOpen--;
          place?.release();
        },
      };
      return handle;
    },
    api: {
      // PDFs' bytes come at once (they name the document); text files wait.
      documentBytes: async (id: string) =>
        id in pdfs ? encoder.encode(id) : ((await gate("document_bytes", id)) as Uint8Array),
      ocrDocument: (id: string) => gate("ocr_document", id) as Promise<string>,
      ocrImage: (image: Uint8Array) => gate("ocr_image", new TextDecoder().decode(image)) as Promise<string>,
      readDocx: () => Promise.reject(new CommandError("read_docx", "unused")),
      readSheets: () => Promise.reject(new CommandError("read_sheets", "unused")),
      saveReading: async (id: string, pages: string[], method: string) => {
        saved.push({ id, pages, method });
        return null;
      },
    } as ReadingDeps["api"],
  };

  return {
    deps,
    calls,
    open,
    most,
    saved,
    get mostPdfsOpen() {
      return mostPdfsOpen;
    },
    /** Answers the open call about `what` (and lets the queue go on). */
    async answer(what: string, value?: unknown): Promise<void> {
      const call = open.find((c) => c.what === what);
      if (!call) throw new Error(`no open call about ${what}; open: ${open.map((c) => c.what).join(", ")}`);
      call.resolve(
        value ?? (call.cmd === "document_bytes" ? new TextEncoder().encode(`text of ${what}`) : `seen ${what}`),
      );
      await quiet();
    },
    async fail(what: string, message: string): Promise<void> {
      open.find((c) => c.what === what)!.reject(new CommandError("ocr_image", message));
      await quiet();
    },
    /** Answers whatever is open, oldest first, until nothing is left. */
    async drain(queue: ReadingQueue): Promise<void> {
      await quiet();
      while (open.length || queue.pending) {
        await this.answer(open[0]!.what);
      }
    },
  };
}

const text = () => doc({ status: "new", mime: "text/plain", fileName: "a.txt" });
const image = () => doc({ status: "new", mime: "image/png", fileName: "a.png" });
const pdf = () => doc({ status: "new" });

describe("recognition calls at once", () => {
  it("are many, on a machine of one core too: the native side takes them as memory allows", async () => {
    vi.stubGlobal("navigator", { hardwareConcurrency: 1 });
    const f = lanes();
    const queue = new ReadingQueue(f.deps, {}, memoryList());
    queue.readNew(Array.from({ length: RECOGNITION_CALLS_AT_MOST + 3 }, image));
    await quiet();
    expect(f.open.filter((c) => c.cmd === "ocr_document")).toHaveLength(RECOGNITION_CALLS_AT_MOST);
    await f.drain(queue);
    expect(f.most.recognition).toBe(RECOGNITION_CALLS_AT_MOST);
    expect(f.saved).toHaveLength(RECOGNITION_CALLS_AT_MOST + 3);
  });
});

describe("the reading lanes", () => {
  it("read quick documents queued after scans before the scans", async () => {
    const scanned = pdf();
    const f = lanes({ [scanned.id]: ["", ""] });
    const queue = new ReadingQueue(f.deps, { quick: 1, recognition: 1 }, memoryList());
    const images = [image(), image(), image()];
    const later = [text(), text()];
    queue.readNew([...images, scanned, ...later]);
    await quiet();
    // One scan is being recognised; the quick lane reads the text files meanwhile.
    expect(f.open.map((c) => c.what).sort()).toEqual([images[0]!.id, later[0]!.id].sort());
    await f.answer(later[0]!.id);
    await f.answer(later[1]!.id);
    expect(f.saved.map((s) => s.id)).toEqual(later.map((d) => d.id));
    expect(queue.state(images[1]!.id)).toEqual({ phase: "waiting" });
    expect(queue.pending).toBe(4);

    await f.drain(queue);
    expect(f.saved.map((s) => s.id)).toEqual([...later, ...images, scanned].map((d) => d.id));
  });

  it("say when the quick lane is idle, scans or not", async () => {
    const f = lanes();
    const queue = new ReadingQueue(f.deps, { quick: 1, recognition: 1 }, memoryList());
    await queue.quickLaneIdle();
    const [first, second, scan] = [text(), text(), image()];
    queue.readNew([first!, scan!, second!]);
    const idle = vi.fn();
    void queue.quickLaneIdle().then(idle);
    await f.answer(first!.id);
    expect(idle).not.toHaveBeenCalled();
    await f.answer(second!.id);
    expect(idle).toHaveBeenCalledTimes(1);
    expect(f.saved.map((s) => s.id)).toEqual([first!.id, second!.id]);
    expect(f.open.map((c) => c.what)).toEqual([scan!.id]);
  });

  it("read large files one after another and small ones side by side, in the order they came", async () => {
    const f = lanes();
    const queue = new ReadingQueue(f.deps, { quick: 4, quickBytes: 100, recognition: 1 }, memoryList());
    const sized = (sizeBytes: number) => doc({ status: "new", mime: "text/plain", fileName: "a.txt", sizeBytes });
    const [huge, big, small1, small2, small3] = [sized(300), sized(80), sized(10), sized(10), sized(10)];
    queue.readNew([huge!, big!, small1!, small2!, small3!]);
    await quiet();
    // Larger than the bound: read alone, and nothing passes it meanwhile.
    expect(f.open.map((c) => c.what)).toEqual([huge!.id]);
    await f.answer(huge!.id);
    expect(f.open.map((c) => c.what)).toEqual([big!.id, small1!.id, small2!.id]);
    await f.answer(big!.id);
    expect(f.open.map((c) => c.what)).toEqual([small1!.id, small2!.id, small3!.id]);
    await f.drain(queue);
    expect(f.saved.map((s) => s.id)).toEqual([huge, big, small1, small2, small3].map((d) => d!.id));
  });

  it("keep to their limits", async () => {
    const pdfs = Array.from({ length: 12 }, pdf);
    const f = lanes(Object.fromEntries(pdfs.map((d, i) => [d.id, i % 3 ? ["", LONG, ""] : [LONG]])));
    const queue = new ReadingQueue(f.deps, { quick: 2, pdfs: 2, recognition: 3 }, memoryList());
    const idle = vi.fn();
    effect(() => {
      if (queue.idleTimes.value > 0) idle();
    });
    const docs: Document[] = [...pdfs, ...Array.from({ length: 6 }, image), ...Array.from({ length: 6 }, text)];
    queue.readNew(docs);
    await f.drain(queue);

    expect(f.most.recognition).toBe(3);
    expect(f.most.document_bytes).toBe(2);
    // Scanned PDFs wait for recognition open, but no more of them than keep the lane busy.
    expect(f.mostPdfsOpen).toBe(2 + 3);
    expect(f.saved.map((s) => s.id).sort()).toEqual(docs.map((d) => d.id).sort());
    expect(idle).toHaveBeenCalledTimes(1);
  });

  it("read small files while PDFs are being read, in a lane of their own", async () => {
    const slow = [pdf(), pdf()];
    const f = lanes(Object.fromEntries(slow.map((d) => [d.id, [WAIT, LONG]])));
    const queue = new ReadingQueue(f.deps, { quick: 1, pdfs: 2, recognition: 1 }, memoryList());
    const small = [text(), text()];
    queue.readNew([...slow, ...small]);
    await quiet();
    expect(f.open.map((c) => c.what).sort()).toEqual([`${slow[0]!.id}@1`, `${slow[1]!.id}@1`, small[0]!.id].sort());
    await f.answer(small[0]!.id);
    await f.answer(small[1]!.id);
    expect(f.saved.map((s) => s.id)).toEqual(small.map((d) => d.id));
    expect(await Promise.race([queue.quickLaneIdle().then(() => "idle"), quiet().then(() => "busy")])).toBe("idle");
    await f.drain(queue);
    expect(f.saved.map((s) => s.id).sort()).toEqual([...slow, ...small].map((d) => d.id).sort());
  });

  it("pass a file too large for the bytes left with the smaller ones behind it", async () => {
    const f = lanes();
    const queue = new ReadingQueue(f.deps, { quick: 4, quickBytes: 100, recognition: 1 }, memoryList());
    const sized = (sizeBytes: number) => doc({ status: "new", mime: "text/plain", fileName: "a.txt", sizeBytes });
    const [big, huge, small] = [sized(80), sized(300), sized(10)];
    queue.readNew([big!, huge!, small!]);
    await quiet();
    expect(f.open.map((c) => c.what)).toEqual([big!.id, small!.id]);
    await f.drain(queue);
    expect(f.saved.map((s) => s.id)).toEqual([big, small, huge].map((d) => d!.id));
  });

  it("open the largest PDF first, others only while the renderer has room, and give each place back", async () => {
    const pdfs = Array.from({ length: 8 }, (_, i) => doc({ status: "new", sizeBytes: i === 6 ? 900 : 100 }));
    const f = lanes(Object.fromEntries(pdfs.map((d, i) => [d.id, i === 5 ? [""] : [LONG]])));
    // Room for 300 bytes of PDFs, and always for one.
    let used = 0;
    let places = 0;
    let placesBesideLarge = 0;
    let firstSize: number | undefined;
    const deps: ReadingDeps = {
      ...f.deps,
      pdfRoom: (size) => {
        if (places > 0 && used + size > 300) return null;
        used += size;
        places++;
        firstSize ??= size;
        if (used >= 900) placesBesideLarge = Math.max(placesBesideLarge, places - 1);
        let released = false;
        return {
          release: () => {
            if (released) return;
            released = true;
            used -= size;
            places--;
          },
        };
      },
    };
    const broken = pdfs[3]!.id;
    const openPdf = deps.openPdf;
    deps.openPdf = async (bytes, place) => {
      if (new TextDecoder().decode(bytes) !== broken) return openPdf(bytes, place);
      place?.release();
      throw new Error("This file is not a readable PDF.");
    };
    const queue = new ReadingQueue(deps, { pdfs: 8, recognition: 1 }, memoryList());
    queue.readNew(pdfs);
    await f.drain(queue);
    // The large one first and alone, the others three at a time.
    expect(firstSize).toBe(900);
    expect(placesBesideLarge).toBe(0);
    expect(f.mostPdfsOpen).toBe(3);
    expect(places).toBe(0);
    expect(queue.state(broken)).toEqual({ phase: "failed", message: "This file is not a readable PDF." });
    expect(f.saved).toHaveLength(pdfs.length - 1);
  });

  it("let small PDFs pass a large one the renderer has no room for, but not for ever", async () => {
    const sized = (sizeBytes: number) => doc({ status: "new", sizeBytes });
    const [slow, large] = [sized(200), sized(190)];
    const small = Array.from({ length: 4 }, () => sized(10));
    const f = lanes({ [slow.id]: [WAIT], [large.id]: [LONG], ...Object.fromEntries(small.map((d) => [d.id, [LONG]])) });
    let used = 0;
    const opened: string[] = [];
    const openPdf = f.deps.openPdf;
    const deps: ReadingDeps = {
      ...f.deps,
      openPdf: (bytes, place) => (opened.push(new TextDecoder().decode(bytes)), openPdf(bytes, place)),
      pdfRoom: (size) => {
        if (used > 0 && used + size > 300) return null;
        used += size;
        return { release: () => void (used -= size) };
      },
    };
    const queue = new ReadingQueue(deps, { pdfs: 2, recognition: 1 }, memoryList());
    queue.readNew([large, ...small, slow]);
    await quiet();
    // The slow one, the largest, holds the room the next largest needs; two
    // small ones pass it, then they wait for it too.
    expect(opened).toEqual([slow.id, small[0]!.id, small[1]!.id]);
    await f.answer(`${slow.id}@1`, LONG);
    await f.drain(queue);
    expect(opened).toEqual([slow.id, small[0]!.id, small[1]!.id, large.id, small[2]!.id, small[3]!.id]);
  });

  it("tell the views of a burst of readings together, a few times a second", async () => {
    const f = lanes();
    const queue = new ReadingQueue(f.deps, { quick: 40 }, memoryList());
    const docs = Array.from({ length: 40 }, text);
    let redraws = 0;
    effect(() => {
      for (const d of docs) queue.state(d.id);
      void queue.pending;
      redraws++;
    });
    queue.readNew(docs);
    await quiet();
    // Every document began in one turn; its views heard of it once.
    expect(redraws).toBe(2);
    for (const d of docs) f.open.find((c) => c.what === d.id)!.resolve(new TextEncoder().encode("words"));
    await vi.waitFor(() => expect(f.saved).toHaveLength(40));
    // What a view asks is current even before it is told.
    expect(docs.every((d) => queue.state(d.id)?.phase === "done")).toBe(true);
    expect(queue.pending).toBe(0);
    await vi.waitFor(() => expect(redraws).toBe(3));
    await new Promise((resolve) => setTimeout(resolve, 2 * VIEWS_INTERVAL_MS));
    expect(redraws).toBe(3);
  });

  it("spread a scanned PDF's pages over the recognition lane and save them once, together", async () => {
    const scanned = pdf();
    const f = lanes({ [scanned.id]: ["", LONG, "", "", ""] });
    const queue = new ReadingQueue(f.deps, { quick: 1, recognition: 4 }, memoryList());
    // Every progress report is made: the clock moves on a second a look.
    let clock = 0;
    vi.spyOn(Date, "now").mockImplementation(() => (clock += 1000));
    const fractions: number[] = [];
    effect(() => {
      const state = queue.state(scanned.id);
      if (state?.phase === "reading") fractions.push(state.fraction);
    });
    queue.readNew([scanned]);
    await quiet();
    const pages = (ns: number[]) => ns.map((n) => `${scanned.id}#${n}`);
    expect(f.open.map((c) => c.what)).toEqual(pages([1, 3, 4, 5]));
    // Per document, over its pages read and then recognised (a scanned page
    // counts twice), never back.
    const reports = [0, 1 / 6, 2 / 6, 3 / 7, 4 / 8, 5 / 9, 6 / 9, 7 / 9, 8 / 9, 9 / 9];
    expect(queue.state(scanned.id)).toEqual({ phase: "reading", fraction: 5 / 9 });

    await f.answer(`${scanned.id}#4`, "fourth");
    expect(queue.state(scanned.id)).toEqual({ phase: "reading", fraction: 6 / 9 });
    await f.answer(`${scanned.id}#1`, "first");
    await f.answer(`${scanned.id}#5`, "fifth");
    expect(f.saved).toEqual([]);
    expect(queue.state(scanned.id)).toEqual({ phase: "reading", fraction: 8 / 9 });
    expect(queue.pending).toBe(1);

    await f.answer(`${scanned.id}#3`, "third");
    expect(f.saved).toEqual([
      { id: scanned.id, pages: ["first", LONG, "third", "fourth", "fifth"], method: "pdf-ocr" },
    ]);
    expect(queue.state(scanned.id)).toEqual({ phase: "done", method: "pdf-ocr" });
    // The views, told of changes a few times a second, saw some of those
    // reports and in their order.
    expect(fractions.length).toBeGreaterThan(0);
    expect(fractions.filter((x) => reports.includes(x))).toEqual(fractions);
    expect(fractions).toEqual([...fractions].sort((a, b) => a - b));
    expect(f.mostPdfsOpen).toBe(1);
    expect(queue.pending).toBe(0);
  });

  it("keep a document that crosses lanes marked as being read until it is saved", async () => {
    const kept = memoryList<string>();
    const scanned = pdf();
    const quick = text();
    const f = lanes({ [scanned.id]: ["", ""] });
    const queue = new ReadingQueue(f.deps, { quick: 1, recognition: 1 }, kept);
    queue.readNew([scanned, quick]);
    await quiet();
    // The PDF has left the quick lane for recognition; it is still being read.
    expect(f.open.map((c) => c.what).sort()).toEqual([`${scanned.id}#1`, quick.id].sort());
    expect(kept.items.sort()).toEqual([scanned.id, quick.id].sort());
    await f.answer(quick.id);
    expect(kept.items).toEqual([scanned.id]);

    // Ending here, the next start does not read it by itself.
    const next = new ReadingQueue(lanes({ [scanned.id]: ["", ""] }).deps, {}, memoryList([...kept.items]));
    next.readNew([scanned]);
    expect(next.state(scanned.id)).toEqual({ phase: "failed", message: CLOSED_WHILE_READING });
    expect(next.pending).toBe(0);

    await f.answer(`${scanned.id}#1`);
    expect(kept.items).toEqual([scanned.id]);
    await f.answer(`${scanned.id}#2`);
    expect(kept.items).toEqual([]);
    expect(f.saved.map((s) => s.id)).toEqual([quick.id, scanned.id]);
  });

  it("fail only the document whose page recognition fails, and give up its pages not yet begun", async () => {
    const [broken, fine] = [pdf(), pdf()];
    const f = lanes({ [broken.id]: ["", "", ""], [fine.id]: ["", ""] });
    const queue = new ReadingQueue(f.deps, { quick: 2, recognition: 2 }, memoryList());
    queue.readNew([broken, fine]);
    await quiet();
    expect(f.open.map((c) => c.what)).toEqual([`${broken.id}#1`, `${broken.id}#2`]);
    await f.fail(`${broken.id}#1`, "Text recognition failed.");
    // Its page already in flight is let finish; its third is never asked for.
    await f.answer(`${broken.id}#2`, "  ");
    expect(queue.state(broken.id)).toEqual({ phase: "failed", message: "Text recognition failed." });
    await f.drain(queue);
    expect(f.calls.map((c) => c.what)).not.toContain(`${broken.id}#3`);
    expect(queue.state(fine.id)).toEqual({ phase: "done", method: "pdf-ocr" });
    expect(f.saved).toEqual([{ id: fine.id, pages: [`seen ${fine.id}#1`, `seen ${fine.id}#2`], method: "pdf-ocr" }]);
    expect(f.mostPdfsOpen).toBe(2);
  });

  it("read a failed document again at the front of its first lane", async () => {
    const scanned = pdf();
    const f = lanes({ [scanned.id]: [""] });
    const queue = new ReadingQueue(f.deps, { quick: 1, recognition: 1 }, memoryList());
    queue.readNew([scanned]);
    await quiet();
    await f.fail(`${scanned.id}#1`, "Text recognition failed.");
    expect(queue.state(scanned.id)).toMatchObject({ phase: "failed" });

    const waiting = [image(), image()];
    queue.readNew(waiting);
    queue.readAgain(scanned);
    await quiet();
    expect(f.open.map((c) => c.what)).toEqual([waiting[0]!.id]);
    await f.drain(queue);
    // Its page waited behind the image already begun, not behind the ones queued before it was asked for.
    expect(f.saved.map((s) => s.id)).toEqual([waiting[0]!.id, scanned.id, waiting[1]!.id]);
  });
});
