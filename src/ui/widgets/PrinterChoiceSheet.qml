import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A bottom sheet of cards to choose one from: the printer brand, or how the printer is reached.
// Tapping a card reports its value through chosen and closes the sheet.
Popup {
    id: sheet

    property string title: ""
    property string text: ""
    property var cards: []
    signal chosen(int value)

    parent: Overlay.overlay
    modal: true
    width: parent ? parent.width : 400
    height: parent ? Math.min(implicitContentHeight + topPadding + bottomPadding, parent.height * 0.9) : 400
    x: 0
    y: parent ? parent.height - height : 0
    padding: 16
    topPadding: 8
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        color: sheet.palette.window
        radius: 16
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: Flickable {
        objectName: "choiceFlick"
        clip: true
        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 8

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 40
                height: 4
                radius: 2
                color: "#9e9e9e"
            }
            Label {
                Layout.fillWidth: true
                text: sheet.title
                font.pixelSize: 20
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                text: sheet.text
                color: "#616161"
                wrapMode: Text.Wrap
            }
            Repeater {
                model: sheet.cards
                delegate: ItemDelegate {
                    required property var modelData

                    Layout.fillWidth: true
                    implicitHeight: Math.max(64, cardColumn.implicitHeight + 24)
                    highlighted: modelData.highlighted
                    onClicked: {
                        sheet.chosen(modelData.value)
                        sheet.close()
                    }
                    background: Rectangle {
                        radius: 12
                        color: modelData.highlighted ? Qt.rgba(0.91, 0.12, 0.39, 0.08) : "transparent"
                        border.color: modelData.highlighted ? Material.accentColor : "#E0E0E0"
                    }
                    contentItem: RowLayout {
                        spacing: 12
                        ColumnLayout {
                            id: cardColumn
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: modelData.title
                                font.weight: Font.DemiBold
                                wrapMode: Text.Wrap
                            }
                            Label {
                                Layout.fillWidth: true
                                text: modelData.description
                                color: "#616161"
                                wrapMode: Text.Wrap
                            }
                        }
                        Label {
                            visible: modelData.badge
                            text: "Wi-Fi"
                            font.pixelSize: 11
                            font.weight: Font.Bold
                            color: "white"
                            padding: 3
                            background: Rectangle { color: "#2E7D32"; radius: 4 }
                        }
                    }
                }
            }
        }
    }
}
