// The small fixed streams: the drawer pulse, the printer test page and the re-send notice.
#include "data/escpos/drawer_kick.h"
#include "data/escpos/resend_notice.h"
#include "data/escpos/test_receipt.h"

#include "golden_files.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

} // namespace

class TestPrinterCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The third byte picks the pin, 0 for pin 2 and 1 for pin 5; the other bytes are the same for
    // both pins.
    void drawerKick() {
        QCOMPARE(drawerKickBytes(CashDrawerPin::pin2), hex("1b7000 19fa"));
        QCOMPARE(drawerKickBytes(CashDrawerPin::pin5), hex("1b7001 19fa"));
    }

    void testPageGolden() {
        // Returns the first case whose command is "testpage", or a null Json when there is none,
        // which the is_object check then fails.
        const Json testCase = [] {
            const Json goldens = test::readDataJson(QStringLiteral("goldens.json"));
            for (const Json& entry : goldens.at("cases")) {
                if (entry.at("command") == "testpage") {
                    return entry;
                }
            }
            return Json();
        }();
        QVERIFY(testCase.is_object());
        const QDateTime time =
            QDateTime::fromString(QString::fromStdString(testCase.at("time")), Qt::ISODate);
        // Width, printer name, time and brand all come from the golden case, so the golden file
        // fixes how each one is printed.
        VOSTREL_COMPARE_BYTES(buildTestReceiptBytes(testCase.at("paper").get<int>(),
                                                    QString::fromStdString(testCase.at("printer")), time,
                                                    QString::fromStdString(testCase.at("brand"))),
                              test::readDataFile(QString::fromStdString(testCase.at("golden"))));
    }

    void testPageDefaultsOn80mm() {
        const QDateTime time(QDate(2024, 12, 31), QTime(23, 59, 58));
        // No brand is passed, so the default title comes first. Every text line opens with
        // 1b240000 and 1c2e, the time is printed in ISO form without a zone, and the page ends
        // with 1b6402, five line feeds and the cut 1d5630.
        QByteArray expected = hex("1b240000 1b6131 1b4501 1c2e") + "Vostrel Agent" + hex("0a") +
                              hex("1b240000 1b4500 1c2e") + "Test Print" + hex("0a") +
                              hex("1b240000 1b6130 1c2e") + QByteArray(48, '-') + hex("0a") +
                              hex("1b240000 1c2e") + "Printer: Bar (Windows USB)" + hex("0a") +
                              hex("1b240000 1c2e") + "Paper:   76mm" + hex("0a") + hex("1b240000 1c2e") +
                              "Time:    2024-12-31T23:59:58" + hex("0a") + hex("1b6402 0a0a0a0a0a 1d5630");
        // Any configured width but 58 is laid out for 80 mm; the page shows the width as configured.
        VOSTREL_COMPARE_BYTES(buildTestReceiptBytes(76, QStringLiteral("Bar (Windows USB)"), time), expected);
    }

    void resendText_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("expected");
        // Only a JSON true flag gives a notice; any other payload gives an empty string.
        QTest::newRow("not a re-send") << QByteArray("{}") << QString();
        QTest::newRow("flag false") << QByteArray(R"({"resend_notice": false, "resend_from": "A"})")
                                    << QString();
        QTest::newRow("flag not JSON true") << QByteArray(R"({"resend_notice": "true"})") << QString();
        QTest::newRow("no source") << QByteArray(R"({"resend_notice": true})")
                                   << QStringLiteral("COPY - re-sent after another device lost connection");
        // A source that is missing, blank after trimming or not a string leaves the generic
        // wording.
        QTest::newRow("blank source")
            << QByteArray(R"({"resend_notice": true, "resend_from": "  "})")
            << QStringLiteral("COPY - re-sent after another device lost connection");
        QTest::newRow("source not text")
            << QByteArray(R"({"resend_notice": true, "resend_from": 2})")
            << QStringLiteral("COPY - re-sent after another device lost connection");
        // Trimming removes the newline as well as the spaces.
        QTest::newRow("trimmed source")
            << QByteArray(R"({"resend_notice": true, "resend_from": " Kasir 2\n"})")
            << QStringLiteral("COPY - re-sent after Kasir 2 lost connection");
    }

    void resendText() {
        QFETCH(QByteArray, payload);
        QFETCH(QString, expected);
        QCOMPARE(ResendNotice::text(Json::parse(payload.constData())), expected);
    }

    void resendApply() {
        // Each of the two non-ASCII characters comes out as a single '?', including the emoji.
        const Json payload{{"resend_notice", true}, {"resend_from", "Kasir ☕🙂"}};
        const QByteArray notice =
            hex("1b4501") + "COPY - re-sent after Kasir ?? lost connection" + hex("1b4500 0a");
        // When the stream begins with the initialise command 1b40, the notice goes right after it.
        // Any other start gets the notice at the very front, even another 1b command or a lone 1b
        // byte.
        VOSTREL_COMPARE_BYTES(ResendNotice::apply(hex("1b40 41 0a"), payload),
                              hex("1b40") + notice + hex("41 0a"));
        VOSTREL_COMPARE_BYTES(ResendNotice::apply(hex("1b70 00"), payload), notice + hex("1b70 00"));
        VOSTREL_COMPARE_BYTES(ResendNotice::apply(hex("1b"), payload), notice + hex("1b"));
        // Without the flag the stream comes back unchanged.
        VOSTREL_COMPARE_BYTES(ResendNotice::apply(hex("1b40 41"), Json::object()), hex("1b40 41"));
    }
};

QTEST_GUILESS_MAIN(TestPrinterCommands)
#include "tst_printer_commands.moc"
