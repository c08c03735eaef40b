// The filing pass: a read document gets a title, an area, a kind, the facts
// it holds and a folder to go into. The answer is checked against a schema,
// then value by value (./values.ts), before anything is stored; what is
// stored is one save_filing, so a document is either described whole or not
// at all. A suggestion whose folder exists and whose confidence is "high"
// files the document by itself (the library's rule); any other waits for the
// person's one click. The paper's words go to the model quoted as data.
import { z } from "zod";
import { BOUNDS } from "../../api/bounds";
import { api } from "../../api/commands";
import type { Document, Folder, NewFact, PageText, Suggestion } from "../../api/types";
import type { Model } from "../model";
import { DATA_RULE, fitToBudget, quoted } from "./context";
import { parsePaperMoment } from "../../lib/calendar";
import { dateKindOf } from "./dates";
import { amountOf, isAmountLabel, plainText, plausibleDateOf } from "./values";

/** Facts one document may add to the review queue. */
export const FACTS_AT_MOST = 25;

/**
 * Labels for facts about the owner of the papers. The profile is built from
 * these alone, so the model is asked to use exactly these words for them.
 */
export const OWNER_FACT_LABELS = [
  "Full name",
  "Date of birth",
  "Place of birth",
  "Nationality",
  "Address",
  "Phone",
  "E-mail",
  "Passport number",
  "ID card number",
  "Tax number",
  "Social security number",
  "Driving licence number",
  "Bank account (IBAN)",
  "Employer",
  "Marital status",
] as const;

export const AREAS = [
  "Identity",
  "Home",
  "Money",
  "Health",
  "Work",
  "Family",
  "Vehicles",
  "Legal",
  "Education",
  "Travel",
];

const text = z.string();
export const filingAnswer = z.object({
  title: text,
  area: text,
  docType: text,
  facts: z.array(z.object({ label: text, value: text, page: z.number().int().nullable() })),
  suggestion: z.object({
    area: text,
    folder: text,
    confidence: z.enum(["high", "medium", "low"]),
    reason: text,
  }),
});
export type FilingAnswer = z.infer<typeof filingAnswer>;

export interface PassSetting {
  model: Model;
  /** YYYY-MM-DD, the day the pass runs. */
  today: string;
  /** The names of the person whose library this is. */
  ownerNames: readonly string[];
  signal?: AbortSignal;
}

const SYSTEM = `You sort a person's household papers. You read one document and answer in JSON:
- title: a short title a person would give it (for example "Lease for 12 Mill Lane" or "Water bill June 2025").
- area: where in the library it belongs, preferably one of ${AREAS.join(", ")}.
- docType: what kind of paper it is, in one or two words (lease, invoice, passport, payslip, letter…).
- facts: what the paper states that is worth keeping: dates (write them as YYYY-MM-DD, followed by the time as HH:MM when the paper gives one, like 2026-12-20 10:30), amounts with currency, numbers, parties. Each with a short label, the value as written, and the page it is on (null when unknown). Name expiry, renewal, due and end dates plainly ("Expiry date", "Renewal date", "Payment due", "Lease end date", "Appointment"). For facts about the owner of the papers use exactly these labels: ${OWNER_FACT_LABELS.join(", ")}. Give at most ${FACTS_AT_MOST} facts.
- suggestion: the folder it should go into: an area and a folder name (reuse an existing folder when one fits), your confidence (high only when an existing folder clearly fits), and a one-sentence reason.
Titles, names and labels are plain words, without markup.
${DATA_RULE}`;

/** A folder the person said is not right for a paper. */
export interface Refused {
  area: string;
  folder: string;
}

function folderLines(folders: readonly Folder[]): string {
  if (folders.length === 0) return "There are no folders yet.";
  return `Existing folders: ${folders.map((f) => `${f.area} › ${f.name}`).join("; ")}.`;
}

