import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel.Ui

// Shown until the operator screens exist: who we are, what this PC is doing, and why start-up
// stopped when it did.
Pane {
    id: root

    padding: 32

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width, 640)
        spacing: 16

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 96
            height: 96
            radius: 24
            color: Material.primary

            Label {
                anchors.centerIn: parent
                text: "V"
                color: "white"
                font.pixelSize: 56
                font.bold: true
            }
        }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: ShellModel.windowTitle
            font.pixelSize: 36
            font.bold: true
        }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: ShellModel.versionText
            font.pixelSize: 16
            opacity: 0.7
        }

        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            visible: ShellModel.starting
            running: visible
        }

        Label {
            Layout.fillWidth: true
            visible: !ShellModel.starting && ShellModel.startupError === ""
            text: ShellModel.statusText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 20
        }

        Label {
            Layout.fillWidth: true
            visible: ShellModel.startupError !== ""
            text: ShellModel.startupError
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Material.color(Material.Red)
            font.pixelSize: 20
        }

        Button {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: 56
            visible: ShellModel.startupError !== ""
            text: "Quit"
            onClicked: Qt.quit()
        }
    }
}
