// @vitest-environment node
import { describe, expect, it } from "vitest";
import { excerptParts } from "./excerpt";

const show = (snippet: string) =>
  excerptParts(snippet)
    .map((p) => (p.marked ? `<${p.text}>` : p.text))
    .join("");

describe("search excerpts", () => {
  it.each([
    ["the [[deposit]] is due", "the <deposit> is due"],
    ["[[Tax]] … [[taxes]] for 2023 … ", "<Tax> … <taxes> for 2023 … "],
    ["no marks at all", "no marks at all"],
    ["[[a]][[b]]", "<ab>"],
    // The page's own brackets are text, not marks.
    ["an [[open mark only", "an [[open mark only"],
    ["stray ]] close and [[word]]", "stray ]] close and <word>"],
    ["", ""],
  ])("%j reads as %j", (snippet, shown) => {
    expect(show(snippet)).toBe(shown);
  });

  it("never turns excerpt text into markup", () => {
    expect(excerptParts("<b>[[x]]</b>")).toEqual([
      { text: "<b>", marked: false },
      { text: "x", marked: true },
      { text: "</b>", marked: false },
    ]);
  });
});
