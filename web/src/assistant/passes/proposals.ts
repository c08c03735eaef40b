// Events proposed from papers. Nothing of a proposal is kept in the page: it
// is derived each time from what the library holds. The expiry, end,
// renewal, due and appointment dates among a document's facts (waiting for
// review or confirmed) that are today or later are proposed, unless an event
// the person stored already came from that document on that date (the
// proposal was accepted) or the proposal's key carries a done mark (it was
// dismissed; done marks are the library's list of event keys the person has
// finished with, and they outlive the facts they came from).
import { BOUNDS } from "../../api/bounds";
import { api } from "../../api/commands";
import { cutToBound } from "../../api/fit";
import type { Document, Fact, StoredEvent } from "../../api/types";
import { EVENT_KIND, paperDates, type DateKind } from "./dates";

export interface EventProposal {
  /** "proposal:", the document id, the date and the kind of date. */
  key: string;
  documentId: string;
  documentTitle: string;
  title: string;
  date: string;
  /** HH:MM when the paper gives the time of day (an appointment at 10:30). */
  time: string | null;
  kind: string;
  dateKind: DateKind;
  /** The fact it was read from: its label and value, and page. */
  source: string;
  page: number | null;
}

export function proposalKey(documentId: string, date: string, kind: DateKind): string {
  return `proposal:${documentId}:${date}:${kind}`;
}

export function proposalsFrom(
  facts: readonly Fact[],
  events: readonly StoredEvent[],
  doneKeys: ReadonlySet<string>,
  today: string,
): EventProposal[] {
  const stored = new Set(events.filter((e) => e.documentId).map((e) => `${e.documentId}|${e.date}`));
  const out = new Map<string, EventProposal>();
  // A paper may give an appointment's time as a fact of its own ("Appointment time: 10:30").
  const timeOf = new Map<string, string>();
  for (const fact of facts) {
    const clock = /\btime\b/i.test(fact.label) ? /^(\d{1,2})[:.h](\d{2})$/.exec(fact.value.trim()) : null;
    if (clock && Number(clock[1]) < 24 && Number(clock[2]) < 60 && !timeOf.has(fact.documentId))
      timeOf.set(fact.documentId, `${clock[1]!.padStart(2, "0")}:${clock[2]}`);
  }
  for (const { fact, kind, date, time: given } of paperDates(facts, today)) {
    const time = given ?? (kind === "appointment" ? (timeOf.get(fact.documentId) ?? null) : null);
    if (date < today) continue;
    const key = proposalKey(fact.documentId, date, kind);
    if (out.has(key) || doneKeys.has(key) || stored.has(`${fact.documentId}|${date}`)) continue;
    out.set(key, {
      key,
      documentId: fact.documentId,
      documentTitle: fact.documentTitle,
      title: `${fact.label} · ${fact.documentTitle}`,
      date,
      time,
      kind: EVENT_KIND[kind],
      dateKind: kind,
      source: `${fact.label}: ${fact.value}`,
      page: fact.page,
    });
  }
  return [...out.values()].sort((a, b) => a.date.localeCompare(b.date));
}

/** The proposals the library's facts, events and done marks give now. */
export async function loadProposals(today: string, documentId?: string): Promise<EventProposal[]> {
  const [pending, approved, events, done] = await Promise.all([
    api.listFacts("pending"),
    api.listFacts("approved"),
    api.listEvents(),
    api.doneEventKeys(),
  ]);
  const facts = [...pending, ...approved].filter((f) => !documentId || f.documentId === documentId);
  return proposalsFrom(facts, events, new Set(done), today);
}

/** Accepting: the event is stored with its document as the paper to bring. */
export async function acceptProposal(proposal: EventProposal, doc?: Pick<Document, "title">): Promise<string> {
  const id = await api.addEvent({
    title: cutToBound(proposal.title, BOUNDS.title),
    date: proposal.date,
    time: proposal.time,
    kind: proposal.kind,
    documentId: proposal.documentId,
    notes: cutToBound(
      `From ${proposal.source}${proposal.page != null ? ` (page ${proposal.page})` : ""}.`,
      BOUNDS.note,
    ),
  });
  try {
    await api.setEventPapers(`manual:${id}`, [
      { name: cutToBound(doc?.title ?? proposal.documentTitle, BOUNDS.title), documentId: proposal.documentId },
    ]);
  } catch (error) {
    // An event without the paper it was proposed with is not what was accepted.
    await api.removeEvent(id).catch(() => {});
    throw error;
  }
  return id;
}

export async function dismissProposal(proposal: EventProposal): Promise<void> {
  await api.setEventDone(proposal.key, true);
}
