// What a PDF page draws besides its text layer, from the renderer's list of
// drawing operations: whether a page whose text layer is (nearly) empty is
// worth recognising, and at what resolution its picture was scanned. A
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
  /** Pixels per page unit (1/72 inch) of the largest picture; 0 without one. */
  density: number;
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

function sizeOf(image: unknown): { width: number; height: number } | null {
  if (!image || typeof image !== "object") return null;
  const { width, height } = image as { width?: unknown; height?: unknown };
  return typeof width === "number" && typeof height === "number" ? { width, height } : null;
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
  const drawing: PageDrawing = { pictures: 0, density: 0, shapes: 0, glyphs: 0 };
  let ctm: Matrix = IDENTITY;
  const saved: Matrix[] = [];
  let largest = 0;
  const picture = (width: number, height: number) => {
    const [a, b, c, d] = ctm;
    const drawn = Math.abs(a * d - b * c);
    if (area > 0) drawing.pictures += drawn / area;
    if (drawn > largest) {
      largest = drawn;
      // The picture's pixels over the length of its sides on the page, the denser side.
      const across = Math.hypot(a, b);
      const down = Math.hypot(c, d);
      drawing.density = Math.max(across > 0 ? width / across : 0, down > 0 ? height / down : 0);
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
      case ops.paintImageXObject: {
        const [, width, height] = args ?? [];
        if (typeof width === "number" && typeof height === "number") picture(width, height);
        break;
      }
      case ops.paintInlineImageXObject:
      case ops.paintImageMaskXObject:
      case ops.paintSolidColorImageMask: {
        const size = sizeOf(args?.[0]) ?? { width: 0, height: 0 };
        picture(size.width, size.height);
        break;
      }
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