export function filingRequest(
  doc: Document,
  pages: readonly PageText[],
  folders: readonly Folder[],
  setting: PassSetting,
  refused: readonly Refused[] = [],
) {
  const excerpt = fitToBudget(pages);
  const owner = setting.ownerNames.length ? `The papers belong to ${setting.ownerNames.join(" / ")}.` : "";
  const notThese = refused.length
    ? `The person said these folders are not right for this paper: ${refused.map((r) => `${r.area} › ${r.folder}`).join("; ")}. Suggest another.`
    : "";
  return {
    name: "filing",
    system: SYSTEM,
    user: [
      `Today is ${setting.today}. ${owner}`.trim(),
      folderLines(folders),
      ...(notThese ? [notThese] : []),
      `The paper${excerpt.cut ? " (an excerpt of its text)" : ""}, with its file name:`,
      quoted([`File name: ${doc.fileName}`, excerpt.text]),
    ].join("\n"),
    schema: filingAnswer,
    ...(setting.signal ? { signal: setting.signal } : {}),
  };
}

const pageNumbers = (pages: readonly PageText[]) => new Set(pages.map((p) => p.page));

/**
 * A fact worth storing: a label and a value in plain words, and where the
 * label says the value is a date or an amount, one that is (a date within a
 * person's lifetime of papers, an amount with its number); null otherwise.
 */
export function checkedFact(label: string, value: string, today: string): { label: string; value: string } | null {
  const l = plainText(label, BOUNDS.folder);
  const v = plainText(value, BOUNDS.factValue);
  if (!l || !v) return null;
  // A value that is a date is one a person's paper could mean, whatever its label.
  if (parsePaperMoment(v)) return plausibleDateOf(v, today) ? { label: l, value: v } : null;
  const amount = isAmountLabel(l);
  if (dateKindOf(l) && !amount) return null;
  if (amount && amountOf(v) === null) return null;
  return { label: l, value: v };
}

/** The save_filing arguments an answer stands for, each value checked. */
export function filingOf(doc: Document, pages: readonly PageText[], answer: FilingAnswer, today: string) {
  const known = pageNumbers(pages);
  const facts: NewFact[] = [];
  for (const f of answer.facts) {
    if (facts.length >= FACTS_AT_MOST) break;
    const fact = checkedFact(f.label, f.value, today);
    if (!fact) continue;
    // A page the document does not have would open nowhere.
    facts.push({ ...fact, page: f.page != null && known.has(f.page) ? f.page : null });
  }
  const s = answer.suggestion;
  const area = plainText(s.area, BOUNDS.folder);
  const folder = plainText(s.folder, BOUNDS.folder);
  const suggestion: Suggestion | null =
    area && folder ? { area, folder, confidence: s.confidence, reason: plainText(s.reason, BOUNDS.note) } : null;
  return {
    id: doc.id,
    title: plainText(answer.title, BOUNDS.title) || doc.title,
    area: plainText(answer.area, BOUNDS.folder) || suggestion?.area || "",
    docType: plainText(answer.docType, BOUNDS.folder),
    facts,
    suggestion,
  };
}

/** Reads, asks, stores: one document through the filing pass. */
export async function runFiling(
  doc: Document,
  pages: readonly PageText[],
  folders: readonly Folder[],
  setting: PassSetting,
): Promise<ReturnType<typeof filingOf>> {
  const answer = await setting.model.structured(filingRequest(doc, pages, folders, setting));
  const filing = filingOf(doc, pages, answer, setting.today);
  await api.saveFiling(filing);
  return filing;
}

const same = (a: Refused, b: Refused) =>
  a.area.trim().toLowerCase() === b.area.trim().toLowerCase() &&
  a.folder.trim().toLowerCase() === b.folder.trim().toLowerCase();

/**
 * Another folder for a document: the model is asked afresh, told which
 * folders the person refused, and its suggestion applied with
 * refile_document (which moves the document out of its folder when the new
 * suggestion is only a suggestion); facts and title stay as they are. An
 * answer that names a refused folder again is not stored.
 */
export async function suggestAgain(
  doc: Document,
  pages: readonly PageText[],
  folders: readonly Folder[],
  setting: PassSetting,
  refused: readonly Refused[] = [],
): Promise<Suggestion> {
  const answer = await setting.model.structured(filingRequest(doc, pages, folders, setting, refused));
  const filing = filingOf(doc, pages, answer, setting.today);
  const suggestion = filing.suggestion;
  if (!suggestion) throw new Error("The assistant did not suggest a folder.");
  if (refused.some((r) => same(r, suggestion)))
    throw new Error(
      `The assistant has no other folder to suggest than ${suggestion.area} › ${suggestion.folder}; choose one below.`,
    );
  await api.refileDocument(doc.id, filing.area || doc.area || "", filing.docType || doc.docType || "", suggestion);
  return suggestion;
}
