import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel.Ui

// Where AppMessenger's one notice shows: a bar at the bottom, or a small floating confirmation.
Item {
    id: root

    Pane {
        id: bar

        objectName: "notice"
        visible: AppMessenger.visible
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppMessenger.floating ? 120 : 88
        width: Math.min(parent.width - 32, AppMessenger.floating ? 320 : 640)
        padding: 8
        leftPadding: 16
        Material.elevation: 6
        Material.background: AppMessenger.isError ? "#B91C1C" : "#1F2937"
        Material.foreground: "white"

        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 8

            Label {
                objectName: "noticeMessage"
                Layout.fillWidth: true
                text: AppMessenger.message
                wrapMode: Text.Wrap
                color: "white"
                horizontalAlignment: AppMessenger.floating ? Text.AlignHCenter : Text.AlignLeft
            }

            Button {
                visible: AppMessenger.actionLabel !== ""
                flat: true
                text: AppMessenger.actionLabel
                Layout.preferredHeight: 48
                onClicked: AppMessenger.triggerAction()
            }

            ToolButton {
                visible: !AppMessenger.floating
                text: "✕"
                Accessible.name: "Close"
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                onClicked: AppMessenger.dismiss()
            }
        }
    }
}
