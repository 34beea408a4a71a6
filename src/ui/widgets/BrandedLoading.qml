import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrel.Ui

// A progress ring around the brand's logo, with an optional message, while something loads.
Rectangle {
    id: root

    property string message

    color: BrandTheme.lowSurface

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 480)
        spacing: 16

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 92
            implicitHeight: 92

            BusyIndicator {
                anchors.fill: parent
                running: root.visible
            }

            BrandMark {
                anchors.centerIn: parent
                url: BrandTheme.logoUrl
                size: 50
            }
        }

        Label {
            Layout.fillWidth: true
            visible: root.message !== ""
            text: root.message
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
