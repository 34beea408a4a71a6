import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrel.Ui

ApplicationWindow {
    width: 900
    height: 640
    visible: true

    RowLayout {
        anchors.fill: parent
        spacing: 0

        AppTabScaffold {
            Layout.fillWidth: true
            Layout.fillHeight: true
            title: "Print routing"

            actions: ToolButton { text: "Refresh" }

            AppSection {
                Layout.fillWidth: true
                title: "Kitchen"
                subtitle: "Orders for the kitchen"

                ItemDelegate { Layout.fillWidth: true; text: "Epson TM-T82" }
                ItemDelegate { Layout.fillWidth: true; text: "Fallback after 60 s" }
            }
        }

        BrandedLoading {
            Layout.preferredWidth: 300
            Layout.fillHeight: true
            message: "Opening the POS…"
        }
    }
}
