#include "shared/agent_exceptions.h"
#include "support/bounded_await.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "ui/printer_listing_model.h"
#include "ui/printer_pickers.h"

#include <QtTest/QtTest>

#include <qcoro/qcorosignal.h>

using namespace vostrel;

namespace {

// Holds a listing back until the test lets it end, with results or with an error.
class ListingGate : public QObject {
    Q_OBJECT

public:
    QList<DiscoveredPrinter> results;
    bool fail = false;
    int started = 0;

    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

QCoro::Task<QList<DiscoveredPrinter>> heldScan(QPointer<ListingGate> gate) {
    ++gate->started;
    auto opening = qCoro(gate.data(), &ListingGate::released);
    co_await opening;
    if (gate->fail) {
        throw PrinterException(QStringLiteral("No network interface is up"));
    }
    // A copy: co_return moves from what it is given.
    QList<DiscoveredPrinter> results = gate->results;
    co_return results;
}

DiscoveredPrinter printer(const QString& address, const QString& target) {
    return DiscoveredPrinter{address, 9100, target, target + QStringLiteral(" service")};
}

} // namespace

// The one listing behaviour of the scan, paired-Bluetooth and installed-printer sheets.
class TestPrinterListingModel : public QObject {
    Q_OBJECT

private:
    ListingGate _gate;
    QList<DiscoveredPrinter> _picked;

    PrinterListingModel* scanSheet(QObject* parent) {
        return makeScanSheet([gate = QPointer<ListingGate>(&_gate)] { return heldScan(gate); },
                             {QStringLiteral("192.168.1.50")},
                             [this](DiscoveredPrinter picked) { _picked.append(picked); }, parent);
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _gate.results.clear();
        _gate.fail = false;
        _gate.started = 0;
        _picked.clear();
    }

    // Busy first, then the tiles; a printer at a draft's address is bound and cannot be picked.
    void listingEndsInTilesAndBoundOnesCannotBePicked() {
        QObject owner;
        PrinterListingModel* sheet = scanSheet(&owner);
        QVERIFY(!sheet->showEmptyHint());
        _gate.results = {printer(QStringLiteral("192.168.1.50"), QStringLiteral("tm-bar")),
                         printer(QStringLiteral("192.168.1.51"), QStringLiteral("tm-kitchen"))};

        sheet->list();
        QVERIFY(sheet->busy());
        QVERIFY(!sheet->showEmptyHint());
        _gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->busy(), 5000);

        QCOMPARE(sheet->errorText(), QString());
        const QVariantList tiles = sheet->tiles();
        QCOMPARE(tiles.size(), 2);
        QCOMPARE(tiles[0].toMap().value("title").toString(), QStringLiteral("tm-bar"));
        QCOMPARE(tiles[0].toMap().value("subtitle").toString(), QStringLiteral("192.168.1.50:9100"));
        QVERIFY(tiles[0].toMap().value("bound").toBool());
        QVERIFY(!tiles[1].toMap().value("bound").toBool());
        QVERIFY(!sheet->pick(0));
        QVERIFY(sheet->pick(1));
        QCOMPARE(_picked, QList<DiscoveredPrinter>({_gate.results[1]}));
        QVERIFY(!sheet->showEmptyHint());
    }

    void failureShowsTheErrorAndListingAgainClearsIt() {
        QObject owner;
        PrinterListingModel* sheet = scanSheet(&owner);
        _gate.fail = true;
        test::LogCapture log;

        sheet->list();
        _gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->busy(), 5000);

        QCOMPARE(sheet->errorText(), QStringLiteral("Discovery failed: No network interface is up"));
        QVERIFY(!sheet->showEmptyHint());
        QVERIFY(
            log.lines(DiagnosticLineLevel::warning).join(u'\n').contains(QStringLiteral("Discovery failed")));

        _gate.fail = false;
        sheet->list();
        QCOMPARE(sheet->errorText(), QString());
        _gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->busy(), 5000);
        QVERIFY(sheet->showEmptyHint());
    }

    // A slow listing that ends after the sheet closed, or after a newer listing began, changes
    // nothing; nor does one that ends after the sheet is gone.
    void lateResultsAreDropped() {
        QObject owner;
        PrinterListingModel* sheet = scanSheet(&owner);
        _gate.results = {printer(QStringLiteral("192.168.1.60"), QStringLiteral("late"))};
        sheet->list();
        sheet->close();
        _gate.release();
        QCoreApplication::processEvents();
        QVERIFY(sheet->busy());
        QVERIFY(sheet->tiles().isEmpty());
        QVERIFY(!sheet->pick(0));

        {
            QObject gone;
            scanSheet(&gone)->list();
        }
        _gate.release();
        QCOMPARE(_gate.started, 2);
    }

    void otherSheetsShowTheirTiles() {
        const ListingTile bluetooth =
            pairedBluetoothTile({QString(), QStringLiteral("AA:BB"), QStringLiteral("COM5")});
        QCOMPARE(bluetooth.value("title").toString(), QStringLiteral("(unnamed)"));
        QCOMPARE(bluetooth.value("subtitle").toString(), QStringLiteral("AA:BB · COM5"));
        QCOMPARE(pairedBluetoothTile({QStringLiteral("XS"), QStringLiteral("AA:BB"), std::nullopt})
                     .value("subtitle"),
                 QStringLiteral("AA:BB"));

        const ListingTile usb = installedPrinterTile(
            {QStringLiteral("C58AC"), QStringLiteral("usb://C58AC"), QStringLiteral("Generic / Text Only")});
        const ListingTile pdf = installedPrinterTile(
            {QStringLiteral("PDF"), QString(), QStringLiteral("Microsoft Print To PDF")});
        QCOMPARE(usb.value("subtitle").toString(), QStringLiteral("Port usb://C58AC · Generic / Text Only"));
        QVERIFY(usb.value("highlighted").toBool());
        QCOMPARE(usb.value("icon").toString(), QStringLiteral("usb"));
        QCOMPARE(pdf.value("subtitle").toString(),
                 QStringLiteral("Port — · Microsoft Print To PDF · software printer, not a receipt printer"));
        QVERIFY(!pdf.value("highlighted").toBool());
    }
};

QTEST_GUILESS_MAIN(TestPrinterListingModel)
#include "tst_printer_listing_model.moc"
