import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel.Ui

// The printer tab of a POS-only station: what pairing adds, and the way to it.
Page {
    id: root

    objectName: "printerPairPrompt"
    title: "Printer"

    background: Rectangle {
        color: BrandTheme.lowSurface
    }

    header: ToolBar {
        Material.background: BrandTheme.surface
        Material.foreground: BrandTheme.text

        Label {
            anchors.fill: parent
            anchors.leftMargin: responsive.pageGutter
            text: root.title
            font.pixelSize: 20
            font.weight: Font.DemiBold
            verticalAlignment: Text.AlignVCenter
        }
    }

    ResponsiveContext {
        id: responsive

        windowWidth: root.Window.width
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: responsive.contentConstraints("dialog", root.width - 2 * responsive.pageGutter)
        spacing: 16

        PrintGlyph {
            Layout.alignment: Qt.AlignHCenter
            size: 64
            color: BrandTheme.primary
        }

        Label {
            Layout.fillWidth: true
            text: "Pair to print"
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 24
            font.weight: Font.DemiBold
        }

        Label {
            Layout.fillWidth: true
            text: "This device is running POS only. Pair it to your venue to also receive print jobs and print to ESC/POS printers."
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 16
            opacity: 0.8
        }

        Button {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            text: "Pair this device"
            highlighted: true
            onClicked: MainShellModel.requestPairing("shell")
        }
    }
}
