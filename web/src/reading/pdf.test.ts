// @vitest-environment node
import { join } from "node:path";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { testPdf } from "../../tests/pdf";
import { pdfHandle, PROTECTED_PDF, rendererSetup, startWorker } from "./pdf";

beforeAll(() => {
  const root = join(__dirname, "../../node_modules/pdfjs-dist");
  rendererSetup.data = {
    cMapUrl: join(root, "cmaps/"),
    standardFontDataUrl: join(root, "standard_fonts/"),
    wasmUrl: join(root, "wasm/"),
  };
});

const grey = (width: number, height: number) => ({ width, height, pixels: new Uint8Array(width * height).fill(90) });

describe("a PDF read through the renderer", () => {
  it("gives each page's text whole, and tells blank pages from pictures", async () => {
    const bytes = testPdf([
      {
        // As TeX draws them: the dieresis, a step back, the letter over it;
        // a word broken at the line's end; a change of font after a gap.
        draw:
          "BT /F1 10 Tf 72 700 Td [(Universit\\250) 444 (at Osnabr\\250) 444 (uck und die Verwaltungs-)] TJ " +
          "0 -12 Td (angestellten im Bezirk) Tj 0 -12 Td (abgeschaltet) Tj /F2 10 Tf [-300 (page)] TJ ET",
      },
      { draw: "0.5 w 72 780 m 520 780 l S BT /F1 9 Tf 290 40 Td (2) Tj ET" },
      { draw: "q 595 0 0 842 0 0 cm /Im1 Do Q", images: [grey(62, 88)] },
      // A picture over the top half only, with words under it: drawn, not taken as it is.
      {
        draw: "q 595 0 0 421 0 421 cm /Im1 Do Q BT /F1 10 Tf 72 300 Td (The photo of the receipt) Tj ET",
        images: [grey(62, 44)],
      },
    ]);
    const pdf = await pdfHandle(bytes);
    try {
      expect(pdf.pages).toBe(4);
      expect(await pdf.text(1)).toBe(
        "Universität Osnabrück und die Verwaltungs-\nangestellten im Bezirk\nabgeschaltet page",
      );
      expect(await pdf.text(2)).toBe("2");
      expect(await pdf.drawn(2)).toBe(false);
      expect(await pdf.text(3)).toBe("");
      expect(await pdf.drawn(3)).toBe(true);
      // Drawn for recognition at 200 dpi, in grey.
      const image = new DataView((await pdf.image(3)).buffer);
      expect([
        image.getUint16(0),
        image.getInt32(18, true),
        image.getInt32(22, true),
        image.getUint16(28, true),
      ]).toEqual([0x424d, Math.floor((595 * 200) / 72), Math.floor((842 * 200) / 72), 8]);
      const middle = image.getUint32(10, true) + 1000 * ((image.getInt32(18, true) + 3) & ~3) + 800;
      expect(image.getUint8(middle)).toBeCloseTo(90, -1);
      const half = new DataView((await pdf.image(4)).buffer);
      const at = (row: number) => half.getUint32(10, true) + row * ((half.getInt32(18, true) + 3) & ~3) + 800;
      // Rows from the bottom: the blank lower half, the picture above it.
      expect([half.getUint8(at(200)), half.getUint8(at(2000))]).toEqual([255, 90]);
    } finally {
      await pdf.close();
    }
  });

  it("spreads a long PDF over spare workers, reading each page on one copy, and gives every place back", async () => {
    const pages = Array.from({ length: 230 }, (_, i) => ({
      draw: `BT /F1 10 Tf 72 700 Td (Page number ${i + 1}) Tj ET`,
    }));
    let released = 0;
    let asked = 0;
    const place = () => ({ worker: startWorker(), release: () => released++ });
    const pdf = await pdfHandle(testPdf(pages), place(), () => (++asked === 1 ? place() : null));
    try {
      // 230 pages are worth two copies: one spare place is asked for.
      expect([pdf.copies, asked]).toEqual([2, 1]);
      expect(await Promise.all([1, 2, 229, 230].map((n) => pdf.text(n)))).toEqual(
        [1, 2, 229, 230].map((n) => `Page number ${n}`),
      );
    } finally {
      await pdf.close();
    }
    await vi.waitFor(() => expect(released).toBe(2));
  });

  it("says a protected PDF is protected, and gives its place back", async () => {
    let released = 0;
    const place = { worker: startWorker(), release: () => released++ };
    await expect(pdfHandle(testPdf([{ draw: "" }], { password: true }), place)).rejects.toThrow(PROTECTED_PDF);
    expect(released).toBe(1);
  });
});
