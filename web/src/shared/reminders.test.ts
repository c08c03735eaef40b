import { afterEach, expect, it } from "vitest";
import { setChannel } from "../api/channel";
import { useFake } from "../../tests/fake";
import { loadCalendar } from "./reminders";

afterEach(() => setChannel(null));

it("shows a confirmed date once when the person added it to the calendar from its paper", async () => {
  const fact = (id: string, documentId: string) => ({
    id,
    documentId,
    documentTitle: "Lease agreement",
    documentMime: null,
    label: "Lease end date",
    value: "2030-02-28",
    page: 1,
    status: "approved",
  });
  useFake({
    list_events: () => [
      {
        id: "e1",
        title: "Lease end date · Lease agreement",
        date: "2030-02-28",
        time: null,
        place: null,
        kind: "contract",
        documentId: "lease",
        notes: null,
      },
    ],
    list_facts: () => [fact("f1", "lease"), fact("f2", "other")],
    done_event_keys: () => [],
  });
  const { events } = await loadCalendar();
  expect(events.map((e) => e.key)).toEqual(["manual:e1", "fact:f2"]);
});
