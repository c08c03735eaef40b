// Papers kept twice: the same text read twice (one letter imported as a PDF
// and as a photo, a scan and the PDF it was made from). No model is asked:
// two papers are the same when their words follow one another the same way
// and they state the same numbers. Text recognition misreads a word here and
// there, so the words need not agree exactly; two letters of one company made
// from one template differ in their dates, amounts and references, so the
// numbers must. Each copy gets the automatic label "duplicate" naming the
// earliest other copy, written for the whole library at once
// (replace_auto_labels without a document id).
//
// Each paper is kept as a small print: a MinHash of its pairs of neighbouring
// words (how much of its word pairs two papers share, estimated from 128
// numbers), the numbers it states, and its rarest words. A document is
// compared when its reading is new (its id, reading method and page count
// not seen by an earlier pass), against the prints of this session that
// share a band of the hash with it, and against the documents the library's
// search proposes for its rarest words; so a pass reads a few documents
// whatever the size of the library.
import { api } from "../../api/commands";
import type { Document, Label, NewLabel, PageText } from "../../api/types";
import { durableList, type DurableList } from "../../shared/durable";

/** Fewer words than this say too little to tell two papers apart. */
export const FEWEST_WORDS = 30;
/** Of the words read, at most this many characters are compared. */
export const COMPARED_CHARS = 60_000;
/** Word pairs two copies share at least (shared / all), and numbers they share at least. */
export const SAME_WORDS = 0.6;
export const SAME_NUMBERS = 0.75;
/** With fewer numbers than this on either side, the words alone decide, more strictly. */
export const FEWEST_NUMBERS = 3;
export const SAME_WORDS_ALONE = 0.85;
/** Words of a paper asked of the search, and documents it proposes at most. */
const QUERY_WORDS = 10;
const CANDIDATES = 8;

export const DUPLICATE_NOTE = "Another copy of this paper is in the library.";

/** Numbers of the hash, and how they are banded to propose candidates. */
export const HASHES = 128;
const BAND_ROWS = 4;
/** Of one band's bucket, the most recent documents looked at. */
const BUCKET_LOOKED_AT = 64;
/** Numbers kept of one paper. */
const NUMBERS_KEPT = 200;

/** What a paper's text is compared by. */
export interface Print {
  /** The MinHash of its pairs of neighbouring words. */
  hash: Uint32Array;
  /** Numbers of two digits or more (dates, amounts, references). */
  numbers: Set<string>;
  words: number;
  /** Its rarest long words, for the search that proposes other copies. */
  query: string[];
}

/** The words of a text: lower case, without accents, letters and digits only. */
export function wordsOf(text: string): string[] {
  return (
    text
      .slice(0, COMPARED_CHARS)
      .normalize("NFKD")
      .replace(/\p{M}+/gu, "")
      .toLowerCase()
      .match(/[\p{L}\p{N}]+/gu) ?? []
  );
}

function fnv(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return h >>> 0;
}

// One mixing function per number of the hash, told apart by its seed.
const SEEDS = Uint32Array.from({ length: HASHES }, (_, i) => fnv(`seed ${i}`));
function mix(x: number, seed: number): number {
  let h = (x ^ seed) >>> 0;
  h = Math.imul(h ^ (h >>> 16), 0x85ebca6b);
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35);
  return (h ^ (h >>> 16)) >>> 0;
}

export function printOf(pages: readonly PageText[]): Print {
  const words = wordsOf(pages.map((p) => p.text).join("\n"));
  const pairs = new Set<number>();
  const numbers = new Set<string>();
  const counts = new Map<string, number>();
  for (let i = 0; i < words.length; i++) {
    const word = words[i]!;
    if (i > 0) pairs.add(fnv(`${words[i - 1]} ${word}`));
    if (/^\d{2,}$/.test(word)) {
      if (numbers.size < NUMBERS_KEPT) numbers.add(word);
    } else if (word.length >= 5 && /\p{L}/u.test(word)) counts.set(word, (counts.get(word) ?? 0) + 1);
  }
  const hash = new Uint32Array(HASHES).fill(0xffffffff);
  for (const pair of pairs)
    for (let i = 0; i < HASHES; i++) {
      const h = mix(pair, SEEDS[i]!);
      if (h < hash[i]!) hash[i] = h;
    }
  const query = [...counts]
    .sort((a, b) => a[1] - b[1] || b[0].length - a[0].length || (a[0] < b[0] ? -1 : 1))
    .slice(0, QUERY_WORDS)
    .map(([word]) => word);
  return { hash, numbers, words: words.length, query };
}

