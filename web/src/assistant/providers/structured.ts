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

type Json = Record<string, unknown>;

export interface SentSchema {
  /** The JSON schema as the provider takes it. */
  schema: Json;
  /** Turns an answer to `schema` back into one for the zod schema. */
  relax: (value: unknown) => unknown;
}

function isObject(value: unknown): value is Json {
  return Boolean(value) && typeof value === "object" && !Array.isArray(value);
}

function allowsNull(node: unknown): boolean {
  if (!isObject(node)) return false;
  const type = node.type;
  if (type === "null" || (Array.isArray(type) && type.includes("null"))) return true;
  return ["anyOf", "oneOf"].some((k) => Array.isArray(node[k]) && (node[k] as unknown[]).some(allowsNull));
}

/**
 * A schema as strict providers take it, where every property of an object
 * must be required: a property that may be left out becomes one that may be
 * null, and `relax` leaves such nulls out again before the answer is checked.
 */
export function strictSchema(schema: Json): SentSchema {
  const optional = new Map<Json, Set<string>>();
  const strict = (node: unknown): unknown => {
    if (Array.isArray(node)) return node.map(strict);
    if (!isObject(node)) return node;
    const out: Json = {};
    for (const [key, value] of Object.entries(node)) {
      if (key === "properties" && isObject(value)) {
        const required = new Set(Array.isArray(node.required) ? (node.required as string[]) : []);
        const left = new Set<string>();
        const props: Json = {};
        for (const [name, prop] of Object.entries(value)) {
          const inner = strict(prop);
          if (!required.has(name) && !allowsNull(prop)) {
            left.add(name);
            props[name] = { anyOf: [inner, { type: "null" }] };
          } else props[name] = inner;
        }
        if (left.size) optional.set(node, left);
        out.properties = props;
        out.required = Object.keys(value);
      } else if (key !== "required" || !isObject(node.properties)) {
        out[key] = isObject(value) || Array.isArray(value) ? strict(value) : value;
      }
    }
    return out;
  };
  const relax = (value: unknown, node: unknown): unknown => {
    if (!isObject(node)) return value;
    if (Array.isArray(value)) {
      const items = node.items;
      return isObject(items) ? value.map((v) => relax(v, items)) : value;
    }
    if (isObject(value)) {
      if (isObject(node.properties)) {
        const left = optional.get(node);
        const out: Json = {};
        for (const [key, v] of Object.entries(value)) {
          if (v === null && left?.has(key)) continue;
          out[key] = relax(v, (node.properties as Json)[key]);
        }
        return out;
      }
      const branches = [node.anyOf, node.oneOf].find(Array.isArray) as unknown[] | undefined;
      const branch = branches?.find((b) => isObject(b) && isObject(b.properties));
      return branch ? relax(value, branch) : value;
    }
    return value;
  };
  return { schema: strict(schema) as Json, relax: (value) => relax(value, schema) };
}

/** Reads a model's text as JSON of the schema's shape. */
export function check<T>(
  text: string,
  schema: z.ZodType<T>,
  relax: (value: unknown) => unknown = (v) => v,
): Checked<T> {
  const body = stripWrapping(text);
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return { ok: false, problem: body ? "the answer was not JSON" : "the answer was empty" };
  }
  const result = schema.safeParse(relax(parsed));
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
  adapt: (schema: Json) => SentSchema = (schema) => ({ schema, relax: (v) => v }),
): Promise<T> {
  const { schema, relax } = adapt(jsonSchemaOf(request.schema));
  const messages: ChatMessage[] = [
    { role: "system", content: request.system },
    { role: "user", content: request.user },
  ];
  const first = await turn(messages, schema);
  const firstCheck = check(first, request.schema, relax);
  if (firstCheck.ok) return firstCheck.value;

  messages.push(
    { role: "assistant", content: first },
    {
      role: "user",
      content: `That answer does not fit the required form:\n${firstCheck.problem}\nAnswer again with only the JSON, in exactly the required form.`,
    },
  );
  const second = await turn(messages, schema);
  const secondCheck = check(second, request.schema, relax);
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
