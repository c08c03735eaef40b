import { describe, expect, it } from "vitest";
import type { PageText } from "../../api/types";
import { CONTEXT_BUDGET_CHARS, fitToBudget, pageWeight } from "./context";

const filler = (n: number) => `Clause ${n}. The parties agree that the terms below apply as written. `.repeat(40);
const pages = (texts: string[]): PageText[] => texts.map((text, i) => ({ page: i + 1, text }));

describe("what of a document goes to the model", () => {
  it("sends a short document whole, in page order, leaving out blank pages", () => {
    const out = fitToBudget(pages(["Tenancy agreement", "  ", "Signed in Riverside."]));
    expect(out).toEqual({
      text: "[Page 1]\nTenancy agreement\n[Page 3]\nSigned in Riverside.",
      pages: [1, 3],
      cut: false,
    });
  });

  it("cuts a long document to the budget: its first pages, then the pages holding dates, amounts and names", () => {
    const texts = Array.from({ length: 60 }, (_, i) => filler(i + 1));
    texts[40] = `Deposit 1200 EUR is returned by 30 June 2031 to Ada Example. ${filler(41)}`;
    texts[52] = `Rent of €950 is due on 01/07/2030. ${filler(53)}`;
    const out = fitToBudget(pages(texts), 12_000);
    expect(out.cut).toBe(true);
    expect(out.text.length).toBeLessThanOrEqual(12_000);
    expect(out.pages.slice(0, 2)).toEqual([1, 2]);
    expect(out.pages).toContain(41);
    expect(out.pages).toContain(53);
    expect(out.pages).toEqual([...out.pages].sort((a, b) => a - b));
    expect(out.text).toContain("Deposit 1200 EUR");
    expect(out.text).toMatch(/\[\d+ of 60 pages left out to fit; the pages shown are 1, 2, .*41.*53/);
  });

  it("keeps a single giant page to its share instead of dropping the request", () => {
    const out = fitToBudget(pages(["x".repeat(CONTEXT_BUDGET_CHARS * 3)]));
    expect(out.cut).toBe(true);
    expect(out.pages).toEqual([1]);
    expect(out.text.length).toBeLessThanOrEqual(CONTEXT_BUDGET_CHARS);
    expect(out.text).toContain("x".repeat(1000));
  });

  it.each<[string, number]>([
    ["nothing worth noting here", 0],
    ["due 30 June 2025", 3],
    ["expires 2026-03-14 or 14.03.2026", 6],
    ["pay 48 EUR or €12.50", 4],
    ["signed by Ada Example", 1],
  ])("weighs %j as %i", (text, weight) => {
    expect(pageWeight(text)).toBe(weight);
  });
});
