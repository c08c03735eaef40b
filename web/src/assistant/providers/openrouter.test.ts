import { describe, expect, it, vi } from "vitest";
import { z } from "zod";
import { FakeFetch, gatewayText, never, pieces, sse, status, streamed } from "../../../tests/fakeFetch";
import { useFake } from "../../../tests/fake";
import { CHAT_ANSWER, ModelError, STRUCTURED_ANSWER } from "../model";
import { checkGatewayKey, gatewayModels, OpenRouterModel, type OpenRouterOptions } from "./openrouter";

const KEY = "sk-or-v1-secret-key-0123456789";
const Filing = z.object({ title: z.string(), area: z.string().nullable() });

function model(fake: FakeFetch, over: OpenRouterOptions = {}) {
  const waits: number[] = [];
  const m = new OpenRouterModel("vendor/model-1", {
    fetch: fake.fetch,
    key: async () => KEY,
    sleep: async (ms) => {
      waits.push(ms);
    },
    ...over,
  });
  return { m, waits };
}

async function failure(promise: Promise<unknown>): Promise<ModelError> {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(ModelError);
  return error as ModelError;
}

const ask = { name: "filing", system: "You file papers.", user: "Read this letter.", schema: Filing };

describe("OpenRouter structured answers", () => {
  it("sends the schema, the key in the header only, and reads the streamed answer", async () => {
    const fake = new FakeFetch().reply(gatewayText('{"title":"Lease","area":"Home"}'));
    const { m } = model(fake);
    await expect(m.structured(ask)).resolves.toEqual({ title: "Lease", area: "Home" });

    const [request] = fake.requests;
    expect(request!.url).toBe("https://openrouter.ai/api/v1/chat/completions");
    expect(request!.method).toBe("POST");
    expect(request!.headers.authorization).toBe(`Bearer ${KEY}`);
    expect(request!.body).toMatchObject({
      model: "vendor/model-1",
      stream: true,
      messages: [
        { role: "system", content: "You file papers." },
        { role: "user", content: "Read this letter." },
      ],
      response_format: {
        type: "json_schema",
        json_schema: {
          name: "filing",
          strict: true,
          schema: {
            type: "object",
            properties: { title: { type: "string" }, area: { type: ["string", "null"] } },
            required: ["title", "area"],
            additionalProperties: false,
          },
        },
      },
    });
    expect(request!.body.response_format.json_schema.schema.$schema).toBeUndefined();
    expect(JSON.stringify(request!.body)).not.toContain(KEY);
  });

  it("asks once more with what was wrong, then takes the corrected answer", async () => {
    const fake = new FakeFetch().reply(gatewayText('{"title":7}'), gatewayText('{"title":"Lease","area":null}'));
    const { m } = model(fake);
    await expect(m.structured(ask)).resolves.toEqual({ title: "Lease", area: null });

    const again = fake.requests[1]!.body.messages;
    expect(again).toHaveLength(4);
    expect(again[2]).toEqual({ role: "assistant", content: '{"title":7}' });
    expect(again[3].role).toBe("user");
    expect(again[3].content).toContain("title");
  });

  it("sends a field that may be left out as one that may be null, and takes null as left out", async () => {
    const Dated = z.object({ title: z.string(), date: z.string().optional() });
    const fake = new FakeFetch().reply(gatewayText('{"title":"Lease","date":null}'));
    const { m } = model(fake);
    await expect(m.structured({ ...ask, schema: Dated })).resolves.toEqual({ title: "Lease" });
    expect(fake.requests[0]!.body.response_format.json_schema.schema.required).toEqual(["title", "date"]);
  });

  it("gives up with an 'invalid' error after the second answer that does not fit", async () => {
    const fake = new FakeFetch().reply(gatewayText("Sure! Here it is."), gatewayText('{"title":"x"}'));
    const { m } = model(fake);
    const error = await failure(m.structured(ask));
    expect(error.kind).toBe("invalid");
    expect(fake.requests).toHaveLength(2);
  });
});

