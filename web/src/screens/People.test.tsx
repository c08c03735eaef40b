// People: contacts, the profile, opportunities and saved chats in the window.
import { describe, expect, it } from "vitest";
import type { Fact } from "../api/types";
import { navigate } from "../shared/nav";
import { waitFor } from "../../tests/fake";
import { $, $$, button, click, library, mount, setUpWindow, text, type } from "../../tests/window";

setUpWindow();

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
    // Over the whole window, not inside the screen that opened it, which
    // would hold its backdrop.
    expect($("[role=dialog]")?.closest(".screen")).toBeNull();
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
