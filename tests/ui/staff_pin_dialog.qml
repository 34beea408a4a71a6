import QtQuick
import QtQuick.Controls
import Vostrel.Ui

ApplicationWindow {
    width: 480
    height: 720
    visible: true

    property alias dialog: pinDialog
    property int acceptedCount: 0
    property int dismissedCount: 0

    StaffPinDialog {
        id: pinDialog
        onFinished: function (accepted) {
            if (accepted)
                acceptedCount += 1
            else
                dismissedCount += 1
        }
    }
}
