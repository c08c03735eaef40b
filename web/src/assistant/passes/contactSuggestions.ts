// Details a paper gives for a contact the person already has, where they
// differ from what the contact holds. The library never lets a paper replace
// a contact's detail (it only fills one that is empty, and never touches a
// contact the person edited), so what differs would be lost; it waits here
// instead, for the person to accept or dismiss on the contact.
//
// The window's storage lies on disk in the clear, so it keeps no detail:
// only where the paper gives it (the contact, which detail, the document,
// and the place on its page). The detail is read again from the paper's
// text, in the library, when it is shown, and what is shown is the paper's
// own writing of it. A detail the paper does not hold as written (a model
// may reword one) has no place to keep; it waits in memory, for this session.
import { signal } from "@preact/signals";
import { BOUNDS } from "../../api/bounds";
import { api } from "../../api/commands";
import type { Contact, ContactEdit, Found, PageText } from "../../api/types";
import { durableList, type DurableList } from "../../shared/durable";
import { heldSuggestions } from "../../shared/pageStorage";
import { nameKey } from "./names";
import { emailOf, phoneOf, plainNameOf, postalAddressOf } from "./values";

export const SUGGESTED_FIELDS = ["role", "organisation", "phone", "email", "address", "idNumber"] as const;
export type SuggestedField = (typeof SUGGESTED_FIELDS)[number];

export const FIELD_NAMES: Record<SuggestedField, string> = {
  role: "role",
  organisation: "organisation",
  phone: "phone",
  email: "e-mail",
  address: "address",
  idNumber: "ID number",
};

/** A contact detail as the library may keep it: what it claims to be, within its bound; else null. */
export function checkedDetail(field: SuggestedField, value: string | null | undefined): string | null {
  switch (field) {
    case "phone":
      return phoneOf(value, BOUNDS.phone);
    case "email":
      return emailOf(value, BOUNDS.email);
    case "address":
      return postalAddressOf(value, BOUNDS.address);
    case "idNumber":
      return plainNameOf(value, BOUNDS.idNumber);
    default:
      return plainNameOf(value, BOUNDS.title);
  }
}

export interface ContactSuggestion {
  contactId: string;
  field: SuggestedField;
  value: string;
  documentId: string;
  /** Empty when the paper's title is not known here. */
  documentTitle: string;
}

/** Where a paper gives a detail: all the window's storage keeps of a suggestion. */
export interface SuggestionPlace {
  contactId: string;
  field: SuggestedField;
  documentId: string;
  page: number;
  /** The detail's span in the page's text, in UTF-16 units. */
  start: number;
  end: number;
  /** The page's length when the place was found: a page read anew no longer has it. */
  pageLength: number;
}

/** The most places kept; the oldest go first. */
export const SUGGESTIONS_KEPT = 300;
export const PLACES_KEY = "tessaly.contacts.suggestedAt";

const same = (a: string, b: string) =>
  a.trim().toLowerCase().replace(/\s+/g, " ") === b.trim().toLowerCase().replace(/\s+/g, " ");

/**
 * The contact a found entry merges into, found as the library finds it: by
 * e-mail address first, then by the words of the name in any order.
 */
export function matchOf(entry: Found, contacts: readonly Contact[]): Contact | null {
  const email = entry.email?.trim().toLowerCase();
  if (email) {
    const byEmail = contacts.find((c) => c.email?.trim().toLowerCase() === email);
    if (byEmail) return byEmail;
  }
  const key = nameKey(entry.name);
  return key ? (contacts.find((c) => nameKey(c.name) === key) ?? null) : null;
}

/**
 * What the found entries say that their contacts hold otherwise: a detail
 * that differs from the stored one, and, on a contact the person edited
 * (which merging leaves alone), a detail it lacks.
 */
export function differences(
  found: readonly Found[],
  contacts: readonly Contact[],
  document: { id: string; title: string },
): ContactSuggestion[] {
  const out: ContactSuggestion[] = [];
  for (const entry of found) {
    const contact = matchOf(entry, contacts);
    if (!contact) continue;
    for (const field of SUGGESTED_FIELDS) {
      const value = entry[field];
      if (!value) continue;
      const stored = contact[field];
      if (stored ? !same(stored, value) : contact.edited)
        out.push({ contactId: contact.id, field, value, documentId: document.id, documentTitle: document.title });
    }
  }
  return out;
}

// Letters and digits carry a detail; spaces, line breaks and punctuation
// between them may differ between the paper and a model's copy of it.
const WORD = /[\p{L}\p{N}]/u;
// The most characters between two letters of one detail on the page.
const MOST_BETWEEN = 8;

/** A text's letters and digits, lower-cased, each with the span of the character it came from. */
function lettersOf(text: string): { letters: string; from: number[]; to: number[] } {
  let letters = "";
  const from: number[] = [];
  const to: number[] = [];
  let at = 0;
  for (const ch of text) {
    const next = at + ch.length;
    if (WORD.test(ch)) {
      const lower = ch.toLowerCase();
      letters += lower;
      for (let i = 0; i < lower.length; i++) {
        from.push(at);
        to.push(next);
      }
    }
    at = next;
  }
  return { letters, from, to };
}