/** The share of word pairs two prints have in common, as their hashes estimate it. */
export function sharedPairs(a: Print, b: Print): number {
  let same = 0;
  for (let i = 0; i < HASHES; i++) if (a.hash[i] === b.hash[i]) same++;
  return same / HASHES;
}

function overlap(a: Set<string>, b: Set<string>): number {
  if (a.size === 0 && b.size === 0) return 1;
  const [small, large] = a.size <= b.size ? [a, b] : [b, a];
  let shared = 0;
  for (const x of small) if (large.has(x)) shared++;
  return shared / (a.size + b.size - shared);
}

/** Whether two prints are of the same paper. */
export function samePaper(a: Print, b: Print): boolean {
  if (a.words < FEWEST_WORDS || b.words < FEWEST_WORDS) return false;
  const words = sharedPairs(a, b);
  if (a.numbers.size < FEWEST_NUMBERS || b.numbers.size < FEWEST_NUMBERS) return words >= SAME_WORDS_ALONE;
  return words >= SAME_WORDS && overlap(a.numbers, b.numbers) >= SAME_NUMBERS;
}

function bandKeys(print: Print): string[] {
  const keys: string[] = [];
  for (let b = 0; b < HASHES; b += BAND_ROWS) keys.push(`${b}:${print.hash.subarray(b, b + BAND_ROWS).join(",")}`);
  return keys;
}

/** What identifies one reading of a document: a new reading is compared again. */
export function readingOf(doc: Pick<Document, "id" | "textMethod" | "pageCount">): string {
  return `${doc.id}|${doc.textMethod ?? ""}|${doc.pageCount ?? 0}`;
}

/** The documents a pass looks at: read, with pages. */
export function comparable(documents: readonly Document[]): Document[] {
  return documents.filter((d) => d.status !== "new" && (d.pageCount ?? 0) > 0);
}

/**
 * The "duplicate" labels for groups of copies: each copy names the earliest
 * other copy (by when it was added), so every copy names one that stays.
 */
export function duplicateLabels(pairs: Iterable<[string, string]>, documents: readonly Document[]): NewLabel[] {
  const added = new Map(documents.map((d) => [d.id, d.addedAt]));
  const group = new Map<string, string>();
  const root = (id: string): string => {
    let at = id;
    while (group.get(at) !== at) at = group.get(at)!;
    group.set(id, at);
    return at;
  };
  for (const [a, b] of pairs) {
    if (!added.has(a) || !added.has(b) || a === b) continue;
    for (const id of [a, b]) if (!group.has(id)) group.set(id, id);
    group.set(root(a), root(b));
  }
  const members = new Map<string, string[]>();
  for (const id of group.keys()) members.set(root(id), [...(members.get(root(id)) ?? []), id]);
  const labels: NewLabel[] = [];
  for (const ids of members.values()) {
    ids.sort((x, y) => added.get(x)!.localeCompare(added.get(y)!) || (x < y ? -1 : 1));
    for (const id of ids)
      labels.push({
        documentId: id,
        kind: "duplicate",
        note: DUPLICATE_NOTE,
        relatedId: id === ids[0] ? ids[1]! : ids[0]!,
      });
  }
  return labels.sort((a, b) => (a.documentId < b.documentId ? -1 : 1));
}

const labelKey = (l: Pick<NewLabel, "documentId" | "relatedId">) => `${l.documentId}>${l.relatedId ?? ""}`;

export interface DuplicateDeps {
  /** A document's pages, taken from what the passes already read where they can. */
  pages: (id: string) => Promise<PageText[]>;
  /** Readings compared by earlier passes (kept across restarts). */
  seen?: DurableList<string>;
}

/**
 * Looks for copies among the documents whose reading is new, and writes the
 * library's "duplicate" labels when they change; answers whether it wrote.
 */
export class DuplicatePass {
  private readonly seen: DurableList<string>;
  private readonly prints = new Map<string, { reading: string; print: Print }>();
  /** Documents by band of their hash, most recent last. */
  private readonly buckets = new Map<string, string[]>();

  constructor(private readonly deps: DuplicateDeps) {
    this.seen = deps.seen ?? durableList<string>("tessaly.assistant.compared");
  }

