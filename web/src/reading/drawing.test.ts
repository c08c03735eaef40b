// @vitest-environment node
import { OPS } from "pdfjs-dist/legacy/build/pdf.mjs";
import { describe, expect, it } from "vitest";
import { GreyBmp, pictureBmp, type DecodedPicture } from "./bitmap";
import { pageDrawing, worthRecognising } from "./drawing";

type Op = [number, unknown];

const A4 = 595 * 842;
const drawing = (ops: Op[]) =>
  pageDrawing(
    ops.map(([fn]) => fn),
    ops.map(([, args]) => args),
    OPS,
    A4,
  );
const glyphs = (n: number) => [Array.from({ length: n }, () => ({ unicode: "", isSpace: false }))];
const shape: Op = [OPS.constructPath, [OPS.fill, [], null]];

describe("what a page draws", () => {
  it.each<[string, Op[], boolean]>([
    ["nothing", [], false],
    ["a rule and a page number", [shape, [OPS.stroke, null], [OPS.showText, glyphs(2)]], false],
    [
      "a small logo",
      [
        [OPS.transform, [60, 0, 0, 40, 50, 780]],
        [OPS.paintImageXObject, ["img", 120, 80]],
      ],
      false,
    ],
    [
      "a scan over the whole page",
      [
        [OPS.transform, [595, 0, 0, 842, 0, 0]],
        [OPS.paintImageXObject, ["img", 2480, 3508]],
      ],
      true,
    ],
    ["letters drawn as outlines", Array.from({ length: 250 }, () => shape), true],
    ["glyphs the text layer did not give", [[OPS.showText, glyphs(40)]], true],
  ])("%s: worth recognising %s", (_, ops, worth) => {
    expect(worthRecognising(drawing(ops))).toBe(worth);
  });

  it("follows the drawing's place through saved states and forms", () => {
    const found = drawing([
      [OPS.save, null],
      [OPS.transform, [2, 0, 0, 2, 0, 0]],
      [
        OPS.paintFormXObjectBegin,
        [
          [0.5, 0, 0, 0.5, 0, 0],
          [0, 0, 595, 842],
        ],
      ],
      [OPS.transform, [0, 842, -595, 0, 595, 0]], // turned a quarter
      [OPS.paintImageXObject, ["img", 3508, 2480]],
      [OPS.paintFormXObjectEnd, null],
      [OPS.restore, null],
      [OPS.transform, [10, 0, 0, 10, 0, 0]],
      [OPS.paintInlineImageXObject, [{ width: 4, height: 4 }]],
    ]);
    // The turned scan covers the page; the inline picture, 10 by 10 units.
    expect(found.pictures).toBeCloseTo(1 + 100 / A4, 5);
  });
});

describe("a page image for recognition", () => {
  it("is a grey BMP, its rows from the bottom, each padded to four bytes", () => {
    const image = new GreyBmp(3, 2);
    // Top row red, green, blue; bottom row white, black, grey.
    image.put(0, [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255], 1);
    image.put(1, [255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 255], 1);
    const bytes = image.bytes;
    const view = new DataView(bytes.buffer);
    expect([view.getUint16(0), view.getUint32(2, true), view.getInt32(18, true), view.getInt32(22, true)]).toEqual([
      0x424d,
      bytes.length,
      3,
      2,
    ]);
    const pixels = view.getUint32(10, true);
    expect(bytes.length).toBe(pixels + 2 * 4);
    expect([...bytes.subarray(pixels, pixels + 8)]).toEqual([255, 0, 128, 255, 76, 149, 28, 255]);
    expect(() => image.put(1, [0, 0, 0, 0], 1)).toThrow(RangeError);
  });
});

describe("a scanned page's picture, scaled for recognition", () => {
  /** The grey pixels of a BMP, rows from the top. */
  const pixels = (bmp: Uint8Array) => {
    const view = new DataView(bmp.buffer);
    const [at, width, height] = [view.getUint32(10, true), view.getInt32(18, true), view.getInt32(22, true)];
    const stride = (width + 3) & ~3;
    return Array.from({ length: height }, (_, y) => [
      ...bmp.subarray(at + (height - 1 - y) * stride).subarray(0, width),
    ]);
  };

  it.each<[string, DecodedPicture, number, number, number[][]]>([
    [
      "shrunk, each pixel the mean of those it covers",
      {
        width: 4,
        height: 2,
        kind: 2,
        data: [0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0],
      },
      2,
      1,
      [[127, 127]],
    ],
    [
      "grown, each pixel the nearest",
      { width: 2, height: 1, kind: 3, data: [0, 0, 0, 255, 255, 255, 255, 255] },
      4,
      2,
      [
        [0, 0, 255, 255],
        [0, 0, 255, 255],
      ],
    ],
    ["one bit a pixel, set bits white", { width: 3, height: 1, kind: 1, data: [0b10100000] }, 3, 1, [[255, 0, 255]]],
    ["transparent over white", { width: 1, height: 1, kind: 3, data: [0, 0, 0, 0] }, 1, 1, [[255]]],
  ])("%s", (_, picture, width, height, grey) => {
    expect(pixels(pictureBmp(picture, width, height))).toEqual(grey);
  });
});
