// Events and reminders: the events the person added and those read from
// confirmed facts, each with its papers to bring and a done mark, and the
// whole calendar saved as a file for other calendars.
import { useMemo, useState } from "preact/hooks";
import { api } from "../api/commands";
import { errorText } from "../api/channel";
import { dialog } from "../api/shell";
import type { Document, StoredPaper } from "../api/types";
import { DateField } from "../components/DateField";
import { Button, Confirm, Empty, ErrorLine, Field, FormActions, Loading, Modal } from "../components/ui";
import { EVENT_KINDS, KIND_NAMES, LEAD_MINUTES, calendarFile, clockTime, type CalendarEvent } from "../lib/calendar";
import { formatDay, parseDay } from "../lib/dates";
import { documentCache } from "../shared/documents";
import { formatCalendarDate, plural, shortened, today } from "../lib/format";
import { useAction, useLoad } from "../lib/hooks";
import { noticeBoard } from "../shared/library";
import { navigate } from "../shared/nav";
import { ProposedEvents } from "../assistant/ui/Proposals";
import { loadCalendar, remindSoon } from "../shared/reminders";
import "./Calendar.css";

export function CalendarScreen() {
  const calendar = useLoad(loadCalendar, []);
  const [adding, setAdding] = useState(false);
  const [showPast, setShowPast] = useState(false);
  const saving = useAction();

  const saveFile = () =>
    saving.run(async () => {
      const content = calendarFile(calendar.data?.events ?? []);
      const path = await dialog.save("Save the calendar", "Tessaly.ics", [
        { name: "Calendar files", extensions: ["ics"] },
      ]);
      if (!path) return;
      await api.saveCalendarFile(path, content);
      noticeBoard.show(`Saved the calendar to ${path}.`, "success");
    });

  const now = new Date();
  const events = calendar.data?.events ?? [];
  // Earlier days wait behind the switch; today's events stay in view once
  // their time has passed, marked as gone by.
  const shown = events.filter((e) => showPast || e.date >= today(now));
  return (
    <section class="calendar-screen" aria-labelledby="calendar-title">
      <div class="screen-head">
        <div>
          <h1 id="calendar-title">Calendar</h1>
          <p class="muted">
            Appointments, deadlines and expiry dates, with the papers to bring. Tessaly reminds you ahead of each event
            that is not done: how long ahead depends on its kind and is shown with it.
          </p>
        </div>
        <div class="head-actions">
          <Button onClick={saveFile} busy={saving.busy} disabled={events.length === 0}>
            Save calendar file…
          </Button>
          <Button tone="primary" onClick={() => setAdding(true)} id="add-event">
            Add event…
          </Button>
        </div>
      </div>
      <ErrorLine text={saving.error} />
      <ErrorLine text={calendar.error} />
      <ProposedEvents onAccepted={calendar.reload} />
      {calendar.loading && !calendar.data ? <Loading /> : null}
      {calendar.data && events.length === 0 ? (
        <Empty title="No events yet" action={<Button onClick={() => setAdding(true)}>Add event…</Button>}>
          Add an appointment or a deadline, or confirm facts such as expiry dates: they appear here by themselves.
        </Empty>
      ) : null}
      {calendar.data && events.length > 0 ? (
        <>
          <label class="switch small">
            <input type="checkbox" checked={showPast} onChange={(e) => setShowPast(e.currentTarget.checked)} />
            <span>Show past events</span>
          </label>
          {shown.length === 0 ? <p class="muted">No upcoming events.</p> : null}
          <ul class="event-list">
            {shown.map((event) => (
              <EventItem
                key={event.key}
                event={event}
                done={calendar.data!.done.has(event.key)}
                past={isPast(event, now)}
                onChanged={calendar.reload}
              />
            ))}
          </ul>
        </>
      ) : null}
      {adding ? (
        <AddEvent
          onClose={() => setAdding(false)}
          onAdded={() => {
            setAdding(false);
            calendar.reload();
          }}
        />
      ) : null}
    </section>
  );
}

