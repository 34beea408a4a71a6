import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// What is wrong with the field above, when something is.
Label {
    Layout.fillWidth: true
    visible: text !== ""
    color: "#B91C1C"
    font.pixelSize: 13
    wrapMode: Text.Wrap
}
