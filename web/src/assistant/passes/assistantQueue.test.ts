import { afterEach, describe, expect, it } from "vitest";
import { setChannel } from "../../api/channel";
import { memoryList } from "../../shared/durable";
import { doc, useFake, waitFor } from "../../../tests/fake";
import { ModelError, type Model, type StructuredRequest } from "../model";
import { AssistantQueue, MODEL_CALLS_AT_MOST, type QueueDeps } from "./assistantQueue";
import { fakeLibrary, fakeModel, libraryHandlers, type Answerer, type FakeLibrary } from "../../../tests/passes";

const queues: AssistantQueue[] = [];
afterEach(() => {
  for (const q of queues.splice(0)) q.stop();
  setChannel(null);
});

/** Canned answers by the request's kind, as an instant model gives them. */
function answers(over: Partial<Record<string, (r: StructuredRequest<unknown>) => unknown>> = {}): Answerer {
  return (request) => {
    const own = over[request.name];
    if (own) return own(request);
    if (request.name === "filing")
      return {
        title: `Filed ${/File name: (.*)/.exec(request.user)?.[1]}`,
        area: "Home",
        docType: "letter",
        facts: [{ label: "Expiry date", value: "2019-01-01", page: 1 }],
        suggestion: { area: "Home", folder: "Letters", confidence: "medium", reason: "A letter." },
      };
    if (request.name === "labels") return { labels: [] };
    return {
      people: [
        {
          name: "Riverside Housing Association",
          kind: "organisation",
          role: null,
          category: "home",
          organisation: null,
          phone: null,
          email: null,
          address: null,
          idNumber: null,
          pages: [1],
        },
      ],
      opportunities: [],
    };
  };
}

function library(count: number): FakeLibrary {
  const docs = Array.from({ length: count }, (_, i) =>
    doc({ id: `d${i}`, fileName: `paper-${i}.pdf`, status: "read", addedAt: `2025-01-0${i + 1}T10:00:00Z` }),
  );
  return fakeLibrary(docs, Object.fromEntries(docs.map((d) => [d.id, [`Letter ${d.id} from Riverside`]])));
}

function queue(lib: FakeLibrary, model: Model | null, over: Partial<QueueDeps> = {}): AssistantQueue {
  useFake(libraryHandlers(lib));
  const q = new AssistantQueue({
    model: () => model,
    today: () => "2026-01-15",
    pausedFlag: memoryList(),
    compared: memoryList(),
    opportunitiesFrom: memoryList(),
    ...over,
  });
  queues.push(q);
  return q;
}

