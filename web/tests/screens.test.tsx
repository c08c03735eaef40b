// Each screen's main path against a fake command channel.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setChannel } from "../src/api/channel";
import type { Fact, StoredEvent, StoredPaper } from "../src/api/types";
import { App } from "../src/App";
import { navigate, resetNavigation } from "../src/lib/nav";
import { remindNow } from "../src/screens/reminders";
import { doc, useFake, waitFor, type FakeChannel, type Handlers } from "./fake";

let root: HTMLElement;

beforeEach(() => {
  resetNavigation();
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  setChannel(null);
  localStorage.clear();
});

const $ = (selector: string) => root.querySelector<HTMLElement>(selector);
const $$ = (selector: string) => [...root.querySelectorAll<HTMLElement>(selector)];
const text = () => root.textContent ?? "";

/** What a selector or a finder names, once the window has drawn it. */
function drawn<T extends HTMLElement>(target: string | (() => T | null | undefined)): Promise<T> {
  return waitFor(() => {
    const el = typeof target === "string" ? $(target) : target();
    if (!el) throw new Error(`nothing drawn at ${String(target)}`);
    return el as T;
  });
}

/** Clicks what the target names once it is drawn; the window redraws before the test goes on. */
async function click(target: string | (() => HTMLElement | null | undefined)) {
  const el = await drawn(target);
  await act(() => el.click());
}

/**
 * Types into a field once it is drawn (a list's choice once the list holds
 * it); the screen redraws before anything else happens, as between
 * keystrokes and a click.
 */
