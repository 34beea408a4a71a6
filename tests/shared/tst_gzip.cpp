/*
 * Round-trips data through gzipCompress and the zlib-based test::gunzip, checking the gzip header
 * bytes and exact restoration for empty, short, highly repetitive and random input, and that an
 * out-of-range compression level gives no result instead of empty output.
 */
#include "shared/gzip.h"

#include "gunzip.h"

#include <QtCore/QRandomGenerator>
#include <QtTest/QTest>

using namespace vostrel;

class TestGzip : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one line") << QByteArrayLiteral("Agent starting\n");
        QTest::newRow("large text") << QByteArray("│ printer kitchen answered in 12 ms\n").repeated(100'000);
        // Random bytes do not shrink: the output must grow past zlib's first estimate.
        QByteArray noise(3 * 1024 * 1024, Qt::Uninitialized);
        // A fixed seed gives the same 3 MiB of noise each run; noise.size() / 4 32-bit words cover
        // the whole array because the size is a multiple of four.
        QRandomGenerator generator(42);
        generator.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        QTest::newRow("incompressible") << noise;
    }

    void roundTrip() {
        QFETCH(QByteArray, input);
        const std::optional<QByteArray> compressed = gzipCompress(input);
        QVERIFY(compressed.has_value());
        // gzip magic and the deflate method.
        QCOMPARE(compressed->left(3), QByteArray::fromHex("1f8b08"));
        const std::optional<QByteArray> restored = test::gunzip(*compressed);
        QVERIFY(restored.has_value());
        QCOMPARE(*restored, input);
    }

    void invalidLevelIsAFailureNotEmptyOutput() {
        // 42 lies outside zlib's compression levels, so the call must return nullopt.
        QVERIFY(!gzipCompress(QByteArrayLiteral("x"), 42).has_value());
    }
};

QTEST_GUILESS_MAIN(TestGzip)
#include "tst_gzip.moc"
