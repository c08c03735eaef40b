// The OpenRouter gateway: chat completions over https, streamed as server-sent
// events. The person's key is read from the keychain for each request and goes
// only into the Authorization header of requests to the gateway; no error text
// and no log ever holds it.
import { api, GATEWAY_SECRET } from "../../api/commands";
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
import {
  AnswerBudget,
  clip,
  lines,
  parseJson,
  send,
  serverEvents,
  tooLong,
  wholeText,
  type FetchLike,
  type HttpOptions,
} from "./http";
import { askStructured, strictSchema } from "./structured";

export const OPENROUTER_BASE = "https://openrouter.ai/api/v1";
const NAME = "OpenRouter";
const IDLE_MS = 90_000;

export interface OpenRouterOptions extends HttpOptions {
  /** Where the key comes from; the keychain through the command channel unless a test says otherwise. */
  key?: () => Promise<string | null>;
}

/** One model the gateway offers, as the settings screen lists it. */
export interface GatewayModel {
  id: string;
  name: string;
  contextLength: number | null;
  /** Dollars per million tokens of the prompt, when the gateway says. */
  promptPrice: number | null;
}

type WireMessage =
  | { role: "system" | "user"; content: string }
  | {
      role: "assistant";
      content: string;
      tool_calls?: { id: string; type: "function"; function: { name: string; arguments: string } }[];
    }
  | { role: "tool"; tool_call_id: string; content: string };

