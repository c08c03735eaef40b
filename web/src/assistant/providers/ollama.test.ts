import { describe, expect, it } from "vitest";
import { z } from "zod";
import { FakeFetch, ndjson, never, ollamaText, pieces, status, streamed } from "../../../tests/fakeFetch";
import { CHAT_ANSWER, ModelError, STRUCTURED_ANSWER } from "../model";
import { MAX_LINE } from "./http";
import { localModels, OLLAMA_BASE, OllamaModel, pullModel, pullStep, suggestedLocalModel } from "./ollama";

const Dates = z.object({ events: z.array(z.object({ date: z.string(), what: z.string() })) });

async function failure(promise: Promise<unknown>): Promise<ModelError> {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(ModelError);
  return error as ModelError;
}

function model(fake: FakeFetch, idleMs?: number) {
  return new OllamaModel("qwen2.5:7b", { fetch: fake.fetch, sleep: async () => {}, ...(idleMs ? { idleMs } : {}) });
}

describe("Ollama structured answers", () => {
  it("sends the schema as `format` to the loopback server and reads the JSON lines", async () => {
    const answer = '{"events":[{"date":"2027-03-01","what":"Lease ends"}]}';
    const fake = new FakeFetch().reply(ollamaText(answer));
    const value = await model(fake).structured({ name: "dates", system: "s", user: "u", schema: Dates });
    expect(value).toEqual({ events: [{ date: "2027-03-01", what: "Lease ends" }] });

    const [request] = fake.requests;
    expect(OLLAMA_BASE).toBe("http://127.0.0.1:11434");
    expect(request!.url).toBe("http://127.0.0.1:11434/api/chat");
    expect(request!.headers.authorization).toBeUndefined();
    expect(request!.body).toMatchObject({
      model: "qwen2.5:7b",
      stream: true,
      messages: [
        { role: "system", content: "s" },
        { role: "user", content: "u" },
      ],
      format: { type: "object", required: ["events"], additionalProperties: false },
    });
  });

  it("asks once more after an answer that does not fit, then gives up as 'invalid'", async () => {
    const fake = new FakeFetch().reply(ollamaText('{"events":"none"}'), ollamaText("{"));
    const error = await failure(model(fake).structured({ name: "dates", system: "s", user: "u", schema: Dates }));
    expect(error.kind).toBe("invalid");
    expect(fake.requests).toHaveLength(2);
    expect(fake.requests[1]!.body.format).toEqual(fake.requests[0]!.body.format);
    expect(fake.requests[1]!.body.messages[3].content).toContain("events");
  });
});