async function type(selector: string, value: string) {
  const el = await drawn<HTMLInputElement>(() => {
    const field = $(selector) as HTMLInputElement | null;
    if (field instanceof HTMLSelectElement && ![...field.options].some((o) => o.value === value)) return null;
    return field;
  });
  await act(() => {
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

function button(label: string): HTMLElement | undefined {
  return $$("button").find((b) => b.textContent?.trim() === label);
}

/** The open library with the document commands; more handlers on top. */
function library(handlers: Handlers = {}): FakeChannel {
  return useFake({
    library_locked: () => false,
    list_documents: () => [],
    list_labels: () => [],
    list_folders: () => [],
    library_stats: () => ({ documents: 0, facts: 0, pendingFacts: 0, toFile: 0 }),
    ...handlers,
  });
}

/** The window, once it knows whether the library is open. */
async function mount() {
  await act(() => render(<App />, root));
  await waitFor(() => expect($(".window")?.dataset.library).not.toBe("opening"));
}

describe("a locked library", () => {
  it("asks for the recovery key and shows why a key is refused", async () => {
    const fake = useFake({
      library_locked: () => true,
      recover_library: () =>
        Promise.reject("That recovery key doesn't open this library. Check each group of four and try again."),
    });
    await mount();
    expect(text()).toContain("Your library is locked");
    await type("#recovery-key", "  abcd-efgh ");
    await click("#unlock");
    await waitFor(() =>
      expect($(".error-line")?.textContent).toBe(
        "That recovery key doesn't open this library. Check each group of four and try again.",
      ),
    );
    expect(fake.called("recover_library")[0]!.args).toEqual({ code: "abcd-efgh" });
    // Nothing of the library is asked for while it is locked.
    expect(fake.called("list_documents")).toHaveLength(0);
  });
});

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

describe("the folder tree", () => {
  it("moves a folder to another area, then renames it under the id the move answered", async () => {
    const fake = library({
      list_folders: () => [{ id: "f1", area: "Home", name: "Lease", documents: 2 }],
      move_folder: () => "f9",
      rename_folder: () => null,
    });
    await mount();
    await click("[aria-label='Rename or move Lease']");
    await type("#folder-area", "Housing");
    await type("#folder-name", "Tenancy");
    await click("[role=dialog] button[type=submit]");
    await waitFor(() => expect($("[role=dialog]")).toBeNull());
    expect(fake.called("move_folder")[0]!.args).toEqual({ id: "f1", area: "Housing" });
    // Moving into an area that has a folder of that name joins the two.
    expect(fake.called("rename_folder")[0]!.args).toEqual({ id: "f9", name: "Tenancy" });
  });
});

describe("search", () => {
  it("searches as the person types, marks the matches and opens a hit at its page", async () => {
    const lease = doc({ id: "lease", title: "Lease" });
    const fake = library({
      list_documents: () => [lease],
      search: ({ query }: { query: string }) =>
        query === "deposit"
          ? [{ documentId: "lease", title: "Lease", page: 2, snippet: "a [[deposit]] of 1200 EUR" }]
          : [],
      document_pages: () => [{ page: 2, text: "The tenant pays a deposit of 1200 EUR." }],
    });
    await mount();
    await type("#global-search", "dep");
    await type("#global-search", "deposit");
    await waitFor(() => expect($(".hit mark")?.textContent).toBe("deposit"));
    // Typing quickly asks once, for what was typed last.
    expect(fake.called("search").map((c) => c.args)).toEqual([{ query: "deposit", any: false }]);
    expect($(".hit mark")?.textContent).toBe("deposit");
    await click(".hit");
    await waitFor(() => expect($(".page-text.target")?.getAttribute("data-page")).toBe("2"));
    expect($(".page-text.target mark")?.textContent).toBe("deposit");

    await act(() => navigate({ screen: "search", query: "zebra" }));
    await waitFor(() => expect(text()).toContain("Nothing found for “zebra”"));
    await click("#search-any");
    await waitFor(() => expect(fake.called("search").at(-1)!.args).toEqual({ query: "zebra", any: true }));
  });
});

describe("the folder editor", () => {
  type Row = { id: string; area: string; name: string; documents: number };
  const lower = (s: string) => s.toLowerCase();
  /** A library of folders that renames and moves as the native side does. */
  function folderLibrary(handlers: Handlers = {}) {
    let folders: Row[] = [
      { id: "tax", area: "Money", name: "Tax", documents: 2 },
      { id: "receipts", area: "Money", name: "Receipts", documents: 4 },
      { id: "lease", area: "Home", name: "Lease", documents: 1 },
      { id: "taxes", area: "Home", name: "Taxes", documents: 3 },
      { id: "work-lease", area: "Work", name: "Lease", documents: 5 },
    ];
    const fake = library({
      list_folders: () => folders.map((f) => ({ ...f })),
      rename_folder: ({ id, name }: { id: string; name: string }) => {
        const folder = folders.find((f) => f.id === id)!;
        if (folders.some((f) => f.id !== id && f.area === folder.area && lower(f.name) === lower(name.trim())))
          throw "A folder with that name already exists.";
        folder.name = name.trim();
        return null;
      },
      move_folder: ({ id, area }: { id: string; area: string }) => {
        const folder = folders.find((f) => f.id === id)!;
        const other = folders.find(
          (f) => f.id !== id && lower(f.area) === lower(area.trim()) && lower(f.name) === lower(folder.name),
        );
        if (!other) {
          folder.area = area.trim();
          return id;
        }
        other.documents += folder.documents;
        folders = folders.filter((f) => f !== folder);
        return other.id;
      },
      ...handlers,
    });
    const held = () => folders.map((f) => `${f.area}/${f.name}:${f.documents}`).sort();
    return { fake, held };
  }
  const tree = () =>
    $$(".tree-area")
      .flatMap((area) =>
        [...area.querySelectorAll<HTMLElement>("[data-folder]")].map(
          (f) =>
            `${area.querySelector(".tree-name")!.textContent}/${f.dataset.folder}:${f.querySelector(".count")?.textContent}`,
        ),
      )
      .sort();

  async function edit(area: string, name: string, to: { name?: string; area?: string }) {
    await click(() =>
      $$(".tree-area")
        .find((a) => a.querySelector(".tree-name")?.textContent === area)
        ?.querySelector<HTMLElement>(`[aria-label="Rename or move ${name}"]`),
    );
    if (to.name !== undefined) await type("#folder-name", to.name);
    if (to.area !== undefined) await type("#folder-area", to.area);
    await click("[role=dialog] button[type=submit]");
  }

  const untouched = ["Home/Lease:1", "Home/Taxes:3", "Money/Receipts:4", "Money/Tax:2", "Work/Lease:5"];
  it.each<[string, string, string, { name?: string; area?: string }, string[], string[], string | null]>([
    [
      "moves",
      "Money",
      "Tax",
      { area: "Work" },
      ["move_folder"],
      ["Home/Lease:1", "Home/Taxes:3", "Money/Receipts:4", "Work/Lease:5", "Work/Tax:2"],
      null,
    ],
    [
      "joins a folder of the same name by moving",
      "Home",
      "Lease",
      { area: "Work" },
      ["move_folder"],
      ["Home/Taxes:3", "Money/Receipts:4", "Money/Tax:2", "Work/Lease:6"],
      null,
    ],
    [
      "renames",
      "Money",
      "Tax",
      { name: "Tax returns" },
      ["rename_folder"],
      ["Home/Lease:1", "Home/Taxes:3", "Money/Receipts:4", "Money/Tax returns:2", "Work/Lease:5"],
      null,
    ],
    [
      "refuses a name taken in the area, changing nothing",
      "Money",
      "Tax",
      { name: " receipts" },
      [],
      untouched,
      "Money already has a folder “Receipts”. Choose another name.",
    ],
    [
      "renames and moves",
      "Money",
      "Tax",
      { name: "Tax returns", area: "Home" },
      ["move_folder", "rename_folder"],
      ["Home/Lease:1", "Home/Tax returns:2", "Home/Taxes:3", "Money/Receipts:4", "Work/Lease:5"],
      null,
    ],
    [
      "joins the folder of the new name in the new area",
      "Money",
      "Tax",
      { name: "Taxes", area: "Home" },
      ["rename_folder", "move_folder"],
      ["Home/Lease:1", "Home/Taxes:5", "Money/Receipts:4", "Work/Lease:5"],
      null,
    ],
    [
      "renames before moving when the move would join another folder",
      "Home",
      "Lease",
      { name: "Tenancy", area: "Work" },
      ["rename_folder", "move_folder"],
      ["Home/Taxes:3", "Money/Receipts:4", "Money/Tax:2", "Work/Lease:5", "Work/Tenancy:1"],
      null,
    ],
    [
      "moves before renaming when the name is taken where it is",
      "Money",
      "Tax",
      { name: "Receipts", area: "Work" },
      ["move_folder", "rename_folder"],
      ["Home/Lease:1", "Home/Taxes:3", "Money/Receipts:4", "Work/Lease:5", "Work/Receipts:2"],
      null,
    ],
    [
      "refuses a join it cannot make, changing nothing",
      "Home",
      "Taxes",
      { name: "Lease", area: "Work" },
      [],
      untouched,
      "Rename or move the other one first.",
    ],
  ])("%s", async (_, area, name, to, commands, after, error) => {
    const { fake, held } = folderLibrary();
    await mount();
    await edit(area, name, to);
    // The editor closes once the change is made, or says why it was refused.
    if (error) await waitFor(() => expect($("[role=dialog] .error-line")?.textContent).toContain(error));
    else await waitFor(() => expect($("[role=dialog]")).toBeNull());
    await waitFor(() => expect(tree()).toEqual(after));
    expect(fake.calls.map((c) => c.cmd).filter((c) => c === "rename_folder" || c === "move_folder")).toEqual(commands);
    expect(held()).toEqual(after);
  });

  it("shows what the library holds after a change that failed half way", async () => {
    const { fake, held } = folderLibrary({ rename_folder: () => Promise.reject("database is locked") });
    await mount();
    const loads = () => fake.called("list_folders").length;
    await edit("Money", "Tax", { name: "Tax returns", area: "Home" });
    await waitFor(() => expect($("[role=dialog] .error-line")?.textContent).toBe("database is locked"));
    expect(held()).toContain("Home/Tax:2");
    await waitFor(() => expect(tree()).toEqual(held()));
    expect(loads()).toBeGreaterThanOrEqual(3); // at start, before deciding, after the change
  });
});

describe("one document", () => {
  it("says the labels could not be loaded rather than showing none", async () => {
    library({
      list_documents: () => [doc({ id: "lease", title: "Lease", mime: "text/plain", fileName: "lease.txt" })],
      document_pages: () => [{ page: 1, text: "Tenancy" }],
      list_labels: () => Promise.reject("The library is busy."),
    });
    navigate({ screen: "document", id: "lease" });
    await mount();
    const panel = await waitFor(() => {
      const found = $("[aria-labelledby=labels-head]");
      expect(found?.querySelector("[role=alert]")?.textContent).toBe(
        "The labels could not be loaded: The library is busy.",
      );
      return found!;
    });
    expect(panel.textContent).not.toContain("No labels.");
  });

  it("renames, files into a folder, and removes after asking", async () => {
    const lease = doc({ id: "lease", title: "Lease", mime: "text/plain", fileName: "lease.txt" });
    const fake = library({
      list_documents: () => [lease],
      document_pages: () => [{ page: 1, text: "Tenancy" }],
      rename_document: () => null,
      file_document: () => "folder-1",
      remove_document: () => null,
    });
    await mount();
    await waitFor(() => expect($$(".doc-title").map((e) => e.textContent)).toEqual(["Lease"]));
    await act(() => navigate({ screen: "document", id: "lease" }));
    await click(() => button("Rename"));
    await type("input[aria-label='Title']", "Tenancy agreement");
    await click(() => button("Save"));
    await waitFor(() =>
      expect(fake.called("rename_document")[0]?.args).toEqual({ id: "lease", title: "Tenancy agreement" }),
    );

    await type("#file-area", "Home");
    await type("#file-folder", "Lease");
    await click("#file-submit");
    await waitFor(() =>
      expect(fake.called("file_document")[0]?.args).toEqual({ id: "lease", area: "Home", name: "Lease" }),
    );

    await click(() => button("Remove…"));
    expect($("[role=dialog]")?.textContent).toContain("cannot be undone");
    expect(fake.called("remove_document")).toHaveLength(0);
    await click(() => $$("[role=dialog] button").find((b) => b.textContent === "Remove"));
    await waitFor(() => expect($("main")?.dataset.screen).toBe("documents"));
    expect(fake.called("remove_document")[0]!.args).toEqual({ id: "lease" });
  });

  it("saves a manual filing with its facts", async () => {
    const lease = doc({ id: "lease", title: "Lease", mime: "text/plain" });
    const fake = library({ list_documents: () => [lease], document_pages: () => [], save_filing: () => null });
    await mount();
    await act(() => navigate({ screen: "document", id: "lease" }));
    await click("#describe");
    await type("[aria-label='Fact 1 label']", "Deposit");
    await type("[aria-label='Fact 1 value']", "1200 EUR");
    await type("[aria-label='Fact 1 page']", "2");
    await click("#save-filing");
    await waitFor(() => expect(fake.called("save_filing")).toHaveLength(1));
    expect(fake.called("save_filing")[0]!.args).toEqual({
      id: "lease",
      title: "Lease",
      area: "",
      docType: "",
      facts: [{ label: "Deposit", value: "1200 EUR", page: 2 }],
    });
  });
});

describe("describing a document just filed", () => {
  it("starts from where the document is now, so its new area is kept", async () => {
    let lease = doc({ id: "lease", title: "Lease", mime: "text/plain" });
    const folders: { id: string; area: string; name: string; documents: number }[] = [];
    const fake = library({
      list_documents: () => [lease],
      list_folders: () => folders,
      document_pages: () => [],
      file_document: ({ area, name }: { area: string; name: string }) => {
        folders.push({ id: "f1", area, name, documents: 1 });
        lease = { ...lease, area, folderId: "f1", folderName: `${area} › ${name}`, status: "filed" };
        return "f1";
      },
      save_filing: () => null,
    });
    await mount();
    await act(() => navigate({ screen: "document", id: "lease" }));
    await type("#file-area", "Home");
    await type("#file-folder", "Lease");
    await click("#file-submit");
    await waitFor(() => expect($(".current-folder")?.dataset.folderName).toBe("Home › Lease"));
    expect(($("#file-area") as HTMLInputElement).value).toBe("Home");
    await click("#describe");
    await click("#save-filing");
    await waitFor(() => expect(fake.called("save_filing")).toHaveLength(1));
    expect(fake.called("save_filing")[0]!.args).toEqual({
      id: "lease",
      title: "Lease",
      area: "Home",
      docType: "",
      facts: [],
    });
  });
});

describe("facts", () => {
  it("confirms a fact, with a corrected value when it was changed", async () => {
    const facts: Fact[] = [
      {
        id: "f1",
        documentId: "d",
        documentTitle: "Lease",
        documentMime: null,
        label: "Deposit",
        value: "1200",
        page: 2,
        status: "pending",
      },
      {
        id: "f2",
        documentId: "d",
        documentTitle: "Lease",
        documentMime: null,
        label: "Rent",
        value: "90",
        page: 1,
        status: "pending",
      },
    ];
    const fake = library({
      list_facts: ({ status }: { status: string }) => facts.filter((f) => f.status === status),
      settle_fact: () => null,
    });
    navigate({ screen: "facts" });
    await mount();
    await waitFor(() => expect($$(".fact-label").map((e) => e.textContent)).toEqual(["Deposit", "Rent"]));
    await click(() => $$(".fact")[0]!.querySelector<HTMLElement>("[data-action=confirm]"));
    await waitFor(() => expect(fake.called("settle_fact")).toHaveLength(1));
    const rent = $$(".fact")[1]!;
    const input = rent.querySelector<HTMLInputElement>("input")!;
    await act(() => {
      input.value = "900";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(() => rent.querySelector<HTMLElement>("[data-action=confirm]"));
    await waitFor(() => expect(fake.called("settle_fact")).toHaveLength(2));
    expect(fake.called("settle_fact").map((c) => c.args)).toEqual([
      { id: "f1", status: "approved" },
      { id: "f2", status: "approved", value: "900" },
    ]);
  });
});

describe("the calendar", () => {
  it("says an event's papers could not be loaded rather than showing none", async () => {
    const stored: StoredEvent = {
      id: "e1",
      title: "Hand over the keys",
      date: "2030-05-01",
      time: null,
      place: null,
      kind: "appointment",
      documentId: null,
      notes: null,
    };
    library({
      list_events: () => [stored],
      list_facts: () => [],
      done_event_keys: () => [],
      event_papers: () => Promise.reject("The library is busy."),
    });
    navigate({ screen: "calendar" });
    await mount();
    await waitFor(() =>
      expect($(".event [role=alert]")?.textContent).toBe("Its papers could not be loaded: The library is busy."),
    );
    expect($(".event-title strong")?.textContent).toBe("Hand over the keys");
    expect(text()).not.toContain("none");
  });

  it("adds an event with its papers, edits them, and saves the calendar file", async () => {
    const events: StoredEvent[] = [];
    const papers = new Map<string, StoredPaper[]>();
    const fake = library({
      list_documents: () => [doc({ id: "lease", title: "Lease agreement" })],
      list_events: () => events,
      list_facts: () => [],
      done_event_keys: () => [],
      event_papers: ({ key }) => papers.get(key) ?? [],
      add_event: ({ event }) => {
        events.push({
          ...event,
          id: "e1",
          place: event.place ?? null,
          documentId: event.documentId ?? null,
          notes: event.notes ?? null,
          time: event.time ?? null,
        });
        return "e1";
      },
      set_event_papers: ({ key, papers: list }) => {
        papers.set(
          key,
          list.map((p, i) => ({ id: `p${i}`, name: p.name, documentId: p.documentId ?? null })),
        );
        return null;
      },
      "plugin:dialog|save": () => "/home/ada/Tessaly.ics",
      save_calendar_file: () => null,
    });
    await mount();
    await act(() => navigate({ screen: "calendar" }));
    // The events, the confirmed facts and the done marks are asked for together.
    await waitFor(() => expect(text()).toContain("No events yet"));
    await click("#add-event");
    await type("#event-title", "Hand over the keys");
    // Day first, as the window writes dates.
    await type("#event-date", "1/5/2030");
    await type("#event-time", "10:00");
    await click(() => button("+ Add a paper"));
    await type("select[aria-label='Document for paper 1']", "lease");
    await click("#event-save");
    // Adding, saving its papers, reloading the calendar and then the event's papers: a chain of answers.
    await waitFor(() => expect($$(".paper-chip").map((c) => c.textContent)).toEqual(["Lease agreement"]));
    // The first paper in the library is the event's own document.
    expect(fake.called("add_event")[0]!.args).toEqual({
      event: {
        title: "Hand over the keys",
        date: "2030-05-01",
        time: "10:00",
        place: null,
        kind: "appointment",
        documentId: "lease",
        notes: null,
      },
    });
    expect(fake.called("set_event_papers")[0]!.args).toEqual({
      key: "manual:e1",
      papers: [{ name: "Lease agreement", documentId: "lease" }],
    });
    expect($(".event-title strong")?.textContent).toBe("Hand over the keys");

    await click(() => button("Choose papers…"));
    await click(() => button("+ Add a paper"));
    await type("[aria-label='Paper 2']", "Meter reading");
    await click("[role=dialog] button[type=submit]");
    await waitFor(() => expect(fake.called("set_event_papers")).toHaveLength(2));
    expect(fake.called("set_event_papers")[1]!.args).toEqual({
      key: "manual:e1",
      papers: [
        { name: "Lease agreement", documentId: "lease" },
        { name: "Meter reading", documentId: null },
      ],
    });

    await click(() => button("Save calendar file…"));
    const saved = await waitFor(() => fake.called("save_calendar_file")[0]!.args);
    expect(saved.path).toBe("/home/ada/Tessaly.ics");
    expect(saved.content).toContain("SUMMARY:Hand over the keys");
  });

  it("refuses a date it cannot read before asking the library", async () => {
    const fake = library({
      list_documents: () => [],
      list_events: () => [],
      list_facts: () => [],
      done_event_keys: () => [],
      add_event: () => "e1",
    });
    await mount();
    await act(() => navigate({ screen: "calendar" }));
    await click("#add-event");
    await type("#event-title", "Dentist");
    await type("#event-date", "31/02/2030");
    await click("#event-save");
    await waitFor(() => expect($("[role=dialog] .error-line")?.textContent).toContain("day, month and year"));
    expect(fake.called("add_event")).toHaveLength(0);
  });
});

describe("people", () => {
  it("lists contacts with their papers and reads saved chats without an assistant", async () => {
    const fake = library({
      list_contacts: () => [
        {
          id: "c1",
          name: "Riverside Housing",
          kind: "organisation",
          role: "Landlord",
          category: "home",
          organisation: null,
          phone: "0123",
          email: null,
          address: null,
          idNumber: null,
          edited: false,
          mentions: [{ documentId: "lease", title: "Lease", pages: [1] }],
        },
      ],
      owner_names: () => ["Ada Example"],
      flag_contact: () => null,
      list_chats: () => [{ id: "chat-1", title: "About the deposit", updatedAt: "2025-05-01T10:00:00Z" }],
      get_chat: () =>
        JSON.stringify([
          { role: "user", content: "When is the deposit due?" },
          { role: "assistant", content: "Before moving in." },
        ]),
    });
    navigate({ screen: "people" });
    await mount();
    await waitFor(() => expect(text()).toContain("You: Ada Example"));
    expect(text()).toContain("Riverside Housing");
    // Hiding cannot be taken back, so it is asked for first.
    await click(() => button("Hide…"));
    expect($("[role=dialog]")?.textContent).toContain("cannot be undone");
    expect(fake.called("flag_contact")).toHaveLength(0);
    await click(() => $$("[role=dialog] button").find((b) => b.textContent === "Hide"));
    await waitFor(() => expect(fake.called("flag_contact")[0]?.args).toEqual({ id: "c1", flag: "hidden" }));

    await click("[data-tab=chats]");
    await click(".chat-item");
    await waitFor(() =>
      expect($$(".message p").map((p) => p.textContent)).toEqual(["When is the deposit due?", "Before moving in."]),
    );
  });
});

describe("people, with the records as the library keeps them", () => {
  const contact = {
    id: "c1",
    name: "Riverside Housing",
    kind: "organisation",
    role: "Landlord",
    category: "home",
    organisation: null,
    phone: "0123",
    email: null,
    address: null,
    idNumber: null,
    edited: false,
    mentions: [],
  };

  it("edits a contact: every field sent, an emptied one as empty text for the library to clear", async () => {
    const fake = library({ list_contacts: () => [contact], owner_names: () => [], edit_contact: () => null });
    navigate({ screen: "people" });
    await mount();
    await click(() => button("Edit…"));
    await type("[role=dialog] input[name=phone]", "");
    await type("[role=dialog] input[name=email]", "office@riverside.example");
    await type("[role=dialog] select", "work");
    await click("[role=dialog] button[type=submit]");
    await waitFor(() => expect($("[role=dialog]")).toBeNull());
    expect(fake.called("edit_contact")[0]!.args).toEqual({
      id: "c1",
      contact: {
        name: "Riverside Housing",
        role: "Landlord",
        category: "work",
        organisation: null,
        phone: "",
        email: "office@riverside.example",
        address: null,
        idNumber: null,
      },
    });
  });

  it("builds the profile from confirmed facts, saves it as JSON text and records a choice by lower-case label", async () => {
    let stored: [string, string] | null = null;
    const choices: [string, string][] = [];
    const fact = (id: string, value: string, documentTitle: string): Fact => ({
      id,
      documentId: `d-${id}`,
      documentTitle,
      documentMime: null,
      label: "Name",
      value,
      page: 1,
      status: "approved",
    });
    const fake = library({
      get_profile: () => stored,
      save_profile: ({ json }: { json: string }) => {
        stored = [json, "2026-03-14T09:15:00Z"];
        return null;
      },
      profile_choices: () => choices,
      choose_profile_value: ({ key, factId }: { key: string; factId: string }) => {
        choices.push([key, factId]);
        return null;
      },
      list_facts: ({ status }: { status: string }) =>
        status === "approved" ? [fact("f1", "Ada Example", "Passport"), fact("f2", "Ada M. Example", "Lease")] : [],
    });
    navigate({ screen: "people", tab: "profile" });
    await mount();
    await waitFor(() => expect(text()).toContain("No profile yet"));
    await click("#build-profile");
    await waitFor(() => expect(text()).toContain("Your papers disagree"));
    const saved = JSON.parse(fake.called("save_profile")[0]!.args.json);
    expect(saved.items).toEqual([
      expect.objectContaining({
        key: "name",
        label: "Name",
        values: [expect.objectContaining({ factId: "f1" }), expect.objectContaining({ factId: "f2" })],
      }),
    ]);
    expect(text()).toContain("Your papers disagree");
    await click(() => $$("input[type=radio]")[1]);
    await waitFor(() => expect(($$("input[type=radio]")[1] as HTMLInputElement).checked).toBe(true));
    expect(fake.called("choose_profile_value")[0]!.args).toEqual({ key: "name", factId: "f2" });
  });

  it("says so when the stored profile is JSON of another form", async () => {
    library({ get_profile: () => ["42", "2026-03-14T09:15:00Z"], profile_choices: () => [] });
    navigate({ screen: "people", tab: "profile" });
    await mount();
    await waitFor(() => expect(text()).toContain("This profile cannot be shown"));
  });

  it("sets an opportunity's status and keeps done ones out of the way", async () => {
    const opportunity = (key: string, status: string) => ({
      key,
      area: "Money",
      title: `Relief ${key}`,
      why: "You pay rent.",
      value: null,
      effort: "low",
      deadline: null,
      deadlineDate: null,
      nextStep: "Ask.",
      fit: "yes",
      sources: [{ title: "Tax office", url: "https://example.org/relief" }],
      status,
      scannedAt: "2026-03-14T09:15:00Z",
    });
    const fake = library({
      list_opportunities: () => [opportunity("a", "new"), opportunity("b", "done")],
      set_opportunity_status: () => null,
    });
    navigate({ screen: "people", tab: "opportunities" });
    await mount();
    await waitFor(() => expect($$(".opportunity strong").map((e) => e.textContent)).toEqual(["Relief a"]));
    await type(".opportunity select", "kept");
    expect(fake.called("set_opportunity_status")[0]!.args).toEqual({ key: "a", status: "kept" });
    await click("input[type=checkbox]");
    expect($$(".opportunity strong").map((e) => e.textContent)).toEqual(["Relief a", "Relief b"]);
  });
});

describe("reminders", () => {
  it("claims each due reminder and tells the person once per event", async () => {
    const now = new Date(2030, 4, 1, 9, 30);
    const claimed = new Set<string>();
    const fake = library({
      list_events: () => [
        {
          id: "e1",
          title: "Dentist",
          date: "2030-05-01",
          time: "10:00",
          place: "Mill Lane 12",
          kind: "appointment",
          documentId: null,
          notes: null,
        },
      ],
      list_facts: () => [],
      done_event_keys: () => [],
      claim_reminder: ({ key }: { key: string }) => !claimed.has(key) && Boolean(claimed.add(key)),
      "plugin:notification|notify": () => null,
    });
    expect(await remindNow(now)).toBe(1);
    expect(await remindNow(now)).toBe(0);
    // A day and an hour before: both are due, both claimed, one notification.
    expect(fake.called("claim_reminder").map((c) => c.args.key)).toEqual([
      "manual:e1@1440",
      "manual:e1@60",
      "manual:e1@1440",
      "manual:e1@60",
    ]);
    expect(fake.called("plugin:notification|notify").map((c) => c.args)).toEqual([
      { title: "Dentist", body: "Appointment in 30 minutes at 10:00, Mill Lane 12." },
    ]);
  });
});

describe("reminders without a notification service", () => {
  const dentist = {
    id: "e1",
    title: "Dentist",
    date: "2030-05-01",
    time: "10:00",
    place: "Mill Lane 12",
    kind: "appointment",
    documentId: null,
    notes: null,
  };

  it.each([
    ["with a service", true],
    ["without one", false],
  ])("%s, each reminder is shown once and claimed once", async (_, service) => {
    const now = new Date(2030, 4, 1, 9, 30);
    const claimed = new Set<string>();
    const fake = library({
      list_events: () => [dentist],
      list_facts: () => [],
      done_event_keys: () => [],
      claim_reminder: ({ key }: { key: string }) => !claimed.has(key) && Boolean(claimed.add(key)),
      "plugin:notification|notify": () =>
        service
          ? null
          : Promise.reject("Could not show the notification: The name org.freedesktop.Notifications was not provided"),
    });
    await mount();
    // Each check in act: what it changed is drawn before the test looks.
    const check = async () => {
      let shown = -1;
      await act(async () => {
        shown = await remindNow(now);
      });
      return shown;
    };
    expect(await check()).toBe(1);
    // The minute timer finds it claimed: nothing is shown again.
    expect(await check()).toBe(0);
    expect(fake.called("plugin:notification|notify")).toHaveLength(1);
    expect([...claimed]).toEqual(["manual:e1@1440", "manual:e1@60"]);
    const banners = () => $$(".reminder-banner").map((b) => b.textContent);
    if (service) {
      expect(banners()).toEqual([]);
      return;
    }
    expect(banners()).toEqual([expect.stringContaining("Dentist")]);
    expect($(".reminder-banner")?.textContent).toMatch(/Appointment (in|was).*at 10:00, Mill Lane 12\./);

    // A restart before the person has seen it shows it again.
    render(null, root);
    await mount();
    expect(banners()).toHaveLength(1);
    await click(() => button("Dismiss"));
    expect(banners()).toEqual([]);
    render(null, root);
    await mount();
    expect(await check()).toBe(0);
    expect(banners()).toEqual([]);
    expect(fake.called("plugin:notification|notify")).toHaveLength(1);
  });

  it("stands once per event when a later lead time comes due before it was seen", async () => {
    const claimed = new Set<string>();
    library({
      list_events: () => [dentist],
      list_facts: () => [],
      done_event_keys: () => [],
      claim_reminder: ({ key }: { key: string }) => !claimed.has(key) && Boolean(claimed.add(key)),
      "plugin:notification|notify": () => Promise.reject("Could not show the notification: no service"),
    });
    await mount();
    await act(async () => {
      await remindNow(new Date(2030, 3, 30, 10, 30)); // the day before
      await remindNow(new Date(2030, 4, 1, 9, 15)); // the hour before
    });
    expect($$(".reminder-banner")).toHaveLength(1);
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

describe("settings", () => {
  it("shows the recovery key only on request, never the gateway key in full, and exports everything", async () => {
    const fake = library({
      recovery_code: () => "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-ABCD-EFGH-IJKL-MNOP-QRSA",
      get_secret: () => "sk-or-v1-0123456789abcdef",
      "plugin:autostart|is_enabled": () => false,
      "plugin:dialog|save": () => "/home/ada/library.zip",
      export_all: () => 12,
    });
    navigate({ screen: "settings" });
    await mount();
    expect(fake.called("recovery_code")).toHaveLength(0);
    await click("#show-recovery");
    await waitFor(() => expect($$("#recovery-key-text span")).toHaveLength(13));
    expect(text()).toContain("Write this key down");
    expect(text()).not.toContain("sk-or-v1-0123456789abcdef");
    expect(text()).toContain("••••••••cdef");

    await click("#export-all");
    await waitFor(() => expect(fake.called("export_all")[0]?.args).toEqual({ path: "/home/ada/library.zip" }));
    expect(
      $$(".notice")
        .map((n) => n.textContent)
        .join(),
    ).toContain("Exported 12 documents to /home/ada/library.zip.");
  });
});