export function wireMessages(messages: ChatMessage[]): WireMessage[] {
  return messages.map((message): WireMessage => {
    switch (message.role) {
      case "assistant":
        return message.toolCalls?.length
          ? {
              role: "assistant",
              content: message.content,
              tool_calls: message.toolCalls.map((call) => ({
                id: call.id,
                type: "function",
                function: { name: call.name, arguments: JSON.stringify(call.arguments) },
              })),
            }
          : { role: "assistant", content: message.content };
      case "tool":
        return { role: "tool", tool_call_id: message.toolCallId, content: message.content };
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

/** The gateway's own words from an error body, never more than a line. */
function gatewaySays(body: string): string {
  const parsed = parseJson(body) as { error?: { message?: unknown } } | undefined;
  const message = parsed?.error?.message;
  return typeof message === "string" && message ? clip(message) : "";
}

function refusal(status: number, body: string, model: string): ModelError {
  const says = gatewaySays(body);
  const tail = says ? ` (${says})` : "";
  switch (status) {
    case 401:
      return new ModelError("OpenRouter did not accept the saved key; check it in Settings → Assistant.", "refused");
    case 402:
      return new ModelError("The OpenRouter account has no credit left for this request.", "refused");
    case 403:
      return new ModelError(`OpenRouter refused the request${tail}.`, "refused");
    case 404:
      return new ModelError(`OpenRouter has no model "${model}" that can answer this request${tail}.`, "failed");
    case 408:
      return new ModelError("OpenRouter gave up waiting for the model; try again.", "timeout");
    default:
      return new ModelError(`OpenRouter could not answer (error ${status})${tail}.`, "failed");
  }
}

// The key could only reach a text by way of a gateway echoing it back; cut it
// out of anything shown, whatever the source.
function scrub(error: unknown, key: string): never {
  if (error instanceof ModelError && key && error.message.includes(key))
    throw new ModelError(error.message.split(key).join("…"), error.kind);
  throw error;
}

interface PendingCall {
  id: string;
  name: string;
  arguments: string;
}

export class OpenRouterModel implements Model {
  readonly choice: ProviderChoice;

  constructor(
    model: string,
    private readonly options: OpenRouterOptions = {},
  ) {
    this.choice = { provider: "openrouter", model };
  }

  structured<T>(request: StructuredRequest<T>): Promise<T> {
    return askStructured(
      request,
      async (messages, schema) => {
        const reply = await this.complete(
          {
            messages: wireMessages(messages),
            response_format: { type: "json_schema", json_schema: { name: request.name, strict: true, schema } },
            // Only the gateway's providers that honour the schema may take the request.
            provider: { require_parameters: true },
            temperature: 0,
          },
          STRUCTURED_ANSWER,
          request.signal,
        );
        if (reply.cut) throw tooLong(NAME);
        return reply.content;
      },
      strictSchema,
    );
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
    const key = (await (this.options.key ?? (() => api.getSecret(GATEWAY_SECRET)))())?.trim() ?? "";
    if (!key) throw new ModelError("No OpenRouter key is saved; add one in Settings → Assistant.", "refused");
    try {
      return await this.stream(key, { ...body, max_tokens: limit.tokens }, limit.characters, signal, onText);
    } catch (error) {
      scrub(error, key);
    }
  }

  private async stream(
    key: string,
    body: Record<string, unknown>,
    characters: number,
    signal: AbortSignal | undefined,
    onText?: (piece: string) => void,
  ): Promise<ChatReply> {
    const model = this.choice.model;
    const { response, exchange } = await send(
      {
        provider: NAME,
        url: `${OPENROUTER_BASE}/chat/completions`,
        init: {
          method: "POST",
          headers: { Authorization: `Bearer ${key}`, "Content-Type": "application/json" },
          body: JSON.stringify({ model, ...body, stream: true }),
        },
        signal,
        refusal: (status, text) => refusal(status, text, model),
        unreachable: () => new ModelError("OpenRouter could not be reached; check the internet connection.", "offline"),
      },
      this.options,
      IDLE_MS,
    );

    let content = "";
    const calls: PendingCall[] = [];
    // The gateway stops the model at max_tokens; what it sends past the
    // characters kept is not read.
    const budget = new AnswerBudget(characters);
    let stoppedAtLimit = false;
    try {
      for await (const data of serverEvents(lines(response, exchange, NAME))) {
        if (data === "[DONE]") break;
        const event = parseJson(data) as GatewayChunk | undefined;
        if (!event) continue;
        if (event.error) {
          const says = typeof event.error.message === "string" ? clip(event.error.message) : "";
          throw new ModelError(`OpenRouter stopped in the middle of the answer${says ? ` (${says})` : ""}.`, "failed");
        }
        const choice = event.choices?.[0];
        if (choice?.finish_reason === "length") stoppedAtLimit = true;
        const delta = choice?.delta;
        if (!delta) continue;
        if (typeof delta.content === "string" && delta.content) {
          const kept = budget.take(delta.content);
          content += kept;
          if (kept) onText?.(kept);
        }
        for (const piece of delta.tool_calls ?? []) {
          const index = typeof piece.index === "number" ? piece.index : calls.length;
          const call = (calls[index] ??= { id: "", name: "", arguments: "" });
          if (piece.id) call.id = budget.take(piece.id);
          if (piece.function?.name) call.name += budget.take(piece.function.name);
          if (piece.function?.arguments) call.arguments += budget.take(piece.function.arguments);
        }
        if (budget.cut) {
          exchange.controller.abort();
          break;
        }
      }
    } finally {
      exchange.close();
    }
    // A call cut short has arguments that are not JSON; it is not made.
    const toolCalls = budget.cut ? [] : calls.filter(Boolean).map(finishCall);
    return budget.cut || stoppedAtLimit ? { content, toolCalls, cut: true } : { content, toolCalls };
  }
}

interface GatewayChunk {
  error?: { message?: unknown };
  choices?: {
    finish_reason?: string | null;
    delta?: {
      content?: string | null;
      tool_calls?: { index?: number; id?: string; function?: { name?: string; arguments?: string } }[];
    };
  }[];
}

function finishCall(call: PendingCall, index: number): ToolCall {
  const parsed = call.arguments.trim() ? parseJson(call.arguments) : {};
  const args =
    parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  return { id: call.id || `call_${index}`, name: call.name, arguments: args };
}

/**
 * The gateway's models that can take both tools and a JSON schema, which the
 * assistant needs; the list is public, so no key goes with this request.
 */
export async function gatewayModels(options: HttpOptions = {}): Promise<GatewayModel[]> {
  const sent = await send(
    {
      provider: NAME,
      url: `${OPENROUTER_BASE}/models`,
      init: { method: "GET" },
      refusal: (status, text) => refusal(status, text, ""),
      unreachable: () => new ModelError("OpenRouter could not be reached; check the internet connection.", "offline"),
    },
    options,
    30_000,
  );
  const text = await wholeText(sent, NAME);
  const parsed = parseJson(text) as { data?: unknown } | undefined;
  if (!parsed || !Array.isArray(parsed.data))
    throw new ModelError("OpenRouter's list of models could not be read.", "failed");
  const models: GatewayModel[] = [];
  for (const item of parsed.data as Record<string, unknown>[]) {
    if (!item || typeof item.id !== "string") continue;
    const supported = Array.isArray(item.supported_parameters) ? (item.supported_parameters as unknown[]) : null;
    if (
      supported &&
      !(
        supported.includes("tools") &&
        (supported.includes("structured_outputs") || supported.includes("response_format"))
      )
    )
      continue;
    const pricing = item.pricing as { prompt?: unknown } | undefined;
    const prompt = Number(pricing?.prompt);
    models.push({
      id: item.id,
      name: typeof item.name === "string" && item.name ? item.name : item.id,
      contextLength: typeof item.context_length === "number" ? item.context_length : null,
      promptPrice: Number.isFinite(prompt) ? prompt * 1_000_000 : null,
    });
  }
  return models.sort((a, b) => a.name.localeCompare(b.name));
}

/** Whether the gateway accepts `key`; the key goes to the gateway alone, in its header. */
export async function checkGatewayKey(key: string, fetchFn?: FetchLike): Promise<void> {
  const options: HttpOptions = fetchFn ? { fetch: fetchFn, tries: 1 } : { tries: 1 };
  try {
    const { response, exchange } = await send(
      {
        provider: NAME,
        url: `${OPENROUTER_BASE}/key`,
        init: { method: "GET", headers: { Authorization: `Bearer ${key}` } },
        refusal: (status, text) => refusal(status, text, ""),
        unreachable: () => new ModelError("OpenRouter could not be reached; check the internet connection.", "offline"),
      },
      options,
      30_000,
    );
    exchange.close();
    void response.body?.cancel().catch(() => {});
  } catch (error) {
    scrub(error, key);
  }
}
