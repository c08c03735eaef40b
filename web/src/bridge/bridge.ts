// The page's half of the command channel, installed as window.__TESSALY__
// before the page's own scripts run (install.ts); the native half is
// src/shell/gtk/bridge.cpp.
//
// Calls go to the native side in messages of one or more: every call made
// before the page next waits for something goes in one message, since a
// queue starting two dozen readings, or the answers of a batch each making
// its next call, would otherwise cross between the processes once a call.
// The reply is an array with an answer text per call, tagged as
// answer_tags.json spells it: JSON; "error:" and the error's text; "b64:"
// and a small raw result's bytes in base64; "raw:" and the token under
// which the app scheme serves a larger raw result's bytes once (either
// handed to the page as an ArrayBuffer); or "wait:" and the number of a
// call answered later, in a batch handed to settle as [number, answer text]
// pairs. A refused message arrives as an Error and each of its calls fails
// with the bare message text, the form every command error has. A large raw
// request body goes ahead of its call, POSTed to the app scheme as it is;
// the call is then sent as {text, ref}, ref naming the bytes
// (shell/gtk/raw_replies.h). Calls reach the native side in the order they
// were made all the same: those made while a body is uploaded wait for it.
import type { Channel, EventMessage, InvokeOptions } from "../api/channel";
import answerTags from "./answer_tags.json";

/** The tags an answer text starts with; the native side reads the same file. */
export const AnswerTag: Readonly<typeof answerTags> = Object.freeze(answerTags);

/** This run's values, which the shell hands the script. */
export interface BridgeSettings {
  /** The per-run key every message carries. */
  key: string;
  /** Where a larger raw result is fetched, its token appended. */
  rawReplies: string;
  /** Where a large request body is POSTed ahead of its call. */
  rawRequests: string;
  /** The origin of the test cloud, when the shell was started with one. */
  testCloud?: string;
}

/** A call as it crosses: its JSON text, or that text and the token of its body uploaded ahead. */
export type CallMessage = string | { text: string; ref: string };

/** The native side's message handler: postMessage settles with the reply. */
export interface NativeHandler {
  postMessage(message: { key: string; calls: CallMessage[] }): Promise<unknown>;
}

export type Fetcher = (url: string, init: RequestInit) => Promise<Response>;

type Listener = (message: EventMessage) => void;

/** What window.__TESSALY__ holds: the page's channel, and the doors the native side's scripts use. */
export interface Bridge extends Channel {
  unlisten(event: string, handler: Listener): void;
  /** Hands an event to its listeners. */
  deliver(event: string, payload: unknown): void;
  /** Hands over late answers, as [number, answer text] pairs. */
  settle(answers: Iterable<readonly [number | string, unknown]>): void;
  testCloud?: string;
}

// Bodies up to this size go inside the message, in base64.
const INLINE_BODY = 65536;
const ROUNDS_AT_MOST = 64;
const NO_ANSWER = "The call ended without an answer.";

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null | undefined)?.message;
  return error && typeof message === "string" ? message : String(error);
}

function asBytes(value: ArrayBuffer | ArrayBufferView): Uint8Array {
  return value instanceof ArrayBuffer
    ? new Uint8Array(value)
    : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
}

