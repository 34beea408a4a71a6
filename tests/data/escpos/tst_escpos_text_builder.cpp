#include "data/escpos/escpos_text_builder.h"
#include "data/escpos/receipt_build_exception.h"

#include "golden_files.h"

#include <QtTest/QtTest>

using namespace vostrel;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray rowBytes(PaperWidthMillimeters paper, const std::vector<EscposColumn>& columns) {
    EscposTextBuilder builder(paper);
    builder.row(columns);
    return builder.takeBytes();
}

} // namespace

class TestEscposTextBuilder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void styleSettingSendsOnlyWhatChanged() {
        EscposTextBuilder builder(PaperWidthMillimeters::mm80);
        builder.setStyle(EscposTextStyle{});
        builder.setStyle(EscposTextStyle{ReceiptAlignment::center, true, 2, 2});
        builder.setStyle(EscposTextStyle{ReceiptAlignment::center, true, 2, 2});
        builder.setStyle(EscposTextStyle{ReceiptAlignment::center, true, 1, 3});
        // Raw bytes do not change what the builder remembers.
        builder.raw(hex("1b6130"));
        builder.setStyle(EscposTextStyle{ReceiptAlignment::center, false, 1, 3});
        VOSTREL_COMPARE_BYTES(builder.bytes(), hex("1c2e"
                                                   "1b6131 1b4501 1d2111 1c2e"
                                                   "1c2e"
                                                   "1d2102 1c2e"
                                                   "1b6130"
                                                   "1b4500 1c2e"));
    }

    void resetForgetsTheRememberedStyle() {
        EscposTextBuilder builder(PaperWidthMillimeters::mm80);
        builder.setStyle(EscposTextStyle{ReceiptAlignment::right, true, 3, 3});
        builder.reset();
        builder.setStyle(EscposTextStyle{});
        VOSTREL_COMPARE_BYTES(builder.bytes(), hex("1b6132 1b4501 1d2122 1c2e 1b40 1c2e"));
    }

    void textLinesAndRules() {
        EscposTextBuilder builder(PaperWidthMillimeters::mm58);
        builder.textLine("Hi", EscposTextStyle{ReceiptAlignment::right});
        builder.rule();
        builder.printAndFeed(3);
        builder.cut();
        VOSTREL_COMPARE_BYTES(builder.bytes(), hex("1b240000 1b6132 1c2e 4869 0a"
                                                   "1b240000 1b6130 1c2e") +
                                                   QByteArray(32, '-') + hex("0a 1b6403 0a0a0a0a0a 1d5630"));
    }

    void feedOutsideAByteSendsNothing() {
        EscposTextBuilder builder(PaperWidthMillimeters::mm80);
        builder.printAndFeed(-1);
        builder.printAndFeed(256);
        builder.printAndFeed(255);
        builder.printAndFeed(0);
        VOSTREL_COMPARE_BYTES(builder.bytes(), hex("1b64ff 1b6400"));
    }

    void rowRejectsInvalidWidths_data() {
        QTest::addColumn<std::vector<int>>("widths");
        QTest::addColumn<QString>("message");
        const QString eachWidth = QStringLiteral("Column width must be between 1..12");
        const QString total = QStringLiteral("Total columns width must be equal to 12");
        QTest::newRow("zero") << std::vector<int>{0, 12} << eachWidth;
        QTest::newRow("thirteen") << std::vector<int>{13} << eachWidth;
        QTest::newRow("negative") << std::vector<int>{-1, 13} << eachWidth;
        QTest::newRow("short") << std::vector<int>{6, 5} << total;
        QTest::newRow("long") << std::vector<int>{6, 7} << total;
        QTest::newRow("none") << std::vector<int>{} << total;
    }

    void rowRejectsInvalidWidths() {
        QFETCH(std::vector<int>, widths);
        QFETCH(QString, message);
        std::vector<EscposColumn> columns;
        for (const int width : widths) {
            columns.push_back(EscposColumn{width, "x", {}});
        }
        try {
            rowBytes(PaperWidthMillimeters::mm80, columns);
            QFAIL("no exception");
        } catch (const ReceiptBuildException& error) {
            QCOMPARE(error.message(), message);
        }
    }

    // How many characters fit the columns the receipts use.
    void columnCapacity_data() {
        QTest::addColumn<PaperWidthMillimeters>("paper");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("capacity");
        for (const auto& [paper, name, capacities] :
             {std::tuple{PaperWidthMillimeters::mm58, "58", std::array{4, 18, 7, 15, 15}},
              std::tuple{PaperWidthMillimeters::mm80, "80", std::array{7, 27, 11, 23, 23}}}) {
            QTest::addRow("%s quantity", name) << paper << 0 << 2 << capacities[0];
            QTest::addRow("%s name", name) << paper << 2 << 7 << capacities[1];
            QTest::addRow("%s price", name) << paper << 9 << 3 << capacities[2];
            QTest::addRow("%s total label", name) << paper << 0 << 6 << capacities[3];
            QTest::addRow("%s total value", name) << paper << 6 << 6 << capacities[4];
        }
    }

    void columnCapacity() {
        QFETCH(PaperWidthMillimeters, paper);
        QFETCH(int, start);
        QFETCH(int, width);
        QFETCH(int, capacity);
        std::vector<EscposColumn> columns;
        if (start > 0) {
            columns.push_back(EscposColumn{start, QByteArray(), {}});
        }
        columns.push_back(EscposColumn{width, QByteArray(60, 'Z'), {}});
        if (start + width < 12) {
            columns.push_back(EscposColumn{12 - start - width, QByteArray(), {}});
        }
        const QByteArray bytes = rowBytes(paper, columns);
        const QByteArray firstRow = bytes.left(bytes.indexOf('\n'));
        QCOMPARE(int(firstRow.count('Z')), capacity);
        // Everything is printed in the end, one row after another.
        QCOMPARE(int(bytes.count('Z')), 60);
        QCOMPARE(int(bytes.count('\n')), (60 + capacity - 1) / capacity);
    }

    void columnPositions_data() {
        QTest::addColumn<PaperWidthMillimeters>("paper");
        QTest::addColumn<std::vector<EscposColumn>>("columns");
        QTest::addColumn<QByteArray>("expected");
        const EscposTextStyle left{ReceiptAlignment::left};
        const EscposTextStyle center{ReceiptAlignment::center};
        QTest::newRow("centred on 58 mm")
            << PaperWidthMillimeters::mm58 << std::vector<EscposColumn>{{12, "abc", center}}
            << hex("1b24ab00 1b6131 1c2e 616263 0a");
        // 95 + 331 / 2 - 12 / 2 = 254.5 rounds to 255; the third column starts at 431.
        QTest::newRow("centre half a dot rounds up")
            << PaperWidthMillimeters::mm80
            << std::vector<EscposColumn>{{2, "", left}, {7, "a", center}, {3, "", left}}
            << hex("1b240000 1c2e 1b24ff00 1b6131 1c2e 61 1b24af01 1b6130 1c2e 0a");
        // 570 - 2 x 12 = 546
        QTest::newRow("right column ends five dots before the paper's edge")
            << PaperWidthMillimeters::mm80
            << std::vector<EscposColumn>{{6, "", left}, {6, "12", {ReceiptAlignment::right, true}}}
            << hex("1b240000 1c2e 1b242202 1b6132 1b4501 1c2e 3132 0a");
        // A column too narrow for even one wide character still prints one per row, from dot 0.
        QTest::newRow("over-wide characters")
            << PaperWidthMillimeters::mm58
            << std::vector<EscposColumn>{{1, "ab", {ReceiptAlignment::right, false, 4, 1}}, {11, "", left}}
            << hex("1b240000 1b6132 1d2130 1c2e 61 1b241f00 1b6130 1d2100 1c2e 0a"
                   "1b240000 1b6132 1d2130 1c2e 62 1b241f00 1b6130 1d2100 1c2e 0a");
    }

    void columnPositions() {
        QFETCH(PaperWidthMillimeters, paper);
        QFETCH(std::vector<EscposColumn>, columns);
        QFETCH(QByteArray, expected);
        VOSTREL_COMPARE_BYTES(rowBytes(paper, columns), expected);
    }

    void encodesLatin1AndReducesTheRest_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("Latin-1 kept") << QStringLiteral("Café «crème» ½")
                                      << QByteArray("Caf\xE9 \xAB"
                                                    "cr\xE8me\" \xBD");
        QTest::newRow("typographic marks") << QStringLiteral("it’s ´a´\u00A0•") << QByteArray("it's 'a' .");
        // Beyond Latin-1 a character is reduced rather than failing the whole receipt.
        QTest::newRow("beyond Latin-1")
            << QStringLiteral("“Latte” – 5 € 🙂") << QByteArray("\"Latte\" - 5 EUR ");
    }

    void encodesLatin1AndReducesTheRest() {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        VOSTREL_COMPARE_BYTES(EscposTextBuilder::encodeText(text), expected);
        QByteArray fromUtf8;
        const QByteArray utf8 = text.toUtf8();
        EscposTextBuilder::appendEncodedText(std::string_view(utf8.constData(), std::size_t(utf8.size())),
                                             fromUtf8);
        VOSTREL_COMPARE_BYTES(fromUtf8, expected);
    }
};

QTEST_GUILESS_MAIN(TestEscposTextBuilder)
#include "tst_escpos_text_builder.moc"
