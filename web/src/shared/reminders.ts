// Every minute, the reminders that are due are claimed in the library and
// shown as system notifications; a claim succeeds once, across restarts.
// Without a notification service a claimed reminder stands in the window
// instead, kept across restarts until the person has seen it: the window's
// storage keeps the event's key and the lead time, the library the event.
import { signal } from "@preact/signals";
import { api } from "../api/commands";
import { notifications } from "../api/shell";
import {
  dueReminders,
  eventsFromFacts,
  fromStored,
  KIND_NAMES,
  leadsCoveredBy,
  reminderText,
  startOf,
  type CalendarEvent,
  type DueReminder,
} from "../lib/calendar";
import { durableList } from "./durable";
import { STANDING_REMINDERS_KEY } from "./pageStorage";
import { formatCalendarDate } from "../lib/format";

export const REMINDER_INTERVAL_MS = 60_000;

/**
 * The calendar: stored events and the dates of approved facts. `whole` is
 * false when the facts could not be read (the stored events are still shown).
 */
export async function loadCalendar(): Promise<{ events: CalendarEvent[]; done: Set<string>; whole: boolean }> {
  let whole = true;
  const [stored, facts, done] = await Promise.all([
    api.listEvents(),
    api.listFacts("approved").catch(() => {
      whole = false;
      return [];
    }),
    api.doneEventKeys(),
  ]);
  // A date the person added from its paper (an accepted proposal) is shown once, as the stored event.
  const added = new Set(stored.filter((e) => e.documentId).map((e) => `${e.documentId}|${e.date}`));
  const fromFacts = eventsFromFacts(facts).filter((e) => !added.has(`${e.documentId}|${e.date}`));
  const events = [...stored.map(fromStored), ...fromFacts];
  events.sort((a, b) => (a.date + (a.time ?? "")).localeCompare(b.date + (b.time ?? "")));
  return { events, done: new Set(done), whole };
}

/**
 * A reminder the desktop could not show, standing in the window until seen.
 * The window's storage keeps only which event and which lead time: the
 * event's title, time and place are read from the library when it is shown.
 */
export interface StandingReminder {
  eventKey: string;
  minutesBefore: number;
}

const standing = durableList<StandingReminder>(STANDING_REMINDERS_KEY);
// The list itself is kept in storage; this counts its changes, so that a
// view reading the list redraws after each.
const standingRevision = signal(0);
// Kept before the desktop is asked, so that a reminder claimed just before
// the process ends is still shown at the next start; hidden while asking.
const asking = new Set<string>();
// The calendar's events by key as last read from the library, for this
// session only; null until read.
let known: Map<string, CalendarEvent> | null = null;
let reading: Promise<void> | null = null;

function standingChanged(): void {
  standingRevision.value = standingRevision.peek() + 1;
}

function learn({ events, whole }: { events: readonly CalendarEvent[]; whole: boolean }): void {
  known = new Map(events.map((e) => [e.key, e]));
  // A reminder whose event has gone from the calendar has nothing left to say.
  const kept = standing.read();
  const left = kept.filter((r) => known!.has(r.eventKey));
  if (whole && left.length !== kept.length) standing.write(left);
  standingChanged();
}

export const standingReminders = {
  /** The reminders to show in the window, oldest first, each with its event as the library has it. */
  list: (): { reminder: StandingReminder; event: CalendarEvent }[] => {
    void standingRevision.value;
    const events = known;
    if (!events) return [];
    return standing.read().flatMap((reminder) => {
      const event = events.get(reminder.eventKey);
      return event && !asking.has(reminder.eventKey) ? [{ reminder, event }] : [];
    });
  },
  /** Reads the events of the standing reminders from the library, once a session. */
  load(): Promise<void> {
    if (known || !standing.read().length) return Promise.resolve();
    reading ??= loadCalendar()
      .then(learn)
      .catch(() => {
        // The library did not answer: the next check of the minute timer reads it.
      })
      .finally(() => {
        reading = null;
      });
    return reading;
  },
  /** The person has seen it: it goes for good. */
  dismiss(eventKey: string): void {
    standing.write(standing.read().filter((r) => r.eventKey !== eventKey));
    standingChanged();
  },
  /** What a new start of the page has: the stored reminders, their events not yet read. */
  forgetEvents(): void {
    known = null;
    standingChanged();
  },
};

