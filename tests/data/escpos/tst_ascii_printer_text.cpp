#include "data/escpos/ascii_printer_text.h"

#include <QtTest/QtTest>

using namespace vostrel;

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// The accented letters as the table lists them.
const Range accentedRanges[] = {
    {0x00C0, 0x00C5}, {0x00C7, 0x00CF}, {0x00D1, 0x00D6}, {0x00D9, 0x00DD}, {0x00E0, 0x00E5},
    {0x00E7, 0x00EF}, {0x00F1, 0x00F6}, {0x00F9, 0x00FD}, {0x00FF, 0x010F}, {0x0112, 0x0125},
    {0x0128, 0x0130}, {0x0134, 0x0137}, {0x0139, 0x013E}, {0x0143, 0x0148}, {0x014C, 0x0151},
    {0x0154, 0x0165}, {0x0168, 0x017E}, {0x01A0, 0x01A1}, {0x01AF, 0x01B0}, {0x01CD, 0x01DC},
    {0x01DE, 0x01E1}, {0x01E6, 0x01ED}, {0x01F0, 0x01F0}, {0x01F4, 0x01F5}, {0x01F8, 0x01FB},
    {0x0200, 0x021B}, {0x021E, 0x021F}, {0x0226, 0x0233},
};

struct Entry {
    std::vector<char32_t> codePoints;
    const char* text;
};

const Entry otherEntries[] = {
    {{0x00A0, 0x2007, 0x2008, 0x2009, 0x200A, 0x202F, 0x205F, 0x3000}, " "},
    {{0x200B, 0x200C, 0x200D, 0xFEFF}, ""},
    {{0x00A1}, "!"},
    {{0x00BF}, "?"},
    {{0x00A2}, "c"},
    {{0x00A3}, "GBP"},
    {{0x00A5}, "JPY"},
    {{0x20AC}, "EUR"},
    {{0x00A9}, "(c)"},
    {{0x00AE}, "(R)"},
    {{0x2122}, "(TM)"},
    {{0x00AB, 0x00BB, 0x201C, 0x201D, 0x201E, 0x201F, 0x2033}, "\""},
    {{0x2018, 0x2019, 0x201A, 0x201B, 0x2032}, "'"},
    {{0x00B7, 0x2010, 0x2011, 0x2012, 0x2013, 0x2014, 0x2015, 0x2022, 0x2023, 0x2212, 0x25AA, 0x25CF}, "-"},
    {{0x2026}, "..."},
    {{0x00BC}, "1/4"},
    {{0x00BD}, "1/2"},
    {{0x00BE}, "3/4"},
    {{0x00D7}, "x"},
    {{0x00F7, 0x2044}, "/"},
    {{0x2190}, "<-"},
    {{0x2192}, "->"},
    {{0x00C6}, "AE"},
    {{0x00E6}, "ae"},
    {{0x0152}, "OE"},
    {{0x0153}, "oe"},
    {{0x00DE}, "TH"},
    {{0x00FE}, "th"},
    {{0x00DF}, "ss"},
    {{0x00D0, 0x0110}, "D"},
    {{0x00F0, 0x0111}, "d"},
    {{0x00D8}, "O"},
    {{0x00F8}, "o"},
    {{0x0141}, "L"},
    {{0x0142}, "l"},
};

QString fromCodePoint(char32_t codePoint) {
    return QString::fromUcs4(&codePoint, 1);
}

} // namespace

class TestAsciiPrinterText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void transliterates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("plain ASCII") << QStringLiteral("Nasi goreng x2 @ 25.000")
                                     << QStringLiteral("Nasi goreng x2 @ 25.000");
        QTest::newRow("accents") << QStringLiteral("Crème brûlée") << QStringLiteral("Creme brulee");
        QTest::newRow("other Latin letters")
            << QStringLiteral("é Şiş ư ǖ Ȳ") << QStringLiteral("e Sis u u Y");
        // Letters with two marks (Latin Extended Additional) have no entry and are left out.
        QTest::newRow("beyond the table") << QStringLiteral("Phở") << QStringLiteral("Ph");
        QTest::newRow("en dash and euro") << QStringLiteral("Menu – 12 €") << QStringLiteral("Menu - 12 EUR");
        QTest::newRow("emoji dropped") << QStringLiteral("Kopi ☕🙂!") << QStringLiteral("Kopi !");
        QTest::newRow("CJK dropped") << QStringLiteral("寿司 sushi") << QStringLiteral(" sushi");
        QTest::newRow("line feed kept, other controls dropped") << QStringLiteral("a\nb\tc\rd\x1B"
                                                                                  "e\x7F")
                                                                << QStringLiteral("a\nbcde");
        QTest::newRow("expansions in context") << QStringLiteral("“Straße” © 2024 … ½ × 3 → done")
                                               << QStringLiteral("\"Strasse\" (c) 2024 ... 1/2 x 3 -> done");
        QTest::newRow("zero-width removed") << QStringLiteral("a\u200Bb\uFEFF") << QStringLiteral("ab");
        QTest::newRow("Latin-1 without an entry dropped")
            << QStringLiteral("¤ ¦ ¨ ° ± µ ¶ §") << QStringLiteral("       ");
    }

    void transliterates() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(asciiPrinterText(text), expected);
        // Payload text arrives as UTF-8; both paths must agree.
        QByteArray fromUtf8;
        const QByteArray utf8 = text.toUtf8();
        appendAsciiPrinterText(std::string_view(utf8.constData(), std::size_t(utf8.size())), fromUtf8);
        QCOMPARE(QString::fromLatin1(fromUtf8), expected);
    }

    // Every accented letter of the table maps to its base letter, as Unicode decomposes it.
    void accentedLettersLoseTheirMarks() {
        int count = 0;
        for (const Range& range : accentedRanges) {
            for (char32_t codePoint = range.first; codePoint <= range.last; ++codePoint) {
                const QString letter = fromCodePoint(codePoint);
                const QString base = letter.normalized(QString::NormalizationForm_D).left(1);
                QVERIFY2(base.at(0).unicode() < 0x80, qPrintable(QString::number(codePoint, 16)));
                QCOMPARE(asciiPrinterText(letter), base);
                ++count;
            }
        }
        QCOMPARE(count, 244);
    }

    void otherEntries() {
        int count = 0;
        for (const Entry& entry : ::otherEntries) {
            for (const char32_t codePoint : entry.codePoints) {
                QCOMPARE(asciiPrinterText(fromCodePoint(codePoint)), QString::fromLatin1(entry.text));
                QVERIFY(printerTransliteration(codePoint).has_value());
                ++count;
            }
        }
        QCOMPARE(count, 69);
    }

    // Nothing outside the listed entries has one (a stray entry would silently rewrite text).
    void tableHasNoOtherEntries() {
        int entries = 0;
        for (char32_t codePoint = 0; codePoint <= 0xFFFF; ++codePoint) {
            if (printerTransliteration(codePoint).has_value()) {
                ++entries;
            }
        }
        QCOMPARE(entries, 313);
    }
};

QTEST_GUILESS_MAIN(TestAsciiPrinterText)
#include "tst_ascii_printer_text.moc"
