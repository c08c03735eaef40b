// The people pass: each filed document the library lists as not yet scanned
// for contacts is read once for the people and offices it names and for what
// the person could act on (a refund, a benefit, a renewal worth doing). The
// opportunities are saved first and the contacts last: save_contacts marks the
// document scanned, so a pass cut short between the two is done again whole,
// and saving an opportunity under the same key again only refreshes it.
// Every detail is checked before it is stored (./values.ts); the library
// fills only what a contact lacks, and what differs from a detail the person
// already has waits as a suggestion for them (./contactSuggestions.ts).
import { z } from "zod";
import { BOUNDS } from "../../api/bounds";
import { api } from "../../api/commands";
import {
  CONTACT_CATEGORIES,
  type Contact,
  type Document,
  type Found,
  type Opportunity,
  type PageText,
} from "../../api/types";
import {
  checkedDetail,
  contactSuggestions,
  differences,
  matchOf,
  SUGGESTED_FIELDS,
  type ContactSuggestions,
} from "./contactSuggestions";
import { DATA_RULE, fitToBudget, quoted, textless } from "./context";
import type { PassSetting } from "./filing";
import { nameKey } from "./names";
import { amountOf, plainNameOf, plainOrNull, plainText, plausibleDateOf } from "./values";

export { nameKey } from "./names";

/** Contacts one document may add; the library merges them with those it has. */
export const CONTACTS_AT_MOST = 20;
export const OPPORTUNITIES_AT_MOST = 5;

const optional = z.string().nullable();
// One opportunity as a model writes it, from a paper or from the facts.
export const opportunityAnswer = z.object({
  title: z.string(),
  area: z.string(),
  why: z.string(),
  value: optional,
  effort: z.enum(["low", "medium", "high"]),
  deadline: optional,
  deadlineDate: optional,
  nextStep: z.string(),
  fit: z.enum(["yes", "maybe", "no"]),
});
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
  opportunities: z.array(opportunityAnswer),
});
export type PeopleAnswer = z.infer<typeof peopleAnswer>;

const SYSTEM = `You read one of a person's papers and answer in JSON with two lists.
people: the people and organisations it names who matter to the person (landlord, employer, doctor, bank, office, lawyer…), at most ${CONTACTS_AT_MOST}, each with kind (person or organisation), role (what they are to the person), category (${CONTACT_CATEGORIES.join(", ")}), the contact details the paper gives (organisation, phone, email, address, idNumber; null when not given) and the pages they appear on. Leave out the owner of the papers.
opportunities: at most ${OPPORTUNITIES_AT_MOST} things the person could act on because of this paper (a refund or deposit to claim, a benefit or allowance, a tax relief, a renewal worth doing, a right to use), each with a short title, an area, why it applies, what it is worth (null when unknown), effort (low, medium or high), the deadline in words and as YYYY-MM-DD (null when none), the next concrete step and how well it fits (yes, maybe, no). Give an empty list when there is none. Names, roles and titles are plain words, without markup.
${DATA_RULE}`;

export function peopleRequest(doc: Document, pages: readonly PageText[], setting: PassSetting) {
  const owner = setting.ownerNames.length ? `The owner of the papers: ${setting.ownerNames.join(" / ")}.` : "";
  return {
    name: "people",
    system: SYSTEM,
    user: [
      `Today is ${setting.today}. ${owner}`.trim(),
      "The paper:",
      quoted([`Document: ${doc.title}`, "Document text:", fitToBudget(pages).text]),
    ].join("\n"),
    schema: peopleAnswer,
    ...(setting.signal ? { signal: setting.signal } : {}),
  };
}

/**
 * The found entries save_contacts takes: the owner left out, pages kept to
 * those the document has, each detail kept only when it is what it claims to
 * be (a phone a phone, an e-mail address one, a postal address without a web
 * address in it), and an entry whose name is no name left out.
 */
