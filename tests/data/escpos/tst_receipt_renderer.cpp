/*
 * Tests ReceiptRenderer, which turns a JSON payload and options (paper, printer profile, QR mode)
 * into an ESC/POS byte stream and can fill a ReceiptRenderSummary of what it printed. Streams are
 * checked against golden files listed in goldens.json and against hand-built bytes. Renders are
 * also compared with each other, because logo rasters are kept in a static cache that
 * clearLogoCache empties. Fields of the wrong type throw ReceiptBuildException, while logo or QR
 * data that cannot be used only drops that part.
 */
#include "data/escpos/paper_geometry.h"
#include "data/escpos/receipt_build_exception.h"
#include "data/escpos/receipt_renderer.h"
#include "data/escpos/resend_notice.h"

#include "golden_files.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// Paper is read in millimetres, and profile and QR mode by their wire names.
ReceiptRenderOptions optionsFor(const Json& testCase) {
    ReceiptRenderOptions options;
    options.paper = paperWidthFromMillimeters(testCase.at("paper").get<int>());
    options.profile = fromWire<PrinterProfile>(testCase.at("profile").get<std::string>());
    options.qrMode = fromWire<QrPrintMode>(testCase.at("qr_mode").get<std::string>());
    return options;
}

std::string pngDataUri(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + png.toBase64().toStdString();
}

// A new renderer is made on every call, so only the static logo cache carries over from one call
// to the next.
QByteArray render(const Json& payload, ReceiptRenderOptions options = {},
                  ReceiptRenderSummary* summary = nullptr) {
    return ReceiptRenderer(options).render(payload, summary);
}

// The part of a stream after the initialise command and before anything a header would add.
bool startsWithRaster(const QByteArray& bytes) {
    return bytes.startsWith(hex("1b40 1d763000"));
}

} // namespace

