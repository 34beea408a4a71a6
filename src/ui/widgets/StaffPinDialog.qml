import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel.Ui

// Asks for the venue's staff PIN and checks it with the backend (or, offline, with the PINs this
// tablet saved). Tapping outside dismisses it; finished(true) only when a PIN was accepted.
Dialog {
    id: dialog

    property alias model: pinModel

    signal finished(bool accepted)

    function ask(title, prompt, allowOffline, serverBaseUrl, venueSlug) {
        pinModel.begin(title, prompt, allowOffline === undefined ? true : allowOffline, serverBaseUrl || "",
                       venueSlug || "")
        _accepted = false
        open()
        pad.forceActiveFocus()
    }

    property bool _accepted: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 32 : 360, 400)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: pinModel.title
    padding: 24

    onClosed: dialog.finished(dialog._accepted)

    StaffPinDialogModel {
        id: pinModel

        onAccepted: {
            dialog._accepted = true
            dialog.close()
        }
    }

    contentItem: Flickable {
        implicitHeight: content.implicitHeight
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: content

            width: parent.width
            spacing: 16

            Label {
                Layout.fillWidth: true
                text: pinModel.prompt
                wrapMode: Text.Wrap
            }

            PosPinPad {
                id: pad

                objectName: "staffPinPad"
                Layout.alignment: Qt.AlignHCenter
                model: pinModel
            }

            BusyIndicator {
                objectName: "staffPinChecking"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredHeight: 32
                Layout.preferredWidth: 32
                running: pinModel.checking
                visible: pinModel.checking
            }

            ErrorBanner {
                Layout.fillWidth: true
                text: pinModel.message
            }
        }
    }
}
