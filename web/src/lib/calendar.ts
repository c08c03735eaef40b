// The calendar: events stored by the person, events read from approved
// facts, reminders before each, and the calendar file of them all.
import { createEvents, type EventAttributes } from "ics";
import type { Fact, StoredEvent } from "../api/types";
import { today as todayText } from "./format";

export const EVENT_KINDS = ["appointment", "deadline", "expires", "payment", "contract", "work", "other"] as const;

export const KIND_NAMES: Record<string, string> = {
  appointment: "Appointment",
  deadline: "Deadline",
  expires: "Expires",
  payment: "Payment",
  contract: "Contract",
  work: "Work",
  other: "Other",
};

const DAY = 24 * 60;

/** Minutes before the event at which each kind reminds. */
export const LEAD_MINUTES: Record<string, number[]> = {
  appointment: [DAY, 60],
  deadline: [7 * DAY, DAY],
  expires: [30 * DAY, 7 * DAY],
  payment: [3 * DAY, DAY],
  contract: [30 * DAY],
  work: [DAY],
  other: [DAY],
};

/** An event as the calendar shows it, stored or read from a fact. */
export interface CalendarEvent {
  key: string;
  title: string;
  date: string;
  time: string | null;
  place: string | null;
  kind: string;
  documentId: string | null;
  notes: string | null;
  /** The stored event's id; facts give events that cannot be removed here. */
  storedId: string | null;
}

export function fromStored(event: StoredEvent): CalendarEvent {
  return { ...event, key: `manual:${event.id}`, storedId: event.id };
}

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];

function isoDate(y: number, m: number, d: number): string | null {
  const date = new Date(y, m - 1, d);
  if (date.getFullYear() !== y || date.getMonth() !== m - 1 || date.getDate() !== d) return null;
  return `${y}-${String(m).padStart(2, "0")}-${String(d).padStart(2, "0")}`;
}

/** A date written in a paper (2026-03-14, 14/03/2026, 14.03.2026, 14 March 2026, March 14, 2026). */
export function parsePaperDate(value: string): string | null {
  const text = value.trim().toLowerCase();
  let m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(text);
  if (m) return isoDate(Number(m[1]), Number(m[2]), Number(m[3]));
  m = /^(\d{1,2})[/.](\d{1,2})[/.](\d{4})$/.exec(text);
  if (m) return isoDate(Number(m[3]), Number(m[2]), Number(m[1]));
  m = /^(\d{1,2})\s+([a-z]{3})[a-z]*\.?,?\s+(\d{4})$/.exec(text);
  if (m) {
    const month = MONTHS.indexOf(m[2]!);
    return month < 0 ? null : isoDate(Number(m[3]), month + 1, Number(m[1]));
  }
  m = /^([a-z]{3})[a-z]*\.?\s+(\d{1,2}),?\s+(\d{4})$/.exec(text);
  if (m) {
    const month = MONTHS.indexOf(m[1]!);
    return month < 0 ? null : isoDate(Number(m[3]), month + 1, Number(m[2]));
  }
  return null;
}

/** Papers speak of dates within these many years before and after today. */
export const YEARS_BACK = 125;
export const YEARS_AHEAD = 100;

/**
 * Whether a calendar date (YYYY-MM-DD) is one a person's paper could mean:
 * a year such as 9999 stands for "never", not for a day to mark.
 */
export function plausibleDate(date: string, today: string): boolean {
  const year = Number(date.slice(0, 4));
  const now = Number(today.slice(0, 4));
  return /^\d{4}-\d{2}-\d{2}$/.test(date) && year >= now - YEARS_BACK && year <= now + YEARS_AHEAD;
}

/** A date with the time of day a paper gives with it, if any. */
export interface PaperMoment {
  /** YYYY-MM-DD */
  date: string;
  /** HH:MM, or null for a day without a time. */
  time: string | null;
}