describe("the assistant's queue", () => {
  it("takes each read document through filing, labels and people, oldest first", async () => {
    const lib = library(2);
    const q = queue(lib, fakeModel(answers()));
    q.start();
    await q.settled();
    expect(lib.documents.map((d) => [d.status, d.title])).toEqual([
      ["filed", "Filed paper-0.pdf"],
      ["filed", "Filed paper-1.pdf"],
    ]);
    expect([...lib.checked]).toEqual(["d0", "d1"]);
    expect([...lib.scanned]).toEqual(["d0", "d1"]);
    // Labels read the facts filing found: the old expiry date.
    expect(lib.labels.map((l) => [l.documentId, l.kind])).toEqual([
      ["d0", "expired"],
      ["d1", "expired"],
    ]);
    expect(lib.log.filter((c) => c === "save_filing")).toHaveLength(2);
    expect(q.progress.value).toEqual({ done: 2, total: 2 });
    expect(q.failures.value.size).toBe(0);
  });

  it("works on one document per pass and has at most two model calls in flight", async () => {
    const lib = library(6);
    const perPass = new Map<string, number>();
    let mostPerPass = 0;
    const model = fakeModel(async (request) => {
      perPass.set(request.name, (perPass.get(request.name) ?? 0) + 1);
      mostPerPass = Math.max(mostPerPass, perPass.get(request.name)!);
      await new Promise((r) => setTimeout(r, 5));
      perPass.set(request.name, perPass.get(request.name)! - 1);
      return answers()(request);
    });
    const q = queue(lib, model);
    q.start();
    await q.settled();
    expect(lib.scanned.size).toBe(6);
    expect(mostPerPass).toBe(1);
    expect(model.mostInFlight).toBe(MODEL_CALLS_AT_MOST);
  });

  it("goes on after a restart from what the library's lists say, without doing a document twice", async () => {
    const lib = library(3);
    // The first run ends after the first filing: the page was closed.
    let first: AssistantQueue | null = null;
    const cut = fakeModel(
      answers({
        labels: () => {
          first!.stop();
          throw new ModelError("Cancelled.", "cancelled");
        },
      }),
    );
    first = queue(lib, cut);
    first.start();
    await first.settled();
    expect(lib.documents.filter((d) => d.status === "filed")).toHaveLength(1);
    lib.log.length = 0;

    const model = fakeModel(answers());
    const second = queue(lib, model);
    second.start();
    await second.settled();
    expect(lib.log.filter((c) => c === "save_filing")).toHaveLength(2);
    expect(model.requests.filter((r) => r.name === "labels")).toHaveLength(3);
    expect(lib.scanned.size).toBe(3);
  });

  it("keeps a document whose answer did not fit out of the round, stores nothing for it, and tries it again on request", async () => {
    const lib = library(2);
    let garbage = 1;
    const model = fakeModel(
      answers({
        filing: (r) => (r.user.includes("paper-0") && garbage-- > 0 ? { nonsense: true } : answers()(r)),
      }),
    );
    const q = queue(lib, model);
    q.start();
    await q.settled();
    expect(q.failures.value.get("d0")).toMatchObject({
      pass: "filing",
      message: expect.stringContaining("did not fit"),
    });
    expect(lib.documents[0]!.status).toBe("read");
    expect(lib.documents[1]!.status).toBe("filed");
    q.tryAgain("d0");
    await waitFor(() => expect(lib.scanned.has("d0")).toBe(true));
    expect(q.failures.value.size).toBe(0);
  });

  it("stops on a model it cannot reach, stores nothing, and goes on once it can", async () => {
    const lib = library(2);
    let reachable = false;
    const model = fakeModel((r) => {
      if (!reachable) throw new ModelError("Ollama is not answering on 127.0.0.1:11434.", "offline");
      return answers()(r);
    });
    const q = queue(lib, model, { retryMs: 60_000 });
    q.start();
    await q.settled();
    expect(q.problem.value).toBe("Ollama is not answering on 127.0.0.1:11434.");
    expect(model.requests).toHaveLength(1);
    expect(lib.log).toEqual([]);
    expect(q.failures.value.size).toBe(0);
    reachable = true;
    q.tryAgain();
    await waitFor(() => expect(lib.scanned.size).toBe(2));
    expect(q.problem.value).toBeNull();
  });

  it("waits while documents are being read, and does nothing without a model", async () => {
    const lib = library(1);
    let reading = true;
    const model = fakeModel(answers());
    const q = queue(lib, model, { readingBusy: () => reading });
    q.start();
    await q.settled();
    expect(lib.log).toEqual([]);
    reading = false;
    q.kick();
    await waitFor(() => expect(lib.scanned.size).toBe(1));

    const off = queue(library(1), null);
    off.start();
    await off.settled();
    expect(off.on.value).toBe(false);
  });

  it("pauses at once, keeps the pause across restarts, and picks up the same document on resume", async () => {
    const lib = library(1);
    const flag = memoryList<boolean>();
    let q: AssistantQueue | null = null;
    const model = fakeModel(async (r) => {
      if (r.name === "filing" && !q!.paused.value) q!.pause();
      return answers()(r);
    });
    q = queue(lib, model, { pausedFlag: flag });
    q.start();
    await q.settled();
    expect(lib.log).toEqual([]);
    expect(q.working.value).toEqual([]);
    q.stop();

    const again = queue(lib, fakeModel(answers()), { pausedFlag: flag });
    expect(again.paused.value).toBe(true);
    again.start();
    await again.settled();
    expect(lib.log).toEqual([]);
    again.resume();
    await waitFor(() => expect(lib.scanned.size).toBe(1));
  });

  it("leaves a document without text still: found once, it waits for a new reading", async () => {
    const lib = library(2);
    lib.pages.set("d0", [{ page: 1, text: "  " }]);
    const reads = new Map<string, number>();
    const handlers = libraryHandlers(lib);
    const q = queue(lib, fakeModel(answers()));
    useFake({
      ...handlers,
      document_pages: (args: { id: string }) => {
        reads.set(args.id, (reads.get(args.id) ?? 0) + 1);
        return handlers.document_pages!(args);
      },
    });
    q.start();
    await q.settled();
    expect(lib.documents.map((d) => d.status)).toEqual(["read", "filed"]);
    // Checked for labels from its facts; never filed by the assistant.
    expect(lib.checked.has("d0")).toBe(true);
    for (let i = 0; i < 5; i++) {
      q.kick();
      await q.settled();
    }
    expect(reads.get("d0")).toBe(1);
    expect(lib.log.filter((c) => c === "save_filing")).toHaveLength(1);
    expect(q.idle.value).toBe(true);
    expect(q.working.value).toEqual([]);

    // Something was read anew: it is looked at once more, still without a request.
    q.textChanged();
    q.kick();
    await q.settled();
    expect(reads.get("d0")).toBe(2);
    // Its new reading holds text: now it is filed.
    lib.pages.set("d0", [{ page: 1, text: "Letter d0 from Riverside" }]);
    lib.documents[0]!.textMethod = "ocr";
    q.kick();
    await waitFor(() => expect(lib.documents[0]!.status).toBe("filed"));
  });

  it("names a paper in the opportunities it holds by the title filing gave it", async () => {
    const lib = library(1);
    const opportunity = {
      title: "Ask for the deposit back",
      area: "Home",
      why: "The lease ends.",
      value: "1200 EUR",
      effort: "low",
      deadline: null,
      deadlineDate: null,
      nextStep: "Write to the landlord.",
      fit: "yes",
    };
    const q = queue(lib, fakeModel(answers({ people: () => ({ people: [], opportunities: [opportunity] }) })));
    q.start();
    await q.settled();
    expect(lib.opportunities.map((o) => o.sources)).toEqual([[{ title: "Filed paper-0.pdf", url: "document:d0" }]]);
  });

  it("labels the copies of one paper across the library without asking the model, and takes the label away with a copy", async () => {
    const letter = (n: number, ref: string) =>
      `Riverside Council, tax office. Reference ${ref}. Dear Ada Example, your council tax for the year 2025 comes to ${n} EUR, ` +
      "payable in ten monthly parts from 1 April. The first part is due on 1 April 2025, the next ones on the first day of each month. " +
      "Should you disagree with this bill, write to us within 30 days of receiving it, quoting the reference above. Yours sincerely, the tax office.";
    const docs = ["scan", "pdf", "other"].map((id, i) =>
      doc({ id, fileName: `${id}.pdf`, status: "filed", addedAt: `2025-01-0${i + 1}T10:00:00Z`, textMethod: "pdf" }),
    );
    // The scan's text recognition misread a few words.
    const scan = letter(1432, "RC-2025-0042").replace("disagree", "disaqree").replace("monthly", "rnonthly");
    const lib = fakeLibrary(docs, {
      scan: [scan],
      pdf: [letter(1432, "RC-2025-0042")],
      other: [letter(977, "RC-2025-0513")],
    });
    for (const d of docs) {
      lib.checked.add(d.id);
      lib.scanned.add(d.id);
    }
    const model = fakeModel(answers());
    const q = queue(lib, model);
    q.start();
    await q.settled();
    expect(model.requests).toEqual([]);
    expect(lib.labels.map((l) => [l.documentId, l.kind, l.relatedId])).toEqual([
      ["pdf", "duplicate", "scan"],
      ["scan", "duplicate", "pdf"],
    ]);
    // Nothing new: nothing is written again.
    const writes = () => lib.log.filter((c) => c === "replace_auto_labels").length;
    const before = writes();
    q.kick();
    await q.settled();
    expect(writes()).toBe(before);

    // The PDF is removed (its own label goes with it): the scan is a copy of nothing any more.
    lib.documents = lib.documents.filter((d) => d.id !== "pdf");
    lib.labels = lib.labels.filter((l) => l.documentId !== "pdf");
    q.kick();
    await q.settled();
    expect(lib.labels).toEqual([]);
  });

  it("looks for opportunities in the approved facts and the profile when they change, and only then", async () => {
    const lib = library(0);
    const approved = (id: string, label: string, value: string) => ({
      id,
      documentId: "payslip",
      documentTitle: "Payslip March",
      documentMime: null,
      label,
      value,
      page: 1,
      status: "approved",
    });
    lib.facts.push(approved("f1", "Employer", "Riverside Mills"), approved("f2", "Gross salary", "2400 EUR"));
    lib.profile = ['{"name":"Ada Example"}', "2026-01-10T10:00:00Z"];
    const model = fakeModel(
      answers({
        opportunities: () => ({
          opportunities: [
            {
              title: "Claim the commuting allowance",
              area: "Work",
              why: "Your employer pays it to those who ask.",
              value: "up to 600 EUR a year",
              effort: "low",
              deadline: null,
              deadlineDate: null,
              nextStep: "Ask the payroll office.",
              fit: "maybe",
              facts: ["F1", "F9"],
            },
          ],
        }),
      }),
    );
    const q = queue(lib, model);
    q.start();
    await q.settled();
    expect(model.requests.map((r) => r.name)).toEqual(["opportunities"]);
    expect(model.requests[0]!.user).toMatch(
      /<<<PAPER\nF1\. Employer: Riverside Mills \(from “Payslip March”\)\nF2\. Gross salary: 2400 EUR/,
    );
    expect(model.requests[0]!.user).toContain('Profile: {"name":"Ada Example"}');
    expect(lib.opportunities).toMatchObject([
      {
        key: "facts:claim-the-commuting-allowance",
        value: "up to 600 EUR a year",
        sources: [{ title: "Payslip March", url: "document:payslip" }],
      },
    ]);
    q.kick();
    await q.settled();
    expect(model.requests).toHaveLength(1);
    lib.facts.push(approved("f3", "Children", "2"));
    q.kick();
    await q.settled();
    expect(model.requests).toHaveLength(2);
  });
});
