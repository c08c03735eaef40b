// The assistant's one door to a language model. The passes (filing, labels,
// contacts, dates, opportunities) and the chat screen speak only this
// interface; the providers behind it (the OpenRouter gateway, a local Ollama)
// live in providers/ and are chosen in settings.
import type { z } from "zod";

export type ProviderName = "openrouter" | "ollama";

export interface ProviderChoice {
  provider: ProviderName;
  model: string;
}

/** A tool the chat model may call; `parameters` is a JSON schema object. */
export interface ToolSpec {
  name: string;
  description: string;
  parameters: Record<string, unknown>;
}

export interface ToolCall {
  id: string;
  name: string;
  arguments: Record<string, unknown>;
}

export type ChatMessage =
  | { role: "system" | "user"; content: string }
  | { role: "assistant"; content: string; toolCalls?: ToolCall[] }
  | { role: "tool"; toolCallId: string; name: string; content: string };

/**
 * How long an answer may be: the limit on output the provider is asked to
 * keep (`tokens`), and the most characters kept of what it sends
 * (`characters`), should it send more all the same.
 */
export interface AnswerLimit {
  tokens: number;
  characters: number;
}

/** A chat answer: a few pages at most. One that reaches the limit is kept with a note that it was cut. */
export const CHAT_ANSWER: AnswerLimit = { tokens: 4_096, characters: 20_000 };

/**
 * A structured answer: the lists the passes ask for (at most 25 facts, 20
 * contacts and 5 opportunities), each value short. One that reaches the
 * limit is cut JSON, and is not used.
 */
export const STRUCTURED_ANSWER: AnswerLimit = { tokens: 8_192, characters: 100_000 };

export interface StructuredRequest<T> {
  /** Names the answer's shape to the provider (letters, digits, underscores). */
  name: string;
  system: string;
  user: string;
  schema: z.ZodType<T>;
  signal?: AbortSignal;
}

export interface ChatRequest {
  messages: ChatMessage[];
  tools?: ToolSpec[];
  signal?: AbortSignal;
  /** Called with each piece of the answer's text as it streams in. */
  onText?: (piece: string) => void;
}

export interface ChatReply {
  content: string;
  toolCalls: ToolCall[];
  /** The answer reached its limit (CHAT_ANSWER) and was cut there. */
  cut?: boolean;
}

/** Why a model call did not give an answer; `message` is shown to the person as it stands. */
export class ModelError extends Error {
  constructor(
    message: string,
    readonly kind: "offline" | "timeout" | "cancelled" | "refused" | "invalid" | "busy" | "failed",
  ) {
    super(message);
    this.name = "ModelError";
  }
}

export interface Model {
  readonly choice: ProviderChoice;
  /**
   * The answer checked against `schema`; one retry with the validation error,
   * then ModelError("invalid"). An answer past STRUCTURED_ANSWER is
   * ModelError("invalid") at once.
   */
  structured<T>(request: StructuredRequest<T>): Promise<T>;
  /** One turn of a conversation, streamed where the provider streams, within CHAT_ANSWER. */
  chat(request: ChatRequest): Promise<ChatReply>;
}
