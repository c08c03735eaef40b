// The calendar: events gone by, adding events with their papers, and the calendar file.
import { describe, expect, it } from "vitest";
import { act } from "preact/test-utils";
import type { StoredEvent, StoredPaper } from "../api/types";
import { navigate } from "../shared/nav";
import { isPast, reminderWhen } from "./Calendar";
import { doc, waitFor } from "../../tests/fake";
import { $, $$, button, click, library, mount, setUpWindow, text, type } from "../../tests/window";

setUpWindow();

describe("events gone by and their reminders", () => {
  const now = new Date(2026, 11, 14, 12, 30);
  it.each([
    [{ date: "2026-12-13", time: null }, true],
    [{ date: "2026-12-14", time: null }, false],
    [{ date: "2026-12-14", time: "12:00" }, true],
    [{ date: "2026-12-14", time: "12:30" }, true],
    [{ date: "2026-12-14", time: "13:00" }, false],
    [{ date: "2027-01-01", time: "08:00" }, false],
  ])("%j is past at 12:30 on 14 Dec 2026: %s", (event, past) => {
    expect(isPast(event, now)).toBe(past);
  });

  it("says when each kind reminds", () => {
    expect(reminderWhen("appointment")).toBe("a day and an hour before");
    expect(reminderWhen("deadline")).toBe("a week and a day before");
    expect(reminderWhen("expires")).toBe("30 days and a week before");
    expect(reminderWhen("no such kind")).toBe("a day before");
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