const wordAt = (text: string, i: number) => i >= 0 && i < text.length && WORD.test(text[i]!);

/** The detail at a span of a page, as shown: its lines joined, checked as the detail it is. */
function detailAt(field: SuggestedField, text: string, start: number, end: number): string | null {
  if (start < 0 || end > text.length || start >= end || wordAt(text, start - 1) || wordAt(text, end)) return null;
  const written = text.slice(start, end);
  const joined = written.replace(/\s*[,;]?\s*[\r\n]+\s*/g, field === "address" ? ", " : " ").replace(/\s+/g, " ");
  return checkedDetail(field, joined.trim());
}

/**
 * Where the pages give a detail: the first place whose letters and digits
 * are the value's, whole words, with the marks the value starts or ends with
 * ("+", a bracket) where the page has them too. Null when the pages do not
 * hold it so.
 */
export function placeOf(
  suggestion: Pick<ContactSuggestion, "contactId" | "field" | "value" | "documentId">,
  pages: readonly PageText[],
): SuggestionPlace | null {
  const value = suggestion.value.trim();
  const wanted = lettersOf(value).letters;
  if (!wanted) return null;
  const lead = /^[^\p{L}\p{N}]*/u.exec(value)![0];
  const trail = /[^\p{L}\p{N}]*$/u.exec(value)![0];
  for (const page of pages) {
    const { letters, from, to } = lettersOf(page.text);
    for (let hit = letters.indexOf(wanted); hit >= 0; hit = letters.indexOf(wanted, hit + 1)) {
      const last = hit + wanted.length - 1;
      let close = true;
      for (let i = hit; i < last && close; i++) close = from[i + 1]! - to[i]! <= MOST_BETWEEN;
      if (!close) continue;
      let start = from[hit]!;
      let end = to[last]!;
      if (lead && page.text.slice(start - lead.length, start) === lead) start -= lead.length;
      if (trail && page.text.slice(end, end + trail.length) === trail) end += trail.length;
      if (!detailAt(suggestion.field, page.text, start, end)) continue;
      return {
        contactId: suggestion.contactId,
        field: suggestion.field,
        documentId: suggestion.documentId,
        page: page.page,
        start,
        end,
        pageLength: page.text.length,
      };
    }
  }
  return null;
}

/** The detail a place gives in these pages; null when the page is gone or was read anew. */
export function detailOf(place: SuggestionPlace, pages: readonly PageText[]): string | null {
  const page = pages.find((p) => p.page === place.page);
  if (!page || page.text.length !== place.pageLength) return null;
  return detailAt(place.field, page.text, place.start, place.end);
}

const placeKey = (p: SuggestionPlace) =>
  `${p.contactId}\n${p.field}\n${p.documentId}\n${p.page}\n${p.start}\n${p.end}\n${p.pageLength}`;
const valueKey = (s: Pick<ContactSuggestion, "contactId" | "field" | "value">) =>
  `${s.contactId}\n${s.field}\n${s.value.trim().toLowerCase().replace(/\s+/g, " ")}`;

function isPlace(value: unknown): value is SuggestionPlace {
  const p = value as Partial<SuggestionPlace> | null;
  return (
    !!p &&
    typeof p.contactId === "string" &&
    typeof p.documentId === "string" &&
    SUGGESTED_FIELDS.includes(p.field as SuggestedField) &&
    [p.page, p.start, p.end, p.pageLength].every((n) => Number.isInteger(n))
  );
}

function isSuggestion(value: unknown): value is ContactSuggestion {
  const s = value as Partial<ContactSuggestion> | null;
  return (
    !!s &&
    typeof s.contactId === "string" &&
    typeof s.documentId === "string" &&
    typeof s.value === "string" &&
    SUGGESTED_FIELDS.includes(s.field as SuggestedField)
  );
}

export class ContactSuggestions {
  /** Counts changes, so a view that reads the list redraws after each. */
  readonly revision = signal(0);
  /** Details no place was found for: this session only. */
  private readonly unplaced: ContactSuggestion[] = [];
  /** What each place gives, once read; null when it gives nothing any more. */
  private readonly read = new Map<string, ContactSuggestion | null>();
  /** The places being read now. */
  private readonly reading = new Set<string>();
  /** The pages of each document read this session. */
  private readonly texts = new Map<string, Promise<PageText[]>>();
  /** The titles of the papers details came from this session. */
  private readonly titles = new Map<string, string>();

  constructor(
    private readonly stored: DurableList<SuggestionPlace> = durableList(PLACES_KEY),
    private readonly pagesOf: (documentId: string) => Promise<PageText[]> = (id) => api.documentPages(id),
    private readonly held: unknown[] = heldSuggestions,
  ) {}

  private changed(): void {
    this.revision.value = this.revision.peek() + 1;
  }

  private places(): SuggestionPlace[] {
    return this.stored.read().filter(isPlace);
  }

