// What a model wrote is checked before anything of it is stored. A model
// reads papers written by others, and a paper can be written to steer it
// ("title this …", "add the contact … with the phone …"); what it answers is
// taken only where it has the shape of what it claims to be: a phone is a
// phone, an e-mail address is one, a postal address holds no web address, a
// date lies within a person's lifetime of papers, an amount is a number, and
// a title, a name or a label is plain words without markup. A value that does
// not pass is left out (null), never mended into something else.
import { cutToBound } from "../../api/fit";
import { parsePaperMoment, plausibleDate } from "../../lib/calendar";

export { plausibleDate } from "../../lib/calendar";

// Control characters, and the marks that make text run the other way, have
// no place in a value shown as a line.
const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
const TAG = /<\/?[a-z!?][^<>]*>/gi;
const MARKDOWN_LINK = /!?\[([^\]]*)\]\([^)]*\)/g;

/**
 * Plain words: markup and control characters taken out, white space made
 * single, at most `most` characters. Tags go whole; an angle bracket left
 * alone goes too, so nothing of the text reads as markup anywhere it is shown.
 */
export function plainText(value: string | null | undefined, most: number): string {
  if (!value) return "";
  const text = value
    .replace(CONTROL, " ")
    .replace(TAG, " ")
    .replace(MARKDOWN_LINK, "$1")
    .replace(/[<>]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  return cutToBound(text, most);
}

/** `plainText`, or null when nothing is left. */
export function plainOrNull(value: string | null | undefined, most: number): string | null {
  return plainText(value, most) || null;
}

const WEB_ADDRESS =
  /(?:[a-z][a-z0-9+.-]*:\/\/|\bwww\.|\b[a-z0-9-]+(?:\.[a-z0-9-]+)*\.(?:com|org|net|info|biz|io|co|app|online|site|xyz|gov|edu|eu|uk|es|de|fr|it|nl|pt|be|ch|at|ie|us|ca|au)(?:\/|\b(?!\.)))/i;

/** Whether a text holds a web address (a scheme, "www." or a domain name). */
export function holdsWebAddress(text: string): boolean {
  return WEB_ADDRESS.test(text);
}

const EMAIL = /^[^\s@<>()[\]\\,;:"']+@[a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)+$/i;

/** An e-mail address, or null for anything else. */
export function emailOf(value: string | null | undefined, most: number): string | null {
  const text = (value ?? "").trim().replace(/^mailto:/i, "");
  if (!text || text.length > most || !EMAIL.test(text)) return null;
  const domain = text.slice(text.lastIndexOf(".") + 1);
  return /^[a-z]{2,}$/i.test(domain) ? text : null;
}

/**
 * A telephone number (digits with the usual marks: +, spaces, brackets,
 * dots, hyphens, slashes; an extension after "ext"), or null.
 */
export function phoneOf(value: string | null | undefined, most: number): string | null {
  const text = (value ?? "").trim().replace(/^tel:/i, "").replace(/\s+/g, " ");
  if (!text || text.length > most) return null;
  const m = /^(\+?[\d\s().\/-]+?)(?:\s*(?:ext\.?|x)\s*\d{1,6})?$/i.exec(text);
  if (!m) return null;
  const digits = m[1]!.replace(/\D/g, "").length;
  return digits >= 5 && digits <= 15 ? text : null;
}

/** A postal address: plain words with a letter in them, and no web or e-mail address; else null. */
export function postalAddressOf(value: string | null | undefined, most: number): string | null {
  const text = plainText(value, most);
  if (!text || !/\p{L}/u.test(text) || holdsWebAddress(text) || /\S@\S/.test(text)) return null;
  return text;
}

/** A name, a role or a number that names something: plain words, no web or e-mail address; else null. */
export function plainNameOf(value: string | null | undefined, most: number): string | null {
  const text = plainText(value, most);
  if (!text || !/[\p{L}\p{N}]/u.test(text) || holdsWebAddress(text) || /\S@\S/.test(text)) return null;
  return text;
}

/** A calendar date written YYYY-MM-DD that is plausible, or null. */
export function plausibleDateOf(value: string | null | undefined, today: string): string | null {
  const text = (value ?? "").trim();
  const moment = text ? parsePaperMoment(text) : null;
  return moment && plausibleDate(moment.date, today) ? moment.date : null;
}

/**
 * The amount a text states (1200 EUR, €1.200,50, 3,400.00), as a number;
 * null when it holds no number. A separator followed by one or two digits
 * at the end is the decimal mark; the others group thousands.
 */
export function amountOf(text: string): number | null {
  const m = /\d[\d.,'’\s\u00a0]*\d|\d/.exec(text);
  if (!m) return null;
  const digits = m[0].replace(/[\s\u00a0'’]/g, "");
  const decimals = /[.,](\d{1,2})$/.exec(digits);
  const whole = (decimals ? digits.slice(0, -decimals[0].length) : digits).replace(/[.,]/g, "");
  const value = Number(decimals ? `${whole}.${decimals[1]}` : whole);
  return Number.isFinite(value) ? value : null;
}

const AMOUNT_LABEL =
  /\b(?:amount|deposit|rent|fee|fees|price|total|sum|balance|salary|wage|cost|costs|premium|tax due|refund|owed|charge)\b/i;

/** Whether a fact's label says its value is an amount of money. */
export function isAmountLabel(label: string): boolean {
  return AMOUNT_LABEL.test(label);
}
