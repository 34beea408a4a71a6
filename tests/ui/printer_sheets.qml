import QtQuick
import QtQuick.Controls
import Vostrel.Ui

ApplicationWindow {
    width: 480
    height: 820
    visible: true

    property alias listing: listingSheet
    property alias manual: manualDialog
    property alias device: deviceDialog
    property alias choice: choiceSheet
    property alias choices: printerChoices

    PrinterListingSheet { id: listingSheet }
    ManualPrinterDialog { id: manualDialog }
    DevicePrinterDialog { id: deviceDialog }
    PrinterChoiceSheet { id: choiceSheet }
    PrinterChoices { id: printerChoices }
}
