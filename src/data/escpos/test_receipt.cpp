#include "data/escpos/test_receipt.h"

#include "data/escpos/ascii_printer_text.h"
#include "data/escpos/escpos_text_builder.h"
#include "data/escpos/paper_geometry.h"

namespace vostrel {

QByteArray buildTestReceiptBytes(int paperWidth, const QString& displayTarget, const QDateTime& printedAt,
                                 const QString& brandName) {
    EscposTextBuilder builder(paperWidthFromMillimeters(paperWidth));
    const QString printer = QStringLiteral("Printer: ") + displayTarget;
    const QString paper = QStringLiteral("Paper:   ") + QString::number(paperWidth) + QStringLiteral("mm");
    // Seconds and no offset: the line then fits 58 mm paper.
    const QString time =
        QStringLiteral("Time:    ") + printedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));

    builder.textLine(asciiPrinterText(brandName).toLatin1(), EscposTextStyle{ReceiptAlignment::center, true});
    builder.textLine("Test Print", EscposTextStyle{ReceiptAlignment::center});
    builder.rule();
    builder.textLine(asciiPrinterText(printer).toLatin1(), EscposTextStyle{});
    builder.textLine(EscposTextBuilder::encodeText(paper), EscposTextStyle{});
    builder.textLine(EscposTextBuilder::encodeText(time), EscposTextStyle{});
    builder.printAndFeed(2);
    builder.cut();
    return builder.takeBytes();
}

} // namespace vostrel
