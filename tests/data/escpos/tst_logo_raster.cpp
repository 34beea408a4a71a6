/*
 * Tests the path a logo takes to paper. decodeLogo turns a Base64 data URI into an opaque image,
 * blending transparency onto white, scaling to a maximum width and padding the width up to a
 * multiple of 8. padToPaperWidth centres that image on white at the paper's width. packMonoRaster
 * packs it one bit a dot by luminance. escposRasterBands cuts the packed rows into raster bands of
 * at most 24 rows, each with an 8-byte header. Every input is built in memory through the helpers
 * below except one JPEG, which is read from the test data.
 */
#include "data/escpos/logo_raster.h"

#include "golden_files.h"

#include <QtCore/QBuffer>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

using namespace vostrel;

namespace {

// fromHex skips characters that are not hex digits, so the expected bytes can be split into
// readable groups with spaces.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// The media type in the header is not a real one, so a test that decodes through this helper
// passes only if decodeLogo does not depend on that type.
std::string dataUri(const QImage& image, const char* format = "PNG") {
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return "data:image/whatever;base64," + encoded.toBase64().toStdString();
}

QImage filled(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// This is an exact comparison with opaque white, so a near-white pixel fails it.
bool isWhite(const QImage& image, int x, int y) {
    return image.pixel(x, y) == qRgb(255, 255, 255);
}

} // namespace

class TestLogoRaster : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void jpegLogoOn80mm() {
        const QByteArray jpeg = test::readDataFile(QStringLiteral("logo_1000x500.jpg"));
        const std::string uri = "data:image/jpeg;base64," + jpeg.toBase64().toStdString();
        // The 1000x500 source is scaled to the 512 limit and keeps its 2:1 shape, giving 512x256.
        const std::optional<QImage> logo = decodeLogo(uri, 512);
        QVERIFY(logo);
        QCOMPARE(logo->size(), QSize(512, 256));
        QVERIFY(!logo->hasAlphaChannel());
        // 576 − 512 leaves 64 dots of margin, 32 on each side.
        const QImage padded = padToPaperWidth(*logo, 576);
        QCOMPARE(padded.size(), QSize(576, 256));
        const QByteArray bands = escposRasterBands(padded);
        // 256 rows taken 24 at a time make 11 bands (10 × 24 + 16), each with an 8-byte header,
        // and every row is 576 / 8 = 72 bytes.
        QCOMPARE(bands.size(), 11 * 8 + 256 * 72);
        // Ten bands of 24 rows and one of 16, 72 bytes a row, the 32 dots at each side white.
        for (int band = 0; band < 11; ++band) {
            // A full band is 8 header bytes plus 24 rows of 72 bytes, so band n starts at n ×
            // 1736.
            const qsizetype at = band * (8 + 24 * 72);
            // The header is the raster command, then 0x48 = 72 bytes a row (low byte first), then
            // the band's height: 24 (0x18), or 16 (0x10) for the last band.
            QCOMPARE(bands.mid(at, 8), hex("1d763000 4800") + (band < 10 ? hex("1800") : hex("1000")));
        }
        const MonoRaster raster = packMonoRaster(padded);
        for (int y = 0; y < 256; ++y) {
            const QByteArray row = raster.bits.mid(qsizetype(y) * 72, 72);
            // 32 white dots fill 4 bytes, and white packs as 0 bits.
            QCOMPARE(row.left(4), QByteArray(4, '\0'));
            QCOMPARE(row.right(4), QByteArray(4, '\0'));
        }
    }

