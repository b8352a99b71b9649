#!/usr/bin/env python3
"""Draws fwdownload.ico: a printer with a green arrow into it, at 16 and 32
pixels, as 32-bit BMP images in an ICO container. Run once; the .ico is kept
beside it so that the build needs no Python.
    make-icon.py > fwdownload.ico
"""
import struct
import sys

GREY, DARK, PAPER, GREEN, CLEAR = (
    (0x9C, 0xA3, 0xAB, 255),
    (0x3A, 0x40, 0x48, 255),
    (0xFF, 0xFF, 0xFF, 255),
    (0x2E, 0xA0, 0x43, 255),
    (0, 0, 0, 0),
)


def draw(size):
    """The picture as rows of RGBA, top row first, on a 16-unit grid."""
    k = size // 16
    pixels = [[CLEAR] * size for _ in range(size)]

    def box(x0, y0, x1, y1, colour):  # grid units, inclusive-exclusive
        for y in range(y0 * k, y1 * k):
            for x in range(x0 * k, x1 * k):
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


def ico(sizes):
    images = [bmp(draw(s)) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


sys.stdout.buffer.write(ico([16, 32]))
