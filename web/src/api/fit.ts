// Values as the window holds them. The library refuses texts past their
// bounds (./bounds.ts), but a library written before the bounds, or by
// another program, may hold a value of megabytes, and one such value drawn
// into a list keeps the page busy for good. So each text of a listed record
// is cut to its bound: one character less than the bound and "…", so no
// screen draws more, and a value sent back unchanged (an edited contact, a
// renamed document) is still within the bound. Ids and keys are never cut:
// they name rows.
//
// The native lists already write their records so (src/core/text_bounds.h),
// counting characters as ./bounds.ts does, and what they send passes here
// unchanged; the document list, written by a writer of its own, is cut here
// only. Records are cut in place, and only where a value is past its bound,
// so the check costs a comparison a field.
import { BOUNDS, fitTo } from "./bounds";
import type {
  ChatSummary,
  Contact,
  Document,
  Fact,
  Folder,
  Label,
  Opportunity,
  SearchHit,
  StoredEvent,
  StoredPaper,
} from "./types";

/** What ends a value the window cut. */
export const CUT_MARK = "…";

/** `text`, or its first `most - 1` characters and "…" when it has more than `most`. */
export function cutToBound(text: string, most: number): string {
  if (text.length <= most) return text;
  const head = fitTo(text, most);
  if (head.length === text.length) return text;
  return fitTo(head, Math.max(0, most - 1)) + CUT_MARK;
}

type Bounds<T> = { [K in keyof T]?: number };

function cutFields<T extends object>(record: T, bounds: Bounds<T>): T {
  const fields = record as Record<string, unknown>;
  for (const [key, most] of Object.entries(bounds) as [string, number][]) {
    const value = fields[key];
    if (typeof value === "string" && value.length > most) fields[key] = cutToBound(value, most);
  }
  return record;
}

function cutEach<T extends object>(records: T[], bounds: Bounds<T>): T[] {
  for (const record of records) cutFields(record, bounds);
  return records;
}

const { title, folder, word, note } = BOUNDS;

export const fitDocuments = (docs: Document[]) =>
  cutEach(docs, {
    title,
    fileName: title,
    area: folder,
    docType: folder,
    folderName: 2 * folder + 3,
    suggestedArea: folder,
    suggestedFolder: folder,
    suggestionReason: note,
  });

export const fitFolders = (folders: Folder[]) => cutEach(folders, { area: folder, name: folder });

export const fitFacts = (facts: Fact[]) =>
  cutEach(facts, { documentTitle: title, label: folder, value: BOUNDS.factValue });

export const fitLabels = (labels: Label[]) => cutEach(labels, { note });

// A snippet is a few words around each match, but one "word" of a page
// without spaces can be as long as the page.
export const fitHits = (hits: SearchHit[]) => cutEach(hits, { title, snippet: note });

export const fitEvents = (events: StoredEvent[]) =>
  cutEach(events, { title, date: word, time: word, place: BOUNDS.place, kind: word, notes: note });

export const fitPapers = (papers: StoredPaper[]) => cutEach(papers, { name: title });

export function fitOpportunities(found: Opportunity[]): Opportunity[] {
  const explanation = BOUNDS.explanation;
  for (const o of found) {
    cutFields(o, {
      area: folder,
      title,
      why: explanation,
      value: explanation,
      effort: word,
      deadline: explanation,
      deadlineDate: word,
      nextStep: explanation,
      fit: word,
    });
    cutEach(o.sources, { title, url: BOUNDS.url });
  }
  return found;
}

export const fitChats = (chats: ChatSummary[]) => cutEach(chats, { title });

export function fitContacts(contacts: Contact[]): Contact[] {
  for (const c of contacts) {
    cutFields(c, {
      name: title,
      kind: word,
      role: title,
      category: word,
      organisation: title,
      phone: BOUNDS.phone,
      email: BOUNDS.email,
      address: BOUNDS.address,
      idNumber: BOUNDS.idNumber,
    });
    for (const m of c.mentions) cutFields(m, { title });
  }
  return contacts;
}

export const fitNames = (names: string[]) => names.map((name) => cutToBound(name, title));
