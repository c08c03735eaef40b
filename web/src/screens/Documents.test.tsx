// The document list in the window: listing, filtering, importing, and a reading that fails.
import { describe, expect, it, vi } from "vitest";
import { act } from "preact/test-utils";
import { OUTCOME_WAITS_AT_MOST_MS } from "../reading/importing";
import { noticeBoard } from "../shared/library";
import { navigate } from "../shared/nav";
import { visibleDocuments } from "./Documents";
import { doc, waitFor } from "../../tests/fake";
import { $, $$, button, click, library, mount, setUpWindow, text, type } from "../../tests/window";

setUpWindow();

describe("the document list", () => {
  it("shows an empty library with what to do next", async () => {
    library();
    await mount();
    await waitFor(() => expect(text()).toContain("Your library is empty"));
    expect(button("Import files…")).toBeTruthy();
  });

  it("lists documents, filters them, and reads new ones by itself", async () => {
    const newText = doc({ title: "Notes", status: "new", mime: "text/plain", fileName: "notes.txt" });
    const filed = doc({ title: "Lease", status: "filed", folderId: "f1", folderName: "Home › Lease" });
    const fake = library({
      list_documents: () => [newText, filed],
      list_folders: () => [{ id: "f1", area: "Home", name: "Lease", documents: 1 }],
      document_bytes: () => new TextEncoder().encode("Meter reading 4711").buffer,
      save_reading: () => null,
    });
    await mount();
    // The list, the file's bytes and the saved reading are three answers in a row.
    await waitFor(() =>
      expect(fake.called("save_reading")[0]?.args).toEqual({
        id: newText.id,
        pages: ["Meter reading 4711"],
        method: "text",
      }),
    );
    expect($$(".doc-title").map((e) => e.textContent)).toEqual(["Notes", "Lease"]);

    // A folder in the tree shows only its documents.
    await click("[data-folder='Lease']");
    expect($$(".doc-title").map((e) => e.textContent)).toEqual(["Lease"]);
    expect($("#documents-title")?.textContent).toBe("Home › Lease");
    await act(() => navigate({ screen: "documents" }));
    await type("select[aria-label='Status']", "filed");
    expect($$(".doc-title").map((e) => e.textContent)).toEqual(["Lease"]);
    await type(".filter-text", "nothing like it");
    expect(text()).toContain("No document matches");
  });

  it("imports files dropped on the window and tells the result in words", async () => {
    const added = doc({ title: "Scan", status: "read" });
    const fake = library({
      import_files: () => ({
        added: [added],
        duplicates: ["old.pdf"],
        failed: [["broken.pdf", "No such file or directory"]],
      }),
    });
    await mount();
    await waitFor(() => expect(fake.listening("file-drop")).toBe(true));
    fake.emit("file-drop", { paths: ["/home/ada/scan.pdf", "/home/ada/old.pdf", "/home/ada/broken.pdf"] });
    const notices = () =>
      $$(".notice")
        .map((n) => n.textContent)
        .join("\n");
    await waitFor(() => expect(notices()).toContain("Added 1 file."));
    expect(fake.called("import_files")[0]!.args).toEqual({
      paths: ["/home/ada/scan.pdf", "/home/ada/old.pdf", "/home/ada/broken.pdf"],
    });
    const notice = notices();
    expect(notice).toContain("old.pdf is already in your library.");
    expect(notice).toContain("broken.pdf could not be imported: No such file or directory");
  });

  it.each<[string, boolean]>([
    ["once the small files are read", true],
    ["after a moment when their reading takes longer", false],
  ])("shows an import's outcome %s", async (_, answered) => {
    const notes = doc({ title: "Notes", status: "new", mime: "text/plain", fileName: "notes.txt" });
    let release: (bytes: ArrayBuffer) => void = () => {};
    const fake = library({
      import_files: () => ({ added: [notes], duplicates: [], failed: [] }),
      document_bytes: () => new Promise<ArrayBuffer>((resolve) => (release = resolve)),
      save_reading: () => null,
    });
    for (const notice of noticeBoard.list()) noticeBoard.dismiss(notice.id);
    // Where the reading is answered, the half second never ends: the outcome
    // can then only follow the reading.
    const realTimeout = globalThis.setTimeout;
    const timeouts = vi
      .spyOn(globalThis, "setTimeout")
      .mockImplementation(((run: () => void, ms?: number, ...rest: unknown[]) =>
        answered && ms === OUTCOME_WAITS_AT_MOST_MS
          ? 0
          : realTimeout(run, ms, ...rest)) as unknown as typeof setTimeout);
    await mount();
    await waitFor(() => expect(fake.listening("file-drop")).toBe(true));
    fake.emit("file-drop", { paths: ["/home/ada/notes.txt"] });
    const notices = () =>
      $$(".notice")
        .map((n) => n.textContent)
        .join("\n");
    await waitFor(() => expect(fake.called("document_bytes")).toHaveLength(1));
    expect(notices()).toContain("Importing 1 file…");
    const bytes = new TextEncoder().encode("Meter reading 4711").buffer;
    if (answered) release(bytes);
    await waitFor(() => expect(notices()).toContain("Added 1 file."));
    expect(notices()).not.toContain("Importing");
    if (!answered) release(bytes);
    await waitFor(() => expect(fake.called("save_reading")).toHaveLength(1));
    timeouts.mockRestore();
  });

  it.each<[string, [string, number][], string[], string]>([
    [
      "leaves out the empty ones and imports the rest",
      [
        ["/home/ada/scan.pdf", 1200],
        ["/home/ada/empty.pdf", 0],
        ["/home/ada/notes.txt", 300],
        ["/home/ada/blank.txt", 0],
      ],
      ["/home/ada/scan.pdf", "/home/ada/notes.txt"],
      "These files are empty (0 bytes), so they were not added: empty.pdf, blank.txt.",
    ],
    [
      "imports nothing when the only file is empty",
      [["/home/ada/empty.pdf", 0]],
      [],
      "empty.pdf is empty (0 bytes), so it was not added.",
    ],
  ])("%s", async (_, dropped, imported, line) => {
    const fake = library({
      "plugin:fs|sizes": ({ paths }: { paths: string[] }) => paths.map((p) => dropped.find(([q]) => q === p)![1]),
      import_files: ({ paths }: { paths: string[] }) => ({
        added: paths.map((p) => doc({ title: p, status: "read" })),
        duplicates: [],
        failed: [],
      }),
    });
    await mount();
    await waitFor(() => expect(fake.listening("file-drop")).toBe(true));
    fake.emit("file-drop", { paths: dropped.map(([p]) => p) });
    const notice = await waitFor(() => {
      const shown = $$(".notice")
        .map((n) => n.textContent)
        .join("\n");
      expect(shown).toContain(line);
      return shown;
    });
    expect(fake.called("import_files").map((c) => c.args.paths)).toEqual(imported.length ? [imported] : []);
    if (imported.length) expect(notice).toContain("Added 2 files.");
  });

  it("renders only the rows in view at 20,000 documents", async () => {
    const many = Array.from({ length: 20000 }, (_, i) => doc({ title: `Paper ${i}` }));
    library({ list_documents: () => many });
    await mount();
    await waitFor(() => expect($("#documents-count")?.textContent).toContain("20,000 documents"));
    expect($$(".doc-row").length).toBeLessThan(100);
  });
});