// Typed arrays and ArrayBuffers lose their bytes in the message channel's
// serialisation; base64 text does not.
function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function fromBase64(text: string): ArrayBuffer {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

// A call waiting for its late answer, or a late answer that arrived before
// its wait was seen, kept for it.
type Waiting = { resolve: (answer: Promise<unknown>) => void } | { resolve?: undefined; text: unknown };

// A call's place in the outbox; its text is set once its body is ready.
interface Entry {
  text: string | undefined;
  ref: string | undefined;
  resolve: (answer: Promise<unknown>) => void;
  reject: (text: string) => void;
}

interface CallText {
  cmd: string;
  headers?: Record<string, string>;
  args?: unknown;
  raw?: string;
}

export function createBridge(
  settings: BridgeSettings,
  handler: NativeHandler,
  fetcher: Fetcher = (url, init) => fetch(url, init),
): Bridge {
  const listeners = new Map<string, Set<Listener>>();
  const waiting = new Map<string, Waiting>();

  function fetchRaw(token: string): Promise<ArrayBuffer> {
    return fetcher(settings.rawReplies + token, { cache: "no-store" }).then((response) =>
      response.ok ? response.arrayBuffer() : Promise.reject("The result could not be handed to the page."),
    );
  }

  function upload(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
    return fetcher(settings.rawRequests, { method: "POST", body: bytes, cache: "no-store" }).then((response) =>
      response.ok ? response.text() : Promise.reject(new Error("The bytes could not be handed over.")),
    );
  }

  // Every answer is a promise settled at once (but a larger raw result's,
  // fetched), so answers handed over in order reach their callers in order.
  function answer(reply: unknown): Promise<unknown> {
    if (typeof reply !== "string") return Promise.reject(NO_ANSWER);
    if (reply.startsWith(AnswerTag.error)) return Promise.reject(reply.slice(AnswerTag.error.length));
    if (reply.startsWith(AnswerTag.b64)) return Promise.resolve(fromBase64(reply.slice(AnswerTag.b64.length)));
    if (reply.startsWith(AnswerTag.raw)) return fetchRaw(reply.slice(AnswerTag.raw.length));
    if (reply.startsWith(AnswerTag.wait)) {
      const id = reply.slice(AnswerTag.wait.length);
      const early = waiting.get(id);
      if (early && !early.resolve) {
        waiting.delete(id);
        return answer(early.text);
      }
      return new Promise((resolve) => waiting.set(id, { resolve }));
    }
    return new Promise((resolve) => resolve(JSON.parse(reply)));
  }

  function settle(answers: Iterable<readonly [number | string, unknown]>): void {
    for (const [id, text] of answers) {
      const key = String(id);
      const call = waiting.get(key);
      if (call && call.resolve) {
        waiting.delete(key);
        call.resolve(answer(text));
      } else {
        waiting.set(key, { text });
      }
    }
  }

  // Calls not sent yet. They go together once the promise work making them
  // has run its course: a round of the pending promise steps that adds no
  // call sends them. The answers of a batch each make their next call a few
  // steps after being resolved, and every answer's steps of one round run
  // before the check comes round again, so those calls still travel in one
  // message; yet they leave before the page draws or runs its next task,
  // where a message posted to ourselves waited behind both.
  // A call whose body is still being uploaded holds its place: the calls
  // made after it wait behind it, so none reaches the native side first.
  let outbox: Entry[] = [];
  let sending = false;

  function sendWhenQuiet(seen: number, rounds: number): void {
    queueMicrotask(() => {
      if (outbox.length !== seen && rounds < ROUNDS_AT_MOST) {
        sendWhenQuiet(outbox.length, rounds + 1);
      } else {
        sending = false;
        send();
      }
    });
  }

  function sendSoon(): void {
    if (sending) return;
    sending = true;
    sendWhenQuiet(outbox.length, 0);
  }

  function send(): void {
    let ready = 0;
    while (ready < outbox.length && outbox[ready]!.text !== undefined) ready++;
    if (ready === 0) return;
    const batch = outbox.slice(0, ready);
    outbox = outbox.slice(ready);
    const refused = (error: unknown) => {
      const text = messageOf(error);
      for (const c of batch) c.reject(text);
    };
    try {
      const calls = batch.map((c): CallMessage => (c.ref ? { text: c.text!, ref: c.ref } : c.text!));
      handler
        .postMessage({ key: settings.key, calls })
        .then(
          (texts) => batch.forEach((c, i) => c.resolve(answer(Array.isArray(texts) ? texts[i] : undefined))),
          refused,
        );
    } catch (error) {
      refused(error);
    }
  }

  function place(): { entry: Entry; answered: Promise<unknown> } {
    let resolve!: Entry["resolve"];
    let reject!: Entry["reject"];
    const answered = new Promise<unknown>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const entry: Entry = { text: undefined, ref: undefined, resolve, reject };
    outbox.push(entry);
    return { entry, answered };
  }

  // A call that cannot be written as text (a cycle in its arguments) fails
  // alone and gives its place up.
  function ready(entry: Entry, build: () => CallText, ref?: string): void {
    try {
      entry.text = JSON.stringify(build());
      entry.ref = ref;
    } catch (error) {
      outbox.splice(outbox.indexOf(entry), 1);
      entry.reject(messageOf(error));
    }
    sendSoon();
  }

  function invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown> {
    const call: CallText = { cmd: String(cmd) };
    if (options && options.headers) call.headers = options.headers;
    const { entry, answered } = place();
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = asBytes(args);
      const inline = (b: Uint8Array) => () => {
        call.raw = toBase64(b);
        return call;
      };
      if (bytes.length > INLINE_BODY) {
        // A copy of its own: the caller may use or hand over its bytes
        // meanwhile. Bytes that cannot be uploaded go inside the message.
        const copy = bytes.slice();
        upload(copy).then(
          (ref) => ready(entry, () => call, ref),
          () => ready(entry, inline(copy)),
        );
      } else {
        ready(entry, inline(bytes));
      }
    } else {
      call.args = args === undefined ? {} : args;
      ready(entry, () => call);
    }
    return answered;
  }

  function listen(event: string, handler: Listener): () => void {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => unlisten(event, handler);
  }

  function unlisten(event: string, handler: Listener): void {
    listeners.get(event)?.delete(handler);
  }

  function deliver(event: string, payload: unknown): void {
    for (const handler of Array.from(listeners.get(event) ?? [])) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const bridge: Bridge = { invoke, listen, unlisten, deliver, settle };
  if (settings.testCloud !== undefined) bridge.testCloud = settings.testCloud;
  return bridge;
}

interface WebKitWindow {
  webkit: { messageHandlers: { tessaly: NativeHandler } };
}

/**
 * Defines window.__TESSALY__, frozen and for good, unless the page has one
 * already. Calls go to the script message handler named "tessaly".
 */
export function installBridge(target: Window, settings: BridgeSettings): void {
  if (target.__TESSALY__) return;
  const handler = (target as unknown as WebKitWindow).webkit.messageHandlers.tessaly;
  Object.defineProperty(target, "__TESSALY__", {
    value: Object.freeze(createBridge(settings, handler)),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}
