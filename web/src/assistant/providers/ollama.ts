// A local Ollama model server: /api/chat on the loopback address, streamed as
// JSON lines. Nothing sent to it leaves the computer.
import {
  CHAT_ANSWER,
  ModelError,
  STRUCTURED_ANSWER,
  type AnswerLimit,
  type ChatMessage,
  type ChatReply,
  type ChatRequest,
  type Model,
  type ProviderChoice,
  type StructuredRequest,
  type ToolCall,
  type ToolSpec,
} from "../model";
import { AnswerBudget, clip, lines, parseJson, send, tooLong, wholeText, type HttpOptions } from "./http";
import { askStructured } from "./structured";

/** Where the local model server listens (the window's tests start a stand-in here). */
export const OLLAMA_BASE = "http://127.0.0.1:11434";
/**
 * The origin the window's requests carry. The server answers it with its
 * default settings; one told to allow only other origins must be told to
 * allow this one.
 */
export const WINDOW_ORIGIN = "app://localhost";
const NAME = "Ollama";
// A local model may first have to be loaded from disk into memory before it
// says its first word.
const IDLE_MS = 180_000;

type WireMessage =
  | { role: "system" | "user"; content: string }
  | { role: "assistant"; content: string; tool_calls?: { function: { name: string; arguments: object } }[] }
  | { role: "tool"; content: string; tool_name: string };

export function wireMessages(messages: ChatMessage[]): WireMessage[] {
  return messages.map((message): WireMessage => {
    switch (message.role) {
      case "assistant":
        return message.toolCalls?.length
          ? {
              role: "assistant",
              content: message.content,
              tool_calls: message.toolCalls.map((call) => ({
                function: { name: call.name, arguments: call.arguments },
              })),
            }
          : { role: "assistant", content: message.content };
      case "tool":
        return { role: "tool", content: message.content, tool_name: message.name };
      default:
        return { role: message.role, content: message.content };
    }
  });
}

function wireTools(tools: ToolSpec[]) {
  return tools.map((tool) => ({
    type: "function" as const,
    function: { name: tool.name, description: tool.description, parameters: tool.parameters },
  }));
}

function serverSays(body: string): string {
  const parsed = parseJson(body) as { error?: unknown } | undefined;
  return typeof parsed?.error === "string" ? clip(parsed.error) : clip(body, 200);
}

function refusal(status: number, body: string, model: string): ModelError {
  const says = serverSays(body);
  if (status === 403) return originRefused();
  if (status === 404)
    return new ModelError(
      `Ollama has no model "${model}" on this computer; download it in Settings → Assistant.`,
      "failed",
    );
  return new ModelError(`Ollama could not answer (error ${status})${says ? `: ${says}` : ""}.`, "failed");
}

/** Ollama runs but turns the window away: its allowed origins leave Tessaly's out. */
export function originRefused(): ModelError {
  return new ModelError(
    `Ollama is running but refuses Tessaly (error 403: the origin ${WINDOW_ORIGIN} is not allowed). Add ${WINDOW_ORIGIN} to the OLLAMA_ORIGINS setting of Ollama, for example OLLAMA_ORIGINS=${WINDOW_ORIGIN}, then restart Ollama.`,
    "offline",
  );
}

/** Whether an error is Ollama refusing the window's origin. */
export function isOriginRefusal(error: unknown): boolean {
  return error instanceof ModelError && error.message === originRefused().message;
}

function notRunning(): ModelError {
  return new ModelError("Ollama is not running on this computer; start it in Settings → Assistant.", "offline");
}

/**
 * A request that did not get through: either nothing listens, or Ollama
 * refused the window's origin, which the page cannot read from the failed
 * request itself (a refusal carries no permission to read it). A plain GET
 * that carries no origin tells the two apart: the server answers it whatever
 * origins it allows.
 */
