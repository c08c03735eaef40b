// Which dates in a paper matter to the person: when it expires, when it ends,
// when it must be renewed, when something is due, when they are expected
// somewhere. Read from the labels of a document's facts, so the passes that
// label documents and propose events agree on them.
import type { Fact } from "../../api/types";
import { parsePaperDate } from "../../lib/calendar";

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
}

/** The facts that carry one of those dates, with the date read from the value. */
export function paperDates(facts: readonly Fact[]): PaperDate[] {
  const out: PaperDate[] = [];
  for (const fact of facts) {
    if (fact.status === "rejected") continue;
    const kind = dateKindOf(fact.label);
    const date = kind ? parsePaperDate(fact.value) : null;
    if (kind && date) out.push({ fact, kind, date });
  }
  return out;
}
