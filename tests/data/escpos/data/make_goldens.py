#!/usr/bin/env python3
"""Writes the golden ESC/POS streams of the receipt tests, built from the printing rules alone.

Nothing here runs or imports the agent's code: every byte below is spelled out from the command
vocabulary and the layout rules, so the tests compare the C++ renderer with a second, independent
reading of the same rules. Only libqrencode is shared (through ctypes), for the module matrix of
the picture QR code; everything done with that matrix is written out here.

Inputs and outputs, all in this folder:
  logo_1000x500.jpg   a 1000 x 500 JPEG of the BLOCKS pattern below (125-pixel squares, black
                      where '#'), saved once at quality 100; any JPEG encoder will do
  payloads/*.json     the job payloads the tests render
  golden/*.bin        the expected streams
  goldens.json        which payload, paper, profile and QR mode gives which stream

Run it again after changing a case: python3 make_goldens.py
"""

import base64
import ctypes
import ctypes.util
import json
import os
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))

ESC, GS, FS = b"\x1b", b"\x1d", b"\x1c"
LF = b"\n"

BLOCKS = ["#.##...#", ".#..##..", "##.#.#..", "....####"]

PAPER = {58: {"dots": 384, "chars": 32, "logo": 384, "qr": 269},
         80: {"dots": 576, "chars": 48, "logo": 512, "qr": 403}}

ALIGN = {"left": 0, "center": 1, "right": 2}
SIZES = {"normal": (1, 1), "tall": (1, 2), "double": (2, 2), "huge": (3, 3)}

# --- text ---------------------------------------------------------------------------------------

ACCENTED = []
for first, last in [(0xC0, 0xC5), (0xC7, 0xCF), (0xD1, 0xD6), (0xD9, 0xDD), (0xE0, 0xE5), (0xE7, 0xEF),
                    (0xF1, 0xF6), (0xF9, 0xFD), (0xFF, 0x10F), (0x112, 0x125), (0x128, 0x130),
                    (0x134, 0x137), (0x139, 0x13E), (0x143, 0x148), (0x14C, 0x151), (0x154, 0x165),
                    (0x168, 0x17E), (0x1A0, 0x1A1), (0x1AF, 0x1B0), (0x1CD, 0x1DC), (0x1DE, 0x1E1),
                    (0x1E6, 0x1ED), (0x1F0, 0x1F0), (0x1F4, 0x1F5), (0x1F8, 0x1FB), (0x200, 0x21B),
                    (0x21E, 0x21F), (0x226, 0x233)]:
    ACCENTED += range(first, last + 1)
assert len(ACCENTED) == 244

TABLE = {cp: unicodedata.normalize("NFD", chr(cp))[0] for cp in ACCENTED}
for cps, text in [((0xA0, 0x2007, 0x2008, 0x2009, 0x200A, 0x202F, 0x205F, 0x3000), " "),
                  ((0x200B, 0x200C, 0x200D, 0xFEFF), ""),
                  ((0xA1,), "!"), ((0xBF,), "?"), ((0xA2,), "c"), ((0xA3,), "GBP"), ((0xA5,), "JPY"),
                  ((0x20AC,), "EUR"), ((0xA9,), "(c)"), ((0xAE,), "(R)"), ((0x2122,), "(TM)"),
                  ((0xAB, 0xBB, 0x201C, 0x201D, 0x201E, 0x201F, 0x2033), '"'),
                  ((0x2018, 0x2019, 0x201A, 0x201B, 0x2032), "'"),
                  ((0xB7, 0x2010, 0x2011, 0x2012, 0x2013, 0x2014, 0x2015, 0x2022, 0x2023, 0x2212, 0x25AA,
                    0x25CF), "-"),
                  ((0x2026,), "..."), ((0xBC,), "1/4"), ((0xBD,), "1/2"), ((0xBE,), "3/4"), ((0xD7,), "x"),
                  ((0xF7, 0x2044), "/"), ((0x2190,), "<-"), ((0x2192,), "->"), ((0xC6,), "AE"),
                  ((0xE6,), "ae"), ((0x152,), "OE"), ((0x153,), "oe"), ((0xDE,), "TH"), ((0xFE,), "th"),
                  ((0xDF,), "ss"), ((0xD0, 0x110), "D"), ((0xF0, 0x111), "d"), ((0xD8,), "O"),
                  ((0xF8,), "o"), ((0x141,), "L"), ((0x142,), "l")]:
    for cp in cps:
        TABLE[cp] = text
