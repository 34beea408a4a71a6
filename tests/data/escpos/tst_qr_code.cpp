/*
 * Tests QR support. payloadQrData takes the code's text from a payload, and encodeQr picks the
 * smallest version that holds the bytes and returns the module matrix. escposNativeQr builds the
 * printer's own QR command sequence and renderQrImage draws the matrix as a picture. Both take a
 * target width in dots, count a 4-module quiet zone on each side, and give nothing when the
 * modules would come out too small for that width.
 */
#include "data/escpos/qr_code.h"

#include "golden_files.h"

#include <QtTest/QtTest>

using namespace vostrel;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

const QString versionThreeText = QStringLiteral("https://vostrel.example/t/12");

} // namespace

class TestQrCode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void payloadText_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << QByteArray("{}") << QString();
        QTest::newRow("not text") << QByteArray(R"({"qr_data": 12})") << QString();
        QTest::newRow("empty") << QByteArray(R"({"qr_data": ""})") << QString();
        QTest::newRow("blank") << QByteArray(R"({"qr_data": " \t\n"})") << QString();
        // Only blankness is checked; the text that is returned keeps its spaces.
        QTest::newRow("kept untrimmed") << QByteArray(R"({"qr_data": " T12 "})") << QStringLiteral(" T12 ");
    }

    void payloadText() {
        QFETCH(QByteArray, payload);
        QFETCH(QString, expected);
        const auto text = payloadQrData(nlohmann::ordered_json::parse(payload.constData()));
        QCOMPARE(text.value_or(QString()), expected);
        QCOMPARE(text.has_value(), !expected.isEmpty());
    }

    // Byte mode, level M: version 1 holds 14 bytes, version 2 takes the 15th.
    void smallestVersion() {
        // Modules = 17 + 4 × version: 21, 25 and 29 for versions 1–3, and 177 for version 40,
        // which holds at most 2331 bytes here.
        QCOMPARE(encodeQr(QByteArray(14, 'a')).modules, 21);
        QCOMPARE(encodeQr(QByteArray(15, 'a')).modules, 25);
        QCOMPARE(encodeQr(versionThreeText.toUtf8()).modules, 29);
        QCOMPARE(encodeQr(QByteArray(2331, 'a')).modules, 177);
    }

    void nativeSequence() {
        // The 29 modules plus 8 of quiet zone have to fit in 403 dots.
        const std::optional<QByteArray> bytes = escposNativeQr(versionThreeText, 403);
        QVERIFY(bytes);
        // 403 / (29 + 8) = 10 dots a module.
        QCOMPARE(*bytes, hex("1d286b 0400 31413200"
                             "1d286b 0300 31430a"
                             "1d286b 0300 314531"
                             "1d286b 1f00 315030") +
                             versionThreeText.toUtf8() + hex("1d286b 0300 315130"));
    }

    void nativeDataIsUtf8AndModulesAtMost16() {
        const std::optional<QByteArray> bytes = escposNativeQr(QStringLiteral("Kopi ☕"), 1000);
        QVERIFY(bytes);
        // 1000 / (21 + 8) would allow 34 dots a module, but the size is capped at 16 (0x10). The
        // store length 0x0b = 3 + 8 UTF-8 bytes, with the cup taking 3 of them.
        QVERIFY(bytes->contains(hex("1d286b 0300 314310")));
        QVERIFY(bytes->contains(QByteArray(hex("1d286b 0b00 315030") + QStringLiteral("Kopi ☕").toUtf8())));
    }

    void tooManyModulesForTheTarget() {
        const QString text(1200, u'q');
        // 133 modules is version 30, and 269 / (133 + 8) ≈ 1.9 dots a module is too few.
        QCOMPARE(encodeQr(text.toUtf8()).modules, 133);
        QVERIFY(!escposNativeQr(text, 269));
        QVERIFY(!renderQrImage(text, 269));
        // The same text has room on 80 mm paper: 403 / 141 = 2 dots a module.
        QVERIFY(escposNativeQr(text, 403));
        QVERIFY(renderQrImage(text, 403));
    }

    void tooLongForAnyVersion() {
        // This is one byte past version 40's capacity: encodeQr throws, while the other two return
        // nothing.
        QVERIFY_THROWS_EXCEPTION(std::exception, encodeQr(QByteArray(2332, 'a')));
        QVERIFY(!escposNativeQr(QString(2332, u'a'), 403));
        QVERIFY(!renderQrImage(QString(2332, u'a'), 403));
    }

    void picture() {
        const std::optional<QImage> image = renderQrImage(versionThreeText, 403);
        QVERIFY(image);
        // 37 modules × 10 dots gives 370 rows; the width is rounded up to 376, a multiple of 8.
        QCOMPARE(image->height(), 370);
        QCOMPARE(image->width(), 376);
        const QrMatrix matrix = encodeQr(versionThreeText.toUtf8());
        const auto black = [&](int x, int y) {
            return qGray(image->pixel(x, y)) < 128;
        };
        for (int y = 0; y < 376 && y < image->height(); ++y) {
            for (int x = 0; x < image->width(); ++x) {
                // The 4-module quiet zone is 40 dots before the code starts on each axis.
                const int row = y / 10 - 4;
                const int column = x / 10 - 4;
                const bool inside = row >= 0 && row < 29 && column >= 0 && column < 29;
                if (black(x, y) != (inside && matrix.isDark(row, column))) {
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
                }
            }
        }
        // The finder pattern's corner is dark; its separator light.
        QVERIFY(black(40, 40));
        // Module column 11 is column 7 of the code, right after the 7-module finder pattern.
        QVERIFY(!black(40 + 70, 40));
    }

    void pictureNeedsTwoDotsAModule() {
        // Version 1 at 58 dots: 58 / 29 = 2 dots a module; at 57 only 1.
        QVERIFY(renderQrImage(QStringLiteral("T12"), 58));
        QVERIFY(!renderQrImage(QStringLiteral("T12"), 57));
    }
};

QTEST_GUILESS_MAIN(TestQrCode)
#include "tst_qr_code.moc"
