import QtQuick

// A tablet, drawn: a rounded frame with its button.
Item {
    id: root

    property color color: "black"
    property real size: 24

    implicitWidth: size
    implicitHeight: size

    Rectangle {
        anchors.centerIn: parent
        width: root.size * 0.7
        height: root.size * 0.9
        radius: root.size * 0.1
        color: "transparent"
        border.color: root.color
        border.width: Math.max(2, root.size / 12)

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: root.size * 0.08
            width: root.size * 0.12
            height: width
            radius: width / 2
            color: root.color
        }
    }
}
