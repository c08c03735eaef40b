import { describe, expect, it } from "vitest";
import type { Contact, PageText } from "../../api/types";
import { memoryList } from "../../shared/durable";
import { ContactSuggestions, detailOf, placeOf, type SuggestedField, type SuggestionPlace } from "./contactSuggestions";

const pagesOf = (...texts: string[]): PageText[] => texts.map((text, i) => ({ page: i + 1, text }));

describe("a detail found again in its paper", () => {
  it.each<[string, SuggestedField, string, string, string | null]>([
    ["a phone, with the plus the paper writes", "phone", "+34 911 000 111", "Tel. +34 911 000 111.", "+34 911 000 111"],
    ["a phone the model wrote without spaces", "phone", "+34911000111", "call +34 911 000 111 now", "+34 911 000 111"],
    ["a phone in brackets", "phone", "(020) 7946 0958", "Ring (020) 7946 0958 today", "(020) 7946 0958"],
    [
      "an address over lines",
      "address",
      "12 Mill Lane, Riverside",
      "Write to:\n12 Mill Lane\nRiverside\n",
      "12 Mill Lane, Riverside",
    ],
    [
      "an e-mail address in other letters",
      "email",
      "Desk@Bank.example",
      "mail desk@bank.example.",
      "desk@bank.example",
    ],
    ["a number inside a longer one", "phone", "555 0100", "Account 15550100", null],
    ["words far apart", "address", "12 Mill Lane", "12 (see the map on the back of this letter) Mill Lane", null],
    ["a detail the paper does not hold", "email", "other@bank.example", "mail desk@bank.example", null],
    ["what the paper holds that is not the detail it claims", "email", "desk bank example", "desk bank example", null],
  ])("%s", (_, field, value, text, shown) => {
    const pages = pagesOf("Nothing here.", text);
    const place = placeOf({ contactId: "c", field, value, documentId: "d" }, pages);
    expect(place && detailOf(place, pages)).toBe(shown);
    if (place) expect(place.page).toBe(2);
  });

  it("gives nothing once the page is read anew or gone", () => {
    const pages = pagesOf("Tel. +34 911 000 111.");
    const place = placeOf({ contactId: "c", field: "phone", value: "+34 911 000 111", documentId: "d" }, pages)!;
    expect(detailOf(place, pagesOf("Tel. +34 911 000 111. Open all day."))).toBeNull();
    expect(detailOf(place, [])).toBeNull();
  });
});

describe("suggestions an earlier build kept with their values", () => {
  const contact: Contact = {
    id: "bank",
    name: "Example Bank",
    kind: "organisation",
    role: null,
    category: "money",
    organisation: null,
    phone: "+34 900 123 456",
    email: null,
    address: "Old Road 1",
    idNumber: null,
    edited: false,
    mentions: [{ documentId: "letter", title: "Bank letter", pages: [1] }],
  };

  it("are kept by their place from then on, and those their paper does not hold only for the session", async () => {
    const held: unknown[] = [
      { contactId: "bank", field: "phone", value: "+34 911 000 111", documentId: "letter", documentTitle: "Old title" },
      { contactId: "bank", field: "address", value: "Mill Lane 12", documentId: "letter", documentTitle: "Old title" },
      { contactId: "bank", field: "phone", value: "+34 911 000 222", documentId: "removed", documentTitle: "Gone" },
      "not a suggestion",
    ];
    const stored = memoryList<SuggestionPlace>();
    const read: string[] = [];
    const suggestions = new ContactSuggestions(
      stored,
      async (id) => {
        read.push(id);
        if (id === "letter") return pagesOf("EXAMPLE BANK, phone +34 911 000 111.");
        throw new Error("No such document.");
      },
      held,
    );
    await suggestions.adoptHeld();
    expect(held).toEqual([]);
    expect(read).toEqual(["letter", "removed"]);
    expect(stored.items).toEqual([
      { contactId: "bank", field: "phone", documentId: "letter", page: 1, start: 20, end: 35, pageLength: 36 },
    ]);
    // Titles come from the library's mentions, as they are now.
    expect(suggestions.of(contact).map((s) => [s.field, s.value, s.documentTitle])).toEqual([
      ["phone", "+34 911 000 111", "Bank letter"],
      ["address", "Mill Lane 12", "Bank letter"],
      ["phone", "+34 911 000 222", "Gone"],
    ]);
    suggestions.dismiss(suggestions.of(contact)[0]!);
    expect(stored.items).toEqual([]);
    expect(suggestions.of(contact).map((s) => s.value)).toEqual(["Mill Lane 12", "+34 911 000 222"]);
  });
});
