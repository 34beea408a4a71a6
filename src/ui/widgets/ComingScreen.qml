import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel.Ui

// A screen that this build does not have yet: it says plainly what will be here.
Page {
    id: root

    property string heading
    property string description
    property bool showTitleBar: true

    background: Rectangle {
        color: BrandTheme.lowSurface
    }

    header: ToolBar {
        visible: root.showTitleBar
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
        spacing: 12

        BrandMark {
            Layout.alignment: Qt.AlignHCenter
            url: BrandTheme.logoUrl
            size: 64
        }

        Label {
            Layout.fillWidth: true
            text: root.heading
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }

        Label {
            Layout.fillWidth: true
            text: root.description
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 16
            opacity: 0.8
        }

        Label {
            Layout.fillWidth: true
            text: "Not available in this version yet."
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 14
            opacity: 0.6
        }
    }
}
