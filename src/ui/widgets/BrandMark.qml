import QtQuick
import QtQuick.Controls
import Vostrel.Ui

// The brand's artwork; without artwork (or when it fails to load) the application's own mark.
Item {
    id: root

    property string url
    property int fillMode: Image.PreserveAspectFit
    property real size: 50

    implicitWidth: size
    implicitHeight: size

    Image {
        id: image

        anchors.fill: parent
        source: root.url
        fillMode: root.fillMode
        asynchronous: true
        visible: root.url !== "" && status === Image.Ready
    }

    Rectangle {
        anchors.fill: parent
        visible: !image.visible
        radius: width / 4
        color: BrandTheme.primary

        Label {
            anchors.centerIn: parent
            text: BrandTheme.shortName.length > 0 ? BrandTheme.shortName.charAt(0).toUpperCase() : "V"
            color: BrandTheme.primaryContrast
            font.pixelSize: root.size * 0.55
            font.bold: true
        }
    }
}
