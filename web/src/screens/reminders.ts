// Every minute, the reminders that are due are claimed in the library and
// shown as system notifications; a claim succeeds once, across restarts.
import { api } from "../api/commands";
import { notifications } from "../api/shell";
import { dueReminders, eventsFromFacts, fromStored, reminderText, type CalendarEvent } from "../lib/calendar";

export const REMINDER_INTERVAL_MS = 60_000;

export async function loadCalendar(): Promise<{ events: CalendarEvent[]; done: Set<string> }> {
  const [stored, facts, done] = await Promise.all([api.listEvents(), api.listFacts("approved").catch(() => []), api.doneEventKeys()]);
  const events = [...stored.map(fromStored), ...eventsFromFacts(facts)];
  events.sort((a, b) => (a.date + (a.time ?? "")).localeCompare(b.date + (b.time ?? "")));
  return { events, done: new Set(done) };
}

export async function remindNow(now = new Date()): Promise<number> {
  const { events, done } = await loadCalendar();
  let shown = 0;
  for (const reminder of dueReminders(events, done, now)) {
    if (!(await api.claimReminder(reminder.key))) continue;
    shown++;
    await notifications.notify(reminder.event.title, reminderText(reminder)).catch(() => {});
  }
  return shown;
}

/** Starts the minute timer; a build without events simply never reminds. */
export function startReminders(): () => void {
  let stopped = false;
  const tick = () => {
    if (!stopped) void remindNow().catch(() => {});
  };
  const first = setTimeout(tick, 5_000);
  const timer = setInterval(tick, REMINDER_INTERVAL_MS);
  return () => {
    stopped = true;
    clearTimeout(first);
    clearInterval(timer);
  };
}