export function foundOf(pages: readonly PageText[], answer: PeopleAnswer, ownerNames: readonly string[]): Found[] {
  const owners = new Set(ownerNames.map(nameKey));
  const known = new Set(pages.map((p) => p.page));
  const found: Found[] = [];
  for (const p of answer.people) {
    if (found.length >= CONTACTS_AT_MOST) break;
    const name = plainNameOf(p.name, BOUNDS.title);
    const key = name ? nameKey(name) : "";
    if (!name || !key || owners.has(key)) continue;
    found.push({
      name,
      kind: p.kind,
      role: checkedDetail("role", p.role),
      category: p.category,
      organisation: checkedDetail("organisation", p.organisation),
      phone: checkedDetail("phone", p.phone),
      email: checkedDetail("email", p.email),
      address: checkedDetail("address", p.address),
      idNumber: checkedDetail("idNumber", p.idNumber),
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
 * A worth that states no amount is left out, and so is a deadline date no
 * paper of a person's could mean.
 */
export function opportunitiesOf(
  doc: Pick<Document, "id" | "title">,
  answer: PeopleAnswer,
  today: string,
): Opportunity[] {
  const out: Opportunity[] = [];
  for (const o of answer.opportunities) {
    if (out.length >= OPPORTUNITIES_AT_MOST) break;
    const opportunity = checkedOpportunity(o, `document:${doc.id}`, today, [
      { title: plainText(doc.title, BOUNDS.title), url: `document:${doc.id}` },
    ]);
    if (opportunity) out.push(opportunity);
  }
  return out;
}

export type FoundOpportunity = PeopleAnswer["opportunities"][number];

/** An opportunity as the library keeps it, its values checked; null when it has no title. */
export function checkedOpportunity(
  o: FoundOpportunity,
  keyPrefix: string,
  today: string,
  sources: Opportunity["sources"],
): Opportunity | null {
  const title = plainText(o.title, BOUNDS.title);
  if (!title) return null;
  const explanation = BOUNDS.explanation;
  const value = plainOrNull(o.value, explanation);
  return {
    key: `${keyPrefix}:${slug(title)}`,
    area: plainText(o.area, BOUNDS.folder) || "Other",
    title,
    why: plainText(o.why, explanation),
    value: value && amountOf(value) !== null ? value : null,
    effort: o.effort,
    deadline: plainOrNull(o.deadline, explanation),
    deadlineDate: plausibleDateOf(o.deadlineDate, today),
    nextStep: plainText(o.nextStep, explanation),
    fit: o.fit,
    sources: sources.slice(0, BOUNDS.opportunitySources),
    status: "",
    scannedAt: "",
  };
}

/**
 * The person's contacts as the people pass compares found details with
 * them: read once, and again only after a save may have added one.
 */
export class ContactBook {
  private contacts: Contact[] | null = null;

  async get(): Promise<Contact[]> {
    this.contacts ??= await api.listContacts();
    return this.contacts;
  }

  /**
   * What a save_contacts of these entries did, as the library does it: an
   * unedited contact's empty details filled; an entry that matched no
   * contact added one, which this book reads again when next asked.
   */
  saved(found: readonly Found[]): void {
    if (!this.contacts) return;
    for (const entry of found) {
      const contact = matchOf(entry, this.contacts);
      if (!contact) {
        this.contacts = null;
        return;
      }
      if (contact.edited) continue;
      for (const field of SUGGESTED_FIELDS) contact[field] ??= entry[field] ?? null;
    }
  }
}

/** One document through the people pass; a document without text is marked scanned with nothing found. */
export async function runPeople(
  doc: Document,
  pages: readonly PageText[],
  setting: PassSetting,
  book: ContactBook = new ContactBook(),
  suggestions: ContactSuggestions = contactSuggestions,
): Promise<void> {
  if (textless(pages)) {
    await api.saveContacts(doc.id, []);
    return;
  }
  const answer = await setting.model.structured(peopleRequest(doc, pages, setting));
  const opportunities = opportunitiesOf(doc, answer, setting.today);
  if (opportunities.length) await api.saveOpportunities(opportunities);
  const found = foundOf(pages, answer, setting.ownerNames);
  const contacts = found.length ? await book.get() : [];
  const differing = differences(found, contacts, doc);
  await api.saveContacts(doc.id, found);
  book.saved(found);
  suggestions.add(differing, pages);
}
