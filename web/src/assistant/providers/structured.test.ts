import { describe, expect, it } from "vitest";
import { z } from "zod";
import { retryAfterMs } from "./http";
import { check, jsonSchemaOf, strictSchema } from "./structured";

const Shape = z.object({ title: z.string() });

describe("reading a model's text as a structured answer", () => {
  it.each([
    { text: '{"title":"Lease"}', ok: true },
    { text: '```json\n{"title":"Lease"}\n```', ok: true },
    { text: '<think>It is a lease.</think>\n{"title":"Lease"}', ok: true },
    { text: "", ok: false, problem: "empty" },
    { text: "The title is Lease.", ok: false, problem: "not JSON" },
    { text: '{"title":3}', ok: false, problem: "title" },
    { text: "[]", ok: false, problem: "object" },
  ])("$text", ({ text, ok, problem }) => {
    const result = check(text, Shape);
    expect(result.ok).toBe(ok);
    if (result.ok) expect(result.value).toEqual({ title: "Lease" });
    else expect(result.problem).toContain(problem);
  });
});

describe("Retry-After", () => {
  const now = Date.parse("2026-12-15T10:00:00Z");
  it.each([
    { header: null, wait: null },
    { header: "5", wait: 5000 },
    { header: "0.5", wait: 500 },
    { header: "Tue, 15 Dec 2026 10:00:30 GMT", wait: 30_000 },
    { header: "Tue, 15 Dec 2026 09:00:00 GMT", wait: 0 },
    { header: "soon", wait: null },
  ])("$header waits $wait ms", ({ header, wait }) => {
    expect(retryAfterMs(header, now)).toBe(wait);
  });
});

describe("a schema made strict", () => {
  const Event = z.object({
    what: z.string(),
    date: z.string().optional(),
    amount: z.number().nullable().optional(),
    papers: z.array(z.object({ page: z.number(), note: z.string().optional() })),
  });
  const strict = strictSchema(jsonSchemaOf(Event));

  it("requires every property, letting one that may be left out be null", () => {
    const schema = strict.schema as any;
    expect(schema.required).toEqual(["what", "date", "amount", "papers"]);
    expect(schema.properties.date).toEqual({ anyOf: [{ type: "string" }, { type: "null" }] });
    expect(schema.properties.amount).toEqual({ type: ["number", "null"] });
    expect(schema.properties.papers.items.required).toEqual(["page", "note"]);
    expect(schema.properties.papers.items.properties.note.anyOf[1]).toEqual({ type: "null" });
  });

  it("leaves out again the nulls of what may be left out, and keeps a null that is an answer", () => {
    const answer = JSON.stringify({ what: "Renewal", date: null, amount: null, papers: [{ page: 2, note: null }] });
    const result = check(answer, Event, strict.relax);
    expect(result).toEqual({ ok: true, value: { what: "Renewal", amount: null, papers: [{ page: 2 }] } });
  });
});
