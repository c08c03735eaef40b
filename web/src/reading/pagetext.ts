// A PDF page's text as a reader sees it, from the pieces of text the
// renderer finds on the page and where each is drawn. The renderer gives
// them in drawing order with a line end where it notices one; it does not
// space pieces that a change of font or a jump leaves apart, does not see a
// line end where the next piece simply starts lower down, and gives an
// accent that a typesetter drew as a glyph of its own (TeX's ¨ over a u) as
// a character of its own beside the letter. Those are put right here, by
// position.

/** One piece of text as the renderer gives it. */
export interface TextPiece {
  str: string;
  /** Advance of the text along its direction, in page units. */
  width: number;
  height: number;
  /** Text space to page space: [a, b, c, d, e, f]. */
  transform: number[];
  hasEOL: boolean;
  dir?: string;
}

/**
 * Pieces further apart than this, in font sizes, are two words. The
 * renderer itself spaces letters within a piece at a tenth of a size; words
 * set tight are still a fifth apart.
 */
export const WORD_GAP = 0.12;

/** A piece whose base line is this many font sizes off the last one's starts a line. */
export const LINE_SHIFT = 0.5;

/**
 * A piece that starts this many font sizes before the last one ends was
 * drawn over it: how a typesetter puts an accent on a letter.
 */
export const OVERDRAWN = 0.15;

/** Spacing accents as typesetters draw them, and the combining mark each stands for. */
const SPACING_ACCENTS: Record<string, string> = {
  "\u00a8": "\u0308", // ¨
  "\u00b4": "\u0301", // ´
  "`": "\u0300",
  "\u02cb": "\u0300", // ˋ
  "^": "\u0302",
  "\u02c6": "\u0302", // ˆ
  "~": "\u0303",
  "\u02dc": "\u0303", // ˜
  "\u00b8": "\u0327", // ¸
  "\u00af": "\u0304", // ¯
  "\u02c9": "\u0304", // ˉ
  "\u02c7": "\u030c", // ˇ
  "\u02d8": "\u0306", // ˘
  "\u02d9": "\u0307", // ˙
  "\u02da": "\u030a", // ˚
  "\u02dd": "\u030b", // ˝
  "\u02db": "\u0328", // ˛
};

const LETTER = /\p{L}/u;
const MARK = /\p{M}/u;
const SPACE = /\s/u;

function isSpacingAccent(ch: string | undefined): boolean {
  return ch !== undefined && ch in SPACING_ACCENTS;
}

function isAccent(ch: string | undefined): boolean {
  return ch !== undefined && (ch in SPACING_ACCENTS || MARK.test(ch));
}

/** The combining mark of an accent, spacing or already combining. */
function markOf(accent: string): string {
  return SPACING_ACCENTS[accent] ?? accent;
}

interface Placed {
  str: string;
  /** Unit vector of the text's direction. */
  ux: number;
  uy: number;
  /** Along the direction: where the piece starts and ends. */
  start: number;
  end: number;
  /** Across it: the base line. */
  across: number;
  size: number;
  ltr: boolean;
}

function place(piece: TextPiece): Placed {
  const [a = 1, b = 0, c = 0, d = 1, e = 0, f = 0] = piece.transform;
  const length = Math.hypot(a, b);
  const ux = length > 0 ? a / length : 1;
  const uy = length > 0 ? b / length : 0;
  const start = e * ux + f * uy;
  const size = Math.hypot(c, d) || Math.abs(piece.height) || length || 1;
  return {
    str: piece.str,
    ux,
    uy,
    start,
    end: start + Math.abs(piece.width),
    across: f * ux - e * uy,
    size,
    ltr: piece.dir === undefined || piece.dir === "ltr",
  };
}

/** Whether b carries on a's line: the same direction, about the same base line. */
function sameLine(a: Placed, b: Placed): boolean {
  const turned = Math.abs(a.ux * b.uy - a.uy * b.ux) > 0.05 || a.ux * b.ux + a.uy * b.uy < 0;
  return !turned && Math.abs(b.across - a.across) <= LINE_SHIFT * Math.max(a.size, b.size);
}

