// Structured answers, the same for every provider: the shape goes to the model
// as a JSON schema, the answer is checked in the page, and an answer that does
// not fit is asked for once more with what was wrong with it.
import { z } from "zod";
import { ModelError, type ChatMessage, type StructuredRequest } from "../model";

/** The JSON schema sent to the provider for a zod schema. */
export function jsonSchemaOf(schema: z.ZodType): Record<string, unknown> {
  const { $schema: _ignored, ...rest } = z.toJSONSchema(schema, { io: "output" }) as Record<string, unknown>;
  return rest;
}

export type Checked<T> = { ok: true; value: T } | { ok: false; problem: string };

/** Reads a model's text as JSON of the schema's shape. */
export function check<T>(text: string, schema: z.ZodType<T>): Checked<T> {
  const body = stripWrapping(text);
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return { ok: false, problem: body ? "the answer was not JSON" : "the answer was empty" };
  }
  const result = schema.safeParse(parsed);
  if (result.success) return { ok: true, value: result.data };
  return { ok: false, problem: z.prettifyError(result.error) };
}

// Some models think aloud before answering or fence their JSON in a code
// block even when asked for JSON only; neither is part of the answer.
function stripWrapping(text: string): string {
  let body = text.replace(/<think>[\s\S]*?<\/think>/g, "").trim();
  const fenced = /^```(?:json)?\s*\n?([\s\S]*?)\n?```$/.exec(body);
  if (fenced) body = fenced[1]!.trim();
  return body;
}

/**
 * Runs a structured request through `turn` (one call to the provider with
 * the schema attached, giving the answer's text).
 */
export async function askStructured<T>(
  request: StructuredRequest<T>,
  turn: (messages: ChatMessage[], schema: Record<string, unknown>) => Promise<string>,
): Promise<T> {
  const schema = jsonSchemaOf(request.schema);
  const messages: ChatMessage[] = [
    { role: "system", content: request.system },
    { role: "user", content: request.user },
  ];
  const first = await turn(messages, schema);
  const firstCheck = check(first, request.schema);
  if (firstCheck.ok) return firstCheck.value;

  messages.push(
    { role: "assistant", content: first },
    {
      role: "user",
      content: `That answer does not fit the required form:\n${firstCheck.problem}\nAnswer again with only the JSON, in exactly the required form.`,
    },
  );
  const second = await turn(messages, schema);
  const secondCheck = check(second, request.schema);
  if (secondCheck.ok) return secondCheck.value;
  throw new ModelError(
    `The assistant's answer did not have the expected form, twice (${firstLine(secondCheck.problem)}).`,
    "invalid",
  );
}

function firstLine(text: string): string {
  const line = text.split("\n")[0] ?? text;
  return line.replace(/^✖\s*/, "").slice(0, 200);
}
