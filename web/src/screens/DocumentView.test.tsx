// One document in the window: renaming, filing, describing and removing it.
import { describe, expect, it } from "vitest";
import { act } from "preact/test-utils";
import { navigate } from "../shared/nav";
import { doc, waitFor } from "../../tests/fake";
import { $, $$, button, click, library, mount, setUpWindow, type } from "../../tests/window";

setUpWindow();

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
    await waitFor(() => expect(($("#file-area") as HTMLInputElement).value).toBe("Home"));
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
