import { describe, expect, it } from "vitest";
import type { Fact } from "../api/types";
import { OWNER_FACT_LABELS } from "../assistant/passes/filing";
import { buildProfile, describesOwner } from "./profile";

describe("which facts make the profile", () => {
  it.each<[string, boolean]>([
    ...OWNER_FACT_LABELS.map((label): [string, boolean] => [label, true]),
    ["Name", true],
    ["  date of birth ", true],
    ["Passport no.", true],
    ["Deposit", false],
    ["Total", false],
    ["Amount due", false],
    ["Landlord", false],
    ["Expiry date", false],
    ["Name of the landlord", false],
  ])("%j describes the owner: %s", (label, owner) => {
    expect(describesOwner(label)).toBe(owner);
  });

  it("leaves a receipt's total out of the profile", () => {
    const fact = (id: string, label: string, value: string): Fact => ({
      id,
      documentId: "receipt",
      documentTitle: "Receipt",
      documentMime: null,
      label,
      value,
      page: 1,
      status: "approved",
    });
    const profile = buildProfile([fact("a", "Total", "48 EUR"), fact("b", "Full name", "Ada Example")]);
    expect(profile.items.map((i) => i.key)).toEqual(["full name"]);
  });
});
