import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel.Ui

// The first screen of a station with neither a pairing nor a POS address. Opening the POS by
// venue slug or code comes with the POS screens; pairing as a printer works already.
Page {
    id: root

    objectName: "posEntryScreen"
    title: BrandTheme.displayName

    background: Rectangle {
        color: BrandTheme.lowSurface
    }

    header: ToolBar {
        Material.background: BrandTheme.primary
        Material.foreground: BrandTheme.primaryContrast

        Label {
            anchors.fill: parent
            anchors.leftMargin: responsive.pageGutter
            text: root.title
            color: BrandTheme.primaryContrast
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
        width: responsive.contentConstraints("form", root.width - 2 * responsive.pageGutter)
        spacing: 16

        BrandMark {
            Layout.alignment: Qt.AlignHCenter
            url: BrandTheme.logoUrl
            size: 72
        }

        Label {
            Layout.fillWidth: true
            text: "Open your POS"
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 26
            font.weight: Font.DemiBold
        }

        Label {
            Layout.fillWidth: true
            text: "Opening the cashier by venue slug or venue code will be available here in a later version. Until then, set up this device as a printer for your venue."
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 16
            opacity: 0.8
        }

        Button {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            text: "Set up as printer instead"
            highlighted: true
            onClicked: MainShellModel.requestPairing("posEntry")
        }
    }
}
