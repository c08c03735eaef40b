// The file tab: each kind of document shown as itself.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Document, PageText } from "../api/types";
import { doc, useFake, waitFor } from "../../tests/fake";
import { Preview } from "./Preview";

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
