// How the window writes and reads what it shows: dates typed day first, the
// file tab's workbooks, Word files and Markdown, and a reading without text.
import { render } from "preact";
import { act } from "preact/test-utils";
import { useState } from "preact/hooks";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Document, PageText } from "../src/api/types";
import { formatDay, monthGrid, parseDay } from "../src/lib/dates";
import { documentStatus, statusName } from "../src/lib/format";
import { markdownHtml } from "../src/lib/markdown";
import { paragraphs, sheetTable } from "../src/lib/office";
import { readAndSave, type ReadingDeps } from "../src/reading/dispatcher";
import { isPast, reminderWhen } from "../src/screens/Calendar";
import { visibleDocuments } from "../src/screens/Documents";
import { Preview } from "../src/screens/Preview";
import { DateField } from "../src/components/DateField";
import { Modal } from "../src/components/ui";
import { doc, useFake, waitFor } from "./fake";

describe("dates typed in the window", () => {
  it.each([
    ["14/12/2026", "2026-12-14"],
    ["1/5/2030", "2030-05-01"],
    ["14.12.2026", "2026-12-14"],
    ["14-12-2026", "2026-12-14"],
    ["14 12 2026", "2026-12-14"],
    ["14/12/26", "2026-12-14"],
    ["14122026", "2026-12-14"],
    ["14 Dec 2026", "2026-12-14"],
    [" 14 december 2026 ", "2026-12-14"],
    ["14-Sept-2026", "2026-09-14"],
    ["1st March 2027", "2027-03-01"],
    ["Dec 14, 2026", "2026-12-14"],
    ["2026-12-14", "2026-12-14"],
    ["29/02/2028", "2028-02-29"],
  ])("reads %s day first", (typed, date) => {
    expect(parseDay(typed)).toBe(date);
  });

  it.each(["", "12/14/2026", "31/04/2026", "29/02/2027", "14 Foo 2026", "14/12", "tomorrow", "2026-13-01"])(
    "refuses %j",
    (typed) => {
      expect(parseDay(typed)).toBeNull();
    },
  );

  it("writes a date back as it reads everywhere, and lays a month out from Monday", () => {
    expect(formatDay("2026-12-14")).toBe("14 Dec 2026");
    expect(parseDay(formatDay("2026-09-03"))).toBe("2026-09-03");
    expect(formatDay("not a date")).toBe("not a date");
    // December 2026 begins on a Tuesday and ends on a Thursday.
    const weeks = monthGrid(2026, 12);
    expect(weeks[0]).toEqual([null, 1, 2, 3, 4, 5, 6]);
    expect(weeks[weeks.length - 1]).toEqual([28, 29, 30, 31, null, null, null]);
  });
});