describe("Ollama chat turns", () => {
  it("streams text, takes tool calls with their arguments as objects, and names the tool in tool turns", async () => {
    const text = ndjson([
      { message: { role: "assistant", content: "Looking" }, done: false },
      {
        message: {
          role: "assistant",
          content: "",
          tool_calls: [{ function: { name: "search", arguments: { query: "insurance" } } }],
        },
        done: false,
      },
      { message: { role: "assistant", content: "" }, done: true, done_reason: "stop" },
    ]);
    const fake = new FakeFetch().reply(streamed(pieces(text, 9)));
    const seen: string[] = [];
    const reply = await model(fake).chat({
      messages: [
        { role: "user", content: "Is my car insured?" },
        { role: "assistant", content: "", toolCalls: [{ id: "call_0", name: "search", arguments: { query: "car" } }] },
        { role: "tool", toolCallId: "call_0", name: "search", content: "[]" },
      ],
      tools: [{ name: "search", description: "Searches.", parameters: { type: "object" } }],
      onText: (piece) => seen.push(piece),
    });
    expect(seen).toEqual(["Looking"]);
    expect(reply.content).toBe("Looking");
    expect(reply.toolCalls).toEqual([{ id: "call_0", name: "search", arguments: { query: "insurance" } }]);

    const body = fake.requests[0]!.body;
    expect(body.tools[0]).toEqual({
      type: "function",
      function: { name: "search", description: "Searches.", parameters: { type: "object" } },
    });
    expect(body.messages.slice(1)).toEqual([
      { role: "assistant", content: "", tool_calls: [{ function: { name: "search", arguments: { query: "car" } } }] },
      { role: "tool", content: "[]", tool_name: "search" },
    ]);
    expect(body.format).toBeUndefined();
  });

  const say = (m: OllamaModel) => m.chat({ messages: [{ role: "user", content: "hi" }] });

  it.each([
    {
      name: "the server is not running",
      reply: () => {
        throw new TypeError("Failed to fetch");
      },
      kind: "offline",
      text: "not running",
    },
    {
      name: "the server turns the window's origin away (403)",
      reply: () => status(403, ""),
      kind: "offline",
      text: "OLLAMA_ORIGINS=app://localhost",
    },
    {
      name: "the model is not there",
      reply: () => status(404, { error: 'model "qwen2.5:7b" not found, try pulling it first' }),
      kind: "failed",
      text: "qwen2.5:7b",
    },
    {
      name: "the server fails in the middle",
      reply: () => streamed([ndjson([{ message: { content: "Hal" }, done: false }, { error: "out of memory" }])]),
      kind: "failed",
      text: "out of memory",
    },
    { name: "the server never answers", reply: never, kind: "timeout", text: "Ollama" },
  ])("says so clearly when $name", async ({ reply, kind, text }) => {
    const fake = new FakeFetch().reply(reply);
    const error = await failure(say(model(fake, 30)));
    expect(error.kind).toBe(kind);
    expect(error.message).toContain(text);
  });

  it("tells a refused origin from a server that is not there by a request that carries none", async () => {
    // The browser hides a refused request's answer; a plain GET gets through.
    const away = () => {
      throw new TypeError("Failed to fetch");
    };
    const refused = new FakeFetch().reply(away, new Response(null, { status: 200 }));
    const error = await failure(say(model(refused)));
    expect(error.message).toContain("Ollama is running but refuses Tessaly");
    expect(refused.requests[1]).toMatchObject({ url: "http://127.0.0.1:11434/api/version", mode: "no-cors" });
    const gone = new FakeFetch().reply(away, away);
    expect((await failure(say(model(gone)))).message).toContain("not running");
  });

  it("tries again while the server is busy loading", async () => {
    const fake = new FakeFetch().reply(status(503, { error: "server busy" }), ollamaText("ready"));
    await expect(say(model(fake))).resolves.toMatchObject({ content: "ready" });
    expect(fake.requests).toHaveLength(2);
  });
});

describe("Ollama answers of bounded length", () => {
  it("asks for at most so many tokens, and keeps at most so many characters of a chat answer", async () => {
    const long = "word ".repeat(CHAT_ANSWER.characters / 2);
    const fake = new FakeFetch().reply(ollamaText(long));
    const seen: string[] = [];
    const reply = await model(fake).chat({ messages: [{ role: "user", content: "?" }], onText: (p) => seen.push(p) });
    expect(fake.requests[0]!.body.options).toEqual({ num_predict: CHAT_ANSWER.tokens });
    expect(reply.content).toBe(long.slice(0, CHAT_ANSWER.characters));
    expect(seen.join("")).toBe(reply.content);
    expect(reply.cut).toBe(true);
  });

  it("says an answer the server stopped at its limit was cut", async () => {
    const text = ndjson([
      { message: { role: "assistant", content: "The lease says" }, done: false },
      { message: { role: "assistant", content: "" }, done: true, done_reason: "length" },
    ]);
    const reply = await model(new FakeFetch().reply(streamed([text]))).chat({ messages: [] });
    expect(reply).toEqual({ content: "The lease says", toolCalls: [], cut: true });
  });

  it("does not use a structured answer past its limit, and keeps its temperature", async () => {
    const piece = {
      message: { role: "assistant", content: "x".repeat(STRUCTURED_ANSWER.characters / 2) },
      done: false,
    };
    const fake = new FakeFetch().reply(streamed([ndjson([piece, piece, piece])]));
    const error = await failure(model(fake).structured({ name: "dates", system: "s", user: "u", schema: Dates }));
    expect(error.kind).toBe("invalid");
    expect(error.message).toBe("Ollama's answer ran past the length the assistant takes, so it was not used.");
    expect(fake.requests).toHaveLength(1);
    expect(fake.requests[0]!.body.options).toEqual({ temperature: 0, num_predict: STRUCTURED_ANSWER.tokens });
  });

  it("never keeps a line longer than a piece of an answer can be", async () => {
    const fake = new FakeFetch().reply(streamed(pieces("x".repeat(MAX_LINE + 10), 1 << 16)));
    const error = await failure(model(fake).chat({ messages: [] }));
    expect(error.message).toBe("Ollama sent a line too long to be part of an answer.");
  });
});

