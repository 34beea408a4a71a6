import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The error of the current step, in words staff can act on.
Rectangle {
    id: root

    property string text

    visible: text !== ""
    implicitHeight: message.implicitHeight + 24
    radius: 8
    color: Qt.rgba(0.86, 0.15, 0.15, 0.08)
    border.color: Qt.rgba(0.86, 0.15, 0.15, 0.4)

    Label {
        id: message

        objectName: "errorBanner"
        anchors.fill: parent
        anchors.margins: 12
        text: root.text
        wrapMode: Text.Wrap
        color: "#B91C1C"
        verticalAlignment: Text.AlignVCenter
    }
}
