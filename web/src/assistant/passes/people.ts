// The people pass: each filed document the library lists as not yet scanned
// for contacts is read once for the people and offices it names and for what
// the person could act on (a refund, a benefit, a renewal worth doing). The
// opportunities are saved first and the contacts last: save_contacts marks the
// document scanned, so a pass cut short between the two is done again whole,
// and saving an opportunity under the same key again only refreshes it.
import { z } from "zod";
import { BOUNDS } from "../../api/bounds";
import { api } from "../../api/commands";
import { cutToBound } from "../../api/fit";
import { CONTACT_CATEGORIES, type Document, type Found, type Opportunity, type PageText } from "../../api/types";
import { fitToBudget, textless } from "./context";
import type { PassSetting } from "./filing";

/** Contacts one document may add; the library merges them with those it has. */
export const CONTACTS_AT_MOST = 20;
export const OPPORTUNITIES_AT_MOST = 5;

const optional = z.string().nullable();
export const peopleAnswer = z.object({
  people: z.array(
    z.object({
      name: z.string(),
      kind: z.enum(["person", "organisation"]),
      role: optional,
      category: z.enum(CONTACT_CATEGORIES),
      organisation: optional,
      phone: optional,
      email: optional,
      address: optional,
      idNumber: optional,
      pages: z.array(z.number().int()),
    }),
  ),
  opportunities: z.array(
    z.object({
      title: z.string(),
      area: z.string(),
      why: z.string(),
      value: optional,
      effort: z.enum(["low", "medium", "high"]),
      deadline: optional,
      deadlineDate: optional,
      nextStep: z.string(),
      fit: z.enum(["yes", "maybe", "no"]),
    }),
  ),
});
export type PeopleAnswer = z.infer<typeof peopleAnswer>;

const SYSTEM = `You read one of a person's papers and answer in JSON with two lists.
people: the people and organisations it names who matter to the person (landlord, employer, doctor, bank, office, lawyer…), at most ${CONTACTS_AT_MOST}, each with kind (person or organisation), role (what they are to the person), category (${CONTACT_CATEGORIES.join(", ")}), the contact details the paper gives (organisation, phone, email, address, idNumber; null when not given) and the pages they appear on. Leave out the owner of the papers.
opportunities: at most ${OPPORTUNITIES_AT_MOST} things the person could act on because of this paper (a refund or deposit to claim, a benefit or allowance, a tax relief, a renewal worth doing, a right to use), each with a short title, an area, why it applies, what it is worth (null when unknown), effort (low, medium or high), the deadline in words and as YYYY-MM-DD (null when none), the next concrete step and how well it fits (yes, maybe, no). Give an empty list when there is none.`;

export function peopleRequest(doc: Document, pages: readonly PageText[], setting: PassSetting) {
  const owner = setting.ownerNames.length ? `The owner of the papers: ${setting.ownerNames.join(" / ")}.` : "";
  return {
    name: "people",
    system: SYSTEM,
    user: [
      `Today is ${setting.today}. ${owner}`.trim(),
      `Document: ${doc.title}`,
      "Document text:",
      fitToBudget(pages).text,
    ].join("\n"),
    schema: peopleAnswer,
    ...(setting.signal ? { signal: setting.signal } : {}),
  };
}

/** A name's words in lower case and in order, so "Example, Ada" is Ada Example. */
export function nameKey(name: string): string {
  return (name.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []).sort().join(" ");
}

// Each value the model wrote is kept within the library's bound: a runaway
// value is cut (and ends with "…"), never a reason to lose the document's others.
const present = (value: string | null, most: number) => (value && value.trim() ? cutToBound(value.trim(), most) : null);
const fitted = (text: string, most: number) => cutToBound(text.trim(), most);

/** The found entries save_contacts takes: the owner left out, pages kept to those the document has. */
export function foundOf(pages: readonly PageText[], answer: PeopleAnswer, ownerNames: readonly string[]): Found[] {
  const owners = new Set(ownerNames.map(nameKey));
  const known = new Set(pages.map((p) => p.page));
  const found: Found[] = [];
  for (const p of answer.people) {
    if (found.length >= CONTACTS_AT_MOST) break;
    const key = nameKey(p.name);
    if (!key || owners.has(key)) continue;
    found.push({
      name: fitted(p.name, BOUNDS.title),
      kind: p.kind,
      role: present(p.role, BOUNDS.title),
      category: p.category,
      organisation: present(p.organisation, BOUNDS.title),
      phone: present(p.phone, BOUNDS.phone),
      email: present(p.email, BOUNDS.email),
      address: present(p.address, BOUNDS.address),
      idNumber: present(p.idNumber, BOUNDS.idNumber),
      pages: [...new Set(p.pages.filter((n) => known.has(n)))].sort((a, b) => a - b).slice(0, BOUNDS.mentionPages),
    });
  }
  return found;
}

function slug(text: string): string {
  return (
    text
      .toLowerCase()
      .normalize("NFKD")
      .replace(/[^\p{L}\p{N}]+/gu, "-")
      .replace(/^-+|-+$/g, "")
      .slice(0, 60) || "item"
  );
}

/**
 * The opportunities of one document, each keyed by the document and its
 * title, so finding it again refreshes it (and one the person dismissed stays
 * dismissed). Its source is the document itself, never an address a model made up.
 */
export function opportunitiesOf(doc: Document, answer: PeopleAnswer): Opportunity[] {
  const out: Opportunity[] = [];
  for (const o of answer.opportunities) {
    if (out.length >= OPPORTUNITIES_AT_MOST) break;
    if (!o.title.trim()) continue;
    const deadlineDate =
      o.deadlineDate && /^\d{4}-\d{2}-\d{2}$/.test(o.deadlineDate.trim()) ? o.deadlineDate.trim() : null;
    const explanation = BOUNDS.explanation;
    out.push({
      key: `document:${doc.id}:${slug(o.title)}`,
      area: fitted(o.area, BOUNDS.folder) || "Other",
      title: fitted(o.title, BOUNDS.title),
      why: fitted(o.why, explanation),
      value: present(o.value, explanation),
      effort: o.effort,
      deadline: present(o.deadline, explanation),
      deadlineDate,
      nextStep: fitted(o.nextStep, explanation),
      fit: o.fit,
      sources: [{ title: fitted(doc.title, BOUNDS.title), url: `document:${doc.id}` }],
      status: "",
      scannedAt: "",
    });
  }
  return out;
}

/** One document through the people pass; a document without text is marked scanned with nothing found. */
export async function runPeople(doc: Document, pages: readonly PageText[], setting: PassSetting): Promise<void> {
  if (textless(pages)) {
    await api.saveContacts(doc.id, []);
    return;
  }
  const answer = await setting.model.structured(peopleRequest(doc, pages, setting));
  const opportunities = opportunitiesOf(doc, answer);
  if (opportunities.length) await api.saveOpportunities(opportunities);
  await api.saveContacts(doc.id, foundOf(pages, answer, setting.ownerNames));
}
