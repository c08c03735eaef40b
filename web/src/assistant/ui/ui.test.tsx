import { render, type VNode } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setChannel } from "../../api/channel";
import { doc, useFake, waitFor } from "../../../tests/fake";
import { fakeLibrary, fakeModel, libraryHandlers } from "../../../tests/passes";
import { ASSISTANT_LABEL_KINDS } from "../passes/labels";
import { assistantChoice } from "../settings";
import { AppStateProvider, type AppState } from "../../state";
import { createAppState } from "../../createAppState";
import { AssistantStatus } from "./AssistantStatus";
import { DocumentAssistant } from "./DocumentAssistant";
import { SuggestionActions } from "./Suggestion";

let root: HTMLElement;
let app: AppState;
beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
  app = createAppState();
});
afterEach(() => {
  render(null, root);
  root.remove();
  app.dispose();
  setChannel(null);
});

/** Draws a view inside this test's window state. */
const draw = (view: VNode) => render(<AppStateProvider state={app}>{view}</AppStateProvider>, root);

const button = (label: string) =>
  [...root.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent?.trim() === label);

const suggested = () =>
  doc({
    id: "lease",
    title: "Lease agreement",
    status: "filed",
    area: "Home",
    docType: "lease",
    filing: "suggested",
    suggestedArea: "Home",
    suggestedFolder: "Lease",
    suggestedNew: true,
    suggestionReason: "A tenancy agreement.",
  });

describe("a suggested folder on the document", () => {
  it("files the document there with one click", async () => {
    const fake = useFake({ file_document: () => "folder-1" });
    draw(<SuggestionActions doc={suggested()} onChanged={() => {}} />);
    expect(root.textContent).toContain("A tenancy agreement.");
    button("File in Home › Lease")!.click();
    await waitFor(() =>
      expect(fake.called("file_document").map((c) => c.args)).toEqual([{ id: "lease", area: "Home", name: "Lease" }]),
    );
  });

  it("asks for another folder on “Not this”, telling the model every folder refused, so no empty suggestion stands", async () => {
    const lib = fakeLibrary([suggested()], { lease: ["Tenancy agreement for flat 4"] });
    const fake = useFake(libraryHandlers(lib));
    const folders = ["Tenancy", "Rented home"];
    const model = fakeModel(() => ({
      title: "Lease agreement",
      area: "Home",
      docType: "lease",
      facts: [],
      suggestion: { area: "Home", folder: folders.shift() ?? "Lease", confidence: "medium", reason: "A lease." },
    }));
    assistantChoice.value = { provider: "ollama", model: "small" };
    const ask = vi
      .spyOn(app.assistant, "ask")
      .mockImplementation((work) => work({ model, today: "2026-01-15", ownerNames: [] }));
    try {
      const show = () => draw(<SuggestionActions doc={{ ...lib.documents[0]! }} onChanged={show} />);
      show();
      button("Not this")!.click();
      await waitFor(() =>
        expect(root.querySelector("[data-suggestion]")?.getAttribute("data-suggestion")).toBe("Home › Tenancy"),
      );
      expect(model.requests[0]!.user).toContain("not right for this paper: Home › Lease.");
      button("Not this")!.click();
      await waitFor(() =>
        expect(root.querySelector("[data-suggestion]")?.getAttribute("data-suggestion")).toBe("Home › Rented home"),
      );
      expect(model.requests[1]!.user).toContain("not right for this paper: Home › Lease; Home › Tenancy.");
      // Back to a refused folder: nothing is stored, and the person is told to choose.
      button("Not this")!.click();
      await waitFor(() => expect(root.textContent).toContain("no other folder to suggest"));
      expect(fake.called("refile_document")).toHaveLength(2);
      expect(lib.documents[0]).toMatchObject({ filing: "suggested", suggestedFolder: "Rented home" });
    } finally {
      ask.mockRestore();
      assistantChoice.value = null;
    }
  });
});

describe("without a model", () => {
  it("says what the assistant would add and where to turn it on, and still shows dates to add by hand", async () => {
    const lib = fakeLibrary([suggested()]);
    lib.facts.push({
      id: "f",
      documentId: "lease",
      documentTitle: "Lease agreement",
      documentMime: null,
      label: "Lease end date",
      value: "2099-02-28",
      page: 1,
      status: "approved",
    });
    useFake(libraryHandlers(lib));
    draw(
      <>
        <AssistantStatus />
        <DocumentAssistant doc={lib.documents[0]!} />
      </>,
    );
    await waitFor(() => expect(root.querySelector("[data-proposal]")).not.toBeNull());
    expect(root.querySelector("[data-assistant]")?.getAttribute("data-assistant")).toBe("off");
    expect(root.textContent).toContain("Settings → Assistant");
    expect(root.textContent).toContain("would suggest a folder");
    expect(button("Suggest again")).toBeUndefined();
    button("Add to calendar")!.click();
    await waitFor(() =>
      expect(lib.papers.get(`manual:${lib.events[0]?.id}`)).toEqual([{ name: "Lease agreement", documentId: "lease" }]),
    );
    await waitFor(() => expect(root.querySelector("[data-proposal]")).toBeNull());
  });
});

describe("the assistant's status in the sidebar", () => {
  afterEach(() => {
    assistantChoice.value = null;
    app.assistant.resume();
    localStorage.clear();
  });

  it("pauses and resumes the passes, and checks every document's labels again on request", async () => {
    const fake = useFake({ reset_label_checks: () => null });
    assistantChoice.value = { provider: "ollama", model: "small" };
    draw(<AssistantStatus />);
    const state = () => root.querySelector("[data-assistant]")?.getAttribute("data-assistant");
    expect(state()).toBe("idle");
    button("Check labels again")!.click();
    await waitFor(() =>
      expect(fake.called("reset_label_checks").map((c) => c.args)).toEqual([{ kinds: [...ASSISTANT_LABEL_KINDS] }]),
    );
    button("Pause")!.click();
    await waitFor(() => expect(state()).toBe("paused"));
    expect(localStorage.getItem("tessaly.assistant.paused")).toBe("[true]");
    button("Resume")!.click();
    await waitFor(() => expect(state()).toBe("idle"));
  });
});
