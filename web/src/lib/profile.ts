// The profile: what the confirmed facts say about the person, one item per
// label (in lower case). Where papers disagree the person picks the value.
import { BOUNDS } from "../api/bounds";
import { cutToBound } from "../api/fit";
import type { Fact, ProfileChoice } from "../api/types";

export interface ProfileValue {
  value: string;
  factId: string;
  documentId: string;
  documentTitle: string;
}

export interface ProfileItem {
  key: string;
  label: string;
  values: ProfileValue[];
}

export interface Profile {
  version: 1;
  items: ProfileItem[];
}

/**
 * Labels of facts that describe the owner of the papers: who they are, where
 * they live, their numbers. A receipt's total or a lease's deposit is a fact
 * of that paper, not a line of the person's profile.
 */
const OWNER_LABEL =
  /^(?:(?:full |first |last |given |family |sur)?name|surname|date of birth|birth ?date|born|place of birth|nationality|citizenship|(?:home |postal )?address|phone(?: number)?|mobile(?: number)?|e-?mail(?: address)?|passport (?:number|no\.?)|(?:national )?id(?:entity)?(?: card)? (?:number|no\.?)|tax (?:number|id|identification number)|social security number|driving licen[cs]e (?:number|no\.?)|bank account(?: \(iban\))?|iban|employer|marital status|sex|gender)$/i;

export function describesOwner(label: string): boolean {
  return OWNER_LABEL.test(label.trim());
}

export function buildProfile(facts: readonly Fact[]): Profile {
  const items = new Map<string, ProfileItem>();
  for (const fact of facts) {
    if (fact.status !== "approved" || !describesOwner(fact.label)) continue;
    const key = fact.label.trim().toLowerCase();
    if (!key) continue;
    let item = items.get(key);
    if (!item) {
      item = { key, label: fact.label.trim(), values: [] };
      items.set(key, item);
    }
    const same = item.values.find((v) => v.value.trim().toLowerCase() === fact.value.trim().toLowerCase());
    if (!same)
      item.values.push({
        value: fact.value,
        factId: fact.id,
        documentId: fact.documentId,
        documentTitle: fact.documentTitle,
      });
  }
  return { version: 1, items: [...items.values()].sort((a, b) => a.label.localeCompare(b.label)) };
}

/**
 * The stored profile text as this window builds it; null for any other JSON
 * (the library keeps whatever JSON it was given). Its texts are cut to the
 * bounds of the facts they came from, as the lists' are (api/fit.ts).
 */
export function parseProfile(json: string): Profile | null {
  let value: unknown;
  try {
    value = JSON.parse(json);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object" || (value as { version?: unknown }).version !== 1) return null;
  const items = (value as { items?: unknown }).items;
  if (!Array.isArray(items)) return null;
  const text = (v: unknown): v is string => typeof v === "string";
  const valid = items.every(
    (item) =>
      item &&
      text(item.key) &&
      text(item.label) &&
      Array.isArray(item.values) &&
      item.values.every(
        (v: Partial<ProfileValue> | null) => v && text(v.value) && text(v.factId) && text(v.documentTitle),
      ),
  );
  if (!valid) return null;
  const profile = value as Profile;
  for (const item of profile.items) {
    item.label = cutToBound(item.label, BOUNDS.folder);
    for (const v of item.values) {
      v.value = cutToBound(v.value, BOUNDS.factValue);
      v.documentTitle = cutToBound(v.documentTitle, BOUNDS.title);
    }
  }
  return profile;
}

/** The value shown for an item: the chosen one, else the only or first one. */
export function chosenValue(item: ProfileItem, choices: readonly ProfileChoice[]): ProfileValue | undefined {
  const chosen = choices.find(([key]) => key === item.key)?.[1];
  return item.values.find((v) => v.factId === chosen) ?? item.values[0];
}
