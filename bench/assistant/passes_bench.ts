// The assistant's own cost around the model: its passes (filing, labels,
// people, and the library's copies pass after them) over 1,000 read
// documents with a model that answers at once,
// against the same save_filing, replace_auto_labels and save_contacts calls
// made directly, both through the real library in tessaly-headless. Each
// round imports fresh documents (the passes only take documents still to do),
// runs the passes over them, then the direct calls over the same documents,
// and removes them; the best round of each is compared.
//
// Run by build/bench/assistant_passes_bench: vite-node passes_bench.ts HEADLESS
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { setChannel, type Channel } from "../../web/src/api/channel";
import { api } from "../../web/src/api/commands";
import type { Document, PageText } from "../../web/src/api/types";
import { filingOf, type FilingAnswer } from "../../web/src/assistant/passes/filing";
import { ASSISTANT_LABEL_KINDS, labelsOf } from "../../web/src/assistant/passes/labels";
import { foundOf, type PeopleAnswer } from "../../web/src/assistant/passes/people";
import { AssistantQueue } from "../../web/src/assistant/passes/assistantQueue";
import { memoryList } from "../../web/src/shared/durable";
import { ModelError, type Model, type StructuredRequest } from "../../web/src/assistant/model";

const DOCUMENTS = 1000;
const ROUNDS = 3;
const TODAY = "2026-01-15";

function fail(what: string): never {
  console.error(`bench failed: ${what}`);
  process.exit(1);
}

/** The library over tessaly-headless's line protocol. */
function headless(program: string, dir: string): Promise<Channel & { close(): void }> {
  const child = spawn(program, [], { env: { ...process.env, TESSALY_DIR: dir }, stdio: ["pipe", "pipe", "inherit"] });
  const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  let next = 0;
  return new Promise((ready, refused) => {
    child.on("error", refused);
    createInterface({ input: child.stdout! }).on("line", (line) => {
      const reply = JSON.parse(line) as { id?: number; ready?: boolean; ok?: unknown; err?: string };
      if (reply.ready) {
        ready({
          invoke(cmd, args) {
            const id = ++next;
            child.stdin!.write(`${JSON.stringify({ id, cmd, args: args ?? {} })}\n`);
            return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
          },
          listen: () => () => {},
          close: () => child.stdin!.end(),
        });
        return;
      }
      const call = waiting.get(reply.id!);
      waiting.delete(reply.id!);
      if ("err" in reply) call?.reject(reply.err);
      else call?.resolve(reply.ok ?? null);
    });
  });
}

/** What the model says of document n: the same every time, so both sides store the same. */
function filingAnswer(n: number): FilingAnswer {
  return {
    title: `Letter ${n} from the council`,
    area: "Home",
    docType: "letter",
    facts: [
      { label: "Reference", value: `REF-${n}`, page: 1 },
      { label: "Payment due", value: "2030-03-01", page: 1 },
      { label: "Amount", value: `${40 + (n % 60)} EUR`, page: 2 },
    ],
    suggestion: {
      area: "Home",
      folder: `Council ${n % 20}`,
      confidence: "medium",
      reason: "A letter from the council.",
    },
  };
}

function peopleAnswer(n: number): PeopleAnswer {
  return {
    people: [
      {
        name: "Riverside Council",
        kind: "organisation",
        role: "Council",
        category: "government",
        organisation: null,
        phone: "+34 600 000 000",
        email: null,
        address: null,
        idNumber: null,
        pages: [1],
      },
      {
        name: `Clerk ${n % 50}`,
        kind: "person",
        role: "Clerk",
        category: "government",
        organisation: "Riverside Council",
        phone: null,
        email: null,
        address: null,
        idNumber: null,
        pages: [2],
      },
    ],
    opportunities: [],
  };
}

const LABELS = { labels: [] };

function numberOf(request: StructuredRequest<unknown>): number {
  const found = /Letter (\d+) from the council/.exec(request.user);
  if (!found) throw new ModelError("The bench's model did not find its document.", "failed");
  return Number(found[1]);
}

/** A model that answers at once, checking its answer as a provider does. */
const instant: Model = {
  choice: { provider: "ollama", model: "instant" },
  async structured<T>(request: StructuredRequest<T>): Promise<T> {
    const n = request.name === "labels" ? 0 : numberOf(request as StructuredRequest<unknown>);
    const raw = request.name === "filing" ? filingAnswer(n) : request.name === "people" ? peopleAnswer(n) : LABELS;
    return request.schema.parse(raw);
  },
  async chat() {
    return { content: "", toolCalls: [] };
  },
};

