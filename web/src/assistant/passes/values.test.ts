import { describe, expect, it } from "vitest";
import { amountOf, emailOf, phoneOf, plainText, plausibleDateOf, postalAddressOf } from "./values";

const TODAY = "2026-01-15";

describe("values a model wrote, checked before they are stored", () => {
  it.each([
    ["phone", phoneOf, "+34 600 000 000", "+34 600 000 000"],
    ["phone", phoneOf, "tel:(0)20 7946-0958 ext 12", "(0)20 7946-0958 ext 12"],
    ["phone", phoneOf, "Call +1 555 0100 now", null],
    ["phone", phoneOf, "1234", null],
    ["phone", phoneOf, "https://example.com/555", null],
    ["e-mail", emailOf, " mailto:desk@office.example ", "desk@office.example"],
    ["e-mail", emailOf, "help at bank", null],
    ["e-mail", emailOf, "a@b", null],
    ["e-mail", emailOf, "<script>@x.com", null],
    ["address", postalAddressOf, "12 Mill Lane,  Riverside", "12 Mill Lane, Riverside"],
    ["address", postalAddressOf, "www.example-bank.com/contact", null],
    ["address", postalAddressOf, "Visit https://x.example for the form", null],
    ["address", postalAddressOf, "example-bank.com", null],
    ["address", postalAddressOf, "Write to info@evil.example", null],
    ["address", postalAddressOf, "St. John's Road 4, Dublin", "St. John's Road 4, Dublin"],
  ])("a %s %j is kept as %j", (_, check, value, kept) => {
    expect(check(value, 500)).toBe(kept);
  });

  it.each([
    ['Invoice <img src=x onerror="alert(1)">June', "Invoice June"],
    ["<b>Lease</b> for <i>flat 4</i>", "Lease for flat 4"],
    ["[Evidence](http://x.example) folder", "Evidence folder"],
    ["Rent 3 > 2 < 5", "Rent 3 2 5"],
    ["Line\u202eevil\u0007 end", "Line evil end"],
  ])("a title %j is kept as plain words %j", (value, kept) => {
    expect(plainText(value, 200)).toBe(kept);
  });

  it.each([
    ["2026-12-20", "2026-12-20"],
    ["20 December 2026 at 10:30", "2026-12-20"],
    ["9999-12-31", null],
    ["1850-01-01", null],
    ["2125-06-30", "2125-06-30"],
    ["soon", null],
  ])("a deadline date %j is kept as %j", (value, kept) => {
    expect(plausibleDateOf(value, TODAY)).toBe(kept);
  });

  it.each([
    ["1200 EUR", 1200],
    ["€1.200,50", 1200.5],
    ["3,400.00 USD", 3400],
    ["1 234 567", 1234567],
    ["a lot", null],
  ])("the amount %j reads as %j", (text, amount) => {
    expect(amountOf(text)).toBe(amount);
  });
});
