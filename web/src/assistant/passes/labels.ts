// The labelling pass: each document the library lists as unchecked gets the
// automatic labels the assistant may decide, and is marked checked by the
// same call. "expired" and "ended" follow from the dates among the
// document's facts when it has such a date (a comparison of dates is not left
// to a model); the model judges the rest from the text. "duplicate" names
// another document, which one reading of one paper cannot know: the library
// pass of ./duplicates.ts decides it over the whole library. The person's own
// labels and the automatic labels they dismissed are never replaced:
// replace_auto_labels keeps both.
import { z } from "zod";
import { BOUNDS } from "../../api/bounds";
import { api } from "../../api/commands";
import { cutToBound } from "../../api/fit";
import type { Document, Fact, LabelKind, NewLabel, PageText } from "../../api/types";
import { DATA_RULE, fitToBudget, quoted, textless } from "./context";
import { paperDates } from "./dates";
import type { PassSetting } from "./filing";
import { plainOrNull } from "./values";

/** The kinds the assistant decides, and so the kinds each of its checks replaces. */
export const ASSISTANT_LABEL_KINDS = [
  "expired",
  "ended",
  "incomplete",
  "unsigned",
  "not_useful",
  "review",
] as const satisfies readonly LabelKind[];
/** "Check labels again" clears these and every check. */
export const RECHECKED_KINDS: string[] = [...ASSISTANT_LABEL_KINDS];

export const labelsAnswer = z.object({
  labels: z.array(z.object({ kind: z.enum(ASSISTANT_LABEL_KINDS), note: z.string().nullable() })),
});
export type LabelsAnswer = z.infer<typeof labelsAnswer>;

const SYSTEM = `You check one of a person's papers and answer in JSON with the labels that apply, each with a short note saying why:
- expired: a document whose validity has run out (an ID, a permit, a warranty) before today.
- ended: a contract, lease or membership that has ended before today.
- incomplete: pages or parts are plainly missing, or a form is not filled in.
- unsigned: a paper that needs signatures and has none.
- not_useful: advertising or a paper with nothing worth keeping.
- review: something the person should look at soon (a demand, a change of terms, an error).
Give an empty list when none applies.
${DATA_RULE}`;

export function labelsRequest(doc: Document, pages: readonly PageText[], facts: readonly Fact[], setting: PassSetting) {
  const factLines = facts.map((f) => `- ${f.label}: ${f.value}`).join("\n");
  return {
    name: "labels",
    system: SYSTEM,
    user: [
      `Today is ${setting.today}.`,
      "The paper, with what was read from it before:",
      quoted([
        `Document: ${doc.title}${doc.docType ? ` (${doc.docType})` : ""}`,
        ...(facts.length ? [`Facts read from it:\n${factLines}`] : []),
        "Document text:",
        fitToBudget(pages).text,
      ]),
    ].join("\n"),
    schema: labelsAnswer,
    ...(setting.signal ? { signal: setting.signal } : {}),
  };
}

/**
 * "expired" and "ended" as the document's dates say, for the kinds they
 * settle: a kind is settled by any date of its sort, and applies when every
 * such date has passed (a later date means it was renewed or extended).
 */
export function dateLabels(
  doc: Document,
  facts: readonly Fact[],
  today: string,
): { settled: Set<string>; labels: NewLabel[] } {
  const latest = new Map<string, { date: string; fact: Fact }>();
  for (const { kind, date, fact } of paperDates(facts, today)) {
    const label = kind === "expiry" ? "expired" : kind === "end" ? "ended" : null;
    if (!label) continue;
    const seen = latest.get(label);
    if (!seen || date > seen.date) latest.set(label, { date, fact });
  }
  const labels: NewLabel[] = [];
  for (const [kind, { date, fact }] of latest)
    if (date < today)
      labels.push({
        documentId: doc.id,
        kind: kind as LabelKind,
        note: cutToBound(`${fact.label}: ${fact.value}`, BOUNDS.note),
      });
  return { settled: new Set(latest.keys()), labels };
}

/** The labels an answer and the document's dates stand for. */
export function labelsOf(
  doc: Document,
  facts: readonly Fact[],
  answer: LabelsAnswer | null,
  today: string,
): NewLabel[] {
  const { settled, labels } = dateLabels(doc, facts, today);
  for (const l of answer?.labels ?? []) {
    if (settled.has(l.kind) || labels.some((x) => x.kind === l.kind)) continue;
    labels.push({
      documentId: doc.id,
      kind: l.kind,
      note: plainOrNull(l.note, BOUNDS.note),
    });
  }
  return labels;
}

/** One document through the labelling pass; a document without text is checked from its facts alone. */
export async function runLabels(
  doc: Document,
  pages: readonly PageText[],
  facts: readonly Fact[],
  setting: PassSetting,
): Promise<void> {
  const answer = textless(pages) ? null : await setting.model.structured(labelsRequest(doc, pages, facts, setting));
  await api.replaceAutoLabels(RECHECKED_KINDS, labelsOf(doc, facts, answer, setting.today), doc.id);
}
