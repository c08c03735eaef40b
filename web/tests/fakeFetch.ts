// A stand-in for the page's fetch: each request is recorded and answered by
// the next scripted reply; bodies can stream in pieces, stall, or never come.

export interface SentRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: any;
  signal: AbortSignal | undefined;
  mode: RequestMode | undefined;
}

type Reply = Response | ((request: SentRequest) => Response | Promise<Response>);

export class FakeFetch {
  requests: SentRequest[] = [];
  private replies: Reply[] = [];

  reply(...replies: Reply[]): this {
    this.replies.push(...replies);
    return this;
  }

  fetch = async (url: string, init: RequestInit): Promise<Response> => {
    const headers: Record<string, string> = {};
    for (const [name, value] of Object.entries((init.headers ?? {}) as Record<string, string>))
      headers[name.toLowerCase()] = value;
    const request: SentRequest = {
      url,
      method: init.method ?? "GET",
      headers,
      body: typeof init.body === "string" ? JSON.parse(init.body) : init.body,
      signal: init.signal ?? undefined,
      mode: init.mode,
    };
    this.requests.push(request);
    const next = this.replies.shift();
    if (!next) throw new Error(`no reply scripted for ${url}`);
    return typeof next === "function" ? next(request) : next;
  };
}

const encoder = new TextEncoder();

/**
 * A 200 answer whose body arrives in the given pieces; with `stall` it then
 * stays open without another byte.
 */
export function streamed(pieces: string[], options: { stall?: boolean; status?: number } = {}): Response {
  let index = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (index < pieces.length) {
        controller.enqueue(encoder.encode(pieces[index++]!));
        return;
      }
      if (options.stall) return new Promise<void>(() => {});
      controller.close();
    },
  });
  return new Response(body, { status: options.status ?? 200 });
}

/** Server-sent events carrying each item as JSON, then the end mark. */
export function sse(items: unknown[]): string {
  return items.map((item) => `data: ${JSON.stringify(item)}\n\n`).join("") + "data: [DONE]\n\n";
}

/** JSON lines. */
export function ndjson(items: unknown[]): string {
  return items.map((item) => JSON.stringify(item) + "\n").join("");
}

/** Cuts a text into pieces of `size` characters, to cross every boundary a reader may trip on. */
export function pieces(text: string, size = 7): string[] {
  const out: string[] = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

export function status(code: number, body: unknown = {}, headers: Record<string, string> = {}): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), { status: code, headers });
}

/** A request that never gets an answer, until it is aborted. */
export function never(request: SentRequest): Promise<Response> {
  return new Promise((_, reject) => {
    request.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
  });
}

/** OpenRouter's stream for a plain text answer. */
export function gatewayText(text: string): Response {
  return streamed(pieces(sse([...pieces(text, 5)].map((content) => ({ choices: [{ delta: { content } }] })))));
}

/** Ollama's stream for a plain text answer. */
export function ollamaText(text: string): Response {
  return streamed(
    pieces(
      ndjson([
        ...pieces(text, 5).map((content) => ({ message: { role: "assistant", content }, done: false })),
        { message: { role: "assistant", content: "" }, done: true },
      ]),
    ),
  );
}