/** Gone by: a timed event once its time has come, a day's event from the next day. */
export function isPast(event: Pick<CalendarEvent, "date" | "time">, now: Date): boolean {
  if (!event.time) return event.date < today(now);
  return (
    `${event.date}T${event.time}` <=
    `${today(now)}T${String(now.getHours()).padStart(2, "0")}:${String(now.getMinutes()).padStart(2, "0")}`
  );
}

/** What a past event that is not done is called. */
function pastWord(kind: string): string {
  if (kind === "expires") return "Expired";
  if (kind === "contract") return "Ended";
  return "Missed";
}

function leadWord(minutes: number): string {
  const days = minutes / (24 * 60);
  if (minutes < 24 * 60)
    return minutes === 60 ? "an hour" : minutes % 60 === 0 ? `${minutes / 60} hours` : `${minutes} minutes`;
  if (days === 1) return "a day";
  if (days === 7) return "a week";
  if (days % 7 === 0 && days < 28) return `${days / 7} weeks`;
  return `${days} days`;
}

/** When the reminders of a kind of event come ("a week and a day before"). */
export function reminderWhen(kind: string): string {
  const leads = [...(LEAD_MINUTES[kind] ?? LEAD_MINUTES.other!)].sort((a, b) => b - a).map(leadWord);
  const words = leads.length > 1 ? `${leads.slice(0, -1).join(", ")} and ${leads[leads.length - 1]}` : leads[0];
  return `${words} before`;
}

/**
 * An event's papers: those saved for it, else the document it came from.
 * The first paper with a document is the event's own document.
 */
function papersOf(event: CalendarEvent, saved: StoredPaper[]): StoredPaper[] {
  if (saved.length > 0 || !event.documentId) return saved;
  return [{ id: "", name: documentCache.get(event.documentId)?.title ?? "Its document", documentId: event.documentId }];
}

function EventItem(props: { event: CalendarEvent; done: boolean; past: boolean; onChanged: () => void }) {
  const { event } = props;
  const [editing, setEditing] = useState(false);
  const [removing, setRemoving] = useState(false);
  const action = useAction();
  const saved = useLoad(() => api.eventPapers(event.key), [event.key]);
  const papers = saved.data ? papersOf(event, saved.data) : null;
  const itsDocument = papers?.find((p) => p.documentId)?.documentId ?? event.documentId;
  const missed = props.past && !props.done;
  return (
    <li
      class={["event", props.done ? "done" : "", missed ? "past" : ""].filter(Boolean).join(" ")}
      data-event={event.key}
    >
      <div class="event-date">
        <span>{formatCalendarDate(event.date)}</span>
        {event.time ? <span class="muted">{event.time}</span> : null}
      </div>
      <div class="event-main">
        <div class="event-title">
          <span class={`kind-chip kind-${event.kind}`}>{KIND_NAMES[event.kind] ?? event.kind}</span>
          <strong>{event.title}</strong>
          {missed ? <span class="badge past-chip">{pastWord(event.kind)}</span> : null}
        </div>
        {event.place ? <p class="muted">{shortened(event.place)}</p> : null}
        {event.notes ? <p class="muted small">{shortened(event.notes)}</p> : null}
        <div class="papers">
          <span class="muted small">Papers to bring:</span>
          {papers && papers.length === 0 ? <span class="muted small"> none</span> : null}
          {papers?.map((p, i) => (
            <span key={p.id || i} class="paper-chip">
              {p.documentId ? (
                <button
                  type="button"
                  class="button link small"
                  onClick={() => navigate({ screen: "document", id: p.documentId! })}
                >
                  {p.name}
                </button>
              ) : (
                p.name
              )}
            </span>
          ))}
          <Button tone="link" class="small" onClick={() => setEditing(true)}>
            Choose papers…
          </Button>
        </div>
        <div class="event-foot">
          {itsDocument ? (
            <Button tone="link" class="small" onClick={() => navigate({ screen: "document", id: itsDocument })}>
              Open its document
            </Button>
          ) : null}
          {!props.past && !props.done ? <span class="muted small">Reminders {reminderWhen(event.kind)}.</span> : null}
        </div>
        <ErrorLine text={action.error ?? (saved.error && `Its papers could not be loaded: ${saved.error}`)} />
      </div>
      <div class="event-side">
        <label class="switch small">
          <input
            type="checkbox"
            checked={props.done}
            aria-label={`${event.title} is done`}
            onChange={(e) => {
              const done = e.currentTarget.checked;
              void action.run(async () => {
                await api.setEventDone(event.key, done);
                props.onChanged();
              });
            }}
          />
          <span>Done</span>
        </label>
        {event.storedId ? (
          <Button tone="quiet" onClick={() => setRemoving(true)} aria-label={`Remove ${event.title}`}>
            Remove
          </Button>
        ) : null}
      </div>
      {editing ? (
        <PapersEditor
          event={event}
          papers={papers ?? []}
          onClose={() => setEditing(false)}
          onSaved={() => {
            setEditing(false);
            saved.reload();
          }}
        />
      ) : null}
      {removing ? (
        <Confirm
          title="Remove this event?"
          text={`“${event.title}” and its list of papers are removed.`}
          confirm="Remove"
          busy={action.busy}
          error={action.error}
          onCancel={() => setRemoving(false)}
          onConfirm={async () => {
            if (await action.run(() => api.removeEvent(event.storedId!))) {
              setRemoving(false);
              props.onChanged();
            }
          }}
        />
      ) : null}
    </li>
  );
}

