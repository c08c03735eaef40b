// The assistant's background work. The library's own lists are the queue:
// read documents not yet filed (their status), documents not yet checked for
// labels (unchecked_for_labels) and filed documents not yet scanned for
// contacts (unscanned_for_contacts). Each round takes what those lists hold,
// so a restart picks up where the last run stopped and nothing that matters
// lives only in the page. What the page keeps in memory is what can be
// forgotten: which documents failed in this session (they are tried again at
// the next start, or when the person asks), which documents hold no text
// (looked at again when something is read anew) and what is being done now.
//
// A document goes through the passes in order: filing, then labels (which
// read the facts filing found), then people. Each pass works on one document
// at a time, so three documents may be in the pipeline at once, and at most
// two model calls are in flight overall. Nothing starts while documents are
// being read, so the assistant never takes the machine from the reading.
//
// When a round has nothing left, the passes over the whole library follow:
// copies of one paper (./duplicates.ts, no model) and opportunities from the
// person's approved facts and profile (./opportunities.ts). Each runs only
// when what it looks at has changed since it last ran, so a library with
// nothing new leaves the queue still: no timer, no request.
import { batch, computed, signal } from "@preact/signals";
import { api } from "../../api/commands";
import { errorText } from "../../api/channel";
import type { Document, Fact, Folder, PageText } from "../../api/types";
import { durableList, type DurableList } from "../../shared/durable";
import { today as todayText } from "../../lib/format";
import { ModelError, type Model, type StructuredRequest } from "../model";
import { textless } from "./context";
import { DuplicatePass, readingOf } from "./duplicates";
import { runFiling, type PassSetting } from "./filing";
import { runLabels } from "./labels";
import { FactsOpportunityPass } from "./opportunities";
import { ContactBook, runPeople } from "./people";

export type PassName = "filing" | "labels" | "people";
/** The passes over the whole library, after the documents' own. */
export type LibraryPassName = "duplicates" | "opportunities";
const ORDER: PassName[] = ["filing", "labels", "people"];

/** Model calls in flight at most, whatever the passes want. */
export const MODEL_CALLS_AT_MOST = 2;
/** After the model could not be reached, the next try comes this much later (or sooner when asked). */
export const RETRY_MS = 30_000;
/**
 * Screens hear of the passes' changes at most this often: each hearing loads
 * the document list again, which in a library of many thousands is not free.
 */
export const CHANGED_EVERY_MS = 4_000;

export interface Working {
  pass: PassName | LibraryPassName;
  /** The document at hand; "" for a pass over the whole library. */
  documentId: string;
  title: string;
}

export interface Failure {
  pass: PassName;
  message: string;
}

export interface QueueDeps {
  /** The model the person chose, or null while the assistant is off. */
  model: () => Model | null;
  /** True while documents are being read. */
  readingBusy?: () => boolean;
  /** Told (at most every CHANGED_EVERY_MS) that the passes stored something. */
  changed?: () => void;
  today?: () => string;
  pausedFlag?: DurableList<boolean>;
  retryMs?: number;
  /** Readings the copies pass has compared, and what the opportunities pass last ran on (kept across restarts). */
  compared?: DurableList<string>;
  opportunitiesFrom?: DurableList<string>;
}

interface Item {
  doc: Document;
  needs: PassName[];
  /** Listed as unchecked for labels when the round began. */
  unchecked: boolean;
  pages?: PageText[];
  facts?: Fact[];
}

/** Counts a round's documents: those done and all it has taken on. */
export interface Progress {
  done: number;
  total: number;
}

/** Lets at most `slots` calls run at once; the others wait their turn. */
class Slots {
  private free: number;
  private readonly waiting: (() => void)[] = [];
  constructor(slots: number) {
    this.free = slots;
  }
  async run<T>(work: () => Promise<T>): Promise<T> {
    if (this.free > 0) this.free--;
    else await new Promise<void>((resolve) => this.waiting.push(resolve));
    try {
      return await work();
    } finally {
      const next = this.waiting.shift();
      if (next) next();
      else this.free++;
    }
  }
}