// A time after the date: "10:30", "at 10:30", "10.30", "10h30", "10:30 am",
// "10 am", or an ISO "T10:30". A bare number is never a time: it may be the
// day or the year.
const TRAILING_TIME =
  /(?:,?\s*(?:at|@|[-–])?\s*|T)(\d{1,2})(?:[:.h](\d{2})(?::\d{2})?)?\s*(a\.?m\.?|p\.?m\.?)?(?:\s*h(?:rs?|ours?)?)?$/i;

/**
 * A date written in a paper with the time of day when it gives one
 * ("2026-12-20 10:30", "20 December 2026 at 10:30", "14/03/2026, 9 am").
 */
export function parsePaperMoment(value: string): PaperMoment | null {
  const text = value.trim();
  const date = parsePaperDate(text);
  if (date) return { date, time: null };
  const m = TRAILING_TIME.exec(text);
  if (!m || (m[2] === undefined && !m[3])) return null;
  const day = parsePaperDate(text.slice(0, m.index));
  if (!day) return null;
  let hours = Number(m[1]);
  const minutes = m[2] === undefined ? 0 : Number(m[2]);
  const half = m[3]?.toLowerCase().replace(/\./g, "");
  if (half && (hours < 1 || hours > 12)) return null;
  if (half === "pm" && hours < 12) hours += 12;
  if (half === "am" && hours === 12) hours = 0;
  if (hours > 23 || minutes > 59) return null;
  return { date: day, time: `${String(hours).padStart(2, "0")}:${String(minutes).padStart(2, "0")}` };
}

/**
 * A time of day as the library keeps it (10:20), from what a time field
 * gives (10:20, 10:20:00, 9:05); null for none. Anything else is passed on
 * for the library to refuse in words.
 */
export function clockTime(value: string): string | null {
  const text = value.trim();
  if (!text) return null;
  const m = /^(\d{1,2}):(\d{2})(?::\d{2}(?:\.\d+)?)?$/.exec(text);
  return m ? `${m[1]!.padStart(2, "0")}:${m[2]}` : text;
}

const DATE_LABEL = /date|expir|until|due|deadline|renew|appointment|payment|valid|ends?\b|start/i;

function kindOfLabel(label: string): string {
  if (/expir|valid|until|renew/i.test(label)) return "expires";
  if (/due|deadline/i.test(label)) return "deadline";
  if (/pay/i.test(label)) return "payment";
  if (/appointment/i.test(label)) return "appointment";
  if (/contract|ends?\b/i.test(label)) return "contract";
  return "other";
}

/** Approved facts that carry a date (one a paper could mean) become events keyed "fact:" and the fact id. */
export function eventsFromFacts(facts: readonly Fact[], today = todayText()): CalendarEvent[] {
  const events: CalendarEvent[] = [];
  for (const fact of facts) {
    if (fact.status !== "approved" || !DATE_LABEL.test(fact.label)) continue;
    const moment = parsePaperMoment(fact.value);
    if (!moment || !plausibleDate(moment.date, today)) continue;
    events.push({
      key: `fact:${fact.id}`,
      title: `${fact.label} · ${fact.documentTitle}`,
      date: moment.date,
      time: moment.time,
      place: null,
      kind: kindOfLabel(fact.label),
      documentId: fact.documentId,
      notes: null,
      storedId: null,
    });
  }
  return events;
}

/** When an event begins, in local time; a day without a time starts at 09:00. */
export function startOf(event: Pick<CalendarEvent, "date" | "time">): Date | null {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(event.date);
  if (!d) return null;
  const t = event.time ? /^(\d{2}):(\d{2})$/.exec(event.time) : null;
  const hours = t ? Number(t[1]) : 9;
  const minutes = t ? Number(t[2]) : 0;
  const start = new Date(Number(d[1]), Number(d[2]) - 1, Number(d[3]), hours, minutes);
  return Number.isNaN(start.getTime()) ? null : start;
}

