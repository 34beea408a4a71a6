#include "shared/agent_exceptions.h"
#include "support/test_env.h"
#include "ui/device_printer_dialog_model.h"
#include "ui/manual_printer_dialog_model.h"
#include "ui/printer_choices.h"
#include "ui/printer_pickers.h"
#include "ui_test_support.h"

#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>
#include <QtTest/QtTest>

#include <qcoro/qcorosignal.h>

Q_IMPORT_QML_PLUGIN(Vostrel_UiPlugin)

using namespace vostrel;

namespace {

constexpr int kBound = 5000;

// Holds every listing back until the test ends it with results, nothing, or an error.
class ListingGate : public QObject {
    Q_OBJECT

public:
    enum class End { results, nothing, failure };
    End end = End::results;

    void release(End how) {
        end = how;
        Q_EMIT released();
    }

Q_SIGNALS:
    void released();
};

template <typename Result>
QCoro::Task<QList<Result>> held(QPointer<ListingGate> gate, QList<Result> results, QString error) {
    auto opening = qCoro(gate.data(), &ListingGate::released);
    co_await opening;
    if (gate->end == ListingGate::End::failure) {
        throw PrinterException(error);
    }
    co_return gate->end == ListingGate::End::nothing ? QList<Result>() : results;
}

} // namespace

// The printer pickers and the network printer dialog as an operator sees them.
class TestPrinterSheets : public QObject {
    Q_OBJECT

private:
    ListingGate _gate;
    QList<int>* _chosen = nullptr;