    void decodedSize_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("maxWidth");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("narrow enough, multiple of 8") << QSize(384, 100) << 384 << QSize(384, 100);
        // A width of 100 is under the 512 limit, so it is not scaled, only padded up to 104.
        QTest::newRow("width rounded up to 8") << QSize(100, 10) << 512 << QSize(104, 10);
        // 384/1000 × 333 ≈ 127.9, which rounds to 128 rows.
        QTest::newRow("scaled, height rounded") << QSize(1000, 333) << 384 << QSize(384, 128);
        // 512/1001 × 1 ≈ 0.51 of a row, which must still come out as one row.
        QTest::newRow("scaled to at least one row") << QSize(1001, 1) << 512 << QSize(512, 1);
    }

    void decodedSize() {
        QFETCH(QSize, source);
        QFETCH(int, maxWidth);
        QFETCH(QSize, expected);
        const std::optional<QImage> logo =
            decodeLogo(dataUri(filled(source.width(), source.height(), Qt::black)), maxWidth);
        QVERIFY(logo);
        QCOMPARE(logo->size(), expected);
    }

    void widthPaddingIsWhiteOnTheRight() {
        // Column 99 staying black shows that the 100 columns are not stretched across the 104; the
        // 4 added columns are white.
        const std::optional<QImage> logo = decodeLogo(dataUri(filled(100, 3, Qt::black)), 512);
        QVERIFY(logo);
        for (int y = 0; y < 3; ++y) {
            QCOMPARE(logo->pixel(99, y), qRgb(0, 0, 0));
            for (int x = 100; x < 104; ++x) {
                QVERIFY(isWhite(*logo, x, y));
            }
        }
    }

    // Transparency shows the paper: each pixel is blended onto white.
    void transparencyIsBlendedOntoWhite() {
        QImage image(3, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, qRgba(0, 0, 0, 0));
        // Half-opaque black over white gives 255 × (1 − 128/255) = 127, the value checked below.
        image.setPixel(1, 0, qRgba(0, 0, 0, 128));
        image.setPixel(2, 0, qRgba(0, 0, 255, 255));
        const std::optional<QImage> logo = decodeLogo(dataUri(image), 512);
        QVERIFY(logo);
        QVERIFY(!logo->hasAlphaChannel());
        QCOMPARE(logo->pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(logo->pixel(1, 0), qRgb(127, 127, 127));
        QCOMPARE(logo->pixel(2, 0), qRgb(0, 0, 255));
    }

    void undecodableLogosGiveNone_data() {
        QTest::addColumn<std::string>("uri");
        QTest::newRow("empty") << std::string();
        QTest::newRow("header only") << std::string("data:image/png;base64,");
        // The space and the '!' are outside the Base64 alphabet.
        QTest::newRow("not Base64") << std::string("data:image/png;base64,iVBOR w0K!");
        QTest::newRow("not an image")
            << "data:image/png;base64," + QByteArray("GIF? no").toBase64().toStdString();
        // The first 80 characters keep the header and the start of the PNG but cut off the rest.
        QTest::newRow("truncated PNG") << dataUri(filled(64, 64, Qt::red)).substr(0, 80);
        // Each side may be at most 4096 dots; these rows exceed that by one, while
        // bothSidesAtTheLimitDecode reaches it exactly.
        QTest::newRow("wider than 4096") << dataUri(filled(4097, 2, Qt::white, QImage::Format_Grayscale8));
        QTest::newRow("taller than 4096") << dataUri(filled(2, 4097, Qt::white, QImage::Format_Grayscale8));
        // Valid Base64 (of zero bytes), but more than 8 MiB of it.
        QTest::newRow("over 8 MiB") << "data:," + std::string(std::size_t(maxLogoDataBytes) / 3 * 4 + 8, 'A');
    }

    void undecodableLogosGiveNone() {
        QFETCH(std::string, uri);
        QVERIFY(!decodeLogo(uri, 512).has_value());
    }

    void bothSidesAtTheLimitDecode() {
        // 4096 dots on both sides is accepted, so the limit is inclusive.
        QVERIFY(
            decodeLogo(dataUri(filled(4096, 4096, Qt::white, QImage::Format_Grayscale8)), 512).has_value());
    }

    void paddingCentresOnWhite() {
        // 576 − 376 leaves 200 dots of margin, 100 on each side: columns 0–99 are white, 100–475
        // black and 476 onward white.
        const QImage padded = padToPaperWidth(filled(376, 2, Qt::black), 576);
        QCOMPARE(padded.size(), QSize(576, 2));
        QVERIFY(isWhite(padded, 99, 1));
        QCOMPARE(padded.pixel(100, 1), qRgb(0, 0, 0));
        QCOMPARE(padded.pixel(475, 1), qRgb(0, 0, 0));
        QVERIFY(isWhite(padded, 476, 1));
        // An odd margin gives the extra dot to the left.
        const QImage odd = padToPaperWidth(filled(375, 1, Qt::black), 576);
        QVERIFY(isWhite(odd, 100, 0));
        QCOMPARE(odd.pixel(101, 0), qRgb(0, 0, 0));
        // Transparent areas come out white here as well.
        const QImage clear = padToPaperWidth(filled(8, 1, Qt::transparent, QImage::Format_ARGB32), 16);
        QVERIFY(isWhite(clear, 4, 0));
        // Already as wide as the paper: left alone.
        const QImage wide = filled(600, 1, Qt::black);
        // An image already wider than the paper comes back equal to the input, not cropped.
        QCOMPARE(padToPaperWidth(wide, 576), wide);
    }

    void luminanceThreshold_data() {
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<bool>("black");
        // A pixel is black when 299R + 587G + 114B < 128000, so grey g is black only when 1000g <
        // 128000: 127 is black and 128 is not.
        QTest::newRow("grey 127") << qRgb(127, 127, 127) << true;
        QTest::newRow("grey 128") << qRgb(128, 128, 128) << false;
        // 299×128 + 587×128 + 114×127 = 127886, just under 128000.
        QTest::newRow("just under 128") << qRgb(128, 128, 127) << true;
        // Red alone gives 76245 (black), green alone 149685 (white), blue 29070 (black) and yellow
        // 225930 (white).
        QTest::newRow("red") << qRgb(255, 0, 0) << true;
        QTest::newRow("green") << qRgb(0, 255, 0) << false;
        QTest::newRow("blue") << qRgb(0, 0, 255) << true;
        QTest::newRow("yellow") << qRgb(255, 255, 0) << false;
        // Transparency is the decoder's business; the packer reads the colour as it is.
        QTest::newRow("transparent black") << qRgba(0, 0, 0, 0) << true;
    }

    void luminanceThreshold() {
        QFETCH(QRgb, colour);
        QFETCH(bool, black);
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, colour);
        // A single dot packs into the top bit of one byte, so black is 0x80.
        QCOMPARE(packMonoRaster(image).bits, QByteArray(1, black ? '\x80' : '\0'));
        // The same colour in the other formats we hand the packer.
        QCOMPARE(packMonoRaster(image.convertToFormat(QImage::Format_RGB32)).bits.at(0) != 0,
                 black || qAlpha(colour) == 0);
    }

    // Wide rows, so the vectorised path runs as well as the tail: every pixel against the formula.
    void packingFollowsTheLuminanceFormula() {
        QImage image(203, 3, QImage::Format_ARGB32);
        // A linear congruential generator with a fixed seed gives the same pixels on every run,
        // random alpha included, which the packer ignores.
        quint32 seed = 12345;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                seed = seed * 1103515245 + 12345;
                image.setPixel(
                    x, y,
                    qRgba(int(seed >> 24), int(seed >> 16) & 0xFF, int(seed >> 8) & 0xFF, int(seed & 0xFF)));
            }
        }
        // Greys around the threshold along the first row.
        for (int x = 0; x < 64; ++x) {
            // Greys 96–159 cross the threshold between 127 and 128.
            image.setPixel(x, 0, qRgb(96 + x, 96 + x, 96 + x));
        }
        const MonoRaster raster = packMonoRaster(image);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                const bool black = 299 * qRed(pixel) + 587 * qGreen(pixel) + 114 * qBlue(pixel) < 128000;
                // Bits run most significant first: pixel x is bit 7 − x % 8 of byte x / 8 in its
                // row, and 203 columns leave 3 used bits in each row's last byte.
                const bool packed = (raster.bits.at(y * raster.bytesPerRow + x / 8) >> (7 - x % 8)) & 1;
                QVERIFY2(packed == black, qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }

    // The renderer packs pictures straight onto the paper's width; that must equal padding first.
    void paperBandsEqualPaddedBands_data() {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("paperWidth");
        QImage colours(376, 30, QImage::Format_RGB32);
        for (int y = 0; y < colours.height(); ++y) {
            for (int x = 0; x < colours.width(); ++x) {
                colours.setPixel(x, y, qRgb((x * 7) & 0xFF, (y * 13 + x) & 0xFF, (x * y) & 0xFF));
            }
        }
        // 376 on 576 leaves a total margin of 200, a multiple of 8; the 371-wide copy leaves 205.
        QTest::newRow("RGB, margin a multiple of 8") << colours << 576;
        QTest::newRow("RGB, odd margin") << colours.copy(0, 0, 371, 30) << 576;
        QTest::newRow("grey") << colours.convertToFormat(QImage::Format_Grayscale8) << 384;
        QImage translucent = colours.convertToFormat(QImage::Format_ARGB32);
        for (int x = 0; x < translucent.width(); ++x) {
            // Row 3 gets an alpha ramp, which wraps after 255 because of the mask.
            translucent.setPixel(x, 3, qRgba(0, 0, 0, x & 0xFF));
        }
        QTest::newRow("transparency") << translucent.copy(0, 0, 301, 30) << 576;
        QTest::newRow("palette") << colours.convertToFormat(QImage::Format_Indexed8) << 576;
        QTest::newRow("as wide as the paper") << colours.copy(0, 0, 384, 30) << 384;
        // 376 on 200 leaves no margin, so both paths must treat an over-wide picture the same way.
        QTest::newRow("wider than the paper") << colours << 200;
    }

    void paperBandsEqualPaddedBands() {
        QFETCH(QImage, image);
        QFETCH(int, paperWidth);
        VOSTREL_COMPARE_BYTES(escposPaperRasterBands(image, paperWidth),
                              escposRasterBands(padToPaperWidth(image, paperWidth)));
    }

    void packingOrderAndBands() {
        // 9 columns need 2 bytes a row, with the ninth dot in the top bit of the second byte.
        QImage image = filled(9, 50, Qt::white, QImage::Format_Grayscale8);
        for (int y = 0; y < 50; ++y) {
            image.setPixel(0, y, qRgb(0, 0, 0));
            image.setPixel(8, y, qRgb(0, 0, 0));
        }
        image.setPixel(3, 49, qRgb(0, 0, 0));
        const MonoRaster raster = packMonoRaster(image);
        QCOMPARE(raster.bytesPerRow, 2);
        QCOMPARE(raster.bits.left(2), hex("8080"));
        // The last row adds column 3: 0x80 | 0x10 = 0x90.
        QCOMPARE(raster.bits.right(2), hex("9080"));

        const QByteArray bands = escposRasterBands(image);
        // 50 rows = 24 + 24 + 2, so there are three 8-byte headers and 50 × 2 data bytes.
        QCOMPARE(bands.size(), 3 * 8 + 50 * 2);
        QCOMPARE(bands.left(8), hex("1d763000 0200 1800"));
        // The second header follows the first header plus 24 rows of 2 bytes.
        QCOMPARE(bands.mid(8 + 48, 8), hex("1d763000 0200 1800"));
        QCOMPARE(bands.mid(2 * (8 + 48), 8), hex("1d763000 0200 0200"));
        QCOMPARE(bands.right(2), hex("9080"));
        // An empty image gives no bytes at all, not a header with zero rows.
        QVERIFY(escposRasterBands(QImage()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLogoRaster)
#include "tst_logo_raster.moc"
