import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The name above a form field.
Label {
    Layout.fillWidth: true
    font.pixelSize: 14
    font.weight: Font.DemiBold
    wrapMode: Text.Wrap
}
