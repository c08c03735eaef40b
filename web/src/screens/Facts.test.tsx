// Facts to review, confirmed or corrected in the window.
import { describe, expect, it } from "vitest";
import { act } from "preact/test-utils";
import type { Fact } from "../api/types";
import { navigate } from "../shared/nav";
import { waitFor } from "../../tests/fake";
import { $$, click, library, mount, setUpWindow } from "../../tests/window";

setUpWindow();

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