describe("a reading that fails", () => {
  it("shows its reason on the row and reads again on request", async () => {
    const photo = doc({ title: "Photo", status: "new", mime: "image/png", fileName: "photo.png" });
    let tries = 0;
    const fake = library({
      list_documents: () => [photo],
      ocr_document: () => (++tries === 1 ? Promise.reject("This image could not be read.") : "Parking permit"),
      save_reading: () => null,
    });
    await mount();
    await waitFor(() => expect($(".reading-error")?.textContent).toBe("This image could not be read."));
    await click(() => $$("[data-reading=failed] button").find((b) => b.textContent === "Read again"));
    await waitFor(() =>
      expect(fake.called("save_reading")[0]?.args).toEqual({ id: photo.id, pages: ["Parking permit"], method: "ocr" }),
    );
    await waitFor(() => expect($(".reading-error")).toBeNull());
  });
});

describe("a reading that finds no text", () => {
  it("is listed apart from the documents read with text", () => {
    const blank = doc({ title: "Blank scan", pageCount: 0 });
    const read = doc({ title: "Lease", pageCount: 3 });
    const options = { filter: { kind: "all" as const }, label: "", sort: "newest" as const, text: "" };
    expect(visibleDocuments([blank, read], [], { ...options, status: "notext" })).toEqual([blank]);
    expect(visibleDocuments([blank, read], [], { ...options, status: "read" })).toEqual([read]);
  });
});
