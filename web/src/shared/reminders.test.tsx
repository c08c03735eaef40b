// Reminders claimed once and shown once, on the desktop or standing in the window.
import { describe, expect, it } from "vitest";
import { act } from "preact/test-utils";
import { remindNow, standingReminders } from "./reminders";
import { $, $$, button, click, library, mount, setUpWindow, unmount } from "../../tests/window";
import { waitFor } from "../../tests/fake";

setUpWindow();

describe("reminders", () => {
  it("tells of an event seen late once, not again when its next lead time comes minutes after", async () => {
    const claimed = new Set<string>();
    const fake = library({
      list_events: () => [
        {
          id: "e1",
          title: "Dentist",
          date: "2030-05-01",
          time: "10:00",
          place: null,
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
    // 61 minutes before: the day's lead is due, the hour's a minute later.
    expect(await remindNow(new Date(2030, 4, 1, 8, 59))).toBe(1);
    expect(await remindNow(new Date(2030, 4, 1, 9, 0))).toBe(0);
    expect(await remindNow(new Date(2030, 4, 1, 9, 1))).toBe(0);
    expect(fake.called("plugin:notification|notify")).toHaveLength(1);
    expect([...claimed]).toEqual(["manual:e1@1440", "manual:e1@60"]);
  });

  it("still tells of an event the day before and the hour before when both moments are hours apart", async () => {
    const claimed = new Set<string>();
    const fake = library({
      list_events: () => [
        {
          id: "e1",
          title: "Dentist",
          date: "2030-05-01",
          time: "10:00",
          place: null,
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
    expect(await remindNow(new Date(2030, 4, 1, 6, 0))).toBe(1);
    expect(await remindNow(new Date(2030, 4, 1, 9, 0))).toBe(1);
    expect(fake.called("plugin:notification|notify")).toHaveLength(2);
  });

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

    // The window's storage keeps which event and which lead, nothing of the event itself.
    expect(JSON.parse(localStorage.getItem("tessaly.reminders.standing")!)).toEqual([
      { eventKey: "manual:e1", minutesBefore: 60 },
    ]);
    // A restart before the person has seen it shows it again, read from the library.
    unmount();
    standingReminders.forgetEvents();
    await mount();
    await waitFor(() => expect(banners()).toHaveLength(1));
    expect($(".reminder-banner")?.textContent).toContain("Mill Lane 12");
    await click(() => button("Dismiss"));
    expect(banners()).toEqual([]);
    unmount();
    standingReminders.forgetEvents();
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

  it("lets a standing reminder go once its event has left the calendar", async () => {
    localStorage.setItem(
      "tessaly.reminders.standing",
      JSON.stringify([
        { eventKey: "manual:e1", minutesBefore: 60 },
        { eventKey: "manual:gone", minutesBefore: 60 },
      ]),
    );
    library({ list_events: () => [dentist], list_facts: () => [], done_event_keys: () => [] });
    standingReminders.forgetEvents();
    await mount();
    await waitFor(() => expect($$(".reminder-banner").map((b) => b.dataset.event)).toEqual(["manual:e1"]));
    expect(JSON.parse(localStorage.getItem("tessaly.reminders.standing")!)).toEqual([
      { eventKey: "manual:e1", minutesBefore: 60 },
    ]);
  });
});
