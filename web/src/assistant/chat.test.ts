import { describe, expect, it } from "vitest";
import { useFake } from "../../tests/fake";
import { BOUNDS } from "../api/bounds";
import {
  ChatSession,
  citationParts,
  CUT_NOTE,
  MAX_TOOL_ROUNDS,
  MESSAGE_SHOWN_AT_MOST,
  PAGE_BUDGET,
  readBody,
  runTool,
  type Source,
} from "./chat";
import { ModelError, type ChatReply, type ChatRequest, type Model } from "./model";

/** A model that answers from a script, one reply per turn, and keeps what it was sent. */
function scripted(replies: (ChatReply | ((request: ChatRequest) => Promise<ChatReply>))[]) {
  const requests: ChatRequest[] = [];
  const model: Model = {
    choice: { provider: "ollama", model: "test" },
    structured: () => Promise.reject(new Error("not used")),
    async chat(request) {
      requests.push({ ...request, messages: [...request.messages] });
      const next = replies.shift();
      if (!next) throw new Error("no reply scripted");
      if (typeof next === "function") return next(request);
      for (const piece of next.content.match(/.{1,4}/gs) ?? []) request.onText?.(piece);
      return next;
    },
  };
  return { model, requests };
}

const lease = { documentId: "doc-lease", title: "Lease, Elm Street", page: 3, snippet: "ends on [[31 March]] 2027" };
const insurance = { documentId: "doc-ins", title: "Home insurance", page: 1, snippet: "covers the [[lease]]" };

function library() {
  return useFake({
    search: ({ query }) => (query.includes("lease") ? [lease, insurance] : []),
    document_pages: ({ id }) =>
      id === "doc-lease"
        ? [
            { page: 1, text: "Lease agreement" },
            { page: 2, text: "Rent" },
            { page: 3, text: "The lease ends on 31 March 2027." },
          ]
        : [],
    save_chat: () => null,
    get_chat: () => null,
    delete_chat: () => null,
  });
}