describe("OpenRouter chat turns", () => {
  it("streams text, assembles tool calls from their pieces, and sends tool turns in the gateway's form", async () => {
    const events = [
      { choices: [{ delta: { role: "assistant", content: "Let me " } }] },
      { choices: [{ delta: { content: "look." } }] },
      {
        choices: [
          { delta: { tool_calls: [{ index: 0, id: "call_a", function: { name: "search", arguments: '{"que' } }] } },
        ],
      },
      { choices: [{ delta: { tool_calls: [{ index: 0, function: { arguments: 'ry":"lease"}' } }] } }] },
      {
        choices: [
          {
            delta: {
              tool_calls: [{ index: 1, id: "call_b", function: { name: "document_pages", arguments: "" } }],
            },
          },
        ],
      },
    ];
    // A keep-alive comment in the middle of the stream, as the gateway sends them.
    const text = sse(events).replace("\n\n", "\n\n: OPENROUTER PROCESSING\n\n");
    const fake = new FakeFetch().reply(streamed(pieces(text, 11)));
    const { m } = model(fake);
    const seen: string[] = [];
    const reply = await m.chat({
      messages: [
        { role: "user", content: "When does my lease end?" },
        {
          role: "assistant",
          content: "",
          toolCalls: [{ id: "call_0", name: "search", arguments: { query: "lease" } }],
        },
        { role: "tool", toolCallId: "call_0", name: "search", content: "[]" },
      ],
      tools: [{ name: "search", description: "Searches the library.", parameters: { type: "object" } }],
      onText: (piece) => seen.push(piece),
    });

    expect(seen).toEqual(["Let me ", "look."]);
    expect(reply).toEqual({
      content: "Let me look.",
      toolCalls: [
        { id: "call_a", name: "search", arguments: { query: "lease" } },
        { id: "call_b", name: "document_pages", arguments: {} },
      ],
    });
    const body = fake.requests[0]!.body;
    expect(body.tools).toEqual([
      {
        type: "function",
        function: { name: "search", description: "Searches the library.", parameters: { type: "object" } },
      },
    ]);
    expect(body.messages.slice(1)).toEqual([
      {
        role: "assistant",
        content: "",
        tool_calls: [{ id: "call_0", type: "function", function: { name: "search", arguments: '{"query":"lease"}' } }],
      },
      { role: "tool", tool_call_id: "call_0", content: "[]" },
    ]);
    expect(body.response_format).toBeUndefined();
  });
});

describe("OpenRouter answers of bounded length", () => {
  it("asks for at most so many tokens, and keeps at most so many characters, tool calls included", async () => {
    const args = JSON.stringify({ query: "q".repeat(CHAT_ANSWER.characters) });
    const text = sse([
      { choices: [{ delta: { content: "Let me look." } }] },
      { choices: [{ delta: { tool_calls: [{ index: 0, id: "c1", function: { name: "search", arguments: args } }] } }] },
    ]);
    const fake = new FakeFetch().reply(streamed(pieces(text, 4096)));
    const { m } = model(fake);
    const reply = await m.chat({ messages: [{ role: "user", content: "?" }] });
    expect(fake.requests[0]!.body.max_tokens).toBe(CHAT_ANSWER.tokens);
    expect(reply).toEqual({ content: "Let me look.", toolCalls: [], cut: true });
  });

  it("says an answer the gateway stopped at its limit was cut", async () => {
    const text = sse([
      { choices: [{ delta: { content: "The lease" } }] },
      { choices: [{ delta: { content: " says" }, finish_reason: "length" }] },
    ]);
    const { m } = model(new FakeFetch().reply(streamed([text])));
    expect(await m.chat({ messages: [] })).toEqual({ content: "The lease says", toolCalls: [], cut: true });
  });

  it("does not use a structured answer past its limit", async () => {
    const piece = { choices: [{ delta: { content: "t".repeat(STRUCTURED_ANSWER.characters / 2) } }] };
    const fake = new FakeFetch().reply(streamed([sse([piece, piece, piece])]));
    const { m } = model(fake);
    const error = await failure(m.structured(ask));
    expect(error.kind).toBe("invalid");
    expect(fake.requests).toHaveLength(1);
    expect(fake.requests[0]!.body.max_tokens).toBe(STRUCTURED_ANSWER.tokens);
  });
});