async function unreachable(options: HttpOptions): Promise<ModelError> {
  const doFetch = options.fetch ?? ((input, init) => fetch(input, init));
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 3_000);
  try {
    await doFetch(`${OLLAMA_BASE}/api/version`, { method: "GET", mode: "no-cors", signal: controller.signal });
    return originRefused();
  } catch {
    return notRunning();
  } finally {
    clearTimeout(timer);
  }
}

interface OllamaLine {
  error?: unknown;
  done?: boolean;
  done_reason?: unknown;
  message?: {
    content?: string;
    tool_calls?: { id?: string; function?: { name?: string; arguments?: unknown } }[];
  };
}

export class OllamaModel implements Model {
  readonly choice: ProviderChoice;

  constructor(
    model: string,
    private readonly options: HttpOptions = {},
  ) {
    this.choice = { provider: "ollama", model };
  }

  structured<T>(request: StructuredRequest<T>): Promise<T> {
    return askStructured(request, async (messages, schema) => {
      const reply = await this.complete(
        { messages: wireMessages(messages), format: schema, options: { temperature: 0 } },
        STRUCTURED_ANSWER,
        request.signal,
      );
      if (reply.cut) throw tooLong(NAME);
      return reply.content;
    });
  }

  chat(request: ChatRequest): Promise<ChatReply> {
    const body: Record<string, unknown> = { messages: wireMessages(request.messages) };
    if (request.tools?.length) body.tools = wireTools(request.tools);
    return this.complete(body, CHAT_ANSWER, request.signal, request.onText);
  }

  private async complete(
    body: Record<string, unknown>,
    limit: AnswerLimit,
    signal: AbortSignal | undefined,
    onText?: (piece: string) => void,
  ): Promise<ChatReply> {
    // The server stops the model at num_predict tokens; what it sends past
    // the characters kept is not read.
    const options = { ...(body.options as Record<string, unknown> | undefined), num_predict: limit.tokens };
    const model = this.choice.model;
    const { response, exchange } = await send(
      {
        provider: NAME,
        url: `${OLLAMA_BASE}/api/chat`,
        init: {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ model, ...body, options, stream: true }),
        },
        signal,
        refusal: (status, text) => refusal(status, text, model),
        unreachable: () => unreachable(this.options),
      },
      this.options,
      IDLE_MS,
    );

    let content = "";
    const toolCalls: ToolCall[] = [];
    const budget = new AnswerBudget(limit.characters);
    let stoppedAtLimit = false;
    try {
      for await (const line of lines(response, exchange, NAME)) {
        if (!line.trim()) continue;
        const item = parseJson(line) as OllamaLine | undefined;
        if (!item) continue;
        if (item.error !== undefined)
          throw new ModelError(`Ollama stopped in the middle of the answer: ${clip(String(item.error))}.`, "failed");
        const piece = item.message?.content;
        if (typeof piece === "string" && piece) {
          const kept = budget.take(piece);
          content += kept;
          if (kept) onText?.(kept);
        }
        for (const call of item.message?.tool_calls ?? []) {
          const args = call.function?.arguments;
          // A call's arguments count against the answer's characters too; a call past them is dropped.
          if (!budget.spend(JSON.stringify(args ?? {}).length)) break;
          toolCalls.push({
            id: call.id || `call_${toolCalls.length}`,
            name: call.function?.name ?? "",
            arguments:
              args && typeof args === "object" && !Array.isArray(args) ? (args as Record<string, unknown>) : {},
          });
        }
        if (budget.cut) {
          exchange.controller.abort();
          break;
        }
        if (item.done) {
          stoppedAtLimit = item.done_reason === "length";
          break;
        }
      }
    } finally {
      exchange.close();
    }
    return budget.cut || stoppedAtLimit ? { content, toolCalls, cut: true } : { content, toolCalls };
  }
}

/** One model on the local server. */
export interface LocalModel {
  name: string;
  sizeBytes: number;
  parameterSize: string;
}