function limited(model: Model, slots: Slots): Model {
  return {
    choice: model.choice,
    structured: <T>(request: StructuredRequest<T>) => slots.run(() => model.structured(request)),
    chat: (request) => slots.run(() => model.chat(request)),
  };
}

export class AssistantQueue {
  /** What each pass is doing now. */
  readonly working = signal<Working[]>([]);
  readonly progress = signal<Progress>({ done: 0, total: 0 });
  readonly paused = signal(false);
  /** Why no pass can go on (the model cannot be reached); null when they can. */
  readonly problem = signal<string | null>(null);
  /** Documents a pass failed on in this session, by document id. */
  readonly failures = signal<ReadonlyMap<string, Failure>>(new Map());
  /** Whether a model is chosen, as last looked at. */
  readonly on = signal(false);
  /** Why a pass over the whole library failed in this session; null when none did. */
  readonly libraryFailure = signal<{ pass: LibraryPassName; message: string } | null>(null);
  readonly idle = computed(
    () => this.working.value.length === 0 && this.progress.value.done >= this.progress.value.total,
  );

  private readonly inbox: Record<PassName, Item[]> = { filing: [], labels: [], people: [] };
  private readonly busy: Record<PassName, Item | null> = { filing: null, labels: null, people: null };
  /** Documents in the pipeline now, and those that left it while a refill was asking the library. */
  private readonly inPipeline = new Set<string>();
  private leftDuringRefill: Set<string> | null = null;
  private refilling: Promise<void> | null = null;
  private again = false;
  /** A round took on documents and has not yet looked at the lists again after them. */
  private roundOpen = false;
  private started = false;
  private controller = new AbortController();
  private readonly slots = new Slots(MODEL_CALLS_AT_MOST);
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private changedTimer: ReturnType<typeof setTimeout> | null = null;
  private ownerNames: string[] = [];
  private ownersLoaded = false;
  private folders: Folder[] = [];
  private readonly pausedFlag: DurableList<boolean>;
  /** Documents found without text, by id, with the reading they were found in. */
  private readonly textless = new Map<string, string>();
  private book = new ContactBook();
  private readonly duplicates: DuplicatePass;
  private readonly factsPass: FactsOpportunityPass;
  private library: Promise<void> | null = null;
  private libraryAgain: Document[] | null = null;
  private libraryWorking: Working | null = null;
  /** What the opportunities pass failed on in this session: not asked again until it changes. */
  private factsFailedOn: string | null = null;

  constructor(private readonly deps: QueueDeps) {
    this.pausedFlag = deps.pausedFlag ?? durableList<boolean>("tessaly.assistant.paused");
    this.paused.value = this.pausedFlag.read()[0] === true;
    this.duplicates = new DuplicatePass({
      pages: (id) => api.documentPages(id),
      ...(deps.compared ? { seen: deps.compared } : {}),
    });
    this.factsPass = new FactsOpportunityPass(deps.opportunitiesFrom);
  }

  /**
   * Something was read anew: documents found without text are looked at
   * again (once each), in case the new reading was theirs.
   */
  textChanged(): void {
    this.textless.clear();
  }

  /** Starts the work; later calls only look again. */
  start(): void {
    this.started = true;
    this.kick();
  }

  stop(): void {
    this.started = false;
    this.controller.abort();
    if (this.retryTimer) clearTimeout(this.retryTimer);
    if (this.changedTimer) clearTimeout(this.changedTimer);
  }

  /** Looks at the library's lists again: after reading, when the model was chosen, on request. */
  kick(): void {
    if (!this.started) return;
    this.on.value = this.deps.model() !== null;
    if (!this.canWork()) return;
    if (this.refilling) {
      this.again = true;
      return;
    }
    this.refilling = this.refill().finally(() => {
      this.refilling = null;
      if (this.again) {
        this.again = false;
        this.kick();
      }
    });
  }

