// @vitest-environment node
// Workbooks as tables and Word files as paragraphs, from what their readers give.
import { describe, expect, it } from "vitest";
import { paragraphs, sheetTable } from "./office";

describe("workbooks and Word files", () => {
  it("lays a sheet out with every row as wide as the widest and figures marked", () => {
    const table = sheetTable({
      name: "Rent",
      rows: [
        ["Month", "Paid", "Note"],
        ["May", "900"],
        ["", "1,200.50", "", "late"],
        ["June", "-12%"],
      ],
      cut: true,
    });
    expect(table.name).toBe("Rent");
    expect(table.cut).toBe(true);
    expect(table.columns).toBe(4);
    expect(table.rows.map((r) => r.map((c) => c.text))).toEqual([
      ["Month", "Paid", "Note", ""],
      ["May", "900", "", ""],
      ["", "1,200.50", "", "late"],
      ["June", "-12%", "", ""],
    ]);
    expect(table.rows.map((r) => r.map((c) => c.figure))).toEqual([
      [false, false, false, false],
      [false, true, false, false],
      [false, true, false, false],
      [false, true, false, false],
    ]);
  });

  it("reads a Word page as its paragraphs", () => {
    expect(paragraphs("Dear Ada,\n\nThe rent rises.  \n | Old | New\n")).toEqual([
      "Dear Ada,",
      "The rent rises.",
      " | Old | New",
    ]);
  });
});