interface PaperRow {
  key: number;
  name: string;
  documentId: string;
}

let rowKeys = 0;

function paperRows(papers: readonly { name: string; documentId: string | null }[]): PaperRow[] {
  return papers.map((p) => ({ key: ++rowKeys, name: p.name, documentId: p.documentId ?? "" }));
}

function namedPapers(rows: readonly PaperRow[]) {
  return rows.filter((r) => r.name.trim()).map((r) => ({ name: r.name, documentId: r.documentId || null }));
}

/** The list of papers being edited: each a name and, when it is in the library, its document. */
function PaperRows(props: { rows: PaperRow[]; onRows: (rows: PaperRow[]) => void }) {
  const { rows, onRows } = props;
  const documents = useLibraryDocuments();
  return (
    <div class="paper-rows">
      {rows.length === 0 ? <p class="muted small">No papers yet.</p> : null}
      {rows.map((row, i) => (
        <div class="paper-row" key={row.key}>
          <input
            aria-label={`Paper ${i + 1}`}
            placeholder="Passport, proof of address…"
            value={row.name}
            onInput={(e) => onRows(rows.map((r) => (r.key === row.key ? { ...r, name: e.currentTarget.value } : r)))}
          />
          <select
            aria-label={`Document for paper ${i + 1}`}
            value={row.documentId}
            onChange={(e) => {
              const id = e.currentTarget.value;
              const doc = documentCache.get(id);
              onRows(
                rows.map((r) => (r.key === row.key ? { ...r, documentId: id, name: r.name || doc?.title || "" } : r)),
              );
            }}
          >
            <option value="">Not in the library</option>
            {documents.map((d) => (
              <option key={d.id} value={d.id}>
                {d.title}
              </option>
            ))}
          </select>
          <Button
            tone="quiet"
            aria-label={`Remove paper ${i + 1}`}
            onClick={() => onRows(rows.filter((r) => r.key !== row.key))}
          >
            ×
          </Button>
        </div>
      ))}
      <Button tone="link" onClick={() => onRows([...rows, { key: ++rowKeys, name: "", documentId: "" }])}>
        + Add a paper
      </Button>
    </div>
  );
}