    // Shows one sheet through busy, failed, empty and listed, with a screenshot of each.
    void walkThrough(test::QmlFileWindow& file, PrinterListingModel* model, const QString& name,
                     const QString& firstTile, const QString& alsoShown,
                     const std::function<void()>& whileListed = {}) {
        QQuickWindow* window = file.window();
        QObject* sheet = file.root()->property("listing").value<QObject*>();
        sheet->setProperty("model", QVariant::fromValue(model));
        QMetaObject::invokeMethod(sheet, "open");
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), kBound);
        QQuickItem* content = window->contentItem();

        QVERIFY(model->busy());
        // Past the ring's fade-in, so that the screenshot shows it.
        QQuickItem* ring = test::findItem(content, QStringLiteral("listingRing"));
        QVERIFY(ring);
        QTRY_COMPARE_WITH_TIMEOUT(ring->property("contentItem").value<QQuickItem*>()->opacity(), 1.0, kBound);
        QVERIFY(!test::findItem(content, QStringLiteral("listAgainButton"))->isEnabled());
        QVERIFY(test::saveScreenshot(window, name + QStringLiteral("_busy")));

        _gate.release(ListingGate::End::failure);
        QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(test::findText(content, model->errorText()), kBound);
        QVERIFY(test::saveScreenshot(window, name + QStringLiteral("_failed")));

        test::click(window, test::findItem(content, QStringLiteral("listAgainButton")));
        QTRY_VERIFY_WITH_TIMEOUT(model->busy(), kBound);
        _gate.release(ListingGate::End::nothing);
        QTRY_VERIFY_WITH_TIMEOUT(test::findText(content, model->emptyHint()), kBound);
        QVERIFY(test::saveScreenshot(window, name + QStringLiteral("_empty")));

        test::click(window, test::findItem(content, QStringLiteral("listAgainButton")));
        QTRY_VERIFY_WITH_TIMEOUT(model->busy(), kBound);
        _gate.release(ListingGate::End::results);
        QTRY_VERIFY_WITH_TIMEOUT(test::findText(content, firstTile), kBound);
        // Touch targets.
        QVERIFY(test::findText(content, firstTile)->parentItem()->parentItem()->height() >= 48);
        QVERIFY(test::findItem(content, QStringLiteral("closeButton"))->height() >= 48);
        QVERIFY(test::findItem(content, QStringLiteral("listAgainButton"))->height() >= 48);
        QVERIFY(test::findText(content, alsoShown));
        QVERIFY(test::saveScreenshot(window, name + QStringLiteral("_listed")));
        if (whileListed) {
            whileListed();
        }

        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), kBound);
    }

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void listingSheetsGoThroughEveryState() {
        test::QmlFileWindow file;
        QVERIFY2(file.open(QFINDTESTDATA("printer_sheets.qml")), qPrintable(file.why()));
        const QPointer<ListingGate> gate(&_gate);
        QList<DiscoveredPrinter> picked;

        const QList<DiscoveredPrinter> found = {
            {QStringLiteral("192.168.1.50"), 9100, QStringLiteral("TM-T20III-Bar"), QStringLiteral("Bar")},
            {QStringLiteral("192.168.1.51"), 9100, QStringLiteral("TM-m30-Kitchen"),
             QStringLiteral("Kitchen")}};
        PrinterListingModel* scan = makeScanSheet(
            [gate, found] {
                return held<DiscoveredPrinter>(gate, found, QStringLiteral("No network interface is up"));
            },
            {QStringLiteral("192.168.1.50")},
            [&picked](DiscoveredPrinter printer) { picked.append(printer); }, file.root());
        walkThrough(
            file, scan, QStringLiteral("scan_sheet"), QStringLiteral("TM-T20III-Bar"),
            QStringLiteral("Bound"), [&] {
                QQuickWindow* window = file.window();
                test::click(window, test::findText(window->contentItem(), QStringLiteral("TM-T20III-Bar")));
                test::click(window, test::findText(window->contentItem(), QStringLiteral("TM-m30-Kitchen")));
                QTRY_COMPARE_WITH_TIMEOUT(picked, QList<DiscoveredPrinter>({found[1]}), kBound);
            });

        const QList<PairedBluetoothPrinter> paired = {
            {QStringLiteral("XS-80BT"), QStringLiteral("66:22:B8:10:7A:01"), QStringLiteral("/dev/rfcomm0")},
            {QString(), QStringLiteral("66:22:B8:10:7A:02"), std::nullopt}};
        PrinterListingModel* bluetooth = makePairedBluetoothSheet(
            [gate, paired] {
                return held<PairedBluetoothPrinter>(gate, paired, QStringLiteral("Bluetooth is turned off"));
            },
            nullptr, file.root());
        walkThrough(file, bluetooth, QStringLiteral("bluetooth_sheet"), QStringLiteral("XS-80BT"),
                    QStringLiteral("66:22:B8:10:7A:01 · /dev/rfcomm0"));

        const QList<SpoolerPrinterInfo> installed = {
            {QStringLiteral("C58AC"), QStringLiteral("usb://C58AC/receipt"),
             QStringLiteral("Generic / Text Only")},
            {QStringLiteral("Office laser"), QStringLiteral("ipp://10.0.0.9/ipp"),
             QStringLiteral("HP LaserJet")},
            {QStringLiteral("PDF"), QStringLiteral("cups-pdf:/"),
             QStringLiteral("Generic CUPS-PDF Printer")}};
        PrinterListingModel* spooler = makeInstalledPrinterSheet(
            [gate, installed] {
                return held<SpoolerPrinterInfo>(gate, installed,
                                                QStringLiteral("The print spooler is not running"));
            },
            nullptr, file.root());
        walkThrough(file, spooler, QStringLiteral("installed_printer_sheet"), QStringLiteral("C58AC"),
                    QStringLiteral("Port usb://C58AC/receipt · Generic / Text Only"));

        QVERIFY2(file.warnings().isEmpty(), qPrintable(file.warnings()));
    }

    // The brand cards, then the entry cards of a discovery brand and of another brand.
    void brandAndEntrySheets() {
        test::QmlFileWindow file;
        QVERIFY2(file.open(QFINDTESTDATA("printer_sheets.qml")), qPrintable(file.why()));
        QQuickWindow* window = file.window();
        QQuickItem* content = window->contentItem();
        QObject* sheet = file.root()->property("choice").value<QObject*>();
        QList<int> chosen;
        QObject::connect(sheet, SIGNAL(chosen(int)), this, SLOT(noteChoice(int)));
        _chosen = &chosen;

        sheet->setProperty("title", QStringLiteral("Pick printer brand"));
        sheet->setProperty("text",
                           QStringLiteral("Brand determines whether network discovery is available."));
        sheet->setProperty("cards", PrinterChoices::brandCards());
        QMetaObject::invokeMethod(sheet, "open");
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), kBound);
        QVERIFY(test::findText(content, QStringLiteral("Wi-Fi")));
        QVERIFY(test::saveScreenshot(window, QStringLiteral("brand_sheet")));
        test::click(window, test::findText(content, QStringLiteral("Iware (Generic ESC/POS)")));
        QTRY_COMPARE_WITH_TIMEOUT(chosen, QList<int>({int(PrinterProfile::iwareGeneric)}), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), kBound);

        for (const PrinterProfile profile : {PrinterProfile::epsonTmSeries, PrinterProfile::iwareGeneric}) {
            sheet->setProperty("title", PrinterChoices::entryTitle(int(profile)));
            sheet->setProperty("text", PrinterChoices::entryText(int(profile)));
            sheet->setProperty("cards", PrinterChoices::entryCards(int(profile)));
            QMetaObject::invokeMethod(sheet, "open");
            QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), kBound);
            QVERIFY(test::findText(content, PrinterChoices::entryTitle(int(profile))));
            QVERIFY(test::saveScreenshot(window, profile == PrinterProfile::epsonTmSeries
                                                     ? QStringLiteral("entry_sheet_epson")
                                                     : QStringLiteral("entry_sheet_other")));
            QMetaObject::invokeMethod(sheet, "close");
            QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), kBound);
        }
        QVERIFY2(file.warnings().isEmpty(), qPrintable(file.warnings()));
    }

    void noteChoice(int value) { _chosen->append(value); }

    // Without a device the Bluetooth dialog offers the paired list and cannot save; a device
    // picked from it shows with its address.
    void bluetoothDialogBeforeAndAfterAPick() {
        test::QmlFileWindow file;
        QVERIFY2(file.open(QFINDTESTDATA("printer_sheets.qml")), qPrintable(file.why()));
        QQuickWindow* window = file.window();
        QQuickItem* content = window->contentItem();
        ServiceAreaDto area;
        area.name = QStringLiteral("Bar");
        auto* model =
            new DevicePrinterDialogModel(DevicePrinterDialogModel::Kind::bluetooth,
                                         BindingDraft::make(area, PrinterConfig::Fields{}), file.root());
        bool asked = false;
        connect(model, &DevicePrinterDialogModel::chooseRequested, this, [&asked] { asked = true; });
        QObject* dialog = file.root()->property("device").value<QObject*>();
        dialog->setProperty("model", QVariant::fromValue(model));
        QMetaObject::invokeMethod(dialog, "open");
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), kBound);

        QVERIFY(test::findText(content, QStringLiteral("No device selected")));
        QVERIFY(!test::findItem(content, QStringLiteral("deviceSaveButton"))->isEnabled());
        QVERIFY(test::saveScreenshot(window, QStringLiteral("bluetooth_dialog_no_device")));
        test::click(window, test::findText(content, QStringLiteral("Choose paired printer")));
        QTRY_VERIFY_WITH_TIMEOUT(asked, kBound);

        model->choose(PairedBluetoothPrinter{QStringLiteral("XS-80BT"), QStringLiteral("66:22:B8:10:7A:01"),
                                             QStringLiteral("/dev/rfcomm0")});
        QTRY_VERIFY_WITH_TIMEOUT(test::findText(content, QStringLiteral("66:22:B8:10:7A:01")), kBound);
        QVERIFY(test::findText(content, QStringLiteral("Change device")));
        QVERIFY(test::findItem(content, QStringLiteral("deviceSaveButton"))->isEnabled());
        QVERIFY(test::saveScreenshot(window, QStringLiteral("bluetooth_dialog_chosen")));

        QVERIFY2(file.warnings().isEmpty(), qPrintable(file.warnings()));
    }

    // Save checks the fields and keeps the dialog open with the messages; on a short window the
    // form scrolls.
    void networkDialogShowsItsChecksAndScrolls() {
        test::QmlFileWindow file;
        QVERIFY2(file.open(QFINDTESTDATA("printer_sheets.qml")), qPrintable(file.why()));
        QQuickWindow* window = file.window();
        QQuickItem* content = window->contentItem();
        ServiceAreaDto area;
        area.name = QStringLiteral("Kitchen");
        PrinterConfig::Fields printer;
        printer.ip = QStringLiteral("192.168.1.50");
        auto* model = new ManualPrinterDialogModel(BindingDraft::make(area, printer), file.root());
        QObject* dialog = file.root()->property("manual").value<QObject*>();
        dialog->setProperty("model", QVariant::fromValue(model));
        QMetaObject::invokeMethod(dialog, "open");
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), kBound);
        QVERIFY(test::findText(content, QStringLiteral("Printer for Kitchen")));

        QQuickItem* port = test::findItem(content, QStringLiteral("portField"));
        port->setProperty("text", QString());
        test::typeInto(window, port, QStringLiteral("65536"));
        QQuickItem* paper = test::findItem(content, QStringLiteral("paperField"));
        paper->setProperty("text", QString());
        test::typeInto(window, paper, QStringLiteral("57"));
        test::click(window, test::findItem(content, QStringLiteral("saveButton")));

        QTRY_VERIFY_WITH_TIMEOUT(test::findText(content, QStringLiteral("Invalid port")), kBound);
        QVERIFY(test::findText(content, QStringLiteral("Must be 58 or 80")));
        QVERIFY(dialog->property("visible").toBool());
        QVERIFY(!model->result());
        QVERIFY(test::saveScreenshot(window, QStringLiteral("network_printer_dialog_errors")));

        window->resize(480, 420);
        auto* flick = test::findItem(content, QStringLiteral("formFlick"));
        QTRY_VERIFY_WITH_TIMEOUT(flick->height() < flick->property("contentHeight").toReal(), kBound);
        QVERIFY(test::saveScreenshot(window, QStringLiteral("network_printer_dialog_short_window")));

        QVERIFY2(file.warnings().isEmpty(), qPrintable(file.warnings()));
    }
};

QTEST_MAIN(TestPrinterSheets)
#include "tst_printer_sheets.moc"