export interface DueReminder {
  /** Event key, "@" and the lead time in minutes. */
  key: string;
  event: CalendarEvent;
  minutesBefore: number;
}

/**
 * The reminders due at `now`: past their moment and before the event itself,
 * for events not marked done.
 */
export function dueReminders(events: readonly CalendarEvent[], done: ReadonlySet<string>, now: Date): DueReminder[] {
  const due: DueReminder[] = [];
  for (const event of events) {
    if (done.has(event.key)) continue;
    const start = startOf(event);
    if (!start || start.getTime() <= now.getTime()) continue;
    for (const lead of LEAD_MINUTES[event.kind] ?? LEAD_MINUTES.other!) {
      if (now.getTime() >= start.getTime() - lead * 60_000)
        due.push({ key: `${event.key}@${lead}`, event, minutesBefore: lead });
    }
  }
  return due;
}

/**
 * The smaller lead times of an event whose moment comes soon after a
 * reminder shown at `now` (within half their own lead): a reminder for an
 * event added late, or seen late, stands for them too, so the person does
 * not hear of one event twice within minutes.
 */
export function leadsCoveredBy(event: CalendarEvent, shownLead: number, now: Date): number[] {
  const start = startOf(event);
  if (!start) return [];
  return (LEAD_MINUTES[event.kind] ?? LEAD_MINUTES.other!).filter(
    (lead) => lead < shownLead && start.getTime() - lead * 60_000 - now.getTime() < (lead * 60_000) / 2,
  );
}

/** How long until the event, said as a person would. */
export function timeUntil(start: Date, now: Date): string {
  const minutes = Math.max(0, Math.round((start.getTime() - now.getTime()) / 60_000));
  if (minutes < 60) return minutes <= 1 ? "now" : `in ${minutes} minutes`;
  if (minutes < 120) return "in an hour";
  const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((midnight(start) - midnight(now)) / (DAY * 60_000));
  if (days === 0) return `in ${Math.floor(minutes / 60)} hours`;
  if (days === 1) return "tomorrow";
  return `in ${days} days`;
}

export function reminderText(reminder: DueReminder, now: Date = new Date()): string {
  const start = startOf(reminder.event);
  const when = start ? timeUntil(start, now) : "soon";
  const at = reminder.event.time ? ` at ${reminder.event.time}` : "";
  return `${KIND_NAMES[reminder.event.kind] ?? "Event"} ${when}${at}${reminder.event.place ? `, ${reminder.event.place}` : ""}.`;
}

/** The iCalendar text of the events; days without a time are all-day events. */
export function calendarFile(events: readonly CalendarEvent[]): string {
  const attributes: EventAttributes[] = [];
  for (const event of events) {
    const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(event.date);
    if (!d) continue;
    const [y, m, day] = [Number(d[1]), Number(d[2]), Number(d[3])];
    const t = event.time ? /^(\d{2}):(\d{2})$/.exec(event.time) : null;
    const base = {
      title: event.title,
      uid: `${event.key.replace(/[^A-Za-z0-9:.-]/g, "-")}@tessaly`,
      categories: [KIND_NAMES[event.kind] ?? event.kind],
      ...(event.place ? { location: event.place } : {}),
      ...(event.notes ? { description: event.notes } : {}),
    };
    if (t) {
      attributes.push({
        ...base,
        start: [y, m, day, Number(t[1]), Number(t[2])],
        startInputType: "local",
        startOutputType: "local",
        duration: { hours: 1 },
      });
    } else {
      const next = new Date(y, m - 1, day + 1);
      attributes.push({ ...base, start: [y, m, day], end: [next.getFullYear(), next.getMonth() + 1, next.getDate()] });
    }
  }
  const { error, value } = createEvents(attributes, { productId: "tessaly/calendar", calName: "Tessaly" });
  if (error || value == null) throw new Error(`The calendar file could not be made: ${error?.message ?? "no content"}`);
  return value;
}