class TestReceiptRenderer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void goldenStreams_data() {
        QTest::addColumn<Json>("testCase");
        const Json goldens = test::readDataJson(QStringLiteral("goldens.json"));
        for (const Json& testCase : goldens.at("cases")) {
            if (testCase.at("command") == "render") {
                // Each render case becomes one data row, named after the case.
                QTest::newRow(testCase.at("name").get<std::string>().c_str()) << testCase;
            }
        }
    }

    void goldenStreams() {
        QFETCH(Json, testCase);
        const Json payload = test::readDataJson(QString::fromStdString(testCase.at("payload")));
        // As the job processor sends it: the re-send notice goes in front of the render.
        const QByteArray bytes = ResendNotice::apply(render(payload, optionsFor(testCase)), payload);
        VOSTREL_COMPARE_BYTES(bytes, test::readDataFile(QString::fromStdString(testCase.at("golden"))));
    }

    void emptyPayloadIsInitialiseFeedAndCut() {
        // After 1b40 come only the feed 1b6402, five line feeds and the cut.
        VOSTREL_COMPARE_BYTES(render(Json::object()), hex("1b40 1b6402 0a0a0a0a0a 1d5630"));
    }

    // Twice the header's length against the characters per line decides double or tall.
    void headerSize_data() {
        QTest::addColumn<PaperWidthMillimeters>("paper");
        QTest::addColumn<int>("length");
        QTest::addColumn<char>("printMode");
        // On 80 mm, 2 × 24 = 48 fits the 48 characters but 2 × 25 = 50 does not; 58 mm works the
        // same way at 32.
        QTest::newRow("80 mm, 24") << PaperWidthMillimeters::mm80 << 24 << '\x38';
        QTest::newRow("80 mm, 25") << PaperWidthMillimeters::mm80 << 25 << '\x18';
        QTest::newRow("58 mm, 16") << PaperWidthMillimeters::mm58 << 16 << '\x38';
        QTest::newRow("58 mm, 17") << PaperWidthMillimeters::mm58 << 17 << '\x18';
    }

    void headerSize() {
        QFETCH(PaperWidthMillimeters, paper);
        QFETCH(int, length);
        QFETCH(char, printMode);
        const Json payload{{"header", std::string(std::size_t(length), 'H')}};
        const QByteArray bytes = render(payload, ReceiptRenderOptions{paper});
        // The print-mode byte follows 1b40 1c2e 1b21.
        QVERIFY(bytes.startsWith(QByteArray(hex("1b40 1c2e 1b21") + printMode)));
    }

    void qrFallbackLinesPrintOnlyWithoutTheCode_data() {
        QTest::addColumn<std::string>("qrData");
        QTest::addColumn<QrPrintMode>("mode");
        QTest::addColumn<bool>("fallbackPrinted");
        QTest::newRow("native code printed") << std::string("T12") << QrPrintMode::native << false;
        QTest::newRow("picture printed") << std::string("T12") << QrPrintMode::raster << false;
        // 1200 bytes need 133 modules: under two dots each at 269 dots, too small for either form.
        QTest::newRow("too large for 58 mm") << std::string(1200, 'q') << QrPrintMode::native << true;
        // Blank text counts as no code, so the fallback line prints.
        QTest::newRow("blank text") << std::string("   ") << QrPrintMode::raster << true;
    }

    void qrFallbackLinesPrintOnlyWithoutTheCode() {
        QFETCH(std::string, qrData);
        QFETCH(QrPrintMode, mode);
        QFETCH(bool, fallbackPrinted);
        const Json payload{{"qr_data", qrData},
                           {"lines", Json::array({Json{{"text", "Pay at the counter"}, {"qr_fallback", true}},
                                                  Json{{"text", "Thank you"}, {"qr_fallback", false}}})}};
        ReceiptRenderSummary summary;
        const QByteArray bytes =
            render(payload, ReceiptRenderOptions{PaperWidthMillimeters::mm58, {}, mode}, &summary);
        // summary.qr holds only when the code was printed in some form; the line marked
        // qr_fallback prints only when it was not, and the other line always prints.
        QCOMPARE(summary.qr, !fallbackPrinted);
        QCOMPARE(bytes.contains("Pay at the counter"), fallbackPrinted);
        QVERIFY(bytes.contains("Thank you"));
    }

    void impactPrinterGetsNoPictures() {
        const Json payload{{"logo_data_uri", pngDataUri(QImage(64, 8, QImage::Format_RGB32))},
                           {"header", "Kopi"},
                           {"qr_data", "T12"}};
        ReceiptRenderSummary summary;
        const QByteArray bytes = render(
            payload,
            ReceiptRenderOptions{PaperWidthMillimeters::mm80, PrinterProfile::epsonTmU, QrPrintMode::native},
            &summary);
        QVERIFY(!summary.logo);
        QVERIFY(!summary.qr);
        QVERIFY(summary.header);
        // Neither the raster command 1d7630 nor the QR command 1d286b appears for this profile,
        // yet the header is still printed.
        QVERIFY(!bytes.contains(hex("1d7630")));
        QVERIFY(!bytes.contains(hex("1d286b")));
    }

    // A transparent logo that needs no scaling or padding must still print its transparent
    // areas as paper, not as the black its pixels hold.
    void transparentLogoPrintsWhite() {
        QImage logo(384, 24, QImage::Format_ARGB32);
        logo.fill(Qt::transparent);
        QPainter(&logo).fillRect(0, 0, 8, 24, Qt::black);
        const QByteArray bytes = render(Json{{"logo_data_uri", pngDataUri(logo)}},
                                        ReceiptRenderOptions{PaperWidthMillimeters::mm58});
        // 384 dots on 58 mm is 48 (0x30) bytes a row in one band of 24 (0x18) rows, and the 8
        // black columns make each row's first byte ff.
        QByteArray expected = hex("1b40 1d763000 3000 1800");
        for (int row = 0; row < 24; ++row) {
            expected += hex("ff") + QByteArray(47, '\0');
        }
        QVERIFY2(bytes.startsWith(expected),
                 qPrintable(test::byteDifference(bytes.left(expected.size()), expected)));
    }

    void unusableLogoFallsBackToTheHeader_data() {
        QTest::addColumn<std::string>("dataUri");
        // These values are strings that cannot be used, so only the logo is dropped; a logo value
        // that is not a string throws instead.
        QTest::newRow("not Base64") << std::string("data:image/png;base64,@@not base64@@");
        QTest::newRow("not an image")
            << std::string("data:image/png;base64,") + QByteArray("plain text").toBase64().toStdString();
        QTest::newRow("wider than 4096") << pngDataUri(QImage(4097, 1, QImage::Format_Grayscale8));
        QTest::newRow("taller than 4096") << pngDataUri(QImage(8, 4097, QImage::Format_Grayscale8));
    }

    void unusableLogoFallsBackToTheHeader() {
        QFETCH(std::string, dataUri);
        ReceiptRenderSummary summary;
        const QByteArray bytes = render(Json{{"logo_data_uri", dataUri}, {"header", "Kopi"}}, {}, &summary);
        QVERIFY(!summary.logo);
        QVERIFY(summary.header);
        // After initialise the stream must not open with a logo raster.
        QVERIFY(!startsWithRaster(bytes));
        QVERIFY(bytes.contains("Kopi"));
    }

    // Recent logo rasters are kept between renders; what comes out must not depend on that.
    void keptLogosPrintAsFreshOnes() {
        QImage first(200, 40, QImage::Format_RGB32);
        first.fill(Qt::black);
        QImage second(120, 30, QImage::Format_RGB32);
        second.fill(Qt::white);
        QPainter(&second).fillRect(0, 0, 60, 30, Qt::black);
        const Json payloadA{{"logo_data_uri", pngDataUri(first)}, {"footer", "A"}};
        const Json payloadB{{"logo_data_uri", pngDataUri(second)}, {"footer", "B"}};
        const ReceiptRenderOptions mm58{PaperWidthMillimeters::mm58};

        // Clears the cache first, so the result is what a render without any kept logo gives.
        const auto fresh = [](const Json& payload, ReceiptRenderOptions options) {
            ReceiptRenderer::clearLogoCache();
            return render(payload, options);
        };
        const QByteArray freshA80 = fresh(payloadA, {});
        const QByteArray freshA58 = fresh(payloadA, mm58);
        const QByteArray freshB80 = fresh(payloadB, {});
        // The same logo gives different bytes on 58 and 80 mm, so a raster kept for one width must
        // not be reused on the other; the rounds below check this.
        QVERIFY(freshA80 != freshA58);

        ReceiptRenderer::clearLogoCache();
        // Rounds two and three run with the cache already filled by round one.
        for (int round = 0; round < 3; ++round) {
            VOSTREL_COMPARE_BYTES(render(payloadA, {}), freshA80);
            VOSTREL_COMPARE_BYTES(render(payloadA, mm58), freshA58);
            VOSTREL_COMPARE_BYTES(render(payloadB, {}), freshB80);
        }
        // More logos than are kept: each still prints as itself.
        for (int width = 8; width <= 64; width += 8) {
            const Json payload{{"logo_data_uri", pngDataUri(QImage(width, 8, QImage::Format_RGB32))}};
            QVERIFY(render(payload, {}).startsWith(hex("1b40 1d763000 4800 0800")));
        }
        // payloadA is rendered again after eight other logos, whether or not its raster was still
        // kept.
        VOSTREL_COMPARE_BYTES(render(payloadA, {}), freshA80);
    }

    void invalidPayloadsFail_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("raw not Base64") << QByteArray(R"({"raw_escpos_base64": "G0A*"})");
        QTest::newRow("raw not text") << QByteArray(R"({"raw_escpos_base64": 12})");
        QTest::newRow("header not text") << QByteArray(R"({"header": ["Kopi"]})");
        QTest::newRow("subheader not text") << QByteArray(R"({"subheader": 3})");
        QTest::newRow("footer not text") << QByteArray(R"({"footer": true})");
        QTest::newRow("logo not text") << QByteArray(R"({"logo_data_uri": {}})");
        QTest::newRow("lines not a list") << QByteArray(R"({"lines": "Kopi"})");
        QTest::newRow("items not a list") << QByteArray(R"({"items": {"name": "Kopi"}})");
        QTest::newRow("totals not an object") << QByteArray(R"({"totals": [["Total", 1]]})");
        QTest::newRow("line align not text") << QByteArray(R"({"lines": [{"text": "a", "align": 1}]})");
        QTest::newRow("line size not text") << QByteArray(R"({"lines": [{"text": "a", "size": 2}]})");
        QTest::newRow("item name not text") << QByteArray(R"({"items": [{"name": 5, "qty": 1}]})");
        // A top-level value that is not an object throws as well.
        QTest::newRow("not an object") << QByteArray(R"(["header"])");
    }

    void invalidPayloadsFail() {
        QFETCH(QByteArray, payload);
        QVERIFY_THROWS_EXCEPTION(ReceiptBuildException, render(Json::parse(payload.constData())));
    }

    void nullReadsAsAbsent() {
        // Every key set to null must render like an empty object.
        const Json payload = Json::parse(R"({"header": null, "lines": null, "items": null, "totals": null,
                                             "footer": null, "raw_escpos_base64": null, "logo_data_uri": null})");
        VOSTREL_COMPARE_BYTES(render(payload), render(Json::object()));
    }

    void rawBytesPassThrough() {
        const Json payload{{"raw_escpos_base64", "G0BoaQodVjA="}, {"lines", Json::array({"ignored"})}};
        ReceiptRenderSummary summary;
        // The decoded raw bytes come out alone, with no initialise, feed or cut added and the
        // lines ignored; the log line counts their 8 bytes.
        VOSTREL_COMPARE_BYTES(render(payload, {}, &summary), hex("1b40 6869 0a 1d5630"));
        QCOMPARE(summary.logLine(), QStringLiteral("Render mode=raw bytes=8"));
        // An empty raw text is no raw stream: the receipt is rendered.
        VOSTREL_COMPARE_BYTES(render(Json{{"raw_escpos_base64", ""}}), render(Json::object()));
    }

    void renderLogLine() {
        const Json payload = test::readDataJson(QStringLiteral("payloads/full.json"));
        ReceiptRenderSummary summary;
        const QByteArray bytes =
            render(payload,
                   ReceiptRenderOptions{PaperWidthMillimeters::mm58, PrinterProfile::iwareGeneric,
                                        QrPrintMode::native},
                   &summary);
        // The fields come in a fixed order, and bytes= is the size of the stream returned.
        QCOMPARE(summary.logLine(),
                 QStringLiteral("Render mode=structured profile=iwareGeneric brand=iware paper=58mm "
                                "logo=false header=true subheader=true qr=false qrMode=native "
                                "lines=14 items=6 totals=5 footer=true bytes=") +
                     QString::number(bytes.size()));
    }
};

QTEST_GUILESS_MAIN(TestReceiptRenderer)
#include "tst_receipt_renderer.moc"
