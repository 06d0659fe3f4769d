#!/usr/bin/env python3
"""Draws logo.png, the page's logo: a blue disc with a white screen and an
amber plus, the same picture as the program's icon. Standard library only;
shapes are sampled 4 × 4 per pixel for smooth edges.

Run: python3 logo.py logo.png"""
import struct
import sys
import zlib

SIZE = 128
SUB = 4


def rounded_rect(x, y, x0, y0, x1, y1, r):
    """Whether (x, y) lies in the rectangle with corners rounded by r."""
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """RGBA (0–1) of the picture at (x, y) in a 0–1 square, or None."""
    dx, dy = x - 0.5, y - 0.5
    if dx * dx + dy * dy > 0.5 * 0.5:
        return None
    # Disc: sky blue at the top left to deep blue at the bottom right.
    t = min(max((x + y) / 2, 0), 1)
    top, bottom = (0.231, 0.620, 0.969), (0.145, 0.306, 0.878)
    col = tuple(a + (b - a) * t for a, b in zip(top, bottom))
    white = (1.0, 1.0, 1.0)
    # The screen: a white frame with a rounded outline, a stand and a foot.
    outer = rounded_rect(x, y, 0.22, 0.28, 0.78, 0.68, 0.07)
    inner = rounded_rect(x, y, 0.285, 0.345, 0.715, 0.615, 0.025)
    if outer and not inner:
        col = white
    if 0.455 <= x <= 0.545 and 0.68 <= y <= 0.76:
        col = white
    if rounded_rect(x, y, 0.34, 0.745, 0.66, 0.8, 0.027):
        col = white
    # The amber plus in the middle of the screen.
    px, py = x - 0.5, y - 0.48
    arm, half = 0.085, 0.03
    if (abs(px) <= arm and abs(py) <= half) or (abs(py) <= arm and abs(px) <= half):
        col = (0.984, 0.749, 0.141)
    return col


def render():
    rows = []
    for j in range(SIZE):
        row = bytearray([0])
        for i in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            covered = 0
            for sj in range(SUB):
                for si in range(SUB):
                    c = colour_at((i + (si + 0.5) / SUB) / SIZE, (j + (sj + 0.5) / SUB) / SIZE)
                    if c is None:
                        continue
                    covered += 1
                    for k in range(3):
                        acc[k] += c[k]
            if covered == 0:
                row += bytes(4)
                continue
            alpha = covered / (SUB * SUB)
            row += bytes(round(acc[k] / covered * 255) for k in range(3)) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(width, height, raw):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(png(SIZE, SIZE, render()))
