import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel.Ui

// The tabbed home of a paired or POS-only agent. The tabs, the selection and which tabs keep a
// screen come from MainShellModel; a tab's screen is made on its first selection and kept while
// the tab stays visible.
Page {
    id: root

    objectName: "mainShell"
    focus: true

    readonly property bool immersive: MainShellModel.kioskChromeHidden
    readonly property var allTabs: ["home", "printers", "device", "monitor", "sales", "settings"]

    function tabVisible(key) {
        return MainShellModel.tabs.some(tab => tab.key === key);
    }

    function applyWindowMode() {
        const window = root.Window.window;
        if (!window)
            return;
        if (root.immersive)
            window.showFullScreen();
        else
            window.showNormal();
    }

    background: Rectangle {
        color: BrandTheme.lowSurface
    }

    header: StatusHeader {
        visible: !root.immersive
        gutter: responsive.pageGutter
    }

    footer: ToolBar {
        visible: !root.immersive
        Material.background: BrandTheme.surface
        Material.elevation: 8
        implicitHeight: 64

        RowLayout {
            objectName: "navigationBar"
            anchors.horizontalCenter: parent.horizontalCenter
            height: parent.height
            width: responsive.contentConstraints("page", parent.width)
            spacing: 0

            Repeater {
                model: MainShellModel.tabs

                ItemDelegate {
                    id: tabButton

                    required property var modelData

                    objectName: "tab_" + modelData.key
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: 48
                    text: modelData.label
                    highlighted: MainShellModel.selectedTab === modelData.key
                    font.weight: highlighted ? Font.DemiBold : Font.Normal
                    onClicked: MainShellModel.selectTab(modelData.key)

                    contentItem: Label {
                        text: tabButton.text
                        font: tabButton.font
                        color: tabButton.highlighted ? BrandTheme.primary : BrandTheme.text
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }

                    Rectangle {
                        objectName: "printerAttention"
                        visible: tabButton.modelData.key === "printers" && MainShellModel.printerAttention
                        width: 10
                        height: 10
                        radius: 5
                        color: "#DC2626"
                        anchors.top: parent.top
                        anchors.topMargin: 12
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.horizontalCenterOffset: tabButton.contentItem.implicitWidth / 2 + 8
                    }

                    Rectangle {
                        visible: tabButton.highlighted
                        anchors.bottom: parent.bottom
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(parent.width - 16, 64)
                        height: 3
                        radius: 1.5
                        color: BrandTheme.primary
                    }
                }
            }
        }
    }

    ResponsiveContext {
        id: responsive

        windowWidth: root.Window.width
    }

    Repeater {
        model: root.allTabs

        Loader {
            id: tab

            required property string modelData

            objectName: "tabScreen_" + modelData
            anchors.fill: parent
            active: root.tabVisible(modelData) && MainShellModel.visitedTabs.includes(modelData)
            visible: MainShellModel.selectedTab === modelData
            sourceComponent: {
                switch (modelData) {
                case "home":
                    return homeTab;
                case "printers":
                    return MainShellModel.usableConfig ? printerSetupTab : pairPromptTab;
                case "device":
                    return deviceTab;
                case "monitor":
                    return monitorTab;
                case "sales":
                    return salesTab;
                }
                return MainShellModel.usableConfig ? settingsTab : posOnlySettingsTab;
            }
        }
    }

    Component {
        id: homeTab

        ComingScreen {
            title: "Home"
            showTitleBar: false
            heading: "Point of sale"
            description: "The venue's POS web app will open here, full screen, for the cashier."
        }
    }

    Component {
        id: printerSetupTab

        ComingScreen {
            title: "Printer"
            heading: "Printer setup"
            description: "Here you will add this PC's receipt and kitchen printers, test them and choose which service areas each one prints for."
        }
    }

    Component {
        id: pairPromptTab

        PrinterPairPrompt {}
    }

    Component {
        id: deviceTab

        ComingScreen {
            title: "Device"
            heading: "Device hub"
            description: "The cash machine and the other devices attached to this PC will be set up and checked here."
        }
    }

    Component {
        id: monitorTab

        ComingScreen {
            title: "Monitor"
            heading: "Print monitor"
            description: "Recent print jobs, their outcome and the venue's print routing will be shown here."
        }
    }

    Component {
        id: salesTab

        ComingScreen {
            title: "Sales"
            heading: "Sales report"
            description: "Today's sales, payment methods, best-selling items and the sales trend will be shown here."
        }
    }

    Component {
        id: settingsTab

        ComingScreen {
            title: "Settings"
            heading: "Settings"
            description: "The pairing, the server, kiosk mode, keeping this PC running and the other settings of this agent will be here."
        }
    }

    Component {
        id: posOnlySettingsTab

        ComingScreen {
            title: "Settings"
            heading: "POS settings"
            description: "The POS address of this station and its other settings will be here."
        }
    }

    onImmersiveChanged: Qt.callLater(root.applyWindowMode)

    Keys.onReleased: event => {
        if (event.key === Qt.Key_Back) {
            MainShellModel.handleBackRequest();
            event.accepted = true;
        }
    }

    Component.onCompleted: {
        MainShellModel.enterShell();
        if (root.immersive)
            Qt.callLater(root.applyWindowMode);
        Qt.callLater(MainShellModel.shellShown);
    }
}
