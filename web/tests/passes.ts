// Stand-ins for the passes' tests and benchmark: a model that answers from a
// function and checks the answer against the request's schema as a provider
// would, and a small library behind the fake command channel that keeps the
// state the passes' commands read and write.
import type { Handlers } from "./fake";
import type {
  Contact,
  Document,
  Fact,
  Folder,
  Found,
  NewLabel,
  Opportunity,
  PageText,
  Paper,
  StoredEvent,
} from "../src/api/types";
import { matchOf, SUGGESTED_FIELDS } from "../src/assistant/passes/contactSuggestions";
import { ModelError, type ChatReply, type Model, type StructuredRequest } from "../src/assistant/model";

export type Answerer = (request: StructuredRequest<unknown>) => unknown | Promise<unknown>;

export interface FakeModel extends Model {
  requests: StructuredRequest<unknown>[];
  /** Calls under way now, and the most there ever were at once. */
  inFlight: number;
  mostInFlight: number;
}

/** A model whose answers come from `answer`; a thrown ModelError is the provider's failure. */
export function fakeModel(answer: Answerer): FakeModel {
  const model: FakeModel = {
    choice: { provider: "ollama", model: "fake" },
    requests: [],
    inFlight: 0,
    mostInFlight: 0,
    async structured<T>(request: StructuredRequest<T>): Promise<T> {
      model.requests.push(request as StructuredRequest<unknown>);
      model.inFlight++;
      model.mostInFlight = Math.max(model.mostInFlight, model.inFlight);
      try {
        if (request.signal?.aborted) throw new ModelError("Cancelled.", "cancelled");
        const raw = await answer(request as StructuredRequest<unknown>);
        if (request.signal?.aborted) throw new ModelError("Cancelled.", "cancelled");
        const checked = request.schema.safeParse(raw);
        if (!checked.success)
          throw new ModelError(`The assistant's answer did not fit: ${checked.error.message}`, "invalid");
        return checked.data;
      } finally {
        model.inFlight--;
      }
    },
    async chat(): Promise<ChatReply> {
      return { content: "", toolCalls: [] };
    },
  };
  return model;
}

export interface FakeLibrary {
  documents: Document[];
  pages: Map<string, PageText[]>;
  facts: Fact[];
  folders: Folder[];
  labels: (NewLabel & { source: string; dismissed?: boolean })[];
  checked: Set<string>;
  scanned: Set<string>;
  contacts: Map<string, Found[]>;
  /** The address book as save_contacts merges it: found by e-mail or name, empty details filled. */
  people: Contact[];
  profile: [string, string] | null;
  opportunities: Opportunity[];
  events: StoredEvent[];
  papers: Map<string, Paper[]>;
  done: Set<string>;
  owners: string[];
  /** Each command the passes called, in order. */
  log: string[];
}

export function fakeLibrary(documents: Document[] = [], pages: Record<string, string[]> = {}): FakeLibrary {
  return {
    documents,
    pages: new Map(Object.entries(pages).map(([id, texts]) => [id, texts.map((text, i) => ({ page: i + 1, text }))])),
    facts: [],
    folders: [],
    labels: [],
    checked: new Set(),
    scanned: new Set(),
    contacts: new Map(),
    people: [],
    profile: null,
    opportunities: [],
    events: [],
    papers: new Map(),
    done: new Set(),
    owners: [],
    log: [],
  };
}

let nextId = 0;

