// What both providers share: one HTTP exchange with a time-out that a
// streaming answer keeps alive, cancellation, back-off on "busy" answers, and
// readers for the two stream framings (server-sent events, JSON lines).
import { ModelError } from "../model";

export type FetchLike = (input: string, init: RequestInit) => Promise<Response>;

export interface HttpOptions {
  /** Stands in for the page's fetch (tests). */
  fetch?: FetchLike;
  /** How long the provider may stay silent — before the answer starts and between its pieces. */
  idleMs?: number;
  /** How many times one request is sent at most when the provider says it is busy. */
  tries?: number;
  /** The longest wait between two tries; a provider asking for more is reported as busy. */
  maxWaitMs?: number;
  /** Waits between tries (tests replace it to run without real delays). */
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
}

export const DEFAULT_TRIES = 4;
export const DEFAULT_MAX_WAIT_MS = 30_000;

export function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(cancelled());
    const timer = setTimeout(done, ms);
    function done() {
      signal?.removeEventListener("abort", stop);
      resolve();
    }
    function stop() {
      clearTimeout(timer);
      reject(cancelled());
    }
    signal?.addEventListener("abort", stop, { once: true });
  });
}

export function cancelled(): ModelError {
  return new ModelError("The request to the assistant was cancelled.", "cancelled");
}

/**
 * One request in flight: aborts when the caller cancels or when the provider
 * stays silent for `idleMs`; `touch` is called on every piece that arrives.
 */
export class Exchange {
  readonly controller = new AbortController();
  private timer: ReturnType<typeof setTimeout> | undefined;
  timedOut = false;

  constructor(
    private readonly idleMs: number,
    private readonly outer: AbortSignal | undefined,
  ) {
    if (outer?.aborted) this.controller.abort();
    outer?.addEventListener("abort", this.onAbort, { once: true });
    this.touch();
  }

  private onAbort = () => this.controller.abort();

  touch(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timedOut = true;
      this.controller.abort();
    }, this.idleMs);
  }

  close(): void {
    clearTimeout(this.timer);
    this.outer?.removeEventListener("abort", this.onAbort);
  }

  /** The error for an aborted exchange, or null when it was not aborted. */
  abortError(provider: string): ModelError | null {
    if (this.timedOut)
      return new ModelError(`${provider} did not answer within ${Math.round(this.idleMs / 1000)} seconds.`, "timeout");
    if (this.outer?.aborted || this.controller.signal.aborted) return cancelled();
    return null;
  }
}

/** The wait a 429 or 503 asks for, in milliseconds, or null when it asks for none. */
export function retryAfterMs(header: string | null, now = Date.now()): number | null {
  if (!header) return null;
  const text = header.trim();
  if (/^\d+(\.\d+)?$/.test(text)) return Math.round(Number(text) * 1000);
  const when = Date.parse(text);
  if (Number.isNaN(when)) return null;
  return Math.max(0, when - now);
}

export function isRetryable(status: number): boolean {
  return status === 429 || status >= 500;
}

/** Exponential back-off with jitter when the provider does not say how long to wait. */
export function backoffMs(attempt: number): number {
  const base = 1000 * 2 ** attempt;
  return Math.round(base * (0.75 + Math.random() * 0.5));
}

export interface Sent {
  response: Response;
  exchange: Exchange;
}

export interface SendPlan {
  provider: string;
  url: string;
  init: RequestInit;
  signal?: AbortSignal | undefined;
  /** Turns a refused answer (not 2xx, not retried) into the error shown to the person. */
  refusal: (status: number, body: string) => ModelError;
  /**
   * The error when the request did not get through: the provider is not
   * there, or the page was not let in (a refused origin looks the same).
   */
  unreachable: () => ModelError | Promise<ModelError>;
}

/**
 * Sends one request, trying again after a wait while the provider answers
 * 429 or 5xx. The caller reads the body and must `close()` the exchange.
 */
export async function send(plan: SendPlan, options: HttpOptions, defaultIdleMs: number): Promise<Sent> {
  const doFetch = options.fetch ?? ((input, init) => fetch(input, init));
  const wait = options.sleep ?? sleep;
  const tries = Math.max(1, options.tries ?? DEFAULT_TRIES);
  const maxWait = options.maxWaitMs ?? DEFAULT_MAX_WAIT_MS;
  const idleMs = options.idleMs ?? defaultIdleMs;

  for (let attempt = 0; ; attempt++) {
    if (plan.signal?.aborted) throw cancelled();
    const exchange = new Exchange(idleMs, plan.signal);
    let response: Response;
    try {
      response = await doFetch(plan.url, { ...plan.init, signal: exchange.controller.signal });
    } catch {
      exchange.close();
      throw exchange.abortError(plan.provider) ?? (await plan.unreachable());
    }
    if (response.ok) return { response, exchange };

    const body = await readAll(response, exchange, plan.provider);
    exchange.close();
    if (!isRetryable(response.status)) throw plan.refusal(response.status, body);

    const asked = retryAfterMs(response.headers.get("retry-after"));
    const last = attempt + 1 >= tries;
    if (last || (asked !== null && asked > maxWait)) {
      if (response.status === 429 || response.status === 503)
        throw new ModelError(`${plan.provider} is busy just now; try again in a few minutes.`, "busy");
      throw plan.refusal(response.status, body);
    }
    await wait(asked ?? Math.min(backoffMs(attempt), maxWait), plan.signal);
  }
}

