/*
 * Tests ReceiptLineLayout, which gives a line width in characters for each paper size (32 or 48)
 * and builds full-width rules. It also pads or cuts left/right rows to exactly that width and
 * turns a JSON line object into its printed text.
 */
#include "data/escpos/receipt_line_layout.h"

#include <QtTest/QtTest>

using namespace vostrel;

class TestReceiptLineLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void widths() {
        QCOMPARE(ReceiptLineLayout::forPaper(PaperWidthMillimeters::mm58).width(), 32);
        QCOMPARE(ReceiptLineLayout::forPaper(PaperWidthMillimeters::mm80).width(), 48);
    }

    void rule() {
        const auto layout = ReceiptLineLayout::forPaper(PaperWidthMillimeters::mm80);
        QCOMPARE(layout.rule(QString()), QString());
        // Only the pattern's first character is repeated.
        QCOMPARE(layout.rule(QStringLiteral("=-")), QString(48, QLatin1Char('=')));
        QCOMPARE(ReceiptLineLayout::forPaper(PaperWidthMillimeters::mm58).rule(QStringLiteral("*")),
                 QString(32, QLatin1Char('*')));
    }

    void row_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("expected");
        // 5 + 34 + 9 = 48 characters.
        QTest::newRow("padded to the full line")
            << QStringLiteral("Total") << QStringLiteral("Rp 98.790")
            << QStringLiteral("Total") + QString(34, QLatin1Char(' ')) + QStringLiteral("Rp 98.790");
        // The right side is cut to 15 characters: 3 + 30 + 15 = 48.
        QTest::newRow("right cut to 15")
            << QStringLiteral("Ref") << QStringLiteral("ABCDEFGHIJKLMNOPQRST")
            << QStringLiteral("Ref") + QString(30, QLatin1Char(' ')) + QStringLiteral("ABCDEFGHIJKLMNO");
        // The right side is trimmed at both ends, the left only at its end: 9 + 35 + 4 = 48.
        QTest::newRow("right trimmed, left trimmed at its end")
            << QStringLiteral("  Cashier  ") << QStringLiteral("  Dewi ")
            << QStringLiteral("  Cashier") + QString(35, QLatin1Char(' ')) + QStringLiteral("Dewi");
        // A right side that is blank after trimming gives the left side trimmed, with no padding
        // out to the width.
        QTest::newRow("empty right gives the left alone")
            << QStringLiteral("Only left   ") << QStringLiteral("   ") << QStringLiteral("Only left");
        // The left side is cut to 48 − 5 − 1 = 42, so that one space separates it from the whole
        // right side.
        QTest::newRow("long left cut, one space kept")
            << QString(60, QLatin1Char('L')) << QStringLiteral("12:30")
            << QString(42, QLatin1Char('L')) + QStringLiteral(" 12:30");
        QTest::newRow("left exactly fills") << QString(42, QLatin1Char('L')) << QStringLiteral("12:30")
                                            << QString(42, QLatin1Char('L')) + QStringLiteral(" 12:30");
    }

    void row() {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(QString, expected);
        QCOMPARE(ReceiptLineLayout::forPaper(PaperWidthMillimeters::mm80).row(left, right), expected);
    }

    void textFor_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        // These rows use 58 mm paper, 32 characters wide, and a non-empty rule beats every other
        // key.
        QTest::newRow("rule wins") << QByteArray(R"({"rule": "*", "left": "a", "text": "t"})")
                                   << QString(32, QLatin1Char('*'));
        QTest::newRow("empty rule falls through")
            << QByteArray(R"({"rule": "", "text": "t"})") << QStringLiteral("t");
        QTest::newRow("left alone") << QByteArray(R"({"left": "Note"})") << QStringLiteral("Note");
        // A number prints as text and is right-aligned on its own: 27 + 5 = 32.
        QTest::newRow("right alone, a number")
            << QByteArray(R"({"right": 12500})") << QString(27, QLatin1Char(' ')) + QStringLiteral("12500");
        QTest::newRow("null side is empty")
            << QByteArray(R"({"left": "A", "right": null})") << QStringLiteral("A");
        // 4 + 23 + 5 = 32.
        QTest::newRow("booleans in text form")
            << QByteArray(R"({"left": true, "right": false})")
            << QStringLiteral("true") + QString(23, QLatin1Char(' ')) + QStringLiteral("false");
        QTest::newRow("text number") << QByteArray(R"({"text": 12.5})") << QStringLiteral("12.5");
        QTest::newRow("text null") << QByteArray(R"({"text": null})") << QString();
        // A line with no rule, left, right or text gives empty text.
        QTest::newRow("nothing") << QByteArray(R"({"bold": true})") << QString();
    }

    void textFor() {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        const auto json = nlohmann::ordered_json::parse(line.constData());
        QCOMPARE(ReceiptLineLayout::forPaper(PaperWidthMillimeters::mm58).textFor(json), expected);
    }
};

QTEST_GUILESS_MAIN(TestReceiptLineLayout)
#include "tst_receipt_line_layout.moc"
