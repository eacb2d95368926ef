#!/usr/bin/env python3
"""Writes data/test_texture.png: a 256 x 256 RGB checkerboard of 32-pixel squares."""
import os
import struct
import zlib

WIDTH = HEIGHT = 256


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


rows = bytearray()
for y in range(HEIGHT):
    rows.append(0)  # filter type None
    for x in range(WIDTH):
        light = ((x // 32) + (y // 32)) % 2 == 0
        rows += bytes((224, 192, 64) if light else (32, 64, 160))
png = (b"\x89PNG\r\n\x1a\n"
       + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
       + chunk(b"IEND", b""))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "test_texture.png"), "wb") as f:
    f.write(png)
