import QtQuick

// A printer, drawn: paper in, body, paper out.
Item {
    id: root

    property color color: "black"
    property real size: 48

    implicitWidth: size
    implicitHeight: size

    Rectangle {
        x: root.size * 0.28
        y: root.size * 0.1
        width: root.size * 0.44
        height: root.size * 0.25
        color: "transparent"
        border.color: root.color
        border.width: Math.max(2, root.size / 16)
    }

    Rectangle {
        x: root.size * 0.1
        y: root.size * 0.35
        width: root.size * 0.8
        height: root.size * 0.35
        radius: root.size * 0.06
        color: root.color
    }

    Rectangle {
        x: root.size * 0.28
        y: root.size * 0.6
        width: root.size * 0.44
        height: root.size * 0.3
        color: "white"
        border.color: root.color
        border.width: Math.max(2, root.size / 16)
    }
}