async function readAll(response: Response, exchange: Exchange, provider: string): Promise<string> {
  try {
    return await response.text();
  } catch {
    const aborted = exchange.abortError(provider);
    if (aborted) throw aborted;
    return "";
  }
}

/** A whole (short) answer's text; the exchange is closed once it is read. */
export async function wholeText(sent: Sent, provider: string): Promise<string> {
  try {
    return await readAll(sent.response, sent.exchange, provider);
  } finally {
    sent.exchange.close();
  }
}

/** The longest line of a stream: each line is one small piece of an answer. */
export const MAX_LINE = 1 << 20;

/**
 * The body's lines as they arrive. Each piece keeps the exchange alive; an
 * abort (time-out or cancel) ends the loop with the matching ModelError, and
 * so does a line longer than MAX_LINE, which is never kept whole.
 */
export async function* lines(response: Response, exchange: Exchange, provider: string): AsyncGenerator<string> {
  const body = response.body;
  if (!body) {
    const text = await readAll(response, exchange, provider);
    yield* text.split(/\r?\n/);
    return;
  }
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffered = "";
  try {
    for (;;) {
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await readOrAbort(reader, exchange.controller.signal);
      } catch {
        throw (
          exchange.abortError(provider) ??
          new ModelError(`The connection to ${provider} broke off before the answer was complete.`, "failed")
        );
      }
      if (chunk.done) break;
      exchange.touch();
      buffered += decoder.decode(chunk.value, { stream: true });
      let end: number;
      while ((end = buffered.indexOf("\n")) >= 0) {
        const line = buffered.slice(0, end);
        buffered = buffered.slice(end + 1);
        yield line.endsWith("\r") ? line.slice(0, -1) : line;
      }
      if (buffered.length > MAX_LINE) {
        exchange.controller.abort();
        throw new ModelError(`${provider} sent a line too long to be part of an answer.`, "failed");
      }
    }
    buffered += decoder.decode();
    if (buffered) yield buffered;
  } finally {
    reader.releaseLock();
  }
}

// A stream reader does not always notice its request's abort on its own (a
// body handed over by a stand-in fetch, say), so the read races the signal.
function readOrAbort<T>(
  reader: ReadableStreamDefaultReader<T>,
  signal: AbortSignal,
): Promise<ReadableStreamReadResult<T>> {
  if (signal.aborted) {
    void reader.cancel().catch(() => {});
    return Promise.reject(new Error("aborted"));
  }
  return new Promise((resolve, reject) => {
    const stop = () => {
      void reader.cancel().catch(() => {});
      reject(new Error("aborted"));
    };
    signal.addEventListener("abort", stop, { once: true });
    reader.read().then(
      (result) => {
        signal.removeEventListener("abort", stop);
        resolve(result);
      },
      (error) => {
        signal.removeEventListener("abort", stop);
        reject(error);
      },
    );
  });
}

/** The `data` of each server-sent event; comment lines (keep-alives) are skipped. */
export async function* serverEvents(source: AsyncIterable<string>): AsyncGenerator<string> {
  let data: string[] = [];
  for await (const line of source) {
    if (line === "") {
      if (data.length) yield data.join("\n");
      data = [];
      continue;
    }
    if (line.startsWith(":")) continue;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "data") data.push(value);
  }
  if (data.length) yield data.join("\n");
}

/**
 * What is kept of a streamed answer: at most `most` characters in all (text
 * and tool calls' arguments), the rest cut off.
 */
export class AnswerBudget {
  private left: number;
  cut = false;

  constructor(most: number) {
    this.left = most;
  }

  /** The part of `piece` that still fits; the answer is cut when not all of it does. */
  take(piece: string): string {
    if (piece.length <= this.left) {
      this.left -= piece.length;
      return piece;
    }
    let end = this.left;
    // A surrogate pair is never split.
    const unit = piece.charCodeAt(end - 1);
    if (end > 0 && unit >= 0xd800 && unit <= 0xdbff) end--;
    this.left = 0;
    this.cut = true;
    return piece.slice(0, end);
  }

  /** Whether `count` more characters fit; when they do not, the answer is cut. */
  spend(count: number): boolean {
    if (count <= this.left) {
      this.left -= count;
      return true;
    }
    this.left = 0;
    this.cut = true;
    return false;
  }
}

/** The error for a structured answer that ran past its limit. */
export function tooLong(provider: string): ModelError {
  return new ModelError(`${provider}'s answer ran past the length the assistant takes, so it was not used.`, "invalid");
}

/** A JSON text parsed, or undefined when it is not JSON. */
export function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** At most `limit` characters of a provider's own words, for an error text. */
export function clip(text: string, limit = 300): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > limit ? `${flat.slice(0, limit - 1)}…` : flat;
}