describe("a chat's tool loop", () => {
  it("searches, reads, answers with citations, and saves the conversation", async () => {
    const channel = library();
    const { model, requests } = scripted([
      { content: "", toolCalls: [{ id: "c1", name: "search", arguments: { query: "lease end" } }] },
      { content: "", toolCalls: [{ id: "c2", name: "document_pages", arguments: { document: "d1", pages: [3] } }] },
      { content: "Your lease ends on 31 March 2027 [D1 p. 3].", toolCalls: [] },
    ]);
    const session = new ChatSession(() => model);
    const drafts: string[] = [];
    const stop = session.draft.subscribe((d) => drafts.push(d));
    await session.ask("  When does my lease end? ");
    stop();

    expect(session.error.value).toBeNull();
    expect(session.turns.value).toEqual([
      { role: "user", content: "When does my lease end?" },
      { role: "assistant", content: "Your lease ends on 31 March 2027 [D1 p. 3]." },
    ]);
    expect(drafts).toContain("Your lease ends on 31 March 2027 [D1 p. 3].".slice(0, 8));
    expect(session.draft.value).toBe("");

    // The model was given the search hits under short references, then the page it asked for.
    expect(requests).toHaveLength(3);
    expect(requests[0]!.tools?.map((t) => t.name)).toEqual(["search", "document_pages"]);
    const searched = JSON.parse(requests[1]!.messages.at(-1)!.content as string);
    expect(searched.results).toEqual([
      { document: "D1", title: "Lease, Elm Street", page: 3, excerpt: "ends on 31 March 2027" },
      { document: "D2", title: "Home insurance", page: 1, excerpt: "covers the lease" },
    ]);
    expect(requests[1]!.messages.at(-2)).toMatchObject({ role: "assistant", toolCalls: [{ id: "c1" }] });
    expect(requests[1]!.messages.at(-1)).toMatchObject({ role: "tool", toolCallId: "c1", name: "search" });
    const read = JSON.parse(requests[2]!.messages.at(-1)!.content as string);
    expect(read).toEqual({
      document: "D1",
      title: "Lease, Elm Street",
      pageCount: 3,
      pages: [{ page: 3, text: "The lease ends on 31 March 2027." }],
    });
    expect(channel.called("document_pages")[0]!.args).toEqual({ id: "doc-lease" });

    const [saved] = channel.called("save_chat");
    expect(saved!.args.id).toBe(session.id.value);
    expect(saved!.args.title).toBe("When does my lease end?");
    const body = readBody(saved!.args.body);
    expect(body?.messages).toEqual(session.turns.value);
    expect(body?.sources).toEqual({
      D1: { documentId: "doc-lease", title: "Lease, Elm Street" },
      D2: { documentId: "doc-ins", title: "Home insurance" },
    });
  });

  it("keeps references across questions and sends the earlier turns along", async () => {
    library();
    const { model, requests } = scripted([
      { content: "", toolCalls: [{ id: "a", name: "search", arguments: { query: "lease" } }] },
      { content: "It ends in March [D1 p. 3].", toolCalls: [] },
      { content: "", toolCalls: [{ id: "b", name: "search", arguments: { query: "insurance lease" } }] },
      { content: "Yes [D2 p. 1].", toolCalls: [] },
    ]);
    const session = new ChatSession(() => model);
    await session.ask("When does my lease end?");
    await session.ask("Is it insured?");
    const again = JSON.parse(requests[3]!.messages.at(-1)!.content as string);
    expect(again.results.map((r: { document: string }) => r.document)).toEqual(["D1", "D2"]);
    expect(requests[2]!.messages.slice(1).map((m) => m.role)).toEqual(["user", "assistant", "user"]);
    expect(session.turns.value).toHaveLength(4);
  });

  it("makes the model answer without tools once the rounds are used up", async () => {
    library();
    const search = { content: "", toolCalls: [{ id: "s", name: "search", arguments: { query: "lease" } }] };
    const { model, requests } = scripted([
      ...Array.from({ length: MAX_TOOL_ROUNDS }, () => search),
      { content: "I could not find it.", toolCalls: [] },
    ]);
    const session = new ChatSession(() => model);
    await session.ask("Where is my birth certificate?");
    expect(requests).toHaveLength(MAX_TOOL_ROUNDS + 1);
    expect(requests.at(-1)!.tools).toBeUndefined();
    expect(session.turns.value.at(-1)).toEqual({ role: "assistant", content: "I could not find it." });
  });

  it.each([
    {
      name: "a model error is shown and nothing is saved",
      reply: () => Promise.reject(new ModelError("Ollama is not running on this computer.", "offline")),
      error: "Ollama is not running on this computer.",
    },
    {
      name: "an empty answer is an error",
      reply: () => Promise.resolve({ content: " ", toolCalls: [] }),
      error: "The assistant gave no answer; try asking in other words.",
    },
    {
      name: "a cancelled answer ends quietly",
      reply: () => Promise.reject(new ModelError("cancelled", "cancelled")),
      error: null,
    },
  ])("$name", async ({ reply, error }) => {
    const channel = library();
    const { model } = scripted([reply]);
    const session = new ChatSession(() => model);
    await session.ask("Question");
    expect(session.error.value).toBe(error);
    expect(session.busy.value).toBe(false);
    expect(session.turns.value).toEqual([{ role: "user", content: "Question" }]);
    expect(channel.called("save_chat")).toHaveLength(0);
  });

  it("says where to turn the assistant on when there is no model", async () => {
    const channel = library();
    const session = new ChatSession(() => null);
    await session.ask("Question");
    expect(session.error.value).toContain("Settings");
    expect(channel.calls).toHaveLength(0);
  });

  it("stops a streaming answer on request", async () => {
    library();
    const { model } = scripted([
      (request) =>
        new Promise((_, reject) =>
          request.signal?.addEventListener("abort", () => reject(new ModelError("cancelled", "cancelled"))),
        ),
    ]);
    const session = new ChatSession(() => model);
    const pending = session.ask("Question");
    expect(session.busy.value).toBe(true);
    session.stop();
    await pending;
    expect(session.busy.value).toBe(false);
    expect(session.error.value).toBeNull();
  });

  it("keeps an answer cut at its limit with a note, and saves no chat past the library's bound", async () => {
    const channel = library();
    const { model } = scripted([
      { content: "The lease runs until", toolCalls: [], cut: true },
      { content: "x".repeat(BOUNDS.chatBody), toolCalls: [] },
    ]);
    const session = new ChatSession(() => model);
    await session.ask("What does my lease say?");
    expect(session.turns.value[1]).toEqual({ role: "assistant", content: `The lease runs until\n\n${CUT_NOTE}` });
    expect(channel.called("save_chat")).toHaveLength(1);

    await session.ask("And more?");
    expect(session.turns.value).toHaveLength(4);
    expect(channel.called("save_chat")).toHaveLength(1);
    expect(session.error.value).toContain("as long as a saved chat can be");
  });

  it("shows at most so much of each message of a chat saved before answers had a limit", () => {
    const body = JSON.stringify({ version: 1, messages: [{ role: "assistant", content: "y".repeat(3_000_000) }] });
    const content = readBody(body)!.messages[0]!.content;
    expect(content).toHaveLength(MESSAGE_SHOWN_AT_MOST);
    expect(content.endsWith("…")).toBe(true);
  });

  it("reopens a saved chat with its references, and deletes it", async () => {
    const body = JSON.stringify({
      version: 1,
      messages: [
        { role: "user", content: "Q" },
        { role: "assistant", content: "A [D1 p. 2]" },
      ],
      sources: { D1: { documentId: "doc-x", title: "X" } },
    });
    const channel = useFake({ get_chat: ({ id }) => (id === "chat-1" ? body : null), delete_chat: () => null });
    const session = new ChatSession(() => null);
    expect(await session.open("chat-1")).toBe(true);
    expect(session.id.value).toBe("chat-1");
    expect(session.turns.value).toHaveLength(2);
    expect(session.sources.value.D1).toEqual({ documentId: "doc-x", title: "X" });

    await session.remove();
    expect(channel.called("delete_chat")[0]!.args).toEqual({ id: "chat-1" });
    expect(session.turns.value).toEqual([]);
    expect(session.id.value).not.toBe("chat-1");

    expect(await session.open("gone")).toBe(false);
    expect(session.error.value).toBe("This chat is no longer saved.");
  });
});

