// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Fact } from "../api/types";
import {
  calendarFile,
  clockTime,
  dueReminders,
  eventsFromFacts,
  parsePaperDate,
  parsePaperMoment,
  timeUntil,
  type CalendarEvent,
} from "./calendar";

function event(over: Partial<CalendarEvent>): CalendarEvent {
  return {
    key: "manual:1",
    title: "Dentist",
    date: "2026-03-14",
    time: null,
    place: null,
    kind: "appointment",
    documentId: null,
    notes: null,
    storedId: "1",
    ...over,
  };
}

const unfold = (ics: string) => ics.replace(/\r\n[ \t]/g, "");

describe("the calendar file", () => {
  it("holds timed events at local time and days without a time as all-day events", () => {
    const ics = unfold(
      calendarFile([
        event({ time: "10:20", place: "Mill Lane 12", notes: "Bring the lease" }),
        event({ key: "fact:abc", title: "Passport expires", date: "2026-12-31", kind: "expires", storedId: null }),
      ]),
    );
    expect(ics).toMatch(/^BEGIN:VCALENDAR\r\n/);
    expect(ics).toContain("X-WR-CALNAME:Tessaly");
    expect(ics).toContain("SUMMARY:Dentist");
    expect(ics).toContain("DTSTART:20260314T102000");
    expect(ics).toContain("DURATION:PT1H");
    expect(ics).toContain("LOCATION:Mill Lane 12");
    expect(ics).toContain("DESCRIPTION:Bring the lease");
    expect(ics).toContain("UID:manual:1@tessaly");
    expect(ics).toContain("DTSTART;VALUE=DATE:20261231");
    expect(ics).toContain("DTEND;VALUE=DATE:20270101");
    expect(ics.match(/BEGIN:VEVENT/g)).toHaveLength(2);
    expect(ics.trimEnd()).toMatch(/END:VCALENDAR$/);
  });

  it("is an empty calendar when there are no events", () => {
    expect(calendarFile([])).toContain("BEGIN:VCALENDAR");
  });
});

describe("events read from facts", () => {
  it.each([
    ["2026-03-14", "2026-03-14"],
    ["14/03/2026", "2026-03-14"],
    ["14.3.2026", "2026-03-14"],
    ["14 March 2026", "2026-03-14"],
    ["March 14, 2026", "2026-03-14"],
    ["31/02/2026", null],
    ["soon", null],
  ])("%s reads as %s", (text, date) => {
    expect(parsePaperDate(text)).toBe(date);
  });

  it.each([
    ["2026-12-20 10:30", { date: "2026-12-20", time: "10:30" }],
    ["20 December 2026 at 10:30", { date: "2026-12-20", time: "10:30" }],
    ["14/03/2026, 9 am", { date: "2026-03-14", time: "09:00" }],
    ["14/03/2026 at 12.15 pm", { date: "2026-03-14", time: "12:15" }],
    ["2026-12-20T08:05", { date: "2026-12-20", time: "08:05" }],
    ["2026-12-20", { date: "2026-12-20", time: null }],
    ["2026-12-20 2027", null],
    ["2026-12-20 at 25:00", null],
  ])("%s reads as a moment %j", (text, moment) => {
    expect(parsePaperMoment(text)).toEqual(moment);
  });

  it("come from approved facts whose label names a date", () => {
    const fact = (over: Partial<Fact>): Fact => ({
      id: "f",
      documentId: "d",
      documentTitle: "Passport",
      documentMime: null,
      label: "Expiry date",
      value: "01/02/2030",
      page: 1,
      status: "approved",
      ...over,
    });
    const events = eventsFromFacts(
      [
        fact({}),
        fact({ id: "g", status: "pending" }),
        fact({ id: "h", label: "Name", value: "1 May 2020" }),
        // "Valid until 9999": never, not a day.
        fact({ id: "i", value: "31/12/9999" }),
        fact({ id: "j", label: "Appointment", value: "2030-03-04 at 10:30" }),
      ],
      "2026-01-15",
    );
    expect(events).toEqual([
      expect.objectContaining({ key: "fact:f", date: "2030-02-01", kind: "expires", documentId: "d", storedId: null }),
      expect.objectContaining({ key: "fact:j", date: "2030-03-04", time: "10:30", kind: "appointment" }),
    ]);
  });
});

describe("reminders", () => {
  it("are due from their lead time until the event, unless it is done", () => {
    const dentist = event({ time: "10:00" }); // appointments: a day and an hour before
    const at = (text: string) => new Date(text);
    const keys = (now: Date, done = new Set<string>()) => dueReminders([dentist], done, now).map((r) => r.key);
    expect(keys(at("2026-03-13T09:59:00"))).toEqual([]);
    expect(keys(at("2026-03-13T10:00:00"))).toEqual(["manual:1@1440"]);
    expect(keys(at("2026-03-14T09:30:00"))).toEqual(["manual:1@1440", "manual:1@60"]);
    expect(keys(at("2026-03-14T10:00:00"))).toEqual([]);
    expect(keys(at("2026-03-14T09:30:00"), new Set(["manual:1"]))).toEqual([]);
  });
});

describe("what a reminder says", () => {
  it.each([
    ["2026-03-14T09:30:00", "2026-03-14T10:00:00", "in 30 minutes"],
    ["2026-03-14T08:45:00", "2026-03-14T10:00:00", "in an hour"],
    ["2026-03-14T06:00:00", "2026-03-14T10:00:00", "in 4 hours"],
    // Late in the evening, an appointment the next morning is tomorrow.
    ["2026-03-13T23:00:00", "2026-03-14T09:00:00", "tomorrow"],
    ["2026-03-10T18:00:00", "2026-03-14T09:00:00", "in 4 days"],
  ])("at %s, an event at %s is %s", (now, start, said) => {
    expect(timeUntil(new Date(start), new Date(now))).toBe(said);
  });
});

describe("times from a time field", () => {
  it.each<[string, string | null]>([
    ["10:20", "10:20"],
    ["9:05", "09:05"],
    ["10:20:00", "10:20"],
    ["  ", null],
    ["half past ten", "half past ten"],
  ])("%j is kept as %j", (value, kept) => {
    expect(clockTime(value)).toBe(kept);
  });
});
