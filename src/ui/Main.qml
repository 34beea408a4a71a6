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
    title: BrandTheme.displayName
    locale: Qt.locale("en_US")

    Material.theme: Material.Light
    Material.primary: BrandTheme.primary
    Material.accent: BrandTheme.primary
    Material.foreground: BrandTheme.text

    // Until the application has its state (or when start-up stopped), the start-up screen.
    readonly property bool screensReady: MainShellModel.ready && ShellModel.startupError === ""

    Loader {
        anchors.fill: parent
        active: !window.screensReady
        sourceComponent: BrandedPlaceholder {}
    }

    StackView {
        id: stack

        objectName: "rootStack"
        anchors.fill: parent
        visible: window.screensReady
        initialItem: homeScreen
    }

    // The home screen follows the state: pairing, unpairing and kiosk mode change it at once,
    // under any screen pushed on top of it.
    Component {
        id: homeScreen

        Loader {
            sourceComponent: {
                if (!window.screensReady)
                    return null;
                switch (MainShellModel.startScreen) {
                case "mainShell":
                    return mainShell;
                case "kioskResume":
                    return kioskResume;
                case "selfOrderKiosk":
                    return selfOrderKiosk;
                }
                return posEntry;
            }
        }
    }

    Component {
        id: mainShell

        MainShell {}
    }

    Component {
        id: posEntry

        PosEntryPlaceholder {}
    }

    Component {
        id: kioskResume

        ComingScreen {
            objectName: "kioskResumeScreen"
            title: "Self-order kiosk"
            heading: "Resuming the self-order kiosk"
            description: "This tablet is set up as a self-order kiosk. The resume screen with its countdown will appear here before the kiosk opens."
        }
    }

    Component {
        id: selfOrderKiosk

        ComingScreen {
            objectName: "selfOrderKioskScreen"
            title: "Self-order kiosk"
            heading: "Self-order kiosk"
            description: "Guests will order and pay here on their own. Leaving the kiosk will need a staff PIN."
        }
    }

    Component {
        id: pairingScreen

        PairingScreen {}
    }

    Connections {
        target: MainShellModel

        function onPairingRequested(origin) {
            stack.push(pairingScreen, {
                "origin": origin
            });
        }
    }

    NoticeHost {
        anchors.fill: parent
        z: 100
    }
}
