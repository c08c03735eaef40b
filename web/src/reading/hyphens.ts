// Words a typesetter broke at the end of a line ("develop-" and "ment" on
// the next) made whole again, so that search finds "development". A word
// broken at a hyphen of its own ("well-" and "known") keeps it. Which of the
// two a break is can only be guessed from the words; the document itself is
// asked first: a word it spells whole elsewhere is joined, one it spells
// with a hyphen elsewhere keeps it. A break the document does not settle is
// taken as a typesetter's, which justified text makes far more often, unless
// the part before it is itself joined by hyphens ("state-of-" and "the-art").
//
// A soft hyphen the typesetter drew at a break is no character of the text
// the renderer gives, so such a word comes as two halves with no hyphen
// between them. Those are joined only on the document's word: when it
// spells the whole word inside a line elsewhere, and not both halves
// ("in" and "to" stay two words where "into" is one elsewhere).

/** A line ending in part of a word and a hyphen; soft hyphens and U+2010 count. */
const BROKEN =
  /(?<=^|[^\p{L}\p{M}\p{N}-])((?:[\p{L}\p{M}\p{N}]+-)*[\p{L}\p{M}]+)([-\u00ad\u2010])\n(\p{Ll}[\p{L}\p{M}]*)(\S*)([ \t]+|(?=\n)|$)/gu;

const WORD = /[\p{L}\p{M}]+(?:-[\p{L}\p{M}]+)*/gu;

/** The first and last word of a line, which may be halves of a word broken with a soft hyphen. */
const UNMARKED = /(?<=^|[^\p{L}\p{M}\p{N}-])([\p{L}\p{M}]{2,})\n(\p{Ll}[\p{L}\p{M}]+)(\S*)([ \t]+|(?=\n)|$)/gu;

/** The words of the pages in lower case that stand inside a line: neither first nor last on it. */
function inside(pages: readonly string[]): Set<string> {
  const words = new Set<string>();
  for (const page of pages)
    for (const line of page.split("\n")) {
      const found = [...line.matchAll(/[\p{L}\p{M}]+/gu)];
      for (let i = 1; i < found.length - 1; i++) words.add(found[i]![0].toLowerCase());
    }
  return words;
}

/** Every word of the pages, and every hyphened word, in lower case, from text not broken at a line end. */
function vocabulary(pages: readonly string[]): Set<string> {
  const words = new Set<string>();
  for (const page of pages) {
    // The halves of broken words are not words of their own.
    const whole = page.replace(BROKEN, " $3$4$5");
    for (const match of whole.matchAll(WORD)) {
      const word = match[0].toLowerCase();
      words.add(word);
      if (word.includes("-")) for (const part of word.split("-")) words.add(part);
    }
  }
  return words;
}

/** A page that ends in part of a word and a hyphen, maybe with its page number on a line after it. */
const BROKEN_AT_END =
  /((?:[\p{L}\p{M}\p{N}]+-)*[\p{L}\p{M}]+)([-\u00ad\u2010])(\n[ \t]*(?:\d{1,4}|[ivxlc]{1,6}|[IVXLC]{1,6})[ \t]*)?\s*$/u;

/** A page that starts with the rest of a word. */
const REST_AT_START = /^(\p{Ll}[\p{L}\p{M}]*)(\S*)[ \t]*\n?/u;

/**
 * The pages with every word broken at a line end joined, hyphen kept or
 * dropped; the line break moves to after the word. A word broken at the end
 * of a page is made whole on that page, when the next one starts with its
 * rest.
 */
export function joinBrokenWords(pages: readonly string[]): string[] {
  pages = joinUnmarked(pages);
  if (!pages.some((page) => /[-\u00ad\u2010]\s/.test(page))) return [...pages];
  const known = vocabulary(pages);
  const joined = pages.map((text) => {
    // A word broken over three lines is whole after two rounds.
    for (let round = 0; round < 4; round++) {
      const next = text.replace(BROKEN, (...[, head, hyphen, tail, rest, space]: string[]) => {
        const keep = hyphen !== "\u00ad" && keepsHyphen(head!, tail!, known);
        // The rest of the line stays on a line of its own.
        return `${head}${keep ? "-" : ""}${tail}${rest}${space ? "\n" : ""}`;
      });
      if (next === text) break;
      text = next;
    }
    return text;
  });
  for (let n = 0; n + 1 < joined.length; n++) {
    const end = BROKEN_AT_END.exec(joined[n]!);
    const start = end && REST_AT_START.exec(joined[n + 1]!);
    if (!end || !start) continue;
    const [whole, head, hyphen, number = ""] = end;
    const [taken, tail, punctuation] = start;
    const keep = hyphen !== "\u00ad" && keepsHyphen(head!, tail!, known);
    const after = whole.slice(head!.length + hyphen!.length + number.length);
    joined[n] = `${joined[n]!.slice(0, end.index)}${head}${keep ? "-" : ""}${tail}${punctuation}${number}${after}`;
    joined[n + 1] = joined[n + 1]!.slice(taken.length);
  }
  return joined;
}

function keepsHyphen(head: string, tail: string, known: ReadonlySet<string>): boolean {
  const lastPart = head.slice(head.lastIndexOf("-") + 1).toLowerCase();
  const lower = tail.toLowerCase();
  if (known.has(`${lastPart}-${lower}`)) return true;
  if (known.has(lastPart + lower)) return false;
  return head.includes("-");
}

/** Words broken with a soft hyphen the text does not show, joined where the document spells them whole. */
function joinUnmarked(pages: readonly string[]): readonly string[] {
  let known: Set<string> | null = null;
  return pages.map((page) =>
    page.replace(UNMARKED, (all, head: string, tail: string, rest: string, space: string) => {
      known ??= inside(pages);
      const whole = (head + tail).toLowerCase();
      if (!known.has(whole) || (known.has(head.toLowerCase()) && known.has(tail.toLowerCase()))) return all;
      return `${head}${tail}${rest}${space ? "\n" : ""}`;
    }),
  );
}
