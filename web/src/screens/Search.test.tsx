// Search as the person types, against the fake channel.
import { describe, expect, it } from "vitest";
import { act } from "preact/test-utils";
import { navigate } from "../shared/nav";
import { doc, waitFor } from "../../tests/fake";
import { $, click, library, mount, setUpWindow, text, type } from "../../tests/window";

setUpWindow();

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
