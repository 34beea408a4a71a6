import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The primary action of a form: a spinner in place of its label, and disabled, while busy.
Button {
    id: root

    property bool busy: false

    implicitHeight: 56
    highlighted: true
    enabled: !busy

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        Label {
            id: label

            anchors.centerIn: parent
            visible: !root.busy
            text: root.text
            font: root.font
            color: root.enabled ? Material.primaryHighlightedTextColor : Material.hintTextColor
        }

        BusyIndicator {
            anchors.centerIn: parent
            visible: root.busy
            running: root.busy
            width: 32
            height: 32
        }
    }
}
