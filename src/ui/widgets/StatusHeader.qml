import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel.Ui

// The shell's title bar: brand, venue and device, what the agent is doing and when it last polled.
ToolBar {
    id: root

    property real gutter: 20

    Material.background: BrandTheme.surface
    Material.foreground: BrandTheme.text
    Material.elevation: 2
    implicitHeight: 64

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: root.gutter
        anchors.rightMargin: root.gutter
        spacing: 12

        BrandMark {
            url: BrandTheme.logoUrl
            size: 36
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Label {
                Layout.fillWidth: true
                text: BrandTheme.displayName
                font.pixelSize: 18
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }

            Label {
                Layout.fillWidth: true
                visible: text !== ""
                text: [MainShellModel.venueName, MainShellModel.deviceName].filter(part => part !== "").join(" · ")
                opacity: 0.7
                elide: Text.ElideRight
            }
        }

        ColumnLayout {
            spacing: 2

            Rectangle {
                Layout.alignment: Qt.AlignRight
                implicitWidth: statusLabel.implicitWidth + 24
                implicitHeight: 28
                radius: 14
                color: MainShellModel.offline ? "#FEE2E2" : Qt.rgba(BrandTheme.primary.r, BrandTheme.primary.g, BrandTheme.primary.b, 0.12)

                Label {
                    id: statusLabel

                    objectName: "statusText"
                    anchors.centerIn: parent
                    text: MainShellModel.statusText
                    color: MainShellModel.offline ? "#B91C1C" : BrandTheme.text
                    font.weight: Font.DemiBold
                }
            }

            Label {
                objectName: "pollStatus"
                Layout.alignment: Qt.AlignRight
                visible: text !== ""
                text: MainShellModel.pollStatusText
                font.pixelSize: 12
                opacity: 0.7
            }
        }
    }
}