  pause(): void {
    this.pausedFlag.write([true]);
    this.paused.value = true;
    // Calls under way end now; their documents stay where they were.
    this.controller.abort();
    this.controller = new AbortController();
  }

  resume(): void {
    this.pausedFlag.write([]);
    this.paused.value = false;
    this.tryAgain();
  }

  /** After a problem, or for one document that failed: look again now. */
  tryAgain(documentId?: string): void {
    batch(() => {
      if (documentId) {
        const next = new Map(this.failures.value);
        next.delete(documentId);
        this.failures.value = next;
      }
      this.problem.value = null;
    });
    if (!documentId && this.libraryFailure.peek()) {
      this.libraryFailure.value = null;
      this.factsFailedOn = null;
    }
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.kick();
    this.pump();
  }

  /**
   * Runs one call the person asked for (such as "Suggest again") under the
   * same limit of model calls as the passes; null when no model is chosen.
   */
  async ask<T>(work: (setting: PassSetting) => Promise<T>): Promise<T | null> {
    const model = this.deps.model();
    if (!model) return null;
    await this.ownersKnown();
    return work(this.setting(model));
  }

  private async ownersKnown(): Promise<void> {
    if (!this.ownersLoaded) {
      this.ownerNames = await api.ownerNames();
      this.ownersLoaded = true;
    }
  }

  /** Resolves once the queue has nothing left to do or cannot go on (for tests and benchmarks). */
  async settled(): Promise<void> {
    for (;;) {
      await new Promise((r) => setTimeout(r, 0));
      if (this.refilling) {
        await this.refilling;
        continue;
      }
      if (this.library) {
        await this.library;
        continue;
      }
      const running = ORDER.some((p) => this.busy[p]);
      const queued = ORDER.some((p) => this.inbox[p].length > 0);
      if (!running && (!queued || !this.canWork())) return;
      await new Promise((r) => setTimeout(r, 1));
    }
  }

  private canWork(): boolean {
    return (
      this.started &&
      !this.paused.value &&
      this.problem.value === null &&
      this.deps.model() !== null &&
      !(this.deps.readingBusy?.() ?? false)
    );
  }

  /** Takes on what the library's lists hold that is not already under way. */
  private async refill(): Promise<void> {
    const left = new Set<string>();
    this.leftDuringRefill = left;
    try {
      const [documents, unchecked, unscanned, owners, folders] = await Promise.all([
        api.listDocuments(),
        api.uncheckedForLabels(),
        api.unscannedForContacts(),
        api.ownerNames(),
        api.listFolders(),
      ]);
      this.ownerNames = owners;
      this.ownersLoaded = true;
      this.folders = folders;
      const toCheck = new Set(unchecked);
      const toScan = new Set(unscanned);
      const failed = this.failures.value;
      const items: Item[] = [];
      // Oldest first: the order the papers came in.
      for (const doc of [...documents].sort((a, b) => a.addedAt.localeCompare(b.addedAt))) {
        if (this.inPipeline.has(doc.id) || left.has(doc.id) || failed.has(doc.id)) continue;
        const needs: PassName[] = [];
        // A document without text is not filed by the assistant: once found
        // so, it waits for a new reading instead of coming back each round.
        const blank = this.textless.get(doc.id) === readingOf(doc);
        if (doc.status === "read" && !blank) needs.push("filing", "labels", "people");
        else if (doc.status === "filed" || blank) {
          if (toCheck.has(doc.id)) needs.push("labels");
          if (toScan.has(doc.id)) needs.push("people");
        }
        if (needs.length) items.push({ doc, needs, unchecked: toCheck.has(doc.id) });
      }
      if (items.length === 0) {
        this.libraryPasses(documents);
        return;
      }
      // Contacts may have changed by hand since the last round.
      if (!this.roundOpen) this.book = new ContactBook();
      // Labels read a document's facts; those of documents not filed in this round are asked for once.
      if (items.some((i) => i.needs[0] === "labels")) {
        const [pending, approved] = await Promise.all([api.listFacts("pending"), api.listFacts("approved")]);
        const byDocument = new Map<string, Fact[]>();
        for (const f of [...pending, ...approved])
          byDocument.set(f.documentId, [...(byDocument.get(f.documentId) ?? []), f]);
        for (const i of items) if (i.needs[0] === "labels") i.facts = byDocument.get(i.doc.id) ?? [];
      }
      this.roundOpen = true;
      batch(() => {
        for (const item of items) {
          this.inPipeline.add(item.doc.id);
          this.inbox[item.needs[0]!].push(item);
        }
        const p = this.progress.value;
        // A round that had ended starts its count afresh.
        this.progress.value =
          p.done >= p.total ? { done: 0, total: items.length } : { done: p.done, total: p.total + items.length };
      });
    } catch (error) {
      this.problem.value = `The assistant could not look at your library: ${errorText(error)}`;
      this.retryLater();
    } finally {
      this.leftDuringRefill = null;
      this.pump();
    }
  }

