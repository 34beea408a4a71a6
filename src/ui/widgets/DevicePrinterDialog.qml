import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Bluetooth or USB printer dialog over one DevicePrinterDialogModel: the chosen device, a
// button that asks for the pick sheet (the model's chooseRequested), paper width, drawer pin and
// table QR mode. "Save" only once a device is chosen.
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
        objectName: "deviceFormFlick"
        clip: true
        implicitHeight: form.implicitHeight
        contentHeight: form.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: form
            width: parent.width
            spacing: 6

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: deviceColumn.implicitHeight + 24
                radius: 8
                color: "#F5F5F5"
                border.color: "#E0E0E0"
                ColumnLayout {
                    id: deviceColumn
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
                    Label {
                        Layout.fillWidth: true
                        text: dialog.model ? dialog.model.chosenTitle : ""
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                    Label {
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: dialog.model ? dialog.model.chosenDetail : ""
                        font.family: "monospace"
                        color: "#616161"
                    }
                }
            }
            Button {
                objectName: "chooseButton"
                Layout.fillWidth: true
                implicitHeight: 48
                text: dialog.model ? dialog.model.chooseButtonText : ""
                onClicked: dialog.model.chooseRequested()
            }

            FieldLabel { text: "Paper width" }
            ComboBox {
                Layout.fillWidth: true
                implicitHeight: 48
                model: dialog.model ? dialog.model.paperLabels : []
                currentIndex: dialog.model ? dialog.model.paperIndex : 1
                onActivated: (index) => dialog.model.paperIndex = index
            }
            Label {
                Layout.fillWidth: true
                text: dialog.model ? dialog.model.paperNote : ""
                color: "#616161"
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }

            FieldLabel { text: "Cash drawer pin" }
            ComboBox {
                Layout.fillWidth: true
                implicitHeight: 48
                model: dialog.model ? dialog.model.pinLabels : []
                currentIndex: dialog.model ? dialog.model.pinIndex : 0
                onActivated: (index) => dialog.model.pinIndex = index
            }
            Label {
                Layout.fillWidth: true
                text: "Only used if a drawer is wired to the printer"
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
            text: "Cancel"
            implicitHeight: 48
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "deviceSaveButton"
            text: "Save"
            implicitHeight: 48
            highlighted: true
            enabled: dialog.model ? dialog.model.canSave : false
            onClicked: if (dialog.model && dialog.model.save()) dialog.accept()
        }
    }
}
