// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { createBridge, installBridge, type CallMessage, type Fetcher, type NativeHandler } from "./bridge";

const settings = { key: "k", rawReplies: "app://here/raw/", rawRequests: "app://here/upload" };

interface Posted {
  key: string;
  calls: CallMessage[];
  reply: (texts: unknown) => void;
  refuse: (error: unknown) => void;
}

// The native side: each message waits for the test to reply to it.
function fakeNative() {
  const posted: Posted[] = [];
  const handler: NativeHandler = {
    postMessage: ({ key, calls }) => new Promise((reply, refuse) => posted.push({ key, calls, reply, refuse })),
  };
  return { handler, posted };
}

// Each uploaded body and fetched address, answered by the test.
function fakeFetch() {
  const requests: { url: string; init: RequestInit; answer: (response: Response) => void }[] = [];
  const fetcher: Fetcher = (url, init) => new Promise((answer) => requests.push({ url, init, answer }));
  return { fetcher, requests };
}

function setUp() {
  const native = fakeNative();
  const net = fakeFetch();
  return { bridge: createBridge(settings, native.handler, net.fetcher), ...native, ...net };
}

// Lets every promise step run, and the messages they make leave.
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

const decoded = (calls: CallMessage[]) =>
  calls.map((c) => (typeof c === "string" ? JSON.parse(c) : { ...JSON.parse(c.text), ref: c.ref }));

function outcome(p: Promise<unknown>): Promise<unknown> {
  return p.then(
    (value) => (value instanceof ArrayBuffer ? { bytes: [...new Uint8Array(value)] } : { value }),
    (reason) => ({ error: reason }),
  );
}

