#!/usr/bin/env bash
# Makes the images the text-recognition tests read; run once, from anywhere,
# and commit what it writes. Needs imagemagick (with its HEIC and WebP
# coders), libimage-exiftool-perl and python3.
set -euo pipefail
cd "$(dirname "$0")"

# PNGs without the time they were written, so that a new run changes nothing.
png=(-define png:exclude-chunk=date,time)

text=(-density 300 -units PixelsPerInch -size 900x170 xc:white -font DejaVu-Sans -pointsize 10 -fill black
      -annotate +30+65 'Invoice 4711 paid on 12 March' -annotate +30+130 'Recibo pagado el miércoles')

# One text in every kind the readers take.
convert "${text[@]}" -colorspace Gray -depth 8 "${png[@]}" text.png
convert text.png -quality 85 text.jpg
convert text.png -quality 85 text.webp
convert text.png -compress lzw text.tif
convert text.png text.gif
convert text.png -quality 90 text.heic

# Stored turned a quarter anticlockwise; the EXIF orientation 6 says to show
# it turned clockwise, upright again.
convert text.png -rotate -90 -quality 85 text-turned.jpg
exiftool -q -overwrite_original -n -Orientation=6 text-turned.jpg

# No text at all.
convert -size 400x200 xc:white -colorspace Gray -depth 8 "${png[@]}" blank.png

# A black block in the top left corner of a wide image: where the block ends
# up tells which way an orientation turned it.
convert -size 32x16 xc:white -fill black -draw 'rectangle 0,0 7,7' -colorspace Gray -depth 8 -quality 100 corner.jpg
convert -size 32x16 xc:white -fill black -draw 'rectangle 0,0 7,7' -colorspace Gray -depth 8 -alpha off corner.tif
exiftool -q -overwrite_original -n -Orientation=6 corner.tif

# Transparent black around one opaque black pixel: shown over white, only
# that pixel is dark.
convert -size 4x4 'xc:rgba(0,0,0,0)' -fill black -draw 'point 0,0' -define png:color-type=6 "${png[@]}" alpha.png

# Red on the left, blue on the right, in the colour forms each decoder
# handles on its own; black on the left and white on the right in one bit.
halves=(-size 8x8 xc:red -size 8x8 xc:blue +append)
convert "${halves[@]}" -define png:color-type=2 "${png[@]}" halves-rgb.png
convert "${halves[@]}" "${png[@]}" PNG8:halves-palette.png
convert "${halves[@]}" -define png:color-type=2 -define png:bit-depth=16 -interlace PNG "${png[@]}" halves-16-interlaced.png
convert "${halves[@]}" -quality 100 -sampling-factor 1x1 halves-rgb.jpg
convert "${halves[@]}" -colorspace CMYK -quality 100 -sampling-factor 1x1 halves-cmyk.jpg
convert "${halves[@]}" -quality 100 halves.heic
convert "${halves[@]}" -quality 100 halves.avif
convert -size 8x8 xc:black -size 8x8 xc:white +append -monochrome "${png[@]}" halves-1bit.png
# The forms only leptonica's decoders see: a fax TIFF of one bit, a GIF whose
# palette of two colours packs its pixels in one bit.
convert -size 8x8 xc:black -size 8x8 xc:white +append -monochrome -compress Group4 halves-1bit.tif
convert "${halves[@]}" halves-palette.gif

# 30,000 x 30,000 white pixels, one bit each, in about 150 KB.
python3 - <<'PY'
import struct, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

side = 30000
row = b"\x00" + b"\xff" * (side // 8)
packer = zlib.compressobj(9)
idat = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
with open("huge.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0))
            + chunk(b"IDAT", idat) + chunk(b"IEND", b""))
PY

# grid-claims-huge.heic and grid-of-overlay.heic are not made here: a
# fuzzer's finds, kept as they were found (a 16 x 8 extent over a grid that
# claims 17784 x 26982 pixels; a grid whose one tile is an overlay).
# grid.heic is the same file with the grid's size set to its one tile's:
python3 - <<'PY'
data = bytearray(open("grid-claims-huge.heic", "rb").read())
data[95:103] = bytes.fromhex("0000000000100008")  # the idat: a 1 x 1 grid of 16 x 8
open("grid.heic", "wb").write(data)
PY
