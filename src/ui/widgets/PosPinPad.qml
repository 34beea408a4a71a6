import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A numeric pad for a staff PIN: a dot per digit of the PIN's length, ten digit keys and a
// backspace, also driven by the keyboard's digit keys. The digits live in the model; the pad only
// shows how many there are.
FocusScope {
    id: root

    property var model: null
    readonly property bool inputEnabled: model !== null && model.acceptsInput

    implicitWidth: 3 * 72 + 2 * 12
    implicitHeight: column.implicitHeight
    focus: true

    Keys.onPressed: function (event) {
        if (!root.inputEnabled || event.isAutoRepeat) {
            event.accepted = root.model !== null
            return
        }
        if (event.key >= Qt.Key_0 && event.key <= Qt.Key_9) {
            root.model.pressDigit(event.key - Qt.Key_0)
            event.accepted = true
        } else if (event.key === Qt.Key_Backspace) {
            root.model.backspace()
            event.accepted = true
        }
    }

    ColumnLayout {
        id: column

        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 16

        Row {
            objectName: "pinDots"
            Layout.alignment: Qt.AlignHCenter
            spacing: 12

            Repeater {
                model: root.model ? root.model.pinLength : 0

                Rectangle {
                    width: 16
                    height: 16
                    radius: 8
                    color: root.model && index < root.model.enteredCount ? Material.accentColor : "transparent"
                    border.width: 2
                    border.color: root.model && index < root.model.enteredCount ? Material.accentColor : "#9e9e9e"
                }
            }
        }

        GridLayout {
            Layout.alignment: Qt.AlignHCenter
            columns: 3
            rowSpacing: 12
            columnSpacing: 12

            Repeater {
                model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "", "0", "⌫"]

                Button {
                    objectName: modelData === "⌫" ? "pinBackspace" : "pinKey" + modelData
                    Layout.preferredWidth: 72
                    Layout.preferredHeight: 56
                    // The blank key keeps its cell, so 0 sits under 8 and the backspace under 9.
                    opacity: modelData === "" ? 0 : 1
                    enabled: root.inputEnabled && modelData !== ""
                    focusPolicy: Qt.NoFocus
                    text: modelData
                    font.pixelSize: 22
                    flat: modelData === "⌫"
                    Accessible.name: modelData === "⌫" ? "Delete last digit" : modelData
                    onClicked: modelData === "⌫" ? root.model.backspace() : root.model.pressDigit(Number(modelData))
                }
            }
        }
    }
}