describe("the page's half of the command channel", () => {
  it("sends the calls made together in one message, and the calls their answers make in the next", async () => {
    const { bridge, posted } = setUp();
    const first = bridge.invoke("one", { n: 1 }, { headers: { "x-h": "v" } });
    const second = bridge.invoke("two");
    const bytes = bridge.invoke("bytes", new Uint8Array([0, 1, 2, 3]).subarray(1));
    expect(posted).toHaveLength(0);
    await tick();
    expect(posted).toHaveLength(1);
    expect(posted[0]!.key).toBe("k");
    expect(decoded(posted[0]!.calls)).toEqual([
      { cmd: "one", headers: { "x-h": "v" }, args: { n: 1 } },
      { cmd: "two", args: {} },
      // A small body goes inside the message in base64, the view's own bytes only.
      { cmd: "bytes", raw: "AQID" },
    ]);

    // Each answer makes its next call a few promise steps after it arrives.
    const next = [first, second, bytes].map((p) =>
      p.then(async (value) => {
        await null;
        await null;
        return bridge.invoke("next", { after: value });
      }),
    );
    posted[0]!.reply(["1", '"x"', "null"]);
    await tick();
    expect(posted).toHaveLength(2);
    expect(decoded(posted[1]!.calls)).toEqual([
      { cmd: "next", args: { after: 1 } },
      { cmd: "next", args: { after: "x" } },
      { cmd: "next", args: { after: null } },
    ]);
    posted[1]!.reply(["true", "true", "true"]);
    expect(await Promise.all(next)).toEqual([true, true, true]);
  });

  it("reads each form of answer, and fails every call of a refused message with its text", async () => {
    const { bridge, posted, requests } = setUp();
    const cases: [reply: unknown, expected: unknown][] = [
      ['{"a":[1,"b"]}', { value: { a: [1, "b"] } }],
      ["null", { value: null }],
      ["error:No such document.", { error: "No such document." }],
      ["error:", { error: "" }],
      ["b64:AQID", { bytes: [1, 2, 3] }],
      ["b64:", { bytes: [] }],
      ["raw:tok1", { bytes: [9, 8] }],
      ["raw:gone", { error: "The result could not be handed to the page." }],
      [42, { error: "The call ended without an answer." }],
    ];
    const answers = cases.map((_, i) => outcome(bridge.invoke(`c${i}`)));
    // One call more than the reply has answers for.
    const unanswered = outcome(bridge.invoke("extra"));
    await tick();
    posted[0]!.reply(cases.map(([reply]) => reply));
    await tick();
    expect(requests.map((r) => [r.url, r.init])).toEqual([
      ["app://here/raw/tok1", { cache: "no-store" }],
      ["app://here/raw/gone", { cache: "no-store" }],
    ]);
    requests[0]!.answer(new Response(new Uint8Array([9, 8])));
    requests[1]!.answer(new Response("Not found", { status: 404 }));
    expect(await Promise.all(answers)).toEqual(cases.map(([, expected]) => expected));
    expect(await unanswered).toEqual({ error: "The call ended without an answer." });

    const refusedA = outcome(bridge.invoke("a"));
    const refusedB = outcome(bridge.invoke("b"));
    await tick();
    posted[1]!.refuse(new Error("The call was refused."));
    expect(await Promise.all([refusedA, refusedB])).toEqual([
      { error: "The call was refused." },
      { error: "The call was refused." },
    ]);
  });

  it("fails a message the handler throws on, and a call that cannot be written as text alone", async () => {
    const throwing = createBridge(settings, {
      postMessage: () => {
        throw new TypeError("no handler");
      },
    });
    expect(await outcome(throwing.invoke("x"))).toEqual({ error: "no handler" });

    const { bridge, posted } = setUp();
    const cycle: Record<string, unknown> = {};
    cycle.self = cycle;
    const before = bridge.invoke("before");
    const bad = outcome(bridge.invoke("bad", cycle));
    const after = bridge.invoke("after");
    expect(await bad).toEqual({ error: expect.stringMatching(/circular/i) });
    await tick();
    expect(decoded(posted[0]!.calls).map((c) => c.cmd)).toEqual(["before", "after"]);
    posted[0]!.reply(["1", "2"]);
    expect(await Promise.all([before, after])).toEqual([1, 2]);
  });

  it("hands answers to their callers in the order they were handed over, late ones in their batch's order", async () => {
    const { bridge, posted } = setUp();
    const order: string[] = [];
    const track = (name: string, p: Promise<unknown>) =>
      p.then(
        (v) => order.push(`${name}=${v instanceof ArrayBuffer ? "bytes" : JSON.stringify(v)}`),
        (e) => order.push(`${name}!${e}`),
      );
    const all = ["a", "b", "c", "d", "e", "f"].map((name) => track(name, bridge.invoke(name)));
    await tick();
    posted[0]!.reply(["wait:1", '"b"', "wait:2", "error:no", "wait:3", "b64:AA=="]);
    await tick();
    expect(order).toEqual(['b="b"', "d!no", "f=bytes"]);

    // Late answers come in one batch, in the order the native side gave them.
    bridge.settle([
      [3, '"e"'],
      [1, "error:late failure"],
      [2, "b64:AQ=="],
    ]);
    await Promise.all(all);
    expect(order.slice(3)).toEqual(['e="e"', "a!late failure", "c=bytes"]);
  });

  it("keeps a late answer that arrives before the page has seen its call's wait", async () => {
    const { bridge, posted } = setUp();
    const early = bridge.invoke("early");
    const failing = outcome(bridge.invoke("failing"));
    const later = bridge.invoke("later");
    await tick();
    // The settling script overtakes the message's reply.
    bridge.settle([
      ["4", '"came first"'],
      [5, "error:gone"],
    ]);
    posted[0]!.reply(["wait:4", "wait:5", "wait:6"]);
    expect(await early).toBe("came first");
    expect(await failing).toEqual({ error: "gone" });
    bridge.settle([[6, '{"n":6}']]);
    expect(await later).toEqual({ n: 6 });
  });

  it("uploads a large body ahead of its call, which keeps its place before the calls made meanwhile", async () => {
    const { bridge, posted, requests } = setUp();
    const big = new Uint8Array(65537).fill(7);
    const importing = bridge.invoke("import", big);
    const meanwhile = bridge.invoke("meanwhile", { n: 1 });
    big.fill(0); // the caller's bytes are its own again at once
    await tick();
    expect(posted).toHaveLength(0);
    expect(requests).toHaveLength(1);
    const { url, init } = requests[0]!;
    expect(url).toBe("app://here/upload");
    expect(init.method).toBe("POST");
    expect(init.cache).toBe("no-store");
    const sent = init.body as Uint8Array;
    expect(sent.length).toBe(65537);
    expect(sent.every((b) => b === 7)).toBe(true);

    const alsoMeanwhile = bridge.invoke("also");
    await tick();
    expect(posted).toHaveLength(0);
    requests[0]!.answer(new Response("ref-1"));
    await tick();
    expect(posted).toHaveLength(1);
    expect(decoded(posted[0]!.calls)).toEqual([
      { cmd: "import", ref: "ref-1" },
      { cmd: "meanwhile", args: { n: 1 } },
      { cmd: "also", args: {} },
    ]);
    posted[0]!.reply(['"imported"', "1", "2"]);
    expect(await Promise.all([importing, meanwhile, alsoMeanwhile])).toEqual(["imported", 1, 2]);
  });

  it("sends a large body inside the message when it cannot be uploaded", async () => {
    const { bridge, posted, requests } = setUp();
    const big = new Uint8Array(70000).map((_, i) => i % 256);
    const importing = bridge.invoke("import", big.buffer);
    await tick();
    requests[0]!.answer(new Response("Too large", { status: 413 }));
    await tick();
    const [call] = decoded(posted[0]!.calls);
    expect(call.ref).toBeUndefined();
    expect(Uint8Array.from(atob(call.raw), (c) => c.charCodeAt(0))).toEqual(big);
    posted[0]!.reply(["null"]);
    expect(await importing).toBeNull();
  });

  it("hands an event to each listener, one that throws not stopping the others", () => {
    const { bridge } = setUp();
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    bridge.listen("drop", () => {
      throw new Error("listener failed");
    });
    const stop = bridge.listen("drop", (m) => seen.push(m));
    bridge.listen("other", (m) => seen.push(m));
    bridge.deliver("drop", { paths: ["/a"] });
    expect(seen).toEqual([{ event: "drop", payload: { paths: ["/a"] } }]);
    expect(logged).toHaveBeenCalledTimes(1);
    stop();
    bridge.deliver("drop", 2);
    bridge.deliver("nobody", 3);
    expect(seen).toHaveLength(1);
  });

  it("is installed once, frozen, and names the test cloud only when there is one", async () => {
    const native = fakeNative();
    const page = { webkit: { messageHandlers: { tessaly: native.handler } } } as unknown as Window;
    installBridge(page, { ...settings, testCloud: "http://127.0.0.1:8123" });
    const installed = page.__TESSALY__ as unknown as Record<string, unknown>;
    installBridge(page, settings);
    expect(page.__TESSALY__).toBe(installed);
    expect(Object.isFrozen(installed)).toBe(true);
    expect(Object.keys(page)).not.toContain("__TESSALY__");
    expect(Object.getOwnPropertyDescriptor(page, "__TESSALY__")).toMatchObject({
      writable: false,
      configurable: false,
    });
    expect(installed.testCloud).toBe("http://127.0.0.1:8123");
    expect("testCloud" in createBridge(settings, native.handler)).toBe(false);

    void page.__TESSALY__!.invoke("ping");
    await tick();
    expect(native.posted.map((p) => [p.key, decoded(p.calls)])).toEqual([["k", [{ cmd: "ping", args: {} }]]]);
  });
});
