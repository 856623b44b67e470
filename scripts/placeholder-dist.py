#!/usr/bin/env python3
"""Writes a placeholder front-end into web/dist (a shell page and the 417x468
logo) so the executable has something to carry before the real application is
built. Leaves an existing web/dist alone unless --force is given."""
import os
import struct
import sys
import zlib

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "dist")
if os.path.exists(os.path.join(root, "index.html")) and "--force" not in sys.argv:
    print("web/dist already has index.html; use --force to overwrite")
    sys.exit(0)
os.makedirs(os.path.join(root, "assets"), exist_ok=True)

W, H = 417, 468
rows = []
for y in range(H):
    row = bytearray(b"\x00")
    for x in range(W):
        row += bytes((40 + x * 120 // W, 90 + y * 120 // H, 160))
    rows.append(bytes(row))


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


png = (b"\x89PNG\r\n\x1a\n" +
       chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
with open(os.path.join(root, "kelpo-logo.png"), "wb") as f:
    f.write(png)

with open(os.path.join(root, "index.html"), "w", encoding="utf-8") as f:
    f.write('<!doctype html>\n<html lang="zh-CN">\n<head>\n<meta charset="UTF-8">\n'
            '<link rel="icon" href="/kelpo-logo.png">\n<title></title>\n</head>\n<body>\n'
            '<div id="app"></div>\n<noscript>请启用 JavaScript 以浏览本站。</noscript>\n'
            '</body>\n</html>\n')
print("wrote", os.path.normpath(root))
