#pragma once

#include "data/escpos/paper_geometry.h"
#include "data/escpos/receipt_text_style.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QStringView>

#include <span>
#include <string_view>

namespace vostrel {

// One column of a row: its width in twelfths of the line, its text as printer bytes, its style
// (alignment and bold; columns are always 1 x 1).
struct EscposColumn {
    int width = 12;
    QByteArray text;
    EscposTextStyle style;
};

// Builds ESC/POS text. It remembers the style it last set and sends only what changed, which is
// what keeps our streams short and identical to the receipt preview.
class EscposTextBuilder {
public:
    explicit EscposTextBuilder(PaperWidthMillimeters paper);

    const PaperGeometry& geometry() const { return _geometry; }

    // ESC @: the printer drops back to its default style, so the remembered style does too.
    void reset();
    // Bytes the builder does not interpret; the remembered style is left as it was.
    void raw(QByteArrayView bytes);
    void setStyle(const EscposTextStyle& style);
    void textLine(QByteArrayView text, const EscposTextStyle& style);
    void rule();
    // Columns side by side; text too long for its column continues on further rows.
    // Throws ReceiptBuildException when the widths are not 1..12 each and 12 in all.
    void row(std::span<const EscposColumn> columns);
    // ESC d n; a count outside 0..255 is not a valid command and sends nothing.
    void printAndFeed(int lines);
    // Five line feeds carry the last line past the cutter before the full cut.
    void cut();

    const QByteArray& bytes() const { return _bytes; }
    QByteArray takeBytes() { return std::move(_bytes); }

    // Text as printer bytes: Latin-1, with the typographic characters that printers' Latin-1
    // fonts render badly replaced, and anything beyond Latin-1 reduced as asciiPrinterText does.
    static QByteArray encodeText(QStringView text);
    static void appendEncodedText(std::string_view utf8, QByteArray& out);

private:
    int twelfthPosition(int twelfth) const;
    void absolutePosition(int dots);

    PaperGeometry _geometry;
    EscposTextStyle _style;
    QByteArray _bytes;
};

} // namespace vostrel