describe("the date field", () => {
  it("picks a day from its month, and Escape closes the month, not the form", async () => {
    const root = document.createElement("div");
    document.body.append(root);
    let closed = 0;
    function Form() {
      const [text, setText] = useState("14/12/2026");
      return (
        <Modal title="Add" onClose={() => closed++}>
          <DateField id="when" label="Date" text={text} onText={setText} />
        </Modal>
      );
    }
    await act(() => render(<Form />, root));
    const pick = root.querySelector<HTMLElement>(".date-pick")!;
    await act(() => pick.click());
    // The month shown is the month of the date in the field.
    expect(root.querySelector(".month-title")?.textContent).toBe("December 2026");
    expect(root.querySelector(".day.chosen")?.textContent).toBe("14");
    await act(() => void pick.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(root.querySelector(".month-picker")).toBeNull();
    expect(closed).toBe(0);
    await act(() => pick.click());
    await act(() => root.querySelector<HTMLElement>("[aria-label='Month after']")!.click());
    await act(() => root.querySelector<HTMLElement>("[aria-label='3 Jan 2027']")!.click());
    expect(root.querySelector<HTMLInputElement>("#when")!.value).toBe("3 Jan 2027");
    expect(root.querySelector(".month-picker")).toBeNull();
    render(null, root);
    root.remove();
  });
});

describe("events gone by and their reminders", () => {
  const now = new Date(2026, 11, 14, 12, 30);
  it.each([
    [{ date: "2026-12-13", time: null }, true],
    [{ date: "2026-12-14", time: null }, false],
    [{ date: "2026-12-14", time: "12:00" }, true],
    [{ date: "2026-12-14", time: "12:30" }, true],
    [{ date: "2026-12-14", time: "13:00" }, false],
    [{ date: "2027-01-01", time: "08:00" }, false],
  ])("%j is past at 12:30 on 14 Dec 2026: %s", (event, past) => {
    expect(isPast(event, now)).toBe(past);
  });

  it("says when each kind reminds", () => {
    expect(reminderWhen("appointment")).toBe("a day and an hour before");
    expect(reminderWhen("deadline")).toBe("a week and a day before");
    expect(reminderWhen("expires")).toBe("30 days and a week before");
    expect(reminderWhen("no such kind")).toBe("a day before");
  });
});

describe("Markdown in the window", () => {
  it("renders the text and keeps out script, raw HTML and pictures from elsewhere", () => {
    const html = markdownHtml(
      [
        "# Moving day",
        "",
        "Keys: **two** front door.",
        "",
        "<script>window.hit = 1</script>",
        '<img src="x" onerror="window.hit = 2">',
        "",
        "![tracker](https://example.com/pixel.png) ![dot](data:image/png;base64,iVBORw0KGgo=)",
        "",
        "[landlord](https://example.com/contact) [run](javascript:alert(1)) [elsewhere](other.md) <https://example.org>",
      ].join("\n"),
    );
    const box = document.createElement("div");
    box.innerHTML = html;
    expect(box.querySelector("h1")?.textContent).toBe("Moving day");
    expect(box.querySelector("strong")?.textContent).toBe("two");
    expect(box.querySelector("script")).toBeNull();
    expect(box.querySelector("[onerror]")).toBeNull();
    // Raw HTML in the file is shown as the text it is.
    expect(box.textContent).toContain("<script>window.hit = 1</script>");
    const images = [...box.querySelectorAll("img")].map((i) => i.getAttribute("src"));
    expect(images).toEqual(["data:image/png;base64,iVBORw0KGgo="]);
    expect(box.querySelector(".md-picture")?.textContent).toBe("[picture: tracker]");
    const links = [...box.querySelectorAll("a")].map((a) => [
      a.textContent,
      a.getAttribute("href"),
      a.getAttribute("target"),
    ]);
    expect(links).toEqual([
      ["landlord", "https://example.com/contact", "_blank"],
      ["elsewhere", null, null],
      ["https://example.org", "https://example.org", "_blank"],
    ]);
    // A script address is no link at all.
    expect(box.textContent).toContain("[run](javascript:alert(1))");
  });
});

describe("workbooks and Word files", () => {
  it("lays a sheet out with every row as wide as the widest and figures marked", () => {
    const table = sheetTable({
      name: "Rent",
      rows: [
        ["Month", "Paid", "Note"],
        ["May", "900"],
        ["", "1,200.50", "", "late"],
        ["June", "-12%"],
      ],
      cut: true,
    });
    expect(table.name).toBe("Rent");
    expect(table.cut).toBe(true);
    expect(table.columns).toBe(4);
    expect(table.rows.map((r) => r.map((c) => c.text))).toEqual([
      ["Month", "Paid", "Note", ""],
      ["May", "900", "", ""],
      ["", "1,200.50", "", "late"],
      ["June", "-12%", "", ""],
    ]);
    expect(table.rows.map((r) => r.map((c) => c.figure))).toEqual([
      [false, false, false, false],
      [false, true, false, false],
      [false, true, false, false],
      [false, true, false, false],
    ]);
  });

  it("reads a Word page as its paragraphs", () => {
    expect(paragraphs("Dear Ada,\n\nThe rent rises.  \n | Old | New\n")).toEqual([
      "Dear Ada,",
      "The rent rises.",
      " | Old | New",
    ]);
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

  it("is listed apart from the documents read with text", () => {
    const blank = doc({ title: "Blank scan", pageCount: 0 });
    const read = doc({ title: "Lease", pageCount: 3 });
    const options = { filter: { kind: "all" as const }, label: "", sort: "newest" as const, text: "" };
    expect(visibleDocuments([blank, read], [], { ...options, status: "notext" })).toEqual([blank]);
    expect(visibleDocuments([blank, read], [], { ...options, status: "read" })).toEqual([read]);
  });

  it.each([
    [{ status: "read", pageCount: 0 }, false, "No text found"],
    [{ status: "read", pageCount: 3 }, true, "No text found"],
    [{ status: "read", pageCount: 3 }, false, "Read"],
    [{ status: "filed", pageCount: 0 }, false, "Filed"],
    [{ status: "new", pageCount: null }, true, "Not read"],
  ])("%j (no pages seen: %s) is %s", (document, textless, name) => {
    expect(statusName(documentStatus(document, textless))).toBe(name);
  });
});

describe("the file tab", () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
  });

  /** The file tab for a document; what it asks for answers later, so the test waits for what it expects. */
  async function show(document: Document, pages: PageText[]) {
    await act(() => render(<Preview doc={document} pages={pages} />, root));
  }

  it("shows a workbook's sheets as tables under their names", async () => {
    const fake = useFake({
      read_sheets: () => [
        {
          name: "Rent",
          rows: [
            ["Month", "Paid"],
            ["May", "900"],
          ],
          cut: false,
        },
        { name: "Notes", rows: [["", "second sheet"]], cut: false },
      ],
    });
    await show(doc({ mime: null, fileName: "ledger.xlsx" }), [{ page: 1, text: "Rent\nMonth\tPaid\nMay\t900" }]);
    await waitFor(() =>
      expect([...root.querySelectorAll(".sheet-name")].map((h) => h.textContent)).toEqual(["Rent", "Notes"]),
    );
    expect(fake.called("read_sheets")).toHaveLength(1);
    const first = root.querySelector(".sheet-table")!;
    expect(
      [...first.querySelectorAll("tr")].map((r) => [...r.querySelectorAll("td")].map((c) => c.textContent)),
    ).toEqual([
      ["Month", "Paid"],
      ["May", "900"],
    ]);
    expect(root.textContent).not.toContain("Page 1");
  });

  it("shows a read Word file from its pages and reads one not yet read", async () => {
    const fake = useFake({ read_docx: () => ["Fresh from the file"] });
    const word = {
      mime: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      fileName: "letter.docx",
    };
    await show(doc({ ...word, textMethod: "docx" }), [{ page: 1, text: "Dear Ada,\nThe rent rises.\n" }]);
    expect([...root.querySelectorAll(".word-page p")].map((p) => p.textContent)).toEqual([
      "Dear Ada,",
      "The rent rises.",
    ]);
    expect(fake.called("read_docx")).toHaveLength(0);
    await show(doc({ ...word, status: "new", textMethod: null, pageCount: null }), []);
    await waitFor(() => expect(root.querySelector(".word-page p")?.textContent).toBe("Fresh from the file"));
  });

  it("renders Markdown from the read pages, joined where the reading cut them", async () => {
    useFake({});
    await show(doc({ mime: "text/markdown", fileName: "notes.md", textMethod: "text" }), [
      { page: 1, text: "# Moving day\n\n- keys\n" },
      { page: 2, text: "- meter <script>x</script>\n" },
    ]);
    // The renderer is loaded on the first Markdown file.
    await waitFor(() => expect(root.querySelector(".markdown h1")?.textContent).toBe("Moving day"));
    expect([...root.querySelectorAll(".markdown li")].map((l) => l.textContent)).toEqual([
      "keys",
      "meter <script>x</script>",
    ]);
    expect(root.querySelector(".markdown script")).toBeNull();
  });
});
