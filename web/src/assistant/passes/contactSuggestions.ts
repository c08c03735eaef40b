// Details a paper gives for a contact the person already has, where they
// differ from what the contact holds. The library never lets a paper replace
// a contact's detail (it only fills one that is empty, and never touches a
// contact the person edited), so what differs would be lost; it is kept here
// instead, for the person to accept or dismiss on the contact. Kept in the
// window's own storage: short texts, each naming its contact and its paper.
import { signal } from "@preact/signals";
import { api } from "../../api/commands";
import type { Contact, ContactEdit, Found } from "../../api/types";
import { durableList, type DurableList } from "../../lib/durable";
import { nameKey } from "./names";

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

export interface ContactSuggestion {
  contactId: string;
  field: SuggestedField;
  value: string;
  documentId: string;
  documentTitle: string;
}

/** The most suggestions kept; the oldest go first. */
export const SUGGESTIONS_KEPT = 300;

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

const keyOf = (s: Pick<ContactSuggestion, "contactId" | "field" | "value">) =>
  `${s.contactId}\n${s.field}\n${s.value.trim().toLowerCase()}`;

export class ContactSuggestions {
  /** Counts changes, so a view that reads the list redraws after each. */
  readonly revision = signal(0);

  constructor(private readonly stored: DurableList<ContactSuggestion> = durableList("tessaly.contacts.suggested")) {}

  /** The suggestions for one contact, oldest first. */
  of(contactId: string): ContactSuggestion[] {
    void this.revision.value;
    return this.stored.read().filter((s) => s.contactId === contactId);
  }

  /** Keeps new suggestions; one already kept (same contact, detail and value) is not kept twice. */
  add(suggestions: readonly ContactSuggestion[]): void {
    if (!suggestions.length) return;
    const all = this.stored.read();
    const seen = new Set(all.map(keyOf));
    for (const s of suggestions) {
      if (seen.has(keyOf(s))) continue;
      seen.add(keyOf(s));
      all.push(s);
    }
    this.stored.write(all.slice(-SUGGESTIONS_KEPT));
    this.revision.value++;
  }

  dismiss(suggestion: ContactSuggestion): void {
    const key = keyOf(suggestion);
    this.stored.write(this.stored.read().filter((s) => keyOf(s) !== key));
    this.revision.value++;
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
    this.stored.write(this.stored.read().filter((s) => !(s.contactId === contact.id && s.field === suggestion.field)));
    this.revision.value++;
  }
}

export const contactSuggestions = new ContactSuggestions();
