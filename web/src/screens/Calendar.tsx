// Events and reminders: the events the person added and those read from
// confirmed facts, each with its papers to bring and a done mark, and the
// whole calendar saved as a file for other calendars.
import { useEffect, useMemo, useState } from "preact/hooks";
import { api } from "../api/commands";
import { dialog } from "../api/shell";
import type { Document, StoredPaper } from "../api/types";
import { Button, Confirm, Empty, ErrorLine, Field, FormActions, Loading, Modal, NotAvailable } from "../components/ui";
import { EVENT_KINDS, KIND_NAMES, calendarFile, clockTime, parsePaperDate, type CalendarEvent } from "../lib/calendar";
import { documentCache } from "../lib/documents";
import { formatCalendarDate, plural, today } from "../lib/format";
import { useAction, useLoad } from "../lib/hooks";
import { noticeBoard } from "../lib/library";
import { navigate } from "../lib/nav";
import { loadCalendar, remindSoon } from "./reminders";

export function CalendarScreen() {
  const calendar = useLoad(loadCalendar, []);
  const [adding, setAdding] = useState(false);
  const [showPast, setShowPast] = useState(false);
  const saving = useAction();

  const saveFile = () =>
    saving.run(async () => {
      const content = calendarFile(calendar.data?.events ?? []);
      const path = await dialog.save("Save the calendar", "Tessaly.ics", [{ name: "Calendar files", extensions: ["ics"] }]);
      if (!path) return;
      await api.saveCalendarFile(path, content);
      noticeBoard.show(`Saved the calendar to ${path}.`, "success");
    });

  const now = today();
  const events = calendar.data?.events ?? [];
  const shown = events.filter((e) => showPast || e.date >= now);
  return (
    <section class="calendar-screen" aria-labelledby="calendar-title">
      <div class="screen-head">
        <div>
          <h1 id="calendar-title">Calendar</h1>
          <p class="muted">Appointments, deadlines and expiry dates, with the papers to bring. Tessaly reminds you before each.</p>
        </div>
        {!calendar.missing ? (
          <div class="head-actions">
            <Button onClick={saveFile} busy={saving.busy} disabled={events.length === 0}>
              Save calendar file…
            </Button>
            <Button tone="primary" onClick={() => setAdding(true)} id="add-event">
              Add event…
            </Button>
          </div>
        ) : null}
      </div>
      <ErrorLine text={saving.error} />
      {calendar.missing ? <NotAvailable what="Events and reminders are" /> : <ErrorLine text={calendar.error} />}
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
              <EventItem key={event.key} event={event} done={calendar.data!.done.has(event.key)} onChanged={calendar.reload} />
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

function EventItem(props: { event: CalendarEvent; done: boolean; onChanged: () => void }) {
  const { event } = props;
  const [papers, setPapers] = useState<StoredPaper[] | null>(null);
  const [editing, setEditing] = useState(false);
  const [removing, setRemoving] = useState(false);
  const action = useAction();
  const loadPapers = () => api.eventPapers(event.key).then(setPapers, () => setPapers([]));
  useEffect(() => void loadPapers(), [event.key]);
  return (
    <li class={props.done ? "event done" : "event"} data-event={event.key}>
      <div class="event-date">
        <span>{formatCalendarDate(event.date)}</span>
        {event.time ? <span class="muted">{event.time}</span> : null}
      </div>
      <div class="event-main">
        <div class="event-title">
          <span class={`kind-chip kind-${event.kind}`}>{KIND_NAMES[event.kind] ?? event.kind}</span>
          <strong>{event.title}</strong>
        </div>
        {event.place ? <p class="muted">{event.place}</p> : null}
        {event.notes ? <p class="muted small">{event.notes}</p> : null}
        {event.documentId ? (
          <Button tone="link" onClick={() => navigate({ screen: "document", id: event.documentId! })}>
            Open its document
          </Button>
        ) : null}
        <div class="papers">
          <span class="muted small">Papers to bring:</span>
          {papers && papers.length === 0 ? <span class="muted small"> none</span> : null}
          {papers?.map((p) => (
            <span key={p.id} class="paper-chip">
              {p.documentId ? (
                <button type="button" class="button link small" onClick={() => navigate({ screen: "document", id: p.documentId! })}>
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
        <ErrorLine text={action.error} />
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
            void loadPapers();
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

function PapersEditor(props: { event: CalendarEvent; papers: StoredPaper[]; onClose: () => void; onSaved: () => void }) {
  const [rows, setRows] = useState(props.papers.map((p, i) => ({ key: i, name: p.name, documentId: p.documentId ?? "" })));
  const action = useAction();
  const documents = useLibraryDocuments();
  const save = () =>
    action.run(async () => {
      await api.setEventPapers(
        props.event.key,
        rows.map((r) => ({ name: r.name, documentId: r.documentId || null })),
      );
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
        {rows.length === 0 ? <p class="muted">No papers yet.</p> : null}
        {rows.map((row, i) => (
          <div class="paper-row" key={row.key}>
            <input
              aria-label={`Paper ${i + 1}`}
              placeholder="Passport, proof of address…"
              value={row.name}
              onInput={(e) => setRows(rows.map((r) => (r.key === row.key ? { ...r, name: e.currentTarget.value } : r)))}
            />
            <select
              aria-label={`Document for paper ${i + 1}`}
              value={row.documentId}
              onChange={(e) => {
                const id = e.currentTarget.value;
                const doc = documentCache.get(id);
                setRows(rows.map((r) => (r.key === row.key ? { ...r, documentId: id, name: r.name || doc?.title || "" } : r)));
              }}
            >
              <option value="">No document</option>
              {documents.map((d) => (
                <option key={d.id} value={d.id}>
                  {d.title}
                </option>
              ))}
            </select>
            <Button tone="quiet" aria-label={`Remove paper ${i + 1}`} onClick={() => setRows(rows.filter((r) => r.key !== row.key))}>
              ×
            </Button>
          </div>
        ))}
        <Button tone="link" onClick={() => setRows([...rows, { key: Date.now(), name: "", documentId: "" }])}>
          + Add a paper
        </Button>
        <FormActions error={action.error} busy={action.busy} onCancel={props.onClose}>
          Save {plural(rows.filter((r) => r.name.trim()).length, "paper")}
        </FormActions>
      </form>
    </Modal>
  );
}

/** The library's documents by title, for choosing an event's papers. */
function useLibraryDocuments(): Document[] {
  const [documents, setDocuments] = useState<Document[]>(() => documentCache.all());
  useEffect(() => {
    void api.listDocuments().then(
      (all) => {
        documentCache.putAll(all);
        setDocuments(all);
      },
      () => {},
    );
  }, []);
  return useMemo(() => [...documents].sort((a, b) => a.title.localeCompare(b.title)), [documents]);
}

function AddEvent(props: { onClose: () => void; onAdded: () => void }) {
  const [title, setTitle] = useState("");
  const [date, setDate] = useState(today());
  const [time, setTime] = useState("");
  const [place, setPlace] = useState("");
  const [kind, setKind] = useState<string>("appointment");
  const [notes, setNotes] = useState("");
  const [documentId, setDocumentId] = useState("");
  const documents = useLibraryDocuments();
  const action = useAction();
  const add = () =>
    action.run(async () => {
      await api.addEvent({
        title,
        date: parsePaperDate(date) ?? date.trim(),
        time: clockTime(time),
        place: place.trim() || null,
        kind,
        documentId: documentId || null,
        notes: notes.trim() || null,
      });
      noticeBoard.show(`Added “${title.trim()}”.`, "success");
      props.onAdded();
      remindSoon();
    });
  return (
    <Modal title="Add an event" onClose={props.onClose}>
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
          <Field label="Date">
            <input id="event-date" type="date" value={date} onInput={(e) => setDate(e.currentTarget.value)} required />
          </Field>
          <Field label="Time (optional)">
            <input id="event-time" type="time" value={time} onInput={(e) => setTime(e.currentTarget.value)} />
          </Field>
        </div>
        <Field label="Kind">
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
        <Field label="Its paper (optional)">
          <select id="event-document" value={documentId} onChange={(e) => setDocumentId(e.currentTarget.value)}>
            <option value="">None</option>
            {documents.map((d) => (
              <option key={d.id} value={d.id}>
                {d.title}
              </option>
            ))}
          </select>
        </Field>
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
