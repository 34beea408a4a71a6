import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel.Ui

// A titled group of rows inside one card, as the settings screens use them.
ColumnLayout {
    id: root

    property string title
    property string subtitle
    default property alias rows: card.data

    spacing: 6

    Label {
        Layout.fillWidth: true
        text: root.title.toUpperCase()
        font.pixelSize: 13
        font.weight: Font.DemiBold
        font.letterSpacing: 0.8
        opacity: 0.7
    }

    Label {
        Layout.fillWidth: true
        visible: root.subtitle !== ""
        text: root.subtitle
        wrapMode: Text.Wrap
        opacity: 0.7
    }

    Pane {
        Layout.fillWidth: true
        Material.elevation: 1
        Material.background: BrandTheme.surface
        padding: 0

        ColumnLayout {
            id: card

            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
        }
    }
}
