#include "support/test_env.h"
#include "ui/binding_draft.h"
#include "ui/device_printer_dialog_model.h"
#include "ui/manual_printer_dialog_model.h"

#include <QtTest/QtTest>

using namespace vostrel;

namespace {

BindingDraft scannedDraft() {
    ServiceAreaDto area;
    area.id = QStringLiteral("7");
    area.name = QStringLiteral("Kitchen");
    PrinterConfig::Fields printer = discoveredNetworkPrinter(
        QStringLiteral("192.168.1.50"), 9100, QStringLiteral("TM-Kitchen"), PrinterProfile::epsonTmSeries);
    printer.btAddress = QStringLiteral("00:11:22:33:44:55");
    printer.windowsPrinterName = QStringLiteral("Old USB");
    return BindingDraft::make(area, printer, QStringLiteral("b-1"), {PrintRole::tableQr})
        .withActivation(BindingActivation::paused);
}

} // namespace

// The printer editors' rules: the network dialog's checks on "Save" and what every editor returns.
class TestBindingDraft : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void networkDialogChecksEachFieldOnSave_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("paperWidth");
        QTest::addColumn<QString>("ipError");
        QTest::addColumn<QString>("portError");
        QTest::addColumn<QString>("paperError");
        const QString ok;
        const QString required = QStringLiteral("Required");
        const QString badPort = QStringLiteral("Invalid port");
        const QString badWidth = QStringLiteral("Must be 58 or 80");
        QTest::newRow("all fine") << "192.168.1.50"
                                  << "9100"
                                  << "80" << ok << ok << ok;
        QTest::newRow("blanks everywhere") << "   "
                                           << "  "
                                           << "" << required << badPort << badWidth;
        QTest::newRow("port 0") << "10.0.0.2"
                                << "0"
                                << "58" << ok << badPort << ok;
        QTest::newRow("port 65536") << "10.0.0.2"
                                    << "65536"
                                    << "58" << ok << badPort << ok;
        QTest::newRow("port 65535") << "10.0.0.2"
                                    << "65535"
                                    << "58" << ok << ok << ok;
        QTest::newRow("port with blanks") << "10.0.0.2"
                                          << " 9100 "
                                          << " 80 " << ok << ok << ok;
        QTest::newRow("port with a fraction") << "10.0.0.2"
                                              << "9100.5"
                                              << "80" << ok << badPort << ok;
        QTest::newRow("port with a sign") << "10.0.0.2"
                                          << "+9100"
                                          << "80" << ok << badPort << ok;
        QTest::newRow("width 57") << "10.0.0.2"
                                  << "9100"
                                  << "57" << ok << ok << badWidth;
        QTest::newRow("width 0") << "10.0.0.2"
                                 << "9100"
                                 << "0" << ok << ok << badWidth;
        QTest::newRow("width 80.0") << "10.0.0.2"
                                    << "9100"
                                    << "80.0" << ok << ok << badWidth;
    }

    void networkDialogChecksEachFieldOnSave() {
        QFETCH(QString, ip);
        QFETCH(QString, port);
        QFETCH(QString, paperWidth);
        QFETCH(QString, ipError);
        QFETCH(QString, portError);
        QFETCH(QString, paperError);
        ManualPrinterDialogModel dialog(scannedDraft());
        dialog.setProperty("ip", ip);
        dialog.setProperty("port", port);
        dialog.setProperty("paperWidth", paperWidth);
        QCOMPARE(dialog.ipError(), QString());

        const bool saved = dialog.save();

        QCOMPARE(dialog.ipError(), ipError);
        QCOMPARE(dialog.portError(), portError);
        QCOMPARE(dialog.paperWidthError(), paperError);
        QCOMPARE(saved, ipError.isEmpty() && portError.isEmpty() && paperError.isEmpty());
        QCOMPARE(dialog.result().has_value(), saved);
    }

    // Editing a printer found by a scan keeps how it was found and its host name, and the binding's
    // identity; the fields of other connection types go.
    void networkDialogKeepsTheBindingAndItsDiscovery() {
        const BindingDraft draft = scannedDraft();
        ManualPrinterDialogModel dialog(draft);
        QCOMPARE(dialog.title(), QStringLiteral("Printer for Kitchen"));
        QCOMPARE(dialog.property("ip").toString(), QStringLiteral("192.168.1.50"));
        dialog.setProperty("ip", QStringLiteral("  192.168.1.77 "));
        dialog.setProperty("port", QStringLiteral(" 9101 "));
        dialog.setProperty("paperWidth", QStringLiteral("58"));
        dialog.setProperty("pinIndex", 1);
        dialog.setProperty("qrIndex", 1);
        dialog.setProperty("profileIndex", 3);

        QVERIFY(dialog.save());

        const BindingDraft& saved = *dialog.result();
        QCOMPARE(saved.id, QStringLiteral("b-1"));
        QCOMPARE(saved.area, draft.area);
        QCOMPARE(saved.activation, BindingActivation::paused);
        QCOMPARE(saved.roles, PrintRoles({PrintRole::tableQr}));
        PrinterConfig::Fields expected;
        expected.ip = QStringLiteral("192.168.1.77");
        expected.port = 9101;
        expected.paperWidth = 58;
        expected.profile = PrinterProfile::genericEscpos;
        expected.mdnsHostname = QStringLiteral("TM-Kitchen");
        expected.discoveryMethod = PrinterDiscoveryMethod::mdns;
        expected.cashDrawerPin = CashDrawerPin::pin5;
        expected.qrPrintMode = QrPrintMode::native;
        QCOMPARE(saved.printer, expected);
    }

    void bluetoothAndUsbEditorsKeepTheBindingAndClearTheOthers() {
        const BindingDraft draft = scannedDraft();
        const BindingDraft bluetooth =
            savedBluetoothPrinter(draft, QStringLiteral("AA:BB:CC:DD:EE:FF"), QStringLiteral("XS-80BT"), 58,
                                  CashDrawerPin::pin2, QrPrintMode::raster);
        QCOMPARE(bluetooth.id, draft.id);
        QCOMPARE(bluetooth.roles, draft.roles);
        QCOMPARE(bluetooth.activation, draft.activation);
        QCOMPARE(bluetooth.printer.connectionType, PrinterConnectionType::bluetooth);
        QCOMPARE(bluetooth.printer.discoveryMethod, PrinterDiscoveryMethod::bluetoothPaired);
        QCOMPARE(bluetooth.printer.ip, QString());
        QCOMPARE(bluetooth.printer.mdnsHostname, std::nullopt);
        QCOMPARE(bluetooth.printer.windowsPrinterName, std::nullopt);
        QCOMPARE(bluetooth.printer.btName, QStringLiteral("XS-80BT"));

        const BindingDraft usb = savedWindowsPrinter(bluetooth, QStringLiteral("C58AC"), 58,
                                                     CashDrawerPin::pin5, QrPrintMode::native);
        QCOMPARE(usb.id, draft.id);
        QCOMPARE(usb.printer.connectionType, PrinterConnectionType::windowsUsb);
        QCOMPARE(usb.printer.discoveryMethod, PrinterDiscoveryMethod::windowsInstalled);
        QCOMPARE(usb.printer.btAddress, std::nullopt);
        QCOMPARE(usb.printer.btName, std::nullopt);
        QCOMPARE(usb.printer.windowsPrinterName, QStringLiteral("C58AC"));
        QCOMPARE(usb.printer.port, 9100);

        QCOMPARE(paperWidthChoice(58), 58);
        QCOMPARE(paperWidthChoice(76), 80);
    }

    void bluetoothDialogNeedsAChosenDevice() {
        DevicePrinterDialogModel dialog(DevicePrinterDialogModel::Kind::bluetooth,
                                        scannedDraft().withPrinter({}));
        QCOMPARE(dialog.title(), QStringLiteral("Bluetooth printer for Kitchen"));
        QCOMPARE(dialog.chosenTitle(), QStringLiteral("No device selected"));
        QCOMPARE(dialog.chooseButtonText(), QStringLiteral("Choose paired printer"));
        QVERIFY(!dialog.canSave());
        QVERIFY(!dialog.save());

        dialog.choose(PairedBluetoothPrinter{QString(), QStringLiteral("AA:BB:CC:DD:EE:FF"), std::nullopt});
        QCOMPARE(dialog.chosenTitle(), QStringLiteral("Bluetooth printer"));
        QCOMPARE(dialog.chosenDetail(), QStringLiteral("AA:BB:CC:DD:EE:FF"));
        QCOMPARE(dialog.chooseButtonText(), QStringLiteral("Change device"));
        dialog.setProperty("paperIndex", 0);
        QVERIFY(dialog.save());
        QCOMPARE(dialog.result()->id, QStringLiteral("b-1"));
        QCOMPARE(dialog.result()->printer.btAddress, QStringLiteral("AA:BB:CC:DD:EE:FF"));
        QCOMPARE(dialog.result()->printer.paperWidth, 58);
    }

    // A saved USB printer shows its name without a port line until it is picked again.
    void usbDialogShowsThePortOnlyOncePicked() {
        PrinterConfig::Fields saved;
        saved.windowsPrinterName = QStringLiteral("C58AC");
        saved.connectionType = PrinterConnectionType::windowsUsb;
        saved.paperWidth = 58;
        DevicePrinterDialogModel dialog(DevicePrinterDialogModel::Kind::windowsUsb,
                                        scannedDraft().withPrinter(saved));
        QCOMPARE(dialog.chosenTitle(), QStringLiteral("C58AC"));
        QCOMPARE(dialog.chosenDetail(), QString());
        QCOMPARE(dialog.chooseButtonText(), QStringLiteral("Change printer"));
        QCOMPARE(dialog.property("paperIndex").toInt(), 0);

        dialog.choose(SpoolerPrinterInfo{QStringLiteral("TM-T20"), QStringLiteral("USB001"), QString()});
        QCOMPARE(dialog.chosenDetail(), QStringLiteral("Port USB001"));
        QVERIFY(dialog.save());
        QCOMPARE(dialog.result()->printer.windowsPrinterName, QStringLiteral("TM-T20"));
        QCOMPARE(dialog.result()->printer.paperWidth, 58);
    }

    void newDraftGetsAnIdAndBothRoles() {
        const BindingDraft draft = BindingDraft::make(ServiceAreaDto{}, PrinterConfig::Fields{});
        QVERIFY(!draft.id.isEmpty());
        QCOMPARE(draft.roles, allPrintRoles());
        QCOMPARE(draft.activation, BindingActivation::active);
        QCOMPARE(draft.withRoles({}).roles, allPrintRoles());
        QCOMPARE(draft.withRoles({PrintRole::receipt}).id, draft.id);
    }
};

QTEST_GUILESS_MAIN(TestBindingDraft)
#include "tst_binding_draft.moc"
