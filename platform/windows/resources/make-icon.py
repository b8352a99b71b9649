#!/usr/bin/env python3
"""Draws fwdownload.ico: a printer with a green arrow into it, at 16, 24, 32,
48 and 256 pixels (Windows scales the icon up at 144 DPI and in Explorer's
large views), as 32-bit BMP images in an ICO container, the 256-pixel one as
PNG, as Vista and later read it. Run once; the .ico is kept beside it so that
the build needs no Python.
    make-icon.py > fwdownload.ico
"""
import struct
import sys
import zlib

GREY, DARK, PAPER, GREEN, CLEAR = (
    (0x9C, 0xA3, 0xAB, 255),
    (0x3A, 0x40, 0x48, 255),
    (0xFF, 0xFF, 0xFF, 255),
    (0x2E, 0xA0, 0x43, 255),
    (0, 0, 0, 0),
)


def draw(size):
    """The picture as rows of RGBA, top row first, on a 16-unit grid."""
    pixels = [[CLEAR] * size for _ in range(size)]

    def at(unit):  # a grid line in pixels, so that boxes meet without gaps
        return round(unit * size / 16)

    def box(x0, y0, x1, y1, colour):  # grid units, inclusive-exclusive
        for y in range(at(y0), at(y1)):
            for x in range(at(x0), at(x1)):
                pixels[y][x] = colour

    box(1, 7, 15, 13, DARK)     # the printer's body
    box(2, 8, 14, 12, GREY)
    box(4, 11, 12, 15, PAPER)   # the paper coming out
    box(11, 9, 13, 10, GREEN)   # its lamp
    box(6, 0, 10, 4, GREEN)     # the arrow's shaft
    for row in range(3):        # and its head, narrowing into the printer
        box(4 + row, 4 + row, 12 - row, 5 + row, GREEN)
    return pixels


def bmp(pixels):
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for r, g, b, a in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # the alpha channel decides; the AND mask is all 0
    return header + colour + mask


def png(pixels):
    size = len(pixels)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(sizes):
    images = [png(draw(s)) if s >= 256 else bmp(draw(s)) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        side = size % 256  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


sys.stdout.buffer.write(ico([16, 24, 32, 48, 256]))