  private pump(): void {
    if (!this.canWork()) return;
    for (const pass of ORDER) {
      if (this.busy[pass]) continue;
      // A pass ahead waits while the next one has a backlog: documents in
      // the pipeline hold their text.
      const next = ORDER[ORDER.indexOf(pass) + 1];
      if (next && this.inbox[next].length >= 2) continue;
      const item = this.inbox[pass].shift();
      if (!item) continue;
      this.busy[pass] = item;
      void this.run(pass, item).finally(() => {
        this.busy[pass] = null;
        this.showWorking();
        this.pump();
      });
    }
    this.showWorking();
    // At the end of a round the lists are read once more, for what came
    // while it ran (a document described by hand, one read meanwhile).
    const empty = ORDER.every((p) => !this.busy[p] && this.inbox[p].length === 0);
    if (empty && this.roundOpen && !this.refilling) {
      this.roundOpen = false;
      this.kick();
    }
  }

  private showWorking(): void {
    const now: Working[] = [];
    for (const pass of ORDER) {
      const item = this.busy[pass];
      if (item) now.push({ pass, documentId: item.doc.id, title: item.doc.title });
    }
    if (this.libraryWorking) now.push(this.libraryWorking);
    const before = this.working.value;
    if (
      before.length !== now.length ||
      before.some((w, i) => w.documentId !== now[i]!.documentId || w.pass !== now[i]!.pass)
    )
      this.working.value = now;
  }

  private setting(model: Model): PassSetting {
    return {
      model: limited(model, this.slots),
      today: (this.deps.today ?? todayText)(),
      ownerNames: this.ownerNames,
      signal: this.controller.signal,
    };
  }

  private async run(pass: PassName, item: Item): Promise<void> {
    const model = this.deps.model();
    if (!model) {
      this.inbox[pass].unshift(item);
      return;
    }
    const setting = this.setting(model);
    try {
      if (!item.pages) {
        item.pages = await api.documentPages(item.doc.id);
        this.duplicates.remember(item.doc, item.pages);
      }
      if (pass === "filing") {
        if (textless(item.pages)) {
          // Nothing to read: it is filed by hand. Labels still look at it;
          // contacts wait for its filing; the filing pass waits for a new reading.
          this.textless.set(item.doc.id, readingOf(item.doc));
          item.needs = item.unchecked ? ["labels"] : [];
          item.facts = [];
        } else {
          const saved = await runFiling(item.doc, item.pages, this.folders, setting);
          // The passes after it (and the opportunities they find) know the paper by its new title.
          item.doc = { ...item.doc, title: saved.title, status: "filed" };
          item.needs.shift();
          // The facts just saved are the document's facts now.
          item.facts = saved.facts.map((f) => ({
            id: "",
            documentId: item.doc.id,
            documentTitle: saved.title,
            documentMime: item.doc.mime,
            label: f.label,
            value: f.value,
            page: f.page ?? null,
            status: "pending",
          }));
        }
      } else if (pass === "labels") {
        item.facts ??= await this.factsOf(item.doc.id);
        await runLabels(item.doc, item.pages, item.facts, setting);
        item.needs.shift();
      } else {
        await runPeople(item.doc, item.pages, setting, this.book);
        item.needs.shift();
      }
      this.stored();
      const next = item.needs[0];
      if (next) this.inbox[next].push(item);
      else this.leave(item);
    } catch (error) {
      this.failed(pass, item, error);
    }
  }

