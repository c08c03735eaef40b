// The filing pass: a read document gets a title, an area, a kind, the facts
// it holds and a folder to go into. The answer is checked against a schema
// before anything is stored; what is stored is one save_filing, so a document
// is either described whole or not at all. A suggestion whose folder exists
// and whose confidence is "high" files the document by itself (the library's
// rule); any other waits for the person's one click.
import { z } from "zod";
import { BOUNDS } from "../../api/bounds";
import { api } from "../../api/commands";
import { cutToBound } from "../../api/fit";
import type { Document, Folder, NewFact, PageText, Suggestion } from "../../api/types";
import type { Model } from "../model";
import { fitToBudget } from "./context";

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
- facts: what the paper states that is worth keeping: dates (write them as YYYY-MM-DD), amounts with currency, numbers, parties. Each with a short label, the value as written, and the page it is on (null when unknown). Name expiry, renewal, due and end dates plainly ("Expiry date", "Renewal date", "Payment due", "Lease end date", "Appointment"). For facts about the owner of the papers use exactly these labels: ${OWNER_FACT_LABELS.join(", ")}. Give at most ${FACTS_AT_MOST} facts.
- suggestion: the folder it should go into: an area and a folder name (reuse an existing folder when one fits), your confidence (high only when an existing folder clearly fits), and a one-sentence reason.`;

function folderLines(folders: readonly Folder[]): string {
  if (folders.length === 0) return "There are no folders yet.";
  return `Existing folders: ${folders.map((f) => `${f.area} › ${f.name}`).join("; ")}.`;
}

export function filingRequest(
  doc: Document,
  pages: readonly PageText[],
  folders: readonly Folder[],
  setting: PassSetting,
) {
  const excerpt = fitToBudget(pages);
  const owner = setting.ownerNames.length ? `The papers belong to ${setting.ownerNames.join(" / ")}.` : "";
  return {
    name: "filing",
    system: SYSTEM,
    user: [
      `Today is ${setting.today}. ${owner}`.trim(),
      folderLines(folders),
      `File name: ${doc.fileName}`,
      `Document text${excerpt.cut ? " (an excerpt)" : ""}:`,
      excerpt.text,
    ].join("\n"),
    schema: filingAnswer,
    ...(setting.signal ? { signal: setting.signal } : {}),
  };
}

const pageNumbers = (pages: readonly PageText[]) => new Set(pages.map((p) => p.page));

// A value the model wrote, trimmed and kept within the library's bound: a
// runaway value is cut (and ends with "…"), never a reason to lose the rest.
const fitted = (text: string, most: number) => cutToBound(text.trim(), most);

/** The save_filing arguments an answer stands for. */
export function filingOf(doc: Document, pages: readonly PageText[], answer: FilingAnswer) {
  const known = pageNumbers(pages);
  const facts: NewFact[] = [];
  for (const f of answer.facts) {
    if (facts.length >= FACTS_AT_MOST) break;
    if (!f.label.trim() || !f.value.trim()) continue;
    // A page the document does not have would open nowhere.
    facts.push({
      label: fitted(f.label, BOUNDS.folder),
      value: fitted(f.value, BOUNDS.factValue),
      page: f.page != null && known.has(f.page) ? f.page : null,
    });
  }
  const s = answer.suggestion;
  const suggestion: Suggestion | null =
    s.area.trim() && s.folder.trim()
      ? {
          area: fitted(s.area, BOUNDS.folder),
          folder: fitted(s.folder, BOUNDS.folder),
          confidence: s.confidence,
          reason: fitted(s.reason, BOUNDS.note),
        }
      : null;
  return {
    id: doc.id,
    title: fitted(answer.title, BOUNDS.title) || doc.title,
    area: fitted(answer.area, BOUNDS.folder) || suggestion?.area || "",
    docType: fitted(answer.docType, BOUNDS.folder),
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
  const filing = filingOf(doc, pages, answer);
  await api.saveFiling(filing);
  return filing;
}

/**
 * "Suggest again": the model is asked afresh and its suggestion applied with
 * refile_document, which moves the document out of its folder when the new
 * suggestion is only a suggestion; its facts and title stay as they are.
 */
export async function suggestAgain(
  doc: Document,
  pages: readonly PageText[],
  folders: readonly Folder[],
  setting: PassSetting,
): Promise<void> {
  const request = filingRequest(doc, pages, folders, setting);
  const previous =
    doc.suggestedArea && doc.suggestedFolder
      ? ` The last suggestion, ${doc.suggestedArea} › ${doc.suggestedFolder}, was not right.`
      : "";
  const answer = await setting.model.structured({ ...request, user: request.user + (previous ? `\n${previous}` : "") });
  const filing = filingOf(doc, pages, answer);
  if (!filing.suggestion) throw new Error("The assistant did not suggest a folder.");
  await api.refileDocument(doc.id, filing.area, filing.docType || doc.docType || "", filing.suggestion);
}