function PapersEditor(props: {
  event: CalendarEvent;
  papers: StoredPaper[];
  onClose: () => void;
  onSaved: () => void;
}) {
  const [rows, setRows] = useState(() => paperRows(props.papers));
  const action = useAction();
  const save = () =>
    action.run(async () => {
      await api.setEventPapers(props.event.key, namedPapers(rows));
      props.onSaved();
    });
  return (
    <Modal title={`Papers for “${props.event.title}”`} onClose={props.onClose} wide>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <p class="muted small">The first paper that is in your library is the one “Open its document” opens.</p>
        <PaperRows rows={rows} onRows={setRows} />
        <FormActions error={action.error} busy={action.busy} onCancel={props.onClose}>
          Save {plural(namedPapers(rows).length, "paper")}
        </FormActions>
      </form>
    </Modal>
  );
}

/** The library's documents by title, for choosing an event's papers. */
function useLibraryDocuments(): Document[] {
  // Those the window last saw until the library answers; if it cannot, they stay.
  const [seen] = useState(() => documentCache.all());
  const listed = useLoad(async () => {
    const all = await api.listDocuments();
    documentCache.putAll(all);
    return all;
  }, []);
  const documents = listed.data ?? seen;
  return useMemo(() => [...documents].sort((a, b) => a.title.localeCompare(b.title)), [documents]);
}

function AddEvent(props: { onClose: () => void; onAdded: () => void }) {
  const [title, setTitle] = useState("");
  const [date, setDate] = useState(() => formatDay(today()));
  const [time, setTime] = useState("");
  const [place, setPlace] = useState("");
  const [kind, setKind] = useState<string>("appointment");
  const [notes, setNotes] = useState("");
  const [papers, setPapers] = useState<PaperRow[]>([]);
  const action = useAction();
  const add = () =>
    action.run(async () => {
      const day = parseDay(date);
      if (!day) throw new Error("Write the date as day, month and year, such as 14/12/2026 or 14 Dec 2026.");
      const named = namedPapers(papers);
      const id = await api.addEvent({
        title,
        date: day,
        time: clockTime(time),
        place: place.trim() || null,
        kind,
        // The event's own document is its first paper that is in the library.
        documentId: named.find((p) => p.documentId)?.documentId ?? null,
        notes: notes.trim() || null,
      });
      remindSoon();
      if (named.length > 0) {
        try {
          await api.setEventPapers(`manual:${id}`, named);
        } catch (error) {
          noticeBoard.show(`“${title.trim()}” was added, but its papers were not saved: ${errorText(error)}`, "error");
          props.onAdded();
          return;
        }
      }
      noticeBoard.show(`Added “${title.trim()}”.`, "success");
      props.onAdded();
    });
  return (
    <Modal title="Add an event" onClose={props.onClose} wide>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <Field label="What">
          <input id="event-title" value={title} onInput={(e) => setTitle(e.currentTarget.value)} required autoFocus />
        </Field>
        <div class="field-row">
          <Field label="Date (day, month, year)">
            <DateField id="event-date" label="Date (day, month, year)" text={date} onText={setDate} required />
          </Field>
          <Field label="Time (optional)">
            <input id="event-time" type="time" value={time} onInput={(e) => setTime(e.currentTarget.value)} />
          </Field>
        </div>
        <Field label="Kind" hint={`Tessaly reminds you ${reminderWhen(kind)}.`}>
          <select value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
            {EVENT_KINDS.map((k) => (
              <option key={k} value={k}>
                {KIND_NAMES[k]}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Where (optional)">
          <input value={place} onInput={(e) => setPlace(e.currentTarget.value)} />
        </Field>
        <fieldset class="papers-field">
          <legend>Papers to bring (optional)</legend>
          <PaperRows rows={papers} onRows={setPapers} />
        </fieldset>
        <Field label="Notes (optional)">
          <textarea rows={3} value={notes} onInput={(e) => setNotes(e.currentTarget.value)} />
        </Field>
        <FormActions error={action.error} busy={action.busy} onCancel={props.onClose} submitId="event-save">
          Add event
        </FormActions>
      </form>
    </Modal>
  );
}