describe("OpenRouter failures", () => {
  const say = (m: OpenRouterModel) => m.chat({ messages: [{ role: "user", content: "hi" }] });

  it.each([
    { name: "a refused key", reply: () => status(401, { error: { message: "No auth credentials" } }), kind: "refused" },
    { name: "no credit", reply: () => status(402, { error: { message: "Insufficient credits" } }), kind: "refused" },
    {
      name: "a bad request that echoes the key",
      reply: () => status(400, { error: { message: `Bad key format: ${KEY}` } }),
      kind: "failed",
    },
    {
      name: "an error in the middle of the stream",
      reply: () =>
        streamed([sse([{ choices: [{ delta: { content: "Hal" } }] }, { error: { message: "overloaded" } }])]),
      kind: "failed",
    },
    {
      name: "no network",
      reply: () => {
        throw new TypeError("Failed to fetch");
      },
      kind: "offline",
    },
  ])("$name gives a clear '$kind' error without the key", async ({ reply, kind }) => {
    const fake = new FakeFetch().reply(reply);
    const error = await failure(say(model(fake).m));
    expect(error.kind).toBe(kind);
    expect(error.message).not.toContain(KEY);
    expect(error.message).toMatch(/OpenRouter/);
    expect(fake.requests).toHaveLength(1);
  });

  it("asks for a key in settings when none is saved, and sends nothing", async () => {
    const fake = new FakeFetch();
    const { m } = model(fake, { key: async () => null });
    const error = await failure(say(m));
    expect(error).toMatchObject({ kind: "refused", message: expect.stringContaining("Settings") });
    expect(fake.requests).toHaveLength(0);
  });

  it("reads the key through the command channel by default", async () => {
    const channel = useFake({ get_secret: () => KEY });
    const fake = new FakeFetch().reply(gatewayText("hello"));
    const m = new OpenRouterModel("vendor/model-1", { fetch: fake.fetch });
    await expect(say(m)).resolves.toMatchObject({ content: "hello" });
    expect(channel.called("get_secret")).toEqual([
      { cmd: "get_secret", args: { name: "openrouter" }, headers: undefined },
    ]);
    expect(fake.requests[0]!.headers.authorization).toBe(`Bearer ${KEY}`);
  });
});

describe("OpenRouter back-off", () => {
  const say = (m: OpenRouterModel, signal?: AbortSignal) =>
    m.chat({ messages: [{ role: "user", content: "hi" }], signal });

  it("waits as long as Retry-After says, then tries again", async () => {
    const fake = new FakeFetch().reply(status(429, {}, { "Retry-After": "3" }), gatewayText("ok"));
    const { m, waits } = model(fake);
    await expect(say(m)).resolves.toMatchObject({ content: "ok" });
    expect(waits).toEqual([3000]);
    expect(fake.requests).toHaveLength(2);
  });

  it("backs off longer each time on 5xx and stops after a bounded number of tries", async () => {
    const fake = new FakeFetch().reply(status(502), status(500), status(503), status(500));
    const { m, waits } = model(fake);
    const error = await failure(say(m));
    expect(error.kind).toBe("failed");
    expect(fake.requests).toHaveLength(4);
    expect(waits).toHaveLength(3);
    expect(waits[0]!).toBeLessThan(waits[2]!);
  });

  it("reports 'busy' at once when asked to wait longer than it is worth", async () => {
    const fake = new FakeFetch().reply(status(429, {}, { "Retry-After": "600" }));
    const { m, waits } = model(fake);
    const error = await failure(say(m));
    expect(error.kind).toBe("busy");
    expect(waits).toEqual([]);
  });

  it("does not send again a request the gateway refused outright", async () => {
    const fake = new FakeFetch().reply(status(400, { error: { message: "bad schema" } }));
    const { m } = model(fake);
    const error = await failure(say(m));
    expect(error.message).toContain("bad schema");
    expect(fake.requests).toHaveLength(1);
  });

  it("stops waiting between tries when cancelled", async () => {
    const fake = new FakeFetch().reply(status(429, {}, { "Retry-After": "20" }), gatewayText("late"));
    const controller = new AbortController();
    const m = new OpenRouterModel("vendor/model-1", { fetch: fake.fetch, key: async () => KEY });
    const pending = say(m, controller.signal);
    await vi.waitFor(() => expect(fake.requests).toHaveLength(1));
    controller.abort();
    expect((await failure(pending)).kind).toBe("cancelled");
    expect(fake.requests).toHaveLength(1);
  });
});

