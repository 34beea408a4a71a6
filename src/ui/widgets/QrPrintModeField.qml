import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The "Table QR" drop-down: how a table QR slip is printed. Reports the chosen mode by its index
// (0 picture, 1 printer draws it) through modeChosen.
ColumnLayout {
    id: field

    property int mode: 0
    property var labels: ["Picture (works on most printers)", "Printer draws it (faster, if supported)"]
    signal modeChosen(int mode)

    Layout.fillWidth: true
    spacing: 4

    FieldLabel { text: "Table QR" }
    ComboBox {
        objectName: "qrModeBox"
        Layout.fillWidth: true
        implicitHeight: 48
        model: field.labels
        currentIndex: field.mode
        onActivated: (index) => field.modeChosen(index)
    }
    Label {
        Layout.fillWidth: true
        text: "If a table QR slip stalls part-way, pick \"Printer draws it\" and print a table QR to check"
        maximumLineCount: 2
        wrapMode: Text.Wrap
        elide: Text.ElideRight
        color: "#616161"
        font.pixelSize: 13
    }
}
