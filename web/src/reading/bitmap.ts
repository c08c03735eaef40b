// A drawn page as an image file recognition reads: an uncompressed 8-bit
// grey BMP. Recognition works on grey anyway, and the pixels are written as
// they are, with no compression to spend time on (a PNG of a page at the
// resolution recognition needs takes the page a good part of a second to
// encode, and as much again to decode on the other side).

const FILE_HEADER = 14;
const INFO_HEADER = 40;
const PALETTE = 256 * 4;
const PIXELS_AT = FILE_HEADER + INFO_HEADER + PALETTE;

/**
 * A grey BMP filled row by row from the colour pixels a canvas gives (RGBA,
 * rows from the top), a strip at a time, so the page's colour pixels are
 * never all held at once. Rows are stored from the bottom, as every reader
 * of BMPs expects, each padded to four bytes.
 */
export class GreyBmp {
  readonly bytes: Uint8Array;
  private readonly stride: number;

  constructor(
    readonly width: number,
    readonly height: number,
  ) {
    if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0)
      throw new RangeError("A page image needs a width and a height.");
    this.stride = (width + 3) & ~3;
    const size = PIXELS_AT + this.stride * height;
    const out = (this.bytes = new Uint8Array(size));
    const view = new DataView(out.buffer);
    out[0] = 0x42; // "BM"
    out[1] = 0x4d;
    view.setUint32(2, size, true);
    view.setUint32(10, PIXELS_AT, true);
    view.setUint32(14, INFO_HEADER, true);
    view.setInt32(18, width, true);
    view.setInt32(22, height, true);
    view.setUint16(26, 1, true); // planes
    view.setUint16(28, 8, true); // bits a pixel
    view.setUint32(30, 0, true); // no compression
    view.setUint32(34, this.stride * height, true);
    view.setInt32(38, 2835, true); // 72 dots per inch, in dots per metre
    view.setInt32(42, 2835, true);
    view.setUint32(46, 256, true);
    for (let i = 0; i < 256; i++) {
      const at = FILE_HEADER + INFO_HEADER + i * 4;
      out[at] = out[at + 1] = out[at + 2] = i;
    }
    // Rows never put stay white.
    out.fill(255, PIXELS_AT);
  }

  /** Puts one row of grey pixels, row `y` from the top. */
  putGrey(y: number, grey: ArrayLike<number>): void {
    if (y < 0 || y >= this.height || grey.length < this.width) throw new RangeError("A row outside the page image.");
    const at = PIXELS_AT + (this.height - 1 - y) * this.stride;
    for (let x = 0; x < this.width; x++) this.bytes[at + x] = grey[x]!;
  }

  /** Puts `rows` rows of RGBA pixels, the first of them row `top` from the top. */
  put(top: number, rgba: ArrayLike<number>, rows: number): void {
    const { width, height, stride, bytes } = this;
    if (top < 0 || rows < 0 || top + rows > height) throw new RangeError("Rows outside the page image.");
    if (rgba.length < rows * width * 4) throw new RangeError("Fewer pixels than rows.");
    for (let y = 0; y < rows; y++) {
      let from = y * width * 4;
      let to = PIXELS_AT + (height - 1 - top - y) * stride;
      for (let x = 0; x < width; x++, from += 4) {
        // Luma in integers (ITU-R BT.601 weights over 256).
        bytes[to++] = (77 * rgba[from]! + 150 * rgba[from + 1]! + 29 * rgba[from + 2]!) >> 8;
      }
    }
  }
}

/** A picture as the renderer decodes it: rows from the top, in one of its three kinds. */
export interface DecodedPicture {
  width: number;
  height: number;
  /** 1: one bit a pixel, rows padded to bytes, 1 white; 2: RGB; 3: RGBA. */
  kind: number;
  data: ArrayLike<number>;
}

/** One row of a picture in grey; transparency laid over white. */
function greyRow(picture: DecodedPicture, y: number, out: Uint8Array): void {
  const { width, kind, data } = picture;
  if (kind === 1) {
    const at = y * ((width + 7) >> 3);
    for (let x = 0; x < width; x++) out[x] = data[at + (x >> 3)]! & (0x80 >> (x & 7)) ? 255 : 0;
    return;
  }
  const size = kind === 2 ? 3 : 4;
  let from = y * width * size;
  for (let x = 0; x < width; x++, from += size) {
    const luma = (77 * data[from]! + 150 * data[from + 1]! + 29 * data[from + 2]!) >> 8;
    out[x] = size === 4 ? (luma * data[from + 3]! + 255 * (255 - data[from + 3]!)) / 255 : luma;
  }
}

/**
 * A picture as a grey BMP of the given size: each pixel the mean of the
 * picture's pixels it covers when it shrinks, the nearest one when it grows.
 */
export function pictureBmp(picture: DecodedPicture, width: number, height: number): Uint8Array {
  const bmp = new GreyBmp(width, height);
  const sourceWidth = picture.width;
  // Each output column's first and last source column (inclusive, exclusive).
  const first = new Int32Array(width);
  const last = new Int32Array(width);
  for (let x = 0; x < width; x++) {
    const a = Math.floor((x * sourceWidth) / width);
    first[x] = Math.min(a, sourceWidth - 1);
    last[x] = Math.max(first[x]! + 1, Math.min(sourceWidth, Math.floor(((x + 1) * sourceWidth) / width)));
  }
  const row = new Uint8Array(sourceWidth);
  const prefix = new Uint32Array(sourceWidth + 1);
  const sums = new Float64Array(width);
  const out = new Uint8Array(width);
  for (let y = 0; y < height; y++) {
    const top = Math.min(Math.floor((y * picture.height) / height), picture.height - 1);
    const bottom = Math.max(top + 1, Math.min(picture.height, Math.floor(((y + 1) * picture.height) / height)));
    sums.fill(0);
    for (let sy = top; sy < bottom; sy++) {
      greyRow(picture, sy, row);
      for (let x = 0; x < sourceWidth; x++) prefix[x + 1] = prefix[x]! + row[x]!;
      for (let x = 0; x < width; x++) sums[x]! += prefix[last[x]!]! - prefix[first[x]!]!;
    }
    for (let x = 0; x < width; x++) out[x] = sums[x]! / ((bottom - top) * (last[x]! - first[x]!));
    bmp.putGrey(y, out);
  }
  return bmp.bytes;
}
