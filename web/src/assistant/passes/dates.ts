// Which dates in a paper matter to the person: when it expires, when it ends,
// when it must be renewed, when something is due, when they are expected
// somewhere. Read from the labels of a document's facts, so the passes that
// label documents and propose events agree on them. A date no paper of a
// person's could mean (the year 9999, say) is none of these.
import type { Fact } from "../../api/types";
import { parsePaperMoment } from "../../lib/calendar";
import { plausibleDate } from "./values";

export type DateKind = "expiry" | "end" | "renewal" | "due" | "appointment";

const RULES: [RegExp, DateKind][] = [
  [/renew/i, "renewal"],
  [/expir|valid (?:until|to|through|thru)|valid\b.*\bdate|best before/i, "expiry"],
  [/\b(?:end|ends|ending|termination|until)\b|move[- ]out/i, "end"],
  [/\bdue\b|deadline|pay (?:by|before)|payment date|respond by|reply by/i, "due"],
  [/appointment|hearing|interview|visit|meeting|exam\b/i, "appointment"],
];

/** What a fact's label says its date is, or null for any other fact. */
export function dateKindOf(label: string): DateKind | null {
  for (const [pattern, kind] of RULES) if (pattern.test(label)) return kind;
  return null;
}

/** The calendar's kind for an event made from such a date. */
export const EVENT_KIND: Record<DateKind, string> = {
  expiry: "expires",
  end: "contract",
  renewal: "deadline",
  due: "deadline",
  appointment: "appointment",
};

export interface PaperDate {
  fact: Fact;
  kind: DateKind;
  /** YYYY-MM-DD */
  date: string;
  /** HH:MM when the fact gives the time of day. */
  time: string | null;
}

/** The facts that carry one of those dates, with the date (and time) read from the value. */
export function paperDates(facts: readonly Fact[], today: string): PaperDate[] {
  const out: PaperDate[] = [];
  for (const fact of facts) {
    if (fact.status === "rejected") continue;
    const kind = dateKindOf(fact.label);
    const moment = kind ? parsePaperMoment(fact.value) : null;
    if (kind && moment && plausibleDate(moment.date, today))
      out.push({ fact, kind, date: moment.date, time: moment.time });
  }
  return out;
}