function firstChar(text: string): string | undefined {
  const code = text.codePointAt(0);
  return code === undefined ? undefined : String.fromCodePoint(code);
}

function lastChar(text: string): string | undefined {
  if (!text) return undefined;
  const low = text.charCodeAt(text.length - 1);
  const pair = low >= 0xdc00 && low <= 0xdfff && text.length > 1;
  return text.slice(pair ? -2 : -1);
}

/** The first letter of text with the marks already on it: where a mark of its own goes after. */
function afterFirstLetter(text: string): number {
  const first = firstChar(text);
  if (first === undefined) return 0;
  let at = first.length;
  for (let next = firstChar(text.slice(at)); next !== undefined && MARK.test(next); next = firstChar(text.slice(at)))
    at += next.length;
  return at;
}

/**
 * The text of a page from its pieces, in the order drawn: a space between
 * pieces on one line that the layout sets apart, a line end between lines,
 * accents drawn apart put on their letter, and the whole in composed form
 * (NFC).
 */
export function joinPieces(pieces: readonly TextPiece[]): string {
  let text = "";
  let last: Placed | null = null;
  let lineEnded = false;
  // An accent taken from the end of the text, for the first letter of the next piece.
  let pendingMark = "";

  const flushMark = () => {
    if (pendingMark) text += pendingMark;
    pendingMark = "";
  };

  for (const piece of pieces) {
    if (typeof piece.str !== "string") continue;
    if (piece.str === "") {
      if (piece.hasEOL) lineEnded = true;
      continue;
    }
    const here = place(piece);
    let str = piece.str;
    if (last) {
      if (lineEnded || !sameLine(last, here)) {
        flushMark();
        if (!text.endsWith("\n")) text += "\n";
      } else {
        const size = Math.max(last.size, here.size);
        const gap = here.start - last.end;
        const overdrawn = here.ltr && last.ltr && gap < -OVERDRAWN * size;
        const tail = lastChar(text);
        const head = firstChar(str);
        if (overdrawn && isSpacingAccent(tail) && head !== undefined && LETTER.test(head)) {
          // The accent was drawn, then the letter over it: it belongs to the
          // letter, and so do accents stacked under it.
          let marks = "";
          for (let accent = tail, n = 0; n < 3 && isSpacingAccent(accent); n++) {
            text = text.slice(0, text.length - accent!.length);
            marks = markOf(accent!) + marks;
            accent = lastChar(text);
          }
          pendingMark += marks;
        } else if (overdrawn && isAccent(head) && tail !== undefined && (LETTER.test(tail) || MARK.test(tail))) {
          // The letter was drawn, then the accent moved back over it.
          flushMark();
          text += markOf(head!);
          str = str.slice(head!.length);
        } else {
          flushMark();
          const apart = here.ltr && last.ltr ? gap > WORD_GAP * size || gap < -LINE_SHIFT * size : true;
          if (apart && tail !== undefined && !SPACE.test(tail) && head !== undefined && !SPACE.test(head)) text += " ";
        }
      }
    }
    if (pendingMark && str) {
      const cut = afterFirstLetter(str);
      str = str.slice(0, cut) + pendingMark + str.slice(cut);
      pendingMark = "";
    }
    text += str;
    last = here;
    lineEnded = piece.hasEOL;
  }
  flushMark();
  return composed(text);
}

/**
 * NFC, after a dotless i or j that carries an accent has its dot back: TeX
 * puts accents on ı and ȷ, which have no composed form with them.
 */
export function composed(text: string): string {
  return text
    .replace(/\u0131(?=[\u0300-\u0315\u031a\u033d-\u0344\u0346\u034a-\u034c\u0350-\u0352\u0357\u035b])/gu, "i")
    .replace(/\u0237(?=[\u0300-\u0315\u031a\u033d-\u0344\u0346\u034a-\u034c\u0350-\u0352\u0357\u035b])/gu, "j")
    .normalize("NFC");
}