/** The models the local server holds; fails with an "offline" error when it is not running. */
export async function localModels(options: HttpOptions = {}): Promise<LocalModel[]> {
  const sent = await send(
    {
      provider: NAME,
      url: `${OLLAMA_BASE}/api/tags`,
      init: { method: "GET" },
      refusal: (status, text) => refusal(status, text, ""),
      unreachable: () => unreachable(options),
    },
    { tries: 1, ...options },
    10_000,
  );
  const text = await wholeText(sent, NAME);
  const parsed = parseJson(text) as { models?: unknown } | undefined;
  if (!parsed || !Array.isArray(parsed.models))
    throw new ModelError("Ollama's list of models could not be read.", "failed");
  return (parsed.models as Record<string, unknown>[])
    .filter((item) => item && typeof item.name === "string")
    .map((item) => ({
      name: item.name as string,
      sizeBytes: typeof item.size === "number" ? item.size : 0,
      parameterSize: String((item.details as { parameter_size?: unknown } | undefined)?.parameter_size ?? ""),
    }));
}

export interface PullProgress {
  status: string;
  /** Bytes done and in all of the current part, when the server says. */
  completed: number | null;
  total: number | null;
}

const PULL_STEPS: [RegExp, string][] = [
  [/^starting$/, "Starting"],
  [/^pulling manifest$/, "Asking for the model's parts"],
  [/^pulling [0-9a-f]+$/, "Downloading"],
  [/^verifying/, "Checking the download"],
  [/^writing manifest$/, "Finishing"],
  [/^removing/, "Tidying up"],
  [/^success$/, "Done"],
];

/** A step of a download as the person reads it, without the server's part names. */
export function pullStep(status: string): string {
  const text = status.trim();
  for (const [pattern, words] of PULL_STEPS) if (pattern.test(text)) return words;
  return text.replace(/\b(?:sha256[:-])?[0-9a-f]{12,}\b/g, "").trim() || "Downloading";
}

/** Downloads `model` into the local server, reporting each step. */
export async function pullModel(
  model: string,
  onProgress: (progress: PullProgress) => void,
  signal?: AbortSignal,
  options: HttpOptions = {},
): Promise<void> {
  const { response, exchange } = await send(
    {
      provider: NAME,
      url: `${OLLAMA_BASE}/api/pull`,
      init: {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ model, stream: true }),
      },
      signal,
      refusal: (status, text) =>
        status === 403
          ? originRefused()
          : new ModelError(`Ollama could not download ${model}: ${serverSays(text) || `error ${status}`}.`, "failed"),
      unreachable: () => unreachable(options),
    },
    options,
    IDLE_MS,
  );
  let finished = false;
  try {
    for await (const line of lines(response, exchange, NAME)) {
      if (!line.trim()) continue;
      const item = parseJson(line) as { status?: unknown; error?: unknown; completed?: unknown; total?: unknown };
      if (!item) continue;
      if (item.error !== undefined)
        throw new ModelError(`Ollama could not download ${model}: ${clip(String(item.error))}.`, "failed");
      const status = typeof item.status === "string" ? item.status : "";
      onProgress({
        status,
        completed: typeof item.completed === "number" ? item.completed : null,
        total: typeof item.total === "number" ? item.total : null,
      });
      if (status === "success") finished = true;
    }
  } finally {
    exchange.close();
  }
  if (!finished) throw new ModelError(`The download of ${model} stopped before it was complete; try again.`, "failed");
}

/**
 * The model suggested for a computer with `memoryGb` of memory: the largest
 * of one family that calls tools and keeps to a schema and still leaves room
 * for the rest of the computer's work.
 */
export function suggestedLocalModel(memoryGb: number): { model: string; downloadGb: number } {
  if (memoryGb >= 48) return { model: "qwen2.5:32b", downloadGb: 20 };
  if (memoryGb >= 24) return { model: "qwen2.5:14b", downloadGb: 9 };
  if (memoryGb >= 12) return { model: "qwen2.5:7b", downloadGb: 4.7 };
  return { model: "qwen2.5:3b", downloadGb: 1.9 };
}