/** The commands the passes use, answered from `lib` the way the library answers them. */
export function libraryHandlers(lib: FakeLibrary): Handlers {
  const doc = (id: string) => {
    const found = lib.documents.find((d) => d.id === id);
    if (!found) throw "Query returned no rows";
    return found;
  };
  const suggest = (d: Document, s: { area: string; folder: string; confidence: string; reason: string }) => {
    const area = s.area.trim();
    const folder = lib.folders.find(
      (f) => f.area.toLowerCase() === area.toLowerCase() && f.name.toLowerCase() === s.folder.trim().toLowerCase(),
    );
    if (folder && s.confidence === "high")
      Object.assign(d, { folderId: folder.id, folderName: `${folder.area} › ${folder.name}`, area, filing: "auto" });
    else
      Object.assign(d, {
        folderId: null,
        folderName: null,
        filing: "suggested",
        suggestedArea: area,
        suggestedFolder: s.folder.trim(),
        suggestedNew: !folder,
      });
    d.suggestionReason = s.reason;
  };
  const logged =
    <A, R>(name: string, body: (args: A) => R) =>
    (args: A) => {
      lib.log.push(name);
      return body(args);
    };
  return {
    list_documents: () => lib.documents.map((d) => ({ ...d })),
    document_pages: ({ id }) => lib.pages.get(id) ?? [],
    list_folders: () => lib.folders,
    owner_names: () => lib.owners,
    unchecked_for_labels: () =>
      lib.documents.filter((d) => d.status !== "new" && !lib.checked.has(d.id)).map((d) => d.id),
    unscanned_for_contacts: () =>
      lib.documents.filter((d) => d.status === "filed" && !lib.scanned.has(d.id)).map((d) => d.id),
    list_facts: ({ status }) => lib.facts.filter((f) => f.status === status),
    save_filing: logged("save_filing", (args) => {
      const d = doc(args.id);
      Object.assign(d, { title: args.title, area: args.area, docType: args.docType, status: "filed" });
      lib.facts = lib.facts.filter((f) => f.documentId !== d.id || f.status !== "pending");
      for (const f of args.facts)
        lib.facts.push({
          id: `fact-${++nextId}`,
          documentId: d.id,
          documentTitle: d.title,
          documentMime: d.mime,
          label: f.label,
          value: f.value,
          page: f.page ?? null,
          status: "pending",
        });
      if (args.suggestion && d.filing !== "confirmed") suggest(d, args.suggestion);
      return null;
    }),
    refile_document: logged("refile_document", (args) => {
      const d = doc(args.id);
      Object.assign(d, { area: args.area, docType: args.docType });
      suggest(d, args.suggestion);
      return null;
    }),
    replace_auto_labels: logged("replace_auto_labels", ({ kinds, labels, documentId }) => {
      lib.labels = lib.labels.filter(
        (l) =>
          l.source !== "auto" ||
          l.dismissed ||
          !kinds.includes(l.kind) ||
          (documentId != null && l.documentId !== documentId),
      );
      for (const l of labels)
        if (
          kinds.includes(l.kind) &&
          (documentId == null || l.documentId === documentId) &&
          !lib.labels.some((x) => x.documentId === l.documentId && x.kind === l.kind)
        )
          lib.labels.push({ ...l, source: "auto" });
      if (documentId) lib.checked.add(documentId);
      return null;
    }),
    list_labels: () =>
      lib.labels.map((l) => ({
        documentId: l.documentId,
        kind: l.kind,
        note: l.note ?? null,
        relatedId: l.relatedId ?? null,
        source: l.source,
        dismissed: l.dismissed ?? false,
      })),
    // Pages holding any of the words, most words first.
    search: ({ query }) => {
      const words: string[] = query.toLowerCase().split(/\s+/).filter(Boolean);
      const hits = [];
      for (const d of lib.documents)
        for (const p of lib.pages.get(d.id) ?? []) {
          const text = p.text.toLowerCase();
          const score = words.filter((w) => text.includes(w)).length;
          if (score) hits.push({ score, hit: { documentId: d.id, title: d.title, page: p.page, snippet: "" } });
        }
      return hits
        .sort((a, b) => b.score - a.score)
        .slice(0, 30)
        .map((h) => h.hit);
    },
    save_contacts: logged("save_contacts", ({ documentId, found }) => {
      doc(documentId);
      lib.contacts.set(documentId, found);
      lib.scanned.add(documentId);
      for (const entry of found as Found[]) {
        const known = matchOf(entry, lib.people);
        if (!known) {
          lib.people.push({
            id: `contact-${++nextId}`,
            name: entry.name,
            kind: entry.kind,
            category: entry.category,
            role: entry.role ?? null,
            organisation: entry.organisation ?? null,
            phone: entry.phone ?? null,
            email: entry.email ?? null,
            address: entry.address ?? null,
            idNumber: entry.idNumber ?? null,
            edited: false,
            mentions: [],
          });
        } else if (!known.edited) for (const field of SUGGESTED_FIELDS) known[field] ??= entry[field] ?? null;
      }
      return null;
    }),
    list_contacts: () => lib.people.map((c) => ({ ...c })),
    edit_contact: logged("edit_contact", ({ id, contact }) => {
      const known = lib.people.find((c) => c.id === id);
      if (known) Object.assign(known, contact, { edited: true });
      return null;
    }),
    get_profile: () => lib.profile,
    save_opportunities: logged("save_opportunities", ({ found }) => {
      for (const o of found) {
        const at = lib.opportunities.findIndex((x) => x.key === o.key);
        if (at >= 0) lib.opportunities[at] = { ...o, status: lib.opportunities[at]!.status };
        else lib.opportunities.push({ ...o, status: "new" });
      }
      return null;
    }),
    list_events: () => lib.events,
    add_event: logged("add_event", ({ event }) => {
      const id = `event-${++nextId}`;
      lib.events.push({
        id,
        title: event.title,
        date: event.date,
        time: event.time ?? null,
        place: event.place ?? null,
        kind: event.kind,
        documentId: event.documentId ?? null,
        notes: event.notes ?? null,
      });
      return id;
    }),
    remove_event: logged("remove_event", ({ id }) => {
      lib.events = lib.events.filter((e) => e.id !== id);
      return null;
    }),
    set_event_papers: logged("set_event_papers", ({ key, papers }) => {
      lib.papers.set(key, papers);
      return null;
    }),
    set_event_done: logged("set_event_done", ({ key, done }) => {
      if (done) lib.done.add(key);
      else lib.done.delete(key);
      return null;
    }),
    done_event_keys: () => [...lib.done],
  };
}
