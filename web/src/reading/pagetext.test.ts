// @vitest-environment node
import { describe, expect, it } from "vitest";
import { joinBrokenWords } from "./hyphens";
import { joinPieces, type TextPiece } from "./pagetext";

/** A piece of text at (x, y) in a font of size 10, each letter 5 wide unless told. */
function at(str: string, x: number, y = 700, over: { width?: number; eol?: boolean; size?: number } = {}): TextPiece {
  const size = over.size ?? 10;
  return {
    str,
    width: over.width ?? Array.from(str).length * size * 0.5,
    height: size,
    transform: [size, 0, 0, size, x, y],
    hasEOL: over.eol ?? false,
    dir: "ltr",
  };
}

describe("a page's pieces joined into its text", () => {
  it.each<[string, TextPiece[], string]>([
    // TeX draws an accent, moves back and draws the letter over it.
    ["an accent drawn before its letter", [at("Osnabr¨", 0), at("uck", 30)], "Osnabrück"],
    ["an accent drawn over a capital, raised", [at("ging ", 0), at("´", 25, 702.5), at("Eric", 24)], "ging Éric"],
    ["a grave accent drawn as the ASCII character", [at("Eric `", 0), at("a la", 25)], "Eric à la"],
    ["an accent after its letter, drawn back over it", [at("Fran", 0), at("c", 20), at("¸ois", 21)], "François"],
    ["an accent on a dotless i", [at("Na¨", 0), at("ıve", 10)], "Naïve"],
    ["two accents on one letter", [at("¨", 0), at("¯", 0), at("u", 0)], "ǖ"],
    // A spacing accent typed in running text is a character of its own.
    ["an accent typed for an apostrophe", [at("it´s", 0), at(" fine", 20)], "it´s fine"],
    ["an accent beside a letter, not over it", [at("don´", 0), at("t", 20)], "don´t"],
    ["a combining mark after its letter", [at("Cafe\u0301", 0)], "Caf\u00e9"],
    // Spaces where the layout leaves a gap, none where it does not.
    ["pieces a word's gap apart", [at("abgeschaltet", 0), at("page", 63)], "abgeschaltet page"],
    ["pieces kerned together", [at("Wa", 0), at("ter", 10.5)], "Water"],
    ["a font change inside a word", [at("bold", 0), at("ness", 20)], "boldness"],
    ["a gap after a piece that ends in a space", [at("word ", 0), at("next", 30)], "word next"],
    ["a piece drawn far back on the line", [at("right", 100), at("left", 0)], "right left"],
    // Line ends.
    [
      "a piece on the next line with no line end given",
      [at("abgeschaltet", 0), at("page 3", 0, 688)],
      "abgeschaltet\npage 3",
    ],
    [
      "line ends the renderer gives, and its empty ones",
      [at("one", 0, 700, { eol: true }), at("", 0, 688, { eol: true }), at("two", 0, 688)],
      "one\ntwo",
    ],
    ["a footnote mark raised on its line", [at("text", 0), at("1", 20, 703, { size: 7 })], "text1"],
  ])("%s", (_, pieces, text) => {
    expect(joinPieces(pieces)).toBe(text);
  });

  it("follows text that runs up the page", () => {
    const up = (str: string, y: number): TextPiece => ({
      str,
      width: str.length * 5,
      height: 10,
      transform: [0, 10, -10, 0, 100, y],
      hasEOL: false,
    });
    expect(joinPieces([up("Vertical", 0), up("label", 43), up("s", 68)])).toBe("Vertical labels");
  });
});

describe("words broken at line ends", () => {
  it.each<[string, string[], string[]]>([
    ["a typesetter's break", ["the develop-\nment of the plan"], ["the development\nof the plan"]],
    ["a break before the line's last word", ["Verwaltungs-\nangestellten"], ["Verwaltungsangestellten"]],
    [
      "a line that ends one broken word and starts another",
      ["Gewer-\nbeanmeldungen Kin-\ndergeldantrag erhalten"],
      ["Gewerbeanmeldungen\nKindergeldantrag\nerhalten"],
    ],
    ["a compound's own hyphen", ["a state-of-\nthe-art design"], ["a state-of-the-art\ndesign"]],
    [
      "a compound the document writes whole",
      ["well-\nknown", "a well-known fact"],
      ["well-known", "a well-known fact"],
    ],
    ["a word the document writes whole", ["co-\noperation", "the cooperation"], ["cooperation", "the cooperation"]],
    ["a soft hyphen", ["Wohn\u00ad\nsitz"], ["Wohnsitz"]],
    ["the break of a name", ["Baden-\nWürttemberg"], ["Baden-\nWürttemberg"]],
    ["a range of years", ["1990-\n1995"], ["1990-\n1995"]],
    ["a dash set apart", ["word -\nnext"], ["word -\nnext"]],
    ["a break followed by punctuation", ["the develop-\nment, as"], ["the development,\nas"]],
    [
      "a word broken over three lines",
      ["Donau-\ndampfschifffahrtsge-\nsellschaft und"],
      ["Donaudampfschifffahrtsgesellschaft\nund"],
    ],
    [
      "a break at a page's end, its number below",
      ["the man-\n12\n", "ufacturer of it", "Next page"],
      ["the manufacturer\n12\n", "of it", "Next page"],
    ],
    ["a page that starts with a heading", ["the man-\n", "Chapter 2"], ["the man-\n", "Chapter 2"]],
    // A soft hyphen drawn at a break is no character of the text.
    [
      "a soft break the document settles",
      ["die Verwaltungs\nangestellten der Stadt", "alle Verwaltungsangestellten sind da"],
      ["die Verwaltungsangestellten\nder Stadt", "alle Verwaltungsangestellten sind da"],
    ],
    [
      "two words the document also writes as one",
      ["go in\nto it", "we go into it and in to town"],
      ["go in\nto it", "we go into it and in to town"],
    ],
    [
      "a break the document does not settle",
      ["die Verwaltungs\nangestellten der Stadt"],
      ["die Verwaltungs\nangestellten der Stadt"],
    ],
  ])("%s", (_, pages, joined) => {
    expect(joinBrokenWords(pages)).toEqual(joined);
  });
});