describe("the library tools", () => {
  it.each([
    { name: "a search without words", call: { name: "search", arguments: {} }, error: "query" },
    {
      name: "a reference the model made up",
      call: { name: "document_pages", arguments: { document: "D9" } },
      error: "no document D9",
    },
    { name: "a tool that does not exist", call: { name: "delete_everything", arguments: {} }, error: "no tool" },
  ])("answers $name with an error the model can read", async ({ call, error }) => {
    const channel = library();
    const text = await runTool({ id: "x", ...call }, {});
    expect(JSON.parse(text).error).toContain(error);
    expect(channel.called("document_pages")).toHaveLength(0);
  });

  it("hands a failed command's text to the model", async () => {
    useFake({ search: () => Promise.reject(new Error("The library is locked.")) });
    const text = await runTool({ id: "x", name: "search", arguments: { query: "tax" } }, {});
    expect(JSON.parse(text)).toEqual({ error: "The library is locked." });
  });

  it("reads the first pages by default, within a budget", async () => {
    const big = "x".repeat(PAGE_BUDGET - 10);
    useFake({
      document_pages: () => [
        { page: 1, text: big },
        { page: 2, text: "y".repeat(100) },
        { page: 3, text: "never reached" },
        { page: 4, text: "not asked" },
      ],
    });
    const sources: Record<string, Source> = { D1: { documentId: "d", title: "Big" } };
    const read = JSON.parse(await runTool({ id: "x", name: "document_pages", arguments: { document: "D1" } }, sources));
    expect(read.pages.map((p: { page: number }) => p.page)).toEqual([1, 2]);
    expect(read.pages[1].text).toBe("yyyyyyyyyy …");
    expect(read.pageCount).toBe(4);
  });
});

describe("citations in an answer", () => {
  const sources: Record<string, Source> = {
    D1: { documentId: "doc-1", title: "Lease" },
    D2: { documentId: "doc-2", title: "Insurance" },
  };
  const cite = (ref: string, page: number | null) => ({ ref, page, source: sources[ref] });

  it.each([
    { text: "Ends in March [D1 p. 3].", parts: [{ text: "Ends in March " }, cite("D1", 3), { text: "." }] },
    { text: "[D1 page 2; D2 p.1]", parts: [cite("D1", 2), cite("D2", 1)] },
    { text: "[D1, p. 4-5]", parts: [cite("D1", 4)] },
    { text: "See [D2]", parts: [{ text: "See " }, cite("D2", null)] },
    { text: "[d1 P 7]", parts: [cite("D1", 7)] },
    { text: "Unknown [D3 p. 1]", parts: [{ text: "Unknown [D3 p. 1]" }] },
    { text: "Mixed [D1 p. 1; see above]", parts: [{ text: "Mixed [D1 p. 1; see above]" }] },
    { text: "A list [1] and [note]", parts: [{ text: "A list [1] and [note]" }] },
  ])("$text", ({ text, parts }) => {
    expect(citationParts(text, sources)).toEqual(parts);
  });
});
