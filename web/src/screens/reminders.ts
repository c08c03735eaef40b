// Every minute, the reminders that are due are claimed in the library and
// shown as system notifications; a claim succeeds once, across restarts.
import { api } from "../api/commands";
import { notifications } from "../api/shell";
import { dueReminders, eventsFromFacts, fromStored, reminderText, type CalendarEvent, type DueReminder } from "../lib/calendar";

export const REMINDER_INTERVAL_MS = 60_000;

export async function loadCalendar(): Promise<{ events: CalendarEvent[]; done: Set<string> }> {
  const [stored, facts, done] = await Promise.all([api.listEvents(), api.listFacts("approved").catch(() => []), api.doneEventKeys()]);
  const events = [...stored.map(fromStored), ...eventsFromFacts(facts)];
  events.sort((a, b) => (a.date + (a.time ?? "")).localeCompare(b.date + (b.time ?? "")));
  return { events, done: new Set(done) };
}

/**
 * Claims every due reminder and shows one notification per event for those
 * this call claimed: an event added late has several lead times due at once,
 * and the person needs to hear of it once. A claim that fails (claimed
 * before, here or in an earlier run) shows nothing.
 */
export async function remindNow(now = new Date()): Promise<number> {
  const { events, done } = await loadCalendar();
  const claimed = new Map<string, DueReminder>();
  for (const reminder of dueReminders(events, done, now)) {
    if (!(await api.claimReminder(reminder.key))) continue;
    const before = claimed.get(reminder.event.key);
    if (!before || reminder.minutesBefore < before.minutesBefore) claimed.set(reminder.event.key, reminder);
  }
  for (const reminder of claimed.values())
    await notifications.notify(reminder.event.title, reminderText(reminder, now)).catch(() => {});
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