function keep(reminder: DueReminder): void {
  // One per event: a later lead time takes the place of the earlier one.
  const others = standing.read().filter((r) => r.eventKey !== reminder.event.key);
  others.push({ eventKey: reminder.event.key, minutesBefore: reminder.minutesBefore });
  standing.write(others);
}

/** What a standing reminder says at `now`; once the moment has passed, when it was. */
export function standingText(reminder: StandingReminder, event: CalendarEvent, now: Date = new Date()): string {
  const start = startOf(event);
  if (start && start.getTime() > now.getTime())
    return reminderText({ key: "", event, minutesBefore: reminder.minutesBefore }, now);
  const at = event.time ? ` at ${event.time}` : "";
  return `${KIND_NAMES[event.kind] ?? "Event"} was on ${formatCalendarDate(event.date)}${at}${event.place ? `, ${event.place}` : ""}.`;
}

/**
 * Claims every due reminder and shows one reminder per event for those this
 * call claimed: an event added late has several lead times due at once, and
 * the person needs to hear of it once; a lead time whose moment comes soon
 * after is claimed with it (leadsCoveredBy). A claim that fails (claimed before,
 * here or in an earlier run) shows nothing. The claim comes first because
 * only it tells whether the reminder was shown before; what is claimed is
 * then shown on the desktop, or, when no notification service answers, in
 * the window until the person dismisses it.
 */
export async function remindNow(now = new Date()): Promise<number> {
  const calendar = await loadCalendar();
  learn(calendar);
  const { events, done } = calendar;
  const claimed = new Map<string, DueReminder>();
  for (const reminder of dueReminders(events, done, now)) {
    if (!(await api.claimReminder(reminder.key))) continue;
    const before = claimed.get(reminder.event.key);
    if (!before || reminder.minutesBefore < before.minutesBefore) claimed.set(reminder.event.key, reminder);
  }
  for (const reminder of claimed.values()) {
    const key = reminder.event.key;
    // The lead times coming within minutes are claimed with it, unshown.
    for (const lead of leadsCoveredBy(reminder.event, reminder.minutesBefore, now))
      await api.claimReminder(`${key}@${lead}`).catch(() => false);
    asking.add(key);
    keep(reminder);
    let shown = false;
    try {
      await notifications.notify(reminder.event.title, reminderText(reminder, now));
      shown = true;
    } catch {
      // No notification service: the window shows it.
    }
    asking.delete(key);
    if (shown)
      standing.write(standing.read().filter((r) => r.eventKey !== key || r.minutesBefore !== reminder.minutesBefore));
    standingChanged();
  }
  return claimed.size;
}

let checking: Promise<unknown> = Promise.resolve();
let soon: ReturnType<typeof setTimeout> | null = null;

/** One check after the ones already running, never two at once. */
function check(): Promise<unknown> {
  checking = checking.then(() => remindNow()).catch(() => {});
  return checking;
}

/**
 * A check shortly after the calendar changed: an event added for within the
 * hour is due at once and should not wait for the minute timer.
 */
export function remindSoon(ms = 500): void {
  if (soon) clearTimeout(soon);
  soon = setTimeout(() => {
    soon = null;
    void check();
  }, ms);
}

/** Starts the minute timer; a build without events simply never reminds. */
export function startReminders(): () => void {
  let stopped = false;
  const tick = () => {
    if (!stopped) void check();
  };
  const first = setTimeout(tick, 5_000);
  const timer = setInterval(tick, REMINDER_INTERVAL_MS);
  return () => {
    stopped = true;
    clearTimeout(first);
    clearInterval(timer);
    if (soon) clearTimeout(soon);
    soon = null;
  };
}
