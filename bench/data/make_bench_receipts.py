#!/usr/bin/env python3
"""Writes the two receipts the render benchmark measures, for both our renderer and the npm encoder.

reference_receipt.json: header, subheader, 10 items, 4 totals, footer, a 512 x 256 logo (an RGBA
PNG with anti-aliased, transparent edges, as venues upload them) and a QR code.
text_receipt.json: the same without logo and QR code.

The PNG is written with filter 0 on every row so that the Node side can read its pixels with a few
lines of zlib, outside the timed loop. Run again after a change: python3 make_bench_receipts.py
"""

import base64
import json
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 512, 256
INK = (59, 35, 20)


def coverage(x, y):
    """How much of the pixel at (x, y) the emblem and the word bars cover, 0 to 1 (4 x 4 samples)."""
    hits = 0
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            r = math.hypot(px - 128, py - 128)
            ring = 96 <= r <= 118 or r <= 64
            cup = 100 <= py <= 150 and 98 <= px <= 158 and not (108 <= py <= 140 and 108 <= px <= 148)
            bars = any(x0 <= px <= x1 and y0 <= py <= y1 for x0, y0, x1, y1 in
                       [(264, 70, 492, 104), (264, 122, 440, 144), (264, 162, 472, 184)])
            hits += (ring and not cup) or bars
    return hits / 16


def png(pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def logo_png():
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            alpha = round(255 * coverage(x, y))
            row += [*INK, alpha] if alpha else [0, 0, 0, 0]
        rows.append(row)
    return png(rows)


ITEMS = [
    ("Kopi Susu Gula Aren", 2, "36.000"),
    ("Es Teh Manis", 3, "24.000"),
    ("Nasi Goreng Kampung Spesial dengan Telur Mata Sapi", 1, "45.000"),
    ("Mie Ayam Bakso", 2, "50.000"),
    ("Pisang Goreng Keju", 1, "22.000"),
    ("Cappuccino", 1, "30.000"),
    ("Air Mineral 600 ml", 4, "20.000"),
    ("Roti Bakar Cokelat Keju Susu Kental Manis", 1, "28.000"),
    ("Sate Ayam (10 tusuk)", 1, "40.000"),
    ("Jus Alpukat", 2, "44.000"),
]


def receipt(with_pictures):
    payload = {}
    if with_pictures:
        payload["logo_data_uri"] = "data:image/png;base64," + base64.b64encode(logo_png()).decode()
    payload["header"] = "Warung Kopi Senja"
    payload["subheader"] = "Jl. Braga No. 7, Bandung"
    if with_pictures:
        payload["qr_data"] = "https://vostrel.example/pay/ORD-2024-000123?table=12"
    payload["items"] = [{"name": name, "qty": qty, "price": price} for name, qty, price in ITEMS]
    payload["totals"] = {"Subtotal": "339.000", "Service 5%": "16.950", "Tax 11%": "39.155",
                         "Total": "Rp 395.105"}
    payload["footer"] = "Terima kasih, sampai jumpa lagi!"
    return payload


def main():
    for name, with_pictures in [("reference_receipt.json", True), ("text_receipt.json", False)]:
        with open(os.path.join(HERE, name), "w", encoding="utf-8") as f:
            json.dump(receipt(with_pictures), f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
