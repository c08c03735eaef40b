// The folder tree in the sidebar: renaming and moving folders as the library does.
import { describe, expect, it } from "vitest";
import type { Handlers } from "../../tests/fake";
import { waitFor } from "../../tests/fake";
import { $, $$, click, library, mount, setUpWindow, type } from "../../tests/window";

setUpWindow();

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