describe("OpenRouter time-out and cancel", () => {
  const say = (m: OpenRouterModel, signal?: AbortSignal) =>
    m.chat({ messages: [{ role: "user", content: "hi" }], signal });

  it.each([
    { name: "no answer at all", reply: never },
    {
      name: "an answer that stalls half-way",
      reply: () =>
        streamed([sse([{ choices: [{ delta: { content: "Hal" } }] }]).replace("data: [DONE]\n\n", "")], {
          stall: true,
        }),
    },
  ])("times out on $name", async ({ reply }) => {
    const fake = new FakeFetch().reply(reply);
    const { m } = model(fake, { idleMs: 30 });
    const error = await failure(say(m));
    expect(error.kind).toBe("timeout");
    expect(error.message).toContain("OpenRouter");
  });

  it("keeps a slow answer alive while pieces keep coming", async () => {
    const parts = pieces(sse([{ choices: [{ delta: { content: "slow but steady" } }] }]), 8);
    let index = 0;
    const body = new ReadableStream<Uint8Array>({
      async pull(controller) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        if (index < parts.length) controller.enqueue(new TextEncoder().encode(parts[index++]!));
        else controller.close();
      },
    });
    const fake = new FakeFetch().reply(new Response(body));
    // Each pause is shorter than the idle limit, all of them together far longer.
    const { m } = model(fake, { idleMs: 250 });
    await expect(say(m)).resolves.toMatchObject({ content: "slow but steady" });
  });

  it("ends a streaming answer when cancelled", async () => {
    const controller = new AbortController();
    const fake = new FakeFetch().reply(
      streamed([sse([{ choices: [{ delta: { content: "Hal" } }] }]).replace("data: [DONE]\n\n", "")], { stall: true }),
    );
    const { m } = model(fake);
    const pending = say(m, controller.signal);
    await vi.waitFor(() => expect(fake.requests).toHaveLength(1));
    setTimeout(() => controller.abort(), 10);
    const error = await failure(pending);
    expect(error.kind).toBe("cancelled");
  });
});

describe("the gateway's model list and key check", () => {
  it("lists the models that take tools and a schema, and sends no key", async () => {
    const fake = new FakeFetch().reply(
      status(200, {
        data: [
          {
            id: "b/strong",
            name: "Strong",
            context_length: 128000,
            pricing: { prompt: "0.000003" },
            supported_parameters: ["tools", "structured_outputs"],
          },
          { id: "c/plain", name: "Plain", supported_parameters: ["temperature"] },
          { id: "a/legacy", name: "Also", supported_parameters: ["tools", "response_format"] },
          { id: "d/unknown" },
        ],
      }),
    );
    const models = await gatewayModels({ fetch: fake.fetch });
    expect(models.map((m) => m.id)).toEqual(["a/legacy", "d/unknown", "b/strong"]);
    expect(models[2]).toEqual({ id: "b/strong", name: "Strong", contextLength: 128000, promptPrice: 3 });
    expect(fake.requests[0]!.url).toBe("https://openrouter.ai/api/v1/models");
    expect(fake.requests[0]!.headers.authorization).toBeUndefined();
  });

  it("checks a key against the gateway alone and says when it is refused", async () => {
    const fake = new FakeFetch().reply(status(200, { data: {} }), status(401, { error: { message: KEY } }));
    await expect(checkGatewayKey(KEY, fake.fetch)).resolves.toBeUndefined();
    const error = await failure(checkGatewayKey(KEY, fake.fetch));
    expect(error.kind).toBe("refused");
    expect(error.message).not.toContain(KEY);
    expect(fake.requests.map((r) => [r.url, r.headers.authorization])).toEqual([
      ["https://openrouter.ai/api/v1/key", `Bearer ${KEY}`],
      ["https://openrouter.ai/api/v1/key", `Bearer ${KEY}`],
    ]);
  });
});
