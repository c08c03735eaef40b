// Words a typesetter broke at the end of a line ("develop-" and "ment" on
// the next) made whole again, so that search finds "development". A word
// broken at a hyphen of its own ("well-" and "known") keeps it. Which of the
// two a break is can only be guessed from the words; the document itself is
// asked first: a word it spells whole elsewhere is joined, one it spells
// with a hyphen elsewhere keeps it. A break the document does not settle is
// taken as a typesetter's, which justified text makes far more often, unless
// the part before it is itself joined by hyphens ("state-of-" and "the-art").

/** A line ending in part of a word and a hyphen; soft hyphens and U+2010 count. */
const BROKEN =
  /(?<=^|[^\p{L}\p{M}\p{N}-])((?:[\p{L}\p{M}\p{N}]+-)*[\p{L}\p{M}]+)([-\u00ad\u2010])\n(\p{Ll}[\p{L}\p{M}]*)(\S*)([ \t]+|(?=\n)|$)/gu;

const WORD = /[\p{L}\p{M}]+(?:-[\p{L}\p{M}]+)*/gu;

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

/**
 * The pages with every word broken at a line end joined, hyphen kept or
 * dropped; the line break moves to after the word.
 */
export function joinBrokenWords(pages: readonly string[]): string[] {
  if (!pages.some((page) => /[-\u00ad\u2010]\n/.test(page))) return [...pages];
  const known = vocabulary(pages);
  return pages.map((page) =>
    page.replace(BROKEN, (...[, head, hyphen, tail, rest, space]: string[]) => {
      const keep = hyphen !== "\u00ad" && keepsHyphen(head!, tail!, known);
      // The rest of the line stays on a line of its own.
      return `${head}${keep ? "-" : ""}${tail}${rest}${space ? "\n" : ""}`;
    }),
  );
}

function keepsHyphen(head: string, tail: string, known: ReadonlySet<string>): boolean {
  const lastPart = head.slice(head.lastIndexOf("-") + 1).toLowerCase();
  const lower = tail.toLowerCase();
  if (known.has(`${lastPart}-${lower}`)) return true;
  if (known.has(lastPart + lower)) return false;
  return head.includes("-");
}