  /** Whether a pass has anything to do for these documents. */
  due(documents: readonly Document[]): boolean {
    const seen = new Set(this.seen.read());
    const now = comparable(documents);
    return now.some((d) => !seen.has(readingOf(d))) || seen.size !== now.length;
  }

  /** Keeps the print of pages the passes have just read, so the pass need not read them again. */
  remember(doc: Pick<Document, "id" | "textMethod" | "pageCount">, pages: readonly PageText[]): void {
    const reading = readingOf(doc);
    if (this.prints.get(doc.id)?.reading === reading) return;
    const print = printOf(pages);
    this.prints.set(doc.id, { reading, print });
    for (const key of bandKeys(print)) {
      const bucket = this.buckets.get(key) ?? [];
      bucket.push(doc.id);
      this.buckets.set(key, bucket);
    }
  }

  private async print(doc: Document): Promise<Print> {
    const reading = readingOf(doc);
    if (this.prints.get(doc.id)?.reading !== reading) this.remember(doc, await this.deps.pages(doc.id));
    return this.prints.get(doc.id)!.print;
  }

  /** Documents whose prints share bands with this one, most shared first. */
  private nearby(id: string, print: Print): string[] {
    const shared = new Map<string, number>();
    for (const key of bandKeys(print))
      for (const other of (this.buckets.get(key) ?? []).slice(-BUCKET_LOOKED_AT))
        if (other !== id) shared.set(other, (shared.get(other) ?? 0) + 1);
    return [...shared].sort((a, b) => b[1] - a[1]).map(([other]) => other);
  }

  async run(documents: readonly Document[], stopped: () => boolean = () => false): Promise<boolean> {
    const docs = comparable(documents);
    const byId = new Map(docs.map((d) => [d.id, d]));
    const seenBefore = new Set(this.seen.read());
    const fresh = docs.filter((d) => !seenBefore.has(readingOf(d)));
    const freshIds = new Set(fresh.map((d) => d.id));
    const labels: Label[] = (await api.listLabels()).filter((l) => l.kind === "duplicate" && l.source === "auto");
    // Copies found before stand while both are there and neither was read anew.
    const pairs: [string, string][] = labels
      .filter((l) => l.relatedId && byId.has(l.documentId) && byId.has(l.relatedId))
      .filter((l) => !freshIds.has(l.documentId) && !freshIds.has(l.relatedId!))
      .map((l) => [l.documentId, l.relatedId!]);
    // Documents this session has no print of are found through the search.
    const unprinted = docs.some((d) => this.prints.get(d.id)?.reading !== readingOf(d) && !freshIds.has(d.id));
    for (const doc of fresh) {
      if (stopped()) return false;
      const print = await this.print(doc);
      if (print.words < FEWEST_WORDS) continue;
      const candidates = this.nearby(doc.id, print).filter((id) => byId.has(id));
      if (unprinted && candidates.length < CANDIDATES && print.query.length) {
        const hits = await api.search(print.query.join(" "), true);
        for (const hit of hits)
          if (hit.documentId !== doc.id && byId.has(hit.documentId) && !candidates.includes(hit.documentId))
            candidates.push(hit.documentId);
      }
      for (const id of candidates.slice(0, CANDIDATES))
        if (samePaper(print, await this.print(byId.get(id)!))) pairs.push([doc.id, id]);
    }
    if (stopped()) return false;
    const wanted = duplicateLabels(pairs, docs);
    // A dismissed label stays as it is, whatever the pass finds.
    const dismissed = new Set(labels.filter((l) => l.dismissed).map((l) => l.documentId));
    const before = labels
      .filter((l) => !l.dismissed)
      .map(labelKey)
      .sort();
    const after = wanted
      .filter((l) => !dismissed.has(l.documentId))
      .map(labelKey)
      .sort();
    const changed = before.join("\n") !== after.join("\n");
    if (changed) await api.replaceAutoLabels(["duplicate"], wanted);
    this.seen.write(docs.map(readingOf));
    this.forget(byId);
    return changed;
  }

  /** Prints of documents no longer there go, with their places in the buckets. */
  private forget(present: ReadonlyMap<string, unknown>): void {
    const gone = [...this.prints.keys()].filter((id) => !present.has(id));
    if (!gone.length) return;
    const goneSet = new Set(gone);
    for (const id of gone) this.prints.delete(id);
    for (const [key, bucket] of this.buckets) {
      const kept = bucket.filter((id) => !goneSet.has(id));
      if (kept.length) this.buckets.set(key, kept);
      else this.buckets.delete(key);
    }
  }
}
