import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel.Ui

ApplicationWindow {
    id: window

    // The host reveals the window once its first frame is drawn, so nobody sees an empty frame.
    x: 10
    y: 10
    width: 1280
    height: 720
    title: ShellModel.windowTitle

    Material.theme: Material.Light
    Material.primary: "#0F766E"
    Material.accent: "#0F766E"

    BrandedPlaceholder {
        anchors.fill: parent
    }
}