function pagesOf(n: number): string[] {
  const filler = "The council writes to tell you about the changes to the collection of household waste. ".repeat(12);
  return [
    `Letter ${n} from the council.\nReference REF-${n}. ${filler}`,
    `Amount ${40 + (n % 60)} EUR, due 1 March 2030. ${filler}`,
  ];
}

async function importRound(papers: string, round: number): Promise<Document[]> {
  const paths: string[] = [];
  for (let n = 0; n < DOCUMENTS; n++) {
    const path = join(papers, `letter-${round}-${n}.txt`);
    writeFileSync(path, `round ${round} letter ${n}\n`);
    paths.push(path);
  }
  const added: Document[] = [];
  for (let at = 0; at < paths.length; at += 200)
    added.push(...(await api.importFiles(paths.slice(at, at + 200))).added);
  if (added.length !== DOCUMENTS) fail(`imported ${added.length} documents`);
  for (const [n, doc] of added.entries()) await api.saveReading(doc.id, pagesOf(n), "text");
  return added;
}

async function main() {
  const program = process.argv[2];
  if (!program) fail("usage: passes_bench.ts TESSALY_HEADLESS");
  const root = mkdtempSync(join(tmpdir(), "tessaly-passes-bench-"));
  const papers = join(root, "papers");
  mkdirSync(papers);
  const library = await headless(program, join(root, "library"));
  setChannel(library);
  const base: number[] = [];
  const ours: number[] = [];
  try {
    for (let round = 0; round < ROUNDS; round++) {
      const docs = await importRound(papers, round);
      const queue = new AssistantQueue({
        model: () => instant,
        today: () => TODAY,
        pausedFlag: memoryList(),
        compared: memoryList(),
        opportunitiesFrom: memoryList(),
      });
      let t0 = performance.now();
      queue.start();
      await queue.settled();
      ours.push(performance.now() - t0);
      queue.stop();
      if (queue.failures.value.size) fail(`the passes failed: ${JSON.stringify([...queue.failures.value])}`);
      const left = await api.unscannedForContacts();
      if (left.length) fail(`${left.length} documents left unscanned`);
      // The letters share their wording but not their figures: none is a copy of another.
      const copies = (await api.listLabels()).filter((l) => l.kind === "duplicate");
      if (copies.length) fail(`${copies.length} letters of one template taken for copies`);

      // The same saves, made directly, over the same documents.
      const pages = new Map<string, PageText[]>(
        docs.map((d, n) => [d.id, pagesOf(n).map((text, i) => ({ page: i + 1, text }))]),
      );
      const calls = docs.map((d, n) => {
        const filing = filingOf(d, pages.get(d.id)!, filingAnswer(n), TODAY);
        const facts = filing.facts.map((f) => ({
          ...f,
          id: "",
          documentId: d.id,
          documentTitle: filing.title,
          documentMime: null,
          page: f.page ?? null,
          status: "pending",
        }));
        return {
          filing,
          labels: labelsOf(d, facts, { labels: [] }, TODAY),
          found: foundOf(pages.get(d.id)!, peopleAnswer(n), []),
        };
      });
      t0 = performance.now();
      for (const [n, d] of docs.entries()) {
        const c = calls[n]!;
        await api.saveFiling(c.filing);
        await api.replaceAutoLabels([...ASSISTANT_LABEL_KINDS], c.labels, d.id);
        await api.saveContacts(d.id, c.found);
      }
      base.push(performance.now() - t0);
      for (const d of docs) await api.removeDocument(d.id);
    }
  } finally {
    library.close();
    setChannel(null);
  }
  rmSync(root, { recursive: true, force: true });
  const b = Math.min(...base);
  const o = Math.min(...ours);
  console.log(
    `assistant passes over ${DOCUMENTS.toLocaleString("en-GB")} read documents: the same saves made directly ${b.toFixed(0)} ms, ` +
      `the passes with an instant model ${o.toFixed(0)} ms; ours/baseline = ${(o / b).toFixed(2)} (goal <= 1.5)`,
  );
}

void main();
