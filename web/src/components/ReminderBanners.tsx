// Reminders the desktop could not show (no notification service answered):
// each stands at the top of the window until the person dismisses it.
import { useEffect, useState } from "preact/hooks";
import { standingReminders, standingText } from "../shared/reminders";
import "./ReminderBanners.css";

export function ReminderBanners() {
  // What a reminder says depends on the time ("in 30 minutes").
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 60_000);
    // The events of reminders standing from before this start, read from the library.
    void standingReminders.load();
    return () => clearInterval(timer);
  }, []);
  const reminders = standingReminders.list();
  if (reminders.length === 0) return null;
  return (
    <div class="reminder-banners" role="region" aria-label="Reminders">
      {reminders.map(({ reminder, event }) => (
        <div key={reminder.eventKey} class="reminder-banner" role="alert" data-event={reminder.eventKey}>
          <div class="reminder-banner-text">
            <span class="reminder-banner-kicker">Reminder</span>
            <strong>{event.title}</strong>
            <span>{standingText(reminder, event, now)}</span>
          </div>
          <button type="button" class="button quiet" onClick={() => standingReminders.dismiss(reminder.eventKey)}>
            Dismiss
          </button>
        </div>
      ))}
    </div>
  );
}
