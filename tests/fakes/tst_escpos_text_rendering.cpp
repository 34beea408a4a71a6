// Print jobs read back as text for the demo's receipts folder, from byte streams written here by
// hand from the ESC/POS command set.
#include "escpos_text_rendering.h"
#include "receipt_folder.h"
#include "support/test_env.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace vostrel::fakes;

namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (const int value : values) {
        out.append(char(value));
    }
    return out;
}

// A receipt with every kind of content: styled text, a raster logo, a stored graphic, a QR code,
// UTF-8 and single-byte text, a feed, a cut and a drawer kick.
QByteArray sampleJob() {
    QByteArray job = bytes({0x1B, '@', 0x1B, 't', 16, 0x1B, 'a', 1, 0x1B, 'E', 1, 0x1D, '!', 0x11});
    job += "Warung Kopi\n";
    job += bytes({0x1B, 'E', 0, 0x1D, '!', 0, 0x1B, 'a', 0});
    job += "Kopi Susu x2      Rp 36.000\n";
    // GS v 0: 64 bytes (512 dots) wide, 256 rows, whose dots happen to look like commands.
    job += bytes({0x1D, 'v', '0', 0, 64, 0, 0, 1});
    job += QByteArray(64 * 256, '\x1B').replace(0, 10, QByteArray(10, '\n'));
    // GS ( L store graphics (16 x 8 dots), then print it.
    job += bytes({0x1D, '(', 'L', 26, 0, 48, 112, 48, 1, 1, 49, 16, 0, 8, 0});
    job += QByteArray(16, '\x0A');
    job += bytes({0x1D, '(', 'L', 2, 0, 48, 50});
    // QR: model, size, error correction, store the data, print.
    job += bytes({0x1D, '(', 'k', 4, 0, 49, 65, 50, 0, 0x1D, '(', 'k', 3, 0, 49, 67, 6});
    job += bytes({0x1D, '(', 'k', 3, 0, 49, 69, 49});
    job += bytes({0x1D, '(', 'k', 14, 0, 49, 80, 48}) + QByteArray("https://x.y");
    job += bytes({0x1D, '(', 'k', 3, 0, 49, 81, 48});
    job += "\n";
    job += QByteArray("Caf\xc3\xa9 \xe2\x80\xa2 UTF-8\n");
    job += QByteArray("Total\tRp 98.790\n");
    job += bytes({0x1B, 'd', 3, 0x1D, 'V', 66, 0, 0x1B, 'p', 0, 25, 250});
    return job;
}

} // namespace

class TestEscposTextRendering : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { vostrel::test::initTestEnvironment(); }

    void readsAReceiptAsText() {
        const EscposTextRendering rendering = renderEscposAsText(sampleJob());
        QVERIFY(rendering.printsSomething);
        QCOMPARE(rendering.text, QStringLiteral("Warung Kopi\n"
                                                "Kopi Susu x2      Rp 36.000\n"
                                                "[image 512x256]\n"
                                                "[image 16x8]\n"
                                                "[QR code]\n"
                                                "\n"
                                                "Café • UTF-8\n"
                                                "Total Rp 98.790\n"
                                                "--- cut ---\n"
                                                "[drawer kick]\n"));
    }

    // Columns placed by position commands read as spaces (12 dots a character).
    void positionedColumnsBecomeSpaces() {
        const QByteArray line = QByteArray("2") + bytes({0x1B, '$', 24, 0}) + "Kopi" +
                                bytes({0x1B, '$', 0xF2, 1}) + "18.000" + bytes({0x1B, '\\', 24, 0}) + "x" +
                                bytes({0x1B, '$', 12, 0}) + "y\n";
        QCOMPARE(renderEscposAsText(line).text,
                 QStringLiteral("2 Kopi") + QString(35, u' ') + QStringLiteral("18.000  x y\n"));
    }

    void singleByteTextIsReadAsLatin1() {
        QCOMPARE(renderEscposAsText(QByteArray("Caf\xe9\n")).text, QStringLiteral("Café\n"));
    }

    void statusRequestsPrintNothing() {
        QVERIFY(!renderEscposAsText(QByteArray()).printsSomething);
        const EscposTextRendering probe = renderEscposAsText(bytes({0x10, 0x04, 1, 0x10, 0x04, 4}));
        QVERIFY(!probe.printsSomething);
        QCOMPARE(probe.text, QString());
    }

    void aCutCommandAtTheEndOfItsBytesEndsCleanly() {
        // Parameters cut off by the end of the job must not read past it.
        const EscposTextRendering rendering =
            renderEscposAsText(QByteArray("Hi\n") + bytes({0x1D, 'v', '0', 0, 200}));
        QCOMPARE(rendering.text, QStringLiteral("Hi\n[image 1600x0]\n"));
    }

    void folderKeepsEachJobAsBytesAndText() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("receipts"));
        {
            ReceiptFolder folder(path);
            QVERIFY(folder.isUsable());
            QCOMPARE(folder.write(sampleJob(), QStringLiteral("Cashier")),
                     QDir(path).filePath(QStringLiteral("001-cashier.txt")));
            QCOMPARE(folder.write(bytes({0x10, 0x04, 1}), QStringLiteral("Cashier")), QString());
            QCOMPARE(folder.write(QByteArray("Ticket\n"), QStringLiteral("Kitchen / Bar!")),
                     QDir(path).filePath(QStringLiteral("002-kitchen-bar.txt")));
        }
        QFile bin(QDir(path).filePath(QStringLiteral("001-cashier.bin")));
        QVERIFY(bin.open(QIODevice::ReadOnly));
        QCOMPARE(bin.readAll(), sampleJob());
        QFile text(QDir(path).filePath(QStringLiteral("002-kitchen-bar.txt")));
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(), QByteArray("Ticket\n"));
        QCOMPARE(QDir(path).entryList(QDir::Files).size(), 4);

        // A later run numbers on instead of overwriting.
        ReceiptFolder again(path);
        QCOMPARE(again.write(QByteArray("Next\n"), QString()),
                 QDir(path).filePath(QStringLiteral("003-printer.txt")));
    }
};

QTEST_GUILESS_MAIN(TestEscposTextRendering)
#include "tst_escpos_text_rendering.moc"