  private async factsOf(documentId: string): Promise<Fact[]> {
    const [pending, approved] = await Promise.all([api.listFacts("pending"), api.listFacts("approved")]);
    return [...pending, ...approved].filter((f) => f.documentId === documentId);
  }

  private failed(pass: PassName, item: Item, error: unknown): void {
    const kind = error instanceof ModelError ? error.kind : null;
    if (kind === "cancelled" || (kind === null && this.paused.value)) {
      // Paused: the document goes back to the head of its pass.
      this.inbox[pass].unshift(item);
      return;
    }
    if (kind === "offline" || kind === "busy") {
      this.inbox[pass].unshift(item);
      this.problem.value = errorText(error);
      this.retryLater();
      return;
    }
    const next = new Map(this.failures.value);
    next.set(item.doc.id, { pass, message: errorText(error) });
    this.failures.value = next;
    this.leave(item);
  }

  private leave(item: Item): void {
    this.inPipeline.delete(item.doc.id);
    this.leftDuringRefill?.add(item.doc.id);
    const p = this.progress.value;
    this.progress.value = { done: p.done + 1, total: Math.max(p.total, p.done + 1) };
  }

  /** Starts the passes over the whole library, or has them run once more after those under way. */
  private libraryPasses(documents: Document[]): void {
    if (this.library) {
      this.libraryAgain = documents;
      return;
    }
    this.library = this.runLibrary(documents).finally(() => {
      this.library = null;
      this.libraryWorking = null;
      this.showWorking();
      const again = this.libraryAgain;
      this.libraryAgain = null;
      if (again && this.canWork()) this.libraryPasses(again);
    });
  }

  private async runLibrary(documents: Document[]): Promise<void> {
    const stopped = () => !this.canWork();
    if (this.duplicates.due(documents)) {
      this.libraryWorking = { pass: "duplicates", documentId: "", title: "" };
      this.showWorking();
      try {
        if (await this.duplicates.run(documents, stopped)) this.stored();
      } catch (error) {
        this.libraryFailure.value = { pass: "duplicates", message: errorText(error) };
      }
    }
    const model = this.deps.model();
    if (stopped() || !model) return;
    let print: string | null = null;
    try {
      const work = await this.factsPass.due();
      if (!work || work.print === this.factsFailedOn || stopped()) return;
      print = work.print;
      this.libraryWorking = { pass: "opportunities", documentId: "", title: "" };
      this.showWorking();
      await this.factsPass.run(work, this.setting(model));
      this.stored();
    } catch (error) {
      const kind = error instanceof ModelError ? error.kind : null;
      if (kind === "cancelled" || (kind === null && this.paused.value)) return;
      if (kind === "offline" || kind === "busy") {
        this.problem.value = errorText(error);
        this.retryLater();
        return;
      }
      this.factsFailedOn = print;
      this.libraryFailure.value = { pass: "opportunities", message: errorText(error) };
    }
  }

  private retryLater(): void {
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => this.tryAgain(), this.deps.retryMs ?? RETRY_MS);
  }

  private stored(): void {
    if (!this.deps.changed || this.changedTimer) return;
    this.changedTimer = setTimeout(() => {
      this.changedTimer = null;
      this.deps.changed?.();
    }, CHANGED_EVERY_MS);
  }
}
