import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vostrel.Ui

// Three numbered dots joined by short lines; the steps done show a check mark.
Row {
    id: root

    property int current: 1

    spacing: 8

    Repeater {
        model: 3

        Row {
            id: step

            required property int index
            readonly property int number: index + 1
            readonly property bool reached: number <= root.current

            spacing: 8

            Rectangle {
                visible: step.index > 0
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 2
                color: step.reached ? BrandTheme.primary : "#D1D5DB"
            }

            Rectangle {
                objectName: "stepDot" + step.number
                width: 32
                height: 32
                radius: 16
                color: step.reached ? BrandTheme.primary : "#E5E7EB"

                Label {
                    anchors.centerIn: parent
                    text: step.number < root.current ? "✓" : step.number
                    color: step.reached ? BrandTheme.primaryContrast : "#6B7280"
                    font.bold: true
                }
            }
        }
    }
}
