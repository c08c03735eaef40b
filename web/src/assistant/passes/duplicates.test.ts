import { describe, expect, it } from "vitest";
import { printOf, samePaper } from "./duplicates";

const pages = (...texts: string[]) => texts.map((text, i) => ({ page: i + 1, text }));

/** A bill of one company's template: the words alike, the figures its own. */
function bill(amount: number, reference: string, month = "March"): string {
  return (
    `Riverside Water Company. Customer reference ${reference}. Your water bill for ${month} 2025. ` +
    `Water used: ${amount} cubic metres at 1.85 EUR each, standing charge 12.40 EUR, total ${(amount * 1.85 + 12.4).toFixed(2)} EUR. ` +
    "The amount will be taken from your account on the fifteenth of the month. " +
    "If you think this bill is wrong, call our customer line or write to us at the address above, quoting your reference. " +
    "Thank you for paying on time; a late payment adds a fee of 5 EUR to your next bill."
  );
}

/** What text recognition makes of a text: every `every`-th word misread. */
function misread(text: string, every: number): string {
  return text
    .split(" ")
    .map((word, i) => (i % every === 3 && /^[a-z]{4,}$/.test(word) ? word.replace(/[aeo]/, "c") : word))
    .join(" ");
}

describe("copies of one paper", () => {
  it.each([
    ["the same text read twice", pages(bill(14, "RW-4411")), pages(bill(14, "RW-4411")), true],
    [
      "a scan read with a misread word in twelve",
      pages(misread(bill(14, "RW-4411"), 12)),
      pages(bill(14, "RW-4411")),
      true,
    ],
    [
      "the same text cut into other pages",
      pages(bill(14, "RW-4411").slice(0, 200), bill(14, "RW-4411").slice(200)),
      pages(bill(14, "RW-4411")),
      true,
    ],
    [
      "two bills of one template with their own figures",
      pages(bill(14, "RW-4411")),
      pages(bill(19, "RW-4411", "April")),
      false,
    ],
    ["two short notes", pages("Meeting moved to Friday."), pages("Meeting moved to Friday."), false],
    [
      "papers without figures that share most words",
      pages("the tenant keeps the garden tidy and the landlord repairs the roof ".repeat(4)),
      pages("the tenant keeps the garden tidy and the landlord repairs the roof ".repeat(4)),
      true,
    ],
    [
      "papers without figures that share some words",
      pages("the tenant keeps the garden tidy and the landlord repairs the roof and the windows when asked by letter"),
      pages(
        "the tenant pays the rent each month and the landlord repairs the boiler and the windows when asked by phone",
      ),
      false,
    ],
  ])("%s", (_, a, b, same) => {
    expect(samePaper(printOf(a), printOf(b))).toBe(same);
  });
});
