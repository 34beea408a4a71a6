import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The network printer dialog over one ManualPrinterDialogModel. The fields are checked only on
// "Save"; with a message under a field the dialog stays open.
Dialog {
    id: dialog

    property var model: null

    parent: Overlay.overlay
    modal: true
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 32, 480) : 400
    height: parent ? Math.min(implicitHeight, parent.height - 32) : implicitHeight
    title: model ? model.title : ""
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    contentItem: Flickable {
        objectName: "formFlick"
        clip: true
        implicitHeight: form.implicitHeight
        contentHeight: form.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: form
            width: parent.width
            spacing: 6

            FieldLabel { text: "Brand" }
            ComboBox {
                objectName: "brandBox"
                Layout.fillWidth: true
                implicitHeight: 48
                model: dialog.model ? dialog.model.profileLabels : []
                currentIndex: dialog.model ? dialog.model.profileIndex : 0
                onActivated: (index) => dialog.model.profileIndex = index
            }

            FieldLabel { text: "IP" }
            TextField {
                objectName: "ipField"
                Layout.fillWidth: true
                implicitHeight: 48
                placeholderText: "192.168.1.50"
                text: dialog.model ? dialog.model.ip : ""
                onTextEdited: dialog.model.ip = text
            }
            FieldError { objectName: "ipError"; text: dialog.model ? dialog.model.ipError : "" }

            FieldLabel { text: "Port" }
            TextField {
                objectName: "portField"
                Layout.fillWidth: true
                implicitHeight: 48
                inputMethodHints: Qt.ImhDigitsOnly
                text: dialog.model ? dialog.model.port : ""
                onTextEdited: dialog.model.port = text
            }
            FieldError { objectName: "portError"; text: dialog.model ? dialog.model.portError : "" }

            FieldLabel { text: "Paper width (mm)" }
            TextField {
                objectName: "paperField"
                Layout.fillWidth: true
                implicitHeight: 48
                placeholderText: "58 or 80"
                inputMethodHints: Qt.ImhDigitsOnly
                text: dialog.model ? dialog.model.paperWidth : ""
                onTextEdited: dialog.model.paperWidth = text
            }
            FieldError { objectName: "paperError"; text: dialog.model ? dialog.model.paperWidthError : "" }

            FieldLabel { text: "Cash drawer pin" }
            ComboBox {
                objectName: "pinBox"
                Layout.fillWidth: true
                implicitHeight: 48
                model: dialog.model ? dialog.model.pinLabels : []
                currentIndex: dialog.model ? dialog.model.pinIndex : 0
                onActivated: (index) => dialog.model.pinIndex = index
            }
            Label {
                Layout.fillWidth: true
                text: "If the drawer does not open, try pin 5"
                color: "#616161"
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }

            QrPrintModeField {
                mode: dialog.model ? dialog.model.qrIndex : 0
                labels: dialog.model ? dialog.model.qrLabels : []
                onModeChosen: (mode) => dialog.model.qrIndex = mode
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "cancelButton"
            text: "Cancel"
            implicitHeight: 48
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "saveButton"
            text: "Save"
            implicitHeight: 48
            highlighted: true
            // Not the AcceptRole: a failed check must keep the dialog open.
            onClicked: if (dialog.model && dialog.model.save()) dialog.accept()
        }
    }
}