assert len(TABLE) == 313


def ascii_text(text):
    """asciiPrinterText, as bytes."""
    out = "".join(TABLE.get(ord(ch), ch) for ch in text)
    return "".join(ch for ch in out if ch == "\n" or 0x20 <= ord(ch) <= 0x7E).encode("ascii")


def column_bytes(text):
    """Item and totals texts: Latin-1 after the builder's replacements; beyond Latin-1 as ASCII."""
    out = b""
    for ch in text:
        ch = {"\u2019": "'", "\u00b4": "'", "\u00bb": '"', "\u00a0": " ", "\u2022": "."}.get(ch, ch)
        out += ch.encode("latin-1") if ord(ch) <= 0xFF else ascii_text(ch)
    return out


def field_text(text):
    """A payload's text field as the layout sees it: tab, line feed, vertical tab, form feed and
    carriage return become a space; every other C0 control, DEL and every C1 control is dropped."""
    out = ""
    for ch in text:
        if ch in "\t\n\v\f\r":
            out += " "
        elif ord(ch) < 0x20 or 0x7F <= ord(ch) <= 0x9F:
            continue
        else:
            out += ch
    return out


def text_form(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return field_text(value)
    return json.dumps(value)


# --- the text builder -----------------------------------------------------------------------------

class Builder:
    def __init__(self, paper):
        self.dots = PAPER[paper]["dots"]
        self.chars = PAPER[paper]["chars"]
        self.out = bytearray()
        self.style = (0, False, 1, 1)

    def reset(self):
        self.out += ESC + b"@"
        self.style = (0, False, 1, 1)

    def set_style(self, align=0, bold=False, w=1, h=1):
        old_align, old_bold, old_w, old_h = self.style
        if align != old_align:
            self.out += ESC + b"a" + bytes([0x30 + align])
        if bold != old_bold:
            self.out += ESC + b"E" + (b"\x01" if bold else b"\x00")
        if (w, h) != (old_w, old_h):
            self.out += GS + b"!" + bytes([(h - 1) + 16 * (w - 1)])
        self.out += FS + b"."
        self.style = (align, bold, w, h)

    def text_line(self, data, align=0, bold=False, w=1, h=1):
        self.out += ESC + b"$\x00\x00"
        self.set_style(align, bold, w, h)
        self.out += data + LF

    def rule(self):
        self.text_line(b"-" * self.chars)

    def pos(self, k):
        return 0 if k == 0 else self.dots * k // 12 - 1

    def row(self, columns):
        """columns: (width, bytes, align, bold)"""
        texts = [c[1] for c in columns]
        while True:
            rests, s = [], 0
            for (w, _, align, bold), text in zip(columns, texts):
                start, end = self.pos(s), self.pos(s + w)
                s += w
                cw = self.dots // self.chars
                capacity = (end - 5 - start) // cw
                piece, rest = text[:capacity], text[capacity:]
                rests.append(rest)
                if align == 0:
                    x = start
                elif align == 2:
                    x = end - 5 - len(piece) * cw
                else:
                    x = start + (end - 5 - start) / 2 - len(piece) * cw / 2
                x = max(0, int(x + 0.5))
                self.out += ESC + b"$" + bytes([x & 0xFF, x >> 8])
                self.set_style(align, bold)
                self.out += piece
            self.out += LF
            if not any(rests):
                return
            texts = rests

    def feed(self, n):
        self.out += ESC + b"d" + bytes([n])

    def cut(self):
        self.out += LF * 5 + GS + b"V0"


def sized_line(b, text_bytes, size, bold, align):
    w, h = SIZES[size]
    if size == "normal":
        b.out += ESC + b"a" + bytes([0x30 + align])
        b.text_line(text_bytes, align, bold)
        return
    b.set_style()
    b.out += ESC + b"!" + bytes([(0x08 if bold else 0) | (0x10 if h > 1 else 0) | (0x20 if w > 1 else 0)])
    b.out += ESC + b"a" + bytes([0x30 + align])
    b.text_line(text_bytes, align, False, w, h)
    b.out += ESC + b"!\x00"


# --- pictures -------------------------------------------------------------------------------------

def raster_bands(pixels, width):
    """pixels: rows of booleans (True = black), each `width` long."""
    out = bytearray()
    per_row = (width + 7) // 8
    for top in range(0, len(pixels), 24):
        band = pixels[top:top + 24]
        out += GS + b"v0\x00" + bytes([per_row & 0xFF, per_row >> 8, len(band) & 0xFF, len(band) >> 8])
        for row in band:
            for byte in range(per_row):
                value = 0
                for bit in range(8):
                    x = byte * 8 + bit
                    if x < width and row[x]:
                        value |= 0x80 >> bit
                out.append(value)
    return out


def logo_pixels():
    """The JPEG's blocks after scaling 1000 x 500 to 512 x 256 (one block: 64 dots), centred on 576."""
    rows = []
    for y in range(256):
        row = [False] * 32
        for x in range(512):
            row.append(BLOCKS[y // 64][x // 64] == "#")
        rows.append(row + [False] * 32)
    return rows


class QRcode(ctypes.Structure):
    _fields_ = [("version", ctypes.c_int), ("width", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte))]


def qr_matrix(text):
    lib = ctypes.CDLL(ctypes.util.find_library("qrencode"))
    lib.QRcode_encodeData.restype = ctypes.POINTER(QRcode)
    lib.QRcode_encodeData.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
    data = text.encode("utf-8")
    code = lib.QRcode_encodeData(len(data), data, 0, 1)  # version 0: the smallest; 1: level M
    n = code.contents.width
    matrix = [[bool(code.contents.data[r * n + c] & 1) for c in range(n)] for r in range(n)]
    lib.QRcode_free(code)
    return matrix


def qr_picture_pixels(text, target, paper_dots):
    matrix = qr_matrix(text)
    n = len(matrix)
    m = target // (n + 8)
    height = (n + 8) * m
    width = (height + 7) // 8 * 8
    left = round((paper_dots - width) / 2)
    rows = []
    for y in range(height):
        row = [False] * paper_dots
        i = y // m - 4
        for x in range(width):
            j = x // m - 4
            if 0 <= i < n and 0 <= j < n and matrix[i][j]:
                row[left + x] = True
        rows.append(row)
    return rows, n


def native_qr(text, target):
    n = len(qr_matrix(text))
    module = min(target // (n + 8), 16)
    assert module >= 2
    data = text.encode("utf-8")
    out = b""
    for params in [b"1A2\x00", b"1C" + bytes([module]), b"1E1", b"1P0" + data, b"1Q0"]:
        out += GS + b"(k" + bytes([len(params) & 0xFF, len(params) >> 8]) + params
    return out, n, module


# --- receipts -------------------------------------------------------------------------------------

def render(payload, paper=80, profile="epson_tm", qr_mode="raster"):
    if payload.get("raw_escpos_base64"):
        return base64.b64decode(payload["raw_escpos_base64"], validate=True)
    b = Builder(paper)
    chars = PAPER[paper]["chars"]
    b.reset()
    logo = False
    if payload.get("logo_data_uri") and profile != "epson_tm_u":
        assert payload["logo_data_uri"] == logo_uri() and paper == 80, "only the 1000 x 500 logo is modelled"
        b.out += raster_bands(logo_pixels(), 576)
        logo = True
    header = "header" in payload and not logo
    if header:
        text = ascii_text(field_text(payload["header"]))
        sized_line(b, text, "double" if 2 * len(text) <= chars else "tall", True, ALIGN["center"])
    if "subheader" in payload:
        sized_line(b, ascii_text(field_text(payload["subheader"])), "normal", False, ALIGN["center"])
    if logo or header or "subheader" in payload:
        b.out += ESC + b"a0"
        b.rule()
    qr = False
    qr_text = payload.get("qr_data")
    if isinstance(qr_text, str) and qr_text.strip() and profile != "epson_tm_u":
        target = PAPER[paper]["qr"]
        if qr_mode == "native":
            data = native_qr(qr_text, target)[0]
        else:
            data = raster_bands(qr_picture_pixels(qr_text, target, PAPER[paper]["dots"])[0], PAPER[paper]["dots"])
        b.out += ESC + b"a1" + data + ESC + b"d\x01" + ESC + b"a0"
        qr = True
    for line in payload.get("lines", []):
        if isinstance(line, str):
            sized_line(b, ascii_text(field_text(line)), "normal", False, 0)
        elif isinstance(line, dict):
            if qr and line.get("qr_fallback") is True:
                continue
            size = line.get("size") if line.get("size") in SIZES else "normal"
            align = ALIGN.get(line.get("align"), 0)
            sized_line(b, ascii_text(line_text(line, chars)), size, line.get("bold") is True, align)
    items = payload.get("items", [])
    if items:
        b.out += ESC + b"a0"
        b.rule()
        for item in items:
            if not isinstance(item, dict):
                continue
            qty = "1" if item.get("qty") is None else text_form(item["qty"])
            price = "0" if item.get("price") is None else text_form(item["price"])
            b.row([(2, column_bytes(qty), 0, False), (7, column_bytes(field_text(item.get("name", ""))), 0, False),
                   (3, column_bytes(price), 2, False)])
    if "totals" in payload:
        b.out += ESC + b"a0"
        b.rule()
        for label, value in payload["totals"].items():
            b.row([(6, column_bytes(field_text(label)), 0, False), (6, column_bytes(text_form(value)), 2, True)])
    if "footer" in payload:
        b.out += ESC + b"a0"
        b.rule()
        sized_line(b, ascii_text(field_text(payload["footer"])), "normal", False, ALIGN["center"])
    b.feed(2)
    b.cut()
    return bytes(b.out)


def line_text(line, width):
    rule = text_form(line.get("rule"))
    if rule:
        return rule[0] * width
    if "left" in line or "right" in line:
        left = text_form(line.get("left")).rstrip()
        right = text_form(line.get("right")).strip()
        if not right:
            return left
        right = right[:15]
        a = width - len(right)
        if len(left) > a - 1 and a - 1 > 0:
            left = left[:a - 1]
        return left.ljust(a) + right
    return text_form(line.get("text"))


def resend_notice(stream, payload):
    source = (payload.get("resend_from") or "").strip() or "another device"
    text = "COPY - re-sent after " + source + " lost connection"
    notice = ESC + b"E\x01" + "".join(c if 0x20 <= ord(c) <= 0x7E else "?" for c in text).encode() + ESC + b"E\x00\n"
    if stream.startswith(ESC + b"@"):
        return ESC + b"@" + notice + stream[2:]
    return notice + stream


def test_page(paper, printer, time, brand):
    b = Builder(paper)
    b.text_line(ascii_text(brand), ALIGN["center"], True)
    b.text_line(b"Test Print", ALIGN["center"])
    b.rule()
    b.text_line(ascii_text("Printer: " + printer))
    b.text_line(("Paper:   %dmm" % paper).encode())
    b.text_line(("Time:    " + time).encode())
    b.feed(2)
    b.cut()
    return bytes(b.out)


def logo_uri():
    with open(os.path.join(HERE, "logo_1000x500.jpg"), "rb") as f:
        return "data:image/jpeg;base64," + base64.b64encode(f.read()).decode()


# --- the cases ------------------------------------------------------------------------------------

FULL = {
    "header": "Warung Kopi Senja",
    "subheader": "Jl. Braga No. 7 \u00b7 Bandung",
    "lines": [
        "Order #1042",
        {"text": "Table 12", "align": "center", "size": "double", "bold": True},
        {"text": "Dine in", "align": "right"},
        {"text": "Cr\u00e8me br\u00fbl\u00e9e \u2013 2 \u20ac", "size": "tall"},
        {"text": "BIG", "size": "huge", "align": "center", "bold": True},
        {"left": "Cashier", "right": "  Dewi  "},
        {"left": "Served by a very long name that cannot fit the line", "right": "12:30"},
        {"left": "Reference", "right": "ABCDEFGHIJKLMNOPQRST"},
        {"rule": "=-"},
        {"text": "Scan the code to pay online", "qr_fallback": True},
        {"text": "Unknown words read as normal", "size": "giant", "align": "middle"},
        42,
        {"text": 7},
        "\u5bff\u53f8 \U0001F363 sushi",
    ],
    "items": [
        {"name": "Kopi Susu Gula Aren", "qty": 2, "price": "36.000"},
        {"name": "Nasi Goreng Kampung Spesial dengan Telur", "qty": 1, "price": 45000},
        {"name": "Caf\u00e9 \u201cLatte\u201d \U0001F642", "qty": 1.5, "price": None},
        {"name": "Es Teh Manis", "price": "8.000"},
        "not an item",
        {"qty": "1000000000", "name": "Gula", "price": "123456789012345"},
    ],
    "totals": {
        "Subtotal": "89.000",
        "Tax 11%": "9.790",
        "Total": "Rp 98.790",
        "Paid \u2013 cash \U0001F4B5": "Rp 100.000",
        "Change to give back to the guest": 1210,
    },
    "footer": "Terima kasih \u2022 sampai jumpa",
}

QR_TEXT = "https://vostrel.example/t/12"


def cases():
    logo = {"logo_data_uri": logo_uri(), "header": "Not printed under a logo", "subheader": "Logo case",
            "footer": "end"}
    qr = {"qr_data": QR_TEXT, "lines": [{"text": "Scan me", "qr_fallback": True}, "Table 12"]}
    raw = {"raw_escpos_base64": base64.b64encode(ESC + b"@raw bytes only\n" + GS + b"V0").decode(),
           "lines": ["never printed"], "header": "never printed"}
    resend = {"resend_notice": True, "resend_from": "  Kasir 2 \u2013 depan ", "header": "Kopi",
              "footer": "Thanks"}
    tm_u = dict(logo, qr_data=QR_TEXT)
    # Control bytes in every text field: a menu item named "ESC p" must not pulse the drawer, nor
    # a total cut the paper.
    controls = {
        "header": "Kopi\x1bp\x00\x19\x19 Senja",
        "subheader": "Jl. Braga\nNo. 7\r",
        "lines": ["Order\x1dV0 #7", {"text": "Table\x1b!\x30 12", "size": "double"},
                  {"left": "Cashier\x07", "right": "Dewi\x7f"}, {"rule": "\x1b-"}],
        "items": [{"name": "ESC p\x1bp\x00\x19\x19 Es Teh\nManis", "qty": "2\x0c", "price": "8.000\u0085"}],
        "totals": {"Total\x1dV\x00": "Rp\x1b@ 16.000\t"},
        "footer": "Terima\x10\x04\x01 kasih",
    }
    return [
        ("empty_80", "empty.json", {}, 80, "epson_tm", "raster"),
        ("full_80", "full.json", FULL, 80, "epson_tm", "raster"),
        ("full_58", "full.json", FULL, 58, "generic", "raster"),
        ("logo_80", "logo.json", logo, 80, "iware", "raster"),
        ("tm_u_80", "tm_u.json", tm_u, 80, "epson_tm_u", "native"),
        ("qr_native_80", "qr.json", qr, 80, "epson_tm", "native"),
        ("qr_raster_80", "qr.json", qr, 80, "epson_tm", "raster"),
        ("raw", "raw.json", raw, 80, "epson_tm", "raster"),
        ("resend_58", "resend.json", resend, 58, "epson_tm", "raster"),
        ("controls_80", "controls.json", controls, 80, "epson_tm", "raster"),
    ]


def main():
    os.makedirs(os.path.join(HERE, "payloads"), exist_ok=True)
    os.makedirs(os.path.join(HERE, "golden"), exist_ok=True)
    manifest = []
    for name, payload_file, payload, paper, profile, qr_mode in cases():
        with open(os.path.join(HERE, "payloads", payload_file), "w", encoding="utf-8") as f:
            json.dump(payload, f, ensure_ascii=False, indent=1)
            f.write("\n")
        stream = render(payload, paper, profile, qr_mode)
        if payload.get("resend_notice") is True:
            stream = resend_notice(stream, payload)
        with open(os.path.join(HERE, "golden", name + ".bin"), "wb") as f:
            f.write(stream)
        manifest.append({"name": name, "command": "render", "payload": "payloads/" + payload_file,
                         "paper": paper, "profile": profile, "qr_mode": qr_mode,
                         "golden": "golden/" + name + ".bin"})

    page = {"paper": 58, "printer": "192.168.1.50:9100", "time": "2024-05-01T09:30:15",
            "brand": "Kopi Senja Caf\u00e9 \u2122"}
    with open(os.path.join(HERE, "golden", "testpage_58.bin"), "wb") as f:
        f.write(test_page(page["paper"], page["printer"], page["time"], page["brand"]))
    manifest.append(dict({"name": "testpage_58", "command": "testpage", "golden": "golden/testpage_58.bin"},
                         **page))

    # Facts the tests check beside the bytes.
    qr_picture, qr_modules = qr_picture_pixels(QR_TEXT, 403, 576)
    facts = {"qr_modules": qr_modules, "qr_native_module_size": native_qr(QR_TEXT, 403)[2],
             "qr_picture_height": len(qr_picture)}
    with open(os.path.join(HERE, "goldens.json"), "w", encoding="utf-8") as f:
        json.dump({"cases": manifest, "facts": facts}, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