  private pages(documentId: string): Promise<PageText[]> {
    let pages = this.texts.get(documentId);
    if (!pages) {
      // A document that is gone, or cannot be read now, gives no page.
      pages = this.pagesOf(documentId).catch(() => []);
      this.texts.set(documentId, pages);
    }
    return pages;
  }

  private async readPlace(place: SuggestionPlace): Promise<void> {
    const key = placeKey(place);
    this.reading.add(key);
    const value = detailOf(place, await this.pages(place.documentId));
    this.reading.delete(key);
    this.read.set(
      key,
      value
        ? {
            contactId: place.contactId,
            field: place.field,
            value,
            documentId: place.documentId,
            documentTitle: this.titles.get(place.documentId) ?? "",
          }
        : null,
    );
    // A place that gives nothing any more is let go.
    if (!value) this.stored.write(this.stored.read().filter((p) => !isPlace(p) || placeKey(p) !== key));
    this.changed();
  }

  /** The suggestions for one contact, oldest first; those whose place is still being read come when read. */
  of(contact: Contact): ContactSuggestion[] {
    void this.revision.value;
    const shown: ContactSuggestion[] = [];
    const seen = new Set<string>();
    const title = (id: string, known: string) =>
      contact.mentions.find((m) => m.documentId === id)?.title ?? (known || this.titles.get(id) || "");
    const show = (s: ContactSuggestion) => {
      const now = contact[s.field];
      if ((now && same(now, s.value)) || seen.has(valueKey(s))) return;
      seen.add(valueKey(s));
      shown.push({ ...s, documentTitle: title(s.documentId, s.documentTitle) });
    };
    for (const place of this.places()) {
      if (place.contactId !== contact.id) continue;
      const key = placeKey(place);
      if (!this.read.has(key)) {
        if (!this.reading.has(key)) void this.readPlace(place);
        continue;
      }
      const found = this.read.get(key);
      if (found) show(found);
    }
    for (const s of this.unplaced) if (s.contactId === contact.id) show(s);
    return shown;
  }

  /**
   * Keeps new suggestions, each by its place in the pages they were read
   * from, or for this session where the pages do not hold it as written. One
   * already kept (same contact, detail and value) is not kept twice.
   */
  add(suggestions: readonly ContactSuggestion[], pages: readonly PageText[]): void {
    if (!suggestions.length) return;
    const places = this.places();
    const keys = new Set(places.map(placeKey));
    const values = new Set([...this.read.values(), ...this.unplaced].flatMap((s) => (s ? [valueKey(s)] : [])));
    for (const s of suggestions) {
      if (values.has(valueKey(s))) continue;
      values.add(valueKey(s));
      if (s.documentTitle) this.titles.set(s.documentId, s.documentTitle);
      const place = placeOf(s, pages);
      const value = place && detailOf(place, pages);
      if (!place || !value) {
        this.unplaced.push(s);
        continue;
      }
      this.texts.set(s.documentId, Promise.resolve([...pages]));
      const key = placeKey(place);
      this.read.set(key, { ...s, value });
      if (!keys.has(key)) {
        keys.add(key);
        places.push(place);
      }
    }
    this.stored.write(places.slice(-SUGGESTIONS_KEPT));
    this.changed();
  }

  /**
   * Suggestions an earlier build kept with their values (pageStorage.ts took
   * them out of storage at the start): each is looked for in its paper and
   * kept by its place from now on.
   */
  async adoptHeld(): Promise<void> {
    const held = this.held.splice(0).filter(isSuggestion);
    const byDocument = new Map<string, ContactSuggestion[]>();
    for (const s of held) byDocument.set(s.documentId, [...(byDocument.get(s.documentId) ?? []), s]);
    for (const [documentId, list] of byDocument) this.add(list, await this.pages(documentId));
  }

  /** Lets go of the suggestions `gone` names, by contact, detail and value (null: a place not read yet). */
  private forget(gone: (contactId: string, field: SuggestedField, value: string | null) => boolean): void {
    const left = this.unplaced.filter((s) => !gone(s.contactId, s.field, s.value));
    this.unplaced.splice(0, this.unplaced.length, ...left);
    this.stored.write(
      this.places().filter((p) => !gone(p.contactId, p.field, this.read.get(placeKey(p))?.value ?? null)),
    );
    this.changed();
  }

  dismiss(suggestion: ContactSuggestion): void {
    const key = valueKey(suggestion);
    this.forget((contactId, field, value) => value !== null && valueKey({ contactId, field, value }) === key);
  }

  /** The detail becomes the contact's (an edit, as if the person typed it), and its other suggestions for it go. */
  async accept(contact: Contact, suggestion: ContactSuggestion): Promise<void> {
    const edit: ContactEdit = {
      name: contact.name,
      role: contact.role,
      category: contact.category,
      organisation: contact.organisation,
      phone: contact.phone,
      email: contact.email,
      address: contact.address,
      idNumber: contact.idNumber,
      [suggestion.field]: suggestion.value,
    };
    await api.editContact(contact.id, edit);
    this.forget((contactId, field) => contactId === contact.id && field === suggestion.field);
  }
}

export const contactSuggestions = new ContactSuggestions();
