// What a PDF page draws besides its text layer, from the renderer's list of
// drawing operations: whether a page whose text layer is (nearly) empty is
// worth recognising. A
// page that draws nothing, or a rule and a page number, is blank; one that
// draws a picture over a good part of itself, or many shapes or glyphs the
// text layer did not give (letters drawn as outlines, a font without its
// character map), is read by recognition.

/** The operation numbers this needs, as the renderer names them (its OPS). */
export interface DrawingOps {
  save: number;
  restore: number;
  transform: number;
  paintFormXObjectBegin: number;
  paintFormXObjectEnd: number;
  paintImageXObject: number;
  paintInlineImageXObject: number;
  paintImageMaskXObject: number;
  paintImageXObjectRepeat: number;
  paintImageMaskXObjectRepeat: number;
  paintSolidColorImageMask: number;
  paintInlineImageXObjectGroup: number;
  paintImageMaskXObjectGroup: number;
  constructPath: number;
  stroke: number;
  closeStroke: number;
  fill: number;
  eoFill: number;
  fillStroke: number;
  eoFillStroke: number;
  closeFillStroke: number;
  closeEOFillStroke: number;
  shadingFill: number;
  showText: number;
  showSpacedText: number;
  nextLineShowText: number;
  nextLineSetSpacingShowText: number;
}

export interface PageDrawing {
  /** Share of the page that pictures cover (overlaps counted twice). */
  pictures: number;
  /**
   * The largest picture, by the renderer's name for it, with the share of
   * the page it covers and whether it stands upright (neither turned nor
   * mirrored).
   */
  largest?: { id: string; share: number; upright: boolean };
  /** Shapes filled or stroked. */
  shapes: number;
  /** Glyphs drawn, whatever the text layer made of them. */
  glyphs: number;
}

/** A page whose pictures cover less than this share of it has no scan on it. */
export const PICTURE_SHARE = 0.1;
/** Shapes on a page of letters drawn as outlines; a chart or a rule has far fewer. */
export const SHAPES_OF_TEXT = 200;
/** Glyphs a page draws that would be text worth reading. */
export const GLYPHS_OF_TEXT = 16;

/**
 * Whether the page is one picture and little else: upright over nearly all
 * of it, with no other picture and few shapes or glyphs. Such a page reads
 * as its picture does, which can go to recognition as it is, without the
 * page being drawn.
 */
export function onlyPicture(drawing: PageDrawing): boolean {
  const largest = drawing.largest;
  return (
    !!largest &&
    largest.upright &&
    largest.share >= 0.9 &&
    drawing.pictures - largest.share < 0.05 &&
    drawing.shapes < 10 &&
    drawing.glyphs < GLYPHS_OF_TEXT
  );
}

/** Whether recognition could read what the page draws. */
export function worthRecognising(drawing: PageDrawing): boolean {
  return drawing.pictures >= PICTURE_SHARE || drawing.shapes >= SHAPES_OF_TEXT || drawing.glyphs >= GLYPHS_OF_TEXT;
}

type Matrix = [number, number, number, number, number, number];
const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

/** m applied first, then ctm. */
function times(ctm: Matrix, m: readonly number[]): Matrix {
  const [A, B, C, D, E, F] = ctm;
  const [a = 1, b = 0, c = 0, d = 1, e = 0, f = 0] = m;
  return [A * a + C * b, B * a + D * b, A * c + C * d, B * c + D * d, A * e + C * f + E, B * e + D * f + F];
}

function isMatrix(value: unknown): value is number[] {
  return Array.isArray(value) && value.length === 6 && value.every((n) => typeof n === "number");
}

function glyphCount(glyphs: unknown): number {
  if (!Array.isArray(glyphs)) return typeof glyphs === "string" ? glyphs.trim().length : 0;
  let count = 0;
  for (const glyph of glyphs)
    if (glyph && typeof glyph === "object" && !(glyph as { isSpace?: boolean }).isSpace) count++;
  return count;
}

/**
 * Walks a page's operations. `area` is the page's own, in page units; the
 * operations' places are in the same units, before the page is turned.
 */
export function pageDrawing(
  fnArray: ArrayLike<number>,
  argsArray: ArrayLike<unknown>,
  ops: DrawingOps,
  area: number,
): PageDrawing {
  const drawing: PageDrawing = { pictures: 0, shapes: 0, glyphs: 0 };
  let ctm: Matrix = IDENTITY;
  const saved: Matrix[] = [];
  // A picture fills the unit square of the current transformation.
  const picture = (id?: unknown) => {
    const [a, b, c, d] = ctm;
    const share = area > 0 ? Math.abs(a * d - b * c) / area : 0;
    drawing.pictures += share;
    if (typeof id === "string" && share > (drawing.largest?.share ?? 0)) {
      const straight = Math.abs(b) <= 1e-6 * Math.abs(a) && Math.abs(c) <= 1e-6 * Math.abs(d);
      drawing.largest = { id, share, upright: straight && a > 0 && d > 0 };
    }
  };
  for (let i = 0; i < fnArray.length; i++) {
    const fn = fnArray[i];
    const args = argsArray[i] as unknown[] | null | undefined;
    switch (fn) {
      case ops.save:
        saved.push(ctm);
        break;
      case ops.restore:
        ctm = saved.pop() ?? IDENTITY;
        break;
      case ops.transform:
        if (isMatrix(args)) ctm = times(ctm, args);
        break;
      case ops.paintFormXObjectBegin:
        saved.push(ctm);
        if (isMatrix(args?.[0])) ctm = times(ctm, args[0] as number[]);
        break;
      case ops.paintFormXObjectEnd:
        ctm = saved.pop() ?? IDENTITY;
        break;
      case ops.paintImageXObject:
        picture(args?.[0]);
        break;
      case ops.paintInlineImageXObject:
      case ops.paintImageMaskXObject:
      case ops.paintSolidColorImageMask:
        picture();
        break;
      case ops.paintImageXObjectRepeat:
      case ops.paintImageMaskXObjectRepeat:
      case ops.paintInlineImageXObjectGroup:
      case ops.paintImageMaskXObjectGroup:
        // Many small pictures: glyphs drawn as bitmaps, tiles; each counts as shapes.
        drawing.shapes += 1;
        break;
      case ops.constructPath:
      case ops.stroke:
      case ops.closeStroke:
      case ops.fill:
      case ops.eoFill:
      case ops.fillStroke:
      case ops.eoFillStroke:
      case ops.closeFillStroke:
      case ops.closeEOFillStroke:
      case ops.shadingFill:
        drawing.shapes++;
        break;
      case ops.showText:
      case ops.showSpacedText:
        drawing.glyphs += glyphCount(args?.[0]);
        break;
      case ops.nextLineShowText:
        drawing.glyphs += glyphCount(args?.[0]);
        break;
      case ops.nextLineSetSpacingShowText:
        drawing.glyphs += glyphCount(args?.[2]);
        break;
    }
  }
  return drawing;
}
