// @vitest-environment node
// Dates as the window writes and reads them: day first.
import { describe, expect, it } from "vitest";
import { formatDay, monthGrid, parseDay } from "./dates";

describe("dates typed in the window", () => {
  it.each([
    ["14/12/2026", "2026-12-14"],
    ["1/5/2030", "2030-05-01"],
    ["14.12.2026", "2026-12-14"],
    ["14-12-2026", "2026-12-14"],
    ["14 12 2026", "2026-12-14"],
    ["14/12/26", "2026-12-14"],
    ["14122026", "2026-12-14"],
    ["14 Dec 2026", "2026-12-14"],
    [" 14 december 2026 ", "2026-12-14"],
    ["14-Sept-2026", "2026-09-14"],
    ["1st March 2027", "2027-03-01"],
    ["Dec 14, 2026", "2026-12-14"],
    ["2026-12-14", "2026-12-14"],
    ["29/02/2028", "2028-02-29"],
  ])("reads %s day first", (typed, date) => {
    expect(parseDay(typed)).toBe(date);
  });

  it.each(["", "12/14/2026", "31/04/2026", "29/02/2027", "14 Foo 2026", "14/12", "tomorrow", "2026-13-01"])(
    "refuses %j",
    (typed) => {
      expect(parseDay(typed)).toBeNull();
    },
  );

  it("writes a date back as it reads everywhere, and lays a month out from Monday", () => {
    expect(formatDay("2026-12-14")).toBe("14 Dec 2026");
    expect(parseDay(formatDay("2026-09-03"))).toBe("2026-09-03");
    expect(formatDay("not a date")).toBe("not a date");
    // December 2026 begins on a Tuesday and ends on a Thursday.
    const weeks = monthGrid(2026, 12);
    expect(weeks[0]).toEqual([null, 1, 2, 3, 4, 5, 6]);
    expect(weeks[weeks.length - 1]).toEqual([28, 29, 30, 31, null, null, null]);
  });
});