describe("the local server's models", () => {
  it("lists what /api/tags holds", async () => {
    const fake = new FakeFetch().reply(
      status(200, {
        models: [
          { name: "qwen2.5:7b", size: 4_700_000_000, details: { parameter_size: "7.6B" } },
          { name: "tiny" },
          { size: 3 },
        ],
      }),
    );
    expect(await localModels({ fetch: fake.fetch })).toEqual([
      { name: "qwen2.5:7b", sizeBytes: 4_700_000_000, parameterSize: "7.6B" },
      { name: "tiny", sizeBytes: 0, parameterSize: "" },
    ]);
    expect(fake.requests[0]!.url).toBe("http://127.0.0.1:11434/api/tags");
  });

  it("reports a download's progress and its end", async () => {
    const fake = new FakeFetch().reply(
      streamed(
        pieces(
          ndjson([
            { status: "pulling manifest" },
            { status: "pulling abc", digest: "sha256:abc", total: 100, completed: 40 },
            { status: "pulling abc", digest: "sha256:abc", total: 100, completed: 100 },
            { status: "success" },
          ]),
          13,
        ),
      ),
    );
    const seen: unknown[] = [];
    await pullModel("qwen2.5:7b", (p) => seen.push(p), undefined, { fetch: fake.fetch });
    expect(seen).toEqual([
      { status: "pulling manifest", completed: null, total: null },
      { status: "pulling abc", completed: 40, total: 100 },
      { status: "pulling abc", completed: 100, total: 100 },
      { status: "success", completed: null, total: null },
    ]);
    expect(fake.requests[0]!.body).toEqual({ model: "qwen2.5:7b", stream: true });
  });

  it.each([
    ["starting", "Starting"],
    ["pulling manifest", "Asking for the model's parts"],
    ["pulling 643816e6f55a", "Downloading"],
    ["verifying sha256 digest", "Checking the download"],
    ["writing manifest", "Finishing"],
    ["success", "Done"],
    ["unpacking sha256:643816e6f55a1b2c", "unpacking"],
  ])("says the download step %j as %j", (step, words) => {
    expect(pullStep(step)).toBe(words);
  });

  it.each([
    { name: "an error line", text: ndjson([{ status: "pulling manifest" }, { error: "file does not exist" }]) },
    { name: "a stream that ends early", text: ndjson([{ status: "pulling abc", total: 100, completed: 3 }]) },
  ])("fails a download on $name", async ({ text }) => {
    const fake = new FakeFetch().reply(streamed([text]));
    const error = await failure(pullModel("qwen2.5:7b", () => {}, undefined, { fetch: fake.fetch }));
    expect(error.message).toContain("qwen2.5:7b");
  });

  it.each([
    [4, "qwen2.5:3b"],
    [8, "qwen2.5:3b"],
    [16, "qwen2.5:7b"],
    [32, "qwen2.5:14b"],
    [64, "qwen2.5:32b"],
  ])("suggests for %i GB of memory %s", (gb, name) => {
    expect(suggestedLocalModel(gb).model).toBe(name);
  });
});
