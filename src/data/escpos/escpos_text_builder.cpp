#include "data/escpos/escpos_text_builder.h"

#include "data/escpos/ascii_printer_text.h"
#include "data/escpos/receipt_build_exception.h"
#include "data/escpos/utf8_code_points.h"

#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace vostrel {
namespace {

constexpr char esc = 0x1B;
constexpr char gs = 0x1D;
constexpr char fs = 0x1C;

// Space between a column's last character and the next column's first.
constexpr int columnGap = 5;

void appendEncodedCodePoint(char32_t codePoint, QByteArray& out) {
    switch (codePoint) {
    case 0x2019:
    case 0x00B4:
        out.append('\'');
        return;
    case 0x00BB:
        out.append('"');
        return;
    case 0x00A0:
        out.append(' ');
        return;
    case 0x2022:
        out.append('.');
        return;
    default:
        break;
    }
    if (codePoint <= 0xFF) {
        out.append(char(codePoint));
    } else {
        appendAsciiPrinterCodePoint(codePoint, out);
    }
}

} // namespace

EscposTextBuilder::EscposTextBuilder(PaperWidthMillimeters paper)
    : _geometry(PaperGeometry::forPaper(paper)) {
    _bytes.reserve(4096);
}

void EscposTextBuilder::reset() {
    _bytes.append(esc).append('@');
    _style = EscposTextStyle{};
}

void EscposTextBuilder::raw(QByteArrayView bytes) {
    _bytes.append(bytes);
}

void EscposTextBuilder::setStyle(const EscposTextStyle& style) {
    if (style.alignment != _style.alignment) {
        _bytes.append(esc).append('a').append(justificationByte(style.alignment));
    }
    if (style.bold != _style.bold) {
        _bytes.append(esc).append('E').append(style.bold ? '\x01' : '\x00');
    }
    if (style.widthMultiplier != _style.widthMultiplier ||
        style.heightMultiplier != _style.heightMultiplier) {
        _bytes.append(gs).append('!').append(
            char((style.heightMultiplier - 1) + 16 * (style.widthMultiplier - 1)));
    }
    // Some printers come up in Kanji mode and would read Latin-1 bytes as double-byte characters.
    _bytes.append(fs).append('.');
    _style = style;
}

void EscposTextBuilder::textLine(QByteArrayView text, const EscposTextStyle& style) {
    absolutePosition(0);
    setStyle(style);
    _bytes.append(text);
    _bytes.append('\n');
}

void EscposTextBuilder::rule() {
    absolutePosition(0);
    setStyle(EscposTextStyle{});
    _bytes.append(QByteArray(_geometry.charactersPerLine, '-'));
    _bytes.append('\n');
}

int EscposTextBuilder::twelfthPosition(int twelfth) const {
    return twelfth == 0 ? 0 : _geometry.dotsPerLine * twelfth / 12 - 1;
}

void EscposTextBuilder::absolutePosition(int dots) {
    _bytes.append(esc).append('$').append(char(dots & 0xFF)).append(char((dots >> 8) & 0xFF));
}

void EscposTextBuilder::row(std::span<const EscposColumn> columns) {
    int total = 0;
    for (const EscposColumn& column : columns) {
        if (column.width < 1 || column.width > 12) {
            throw ReceiptBuildException(QStringLiteral("Column width must be between 1..12"));
        }
        total += column.width;
    }
    if (total != 12) {
        throw ReceiptBuildException(QStringLiteral("Total columns width must be equal to 12"));
    }

    QVarLengthArray<QByteArrayView, 4> pending;
    for (const EscposColumn& column : columns) {
        pending.append(column.text);
    }
    bool anyCut = true;
    while (anyCut) {
        anyCut = false;
        int startTwelfth = 0;
        for (qsizetype index = 0; index < pending.size(); ++index) {
            const EscposColumn& column = columns[std::size_t(index)];
            const int start = twelfthPosition(startTwelfth);
            const int end = twelfthPosition(startTwelfth + column.width) - columnGap;
            startTwelfth += column.width;
            const int characterWidth = _geometry.characterWidth() * column.style.widthMultiplier;
            // At least one character per row, so an over-wide style still makes progress.
            const qsizetype capacity = std::max(1, (end - start) / characterWidth);

            QByteArrayView piece = pending[index];
            if (piece.size() > capacity) {
                pending[index] = piece.sliced(capacity);
                piece = piece.first(capacity);
                anyCut = true;
            } else {
                pending[index] = QByteArrayView();
            }

            const double printed = double(piece.size()) * characterWidth;
            double x = start;
            if (column.style.alignment == ReceiptAlignment::right) {
                x = end - printed;
            } else if (column.style.alignment == ReceiptAlignment::center) {
                x = start + (end - start) / 2.0 - printed / 2.0;
            }
            absolutePosition(int(std::lround(std::max(0.0, x))));
            setStyle(column.style);
            _bytes.append(piece);
        }
        _bytes.append('\n');
    }
}

void EscposTextBuilder::printAndFeed(int lines) {
    if (lines < 0 || lines > 255) {
        return;
    }
    _bytes.append(esc).append('d').append(char(lines));
}

void EscposTextBuilder::cut() {
    _bytes.append("\n\n\n\n\n", 5);
    _bytes.append(gs).append('V').append('0');
}

QByteArray EscposTextBuilder::encodeText(QStringView text) {
    QByteArray out;
    out.reserve(text.size());
    for (const char32_t codePoint : text.toUcs4()) {
        appendEncodedCodePoint(codePoint, out);
    }
    return out;
}

void EscposTextBuilder::appendEncodedText(std::string_view utf8, QByteArray& out) {
    forEachCodePoint(utf8, [&out](char32_t codePoint) { appendEncodedCodePoint(codePoint, out); });
}

} // namespace vostrel
