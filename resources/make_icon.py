#!/usr/bin/env python3
"""Draws the launcher's icon, kestrel.ico: one 32x32 image, 32-bit with alpha.

Run once by hand when the design changes; the build only reads the .ico it writes.
A rounded rust-coloured tile with a white K, sampled 4x4 per pixel for smooth edges.
"""
import math
import struct
import sys

SIZE = 32
SAMPLES = 4
TILE = (0x2A, 0x57, 0xC4)  # blue, green, red: a rust orange
INK = (0xFF, 0xFF, 0xFF)


def inside_tile(x, y):
    radius = 6.0
    cx = min(max(x, radius), SIZE - radius)
    cy = min(max(y, radius), SIZE - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def near_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= half_width


def inside_letter(x, y):
    strokes = [(11, 7, 11, 25), (21, 7, 12.5, 16), (14, 15, 21.5, 25)]
    return any(near_segment(x, y, *stroke, 2.1) for stroke in strokes)


def pixel(px, py):
    tile = ink = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if inside_tile(x, y):
                tile += 1
                ink += inside_letter(x, y)
    total = SAMPLES * SAMPLES
    alpha = round(255 * tile / total)
    if tile == 0:
        return (0, 0, 0, 0)
    mix = ink / tile
    colour = tuple(round(t + (i - t) * mix) for t, i in zip(TILE, INK))
    return colour + (alpha,)


def icon_bytes():
    # Rows bottom-up, as a DIB stores them; the AND mask is all zero since alpha decides.
    xor = b"".join(bytes(pixel(x, y)) for y in reversed(range(SIZE)) for x in range(SIZE))
    and_mask = bytes((SIZE // 8 + 3) // 4 * 4 * SIZE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else "kestrel.ico"
    with open(target, "wb") as out:
        out.write(icon_bytes())
