import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel.Ui

// Pairing this PC with a venue in three steps: the venue's pairing key, Code A from the admin,
// then Code B for the admin to confirm. Pushed over the screen that asked for it; it closes itself
// once the agent is paired.
Page {
    id: root

    objectName: "pairingScreen"

    // Who opened the screen ("shell" or "posEntry"); told again when it closes.
    property string origin
    readonly property PairingScreenModel screenModel: MainShellModel.newPairingScreen(root)
    property bool closing: false

    function close(result) {
        const view = root.StackView.view;
        if (!view || root.StackView.index < 1 || root.closing)
            return;
        root.closing = true;
        view.pop(view.get(root.StackView.index - 1));
        MainShellModel.pairingClosed(root.origin, result);
    }

    background: Rectangle {
        color: BrandTheme.lowSurface
    }

    header: ToolBar {
        Material.background: BrandTheme.primary
        Material.foreground: BrandTheme.primaryContrast

        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: responsive.pageGutter
            spacing: 8

            ToolButton {
                text: "‹"
                font.pixelSize: 28
                Accessible.name: "Back"
                Layout.preferredWidth: 56
                Layout.preferredHeight: 56
                enabled: root.StackView.index > 0
                onClicked: root.close("")
            }

            TabletGlyph {
                size: 24
                color: BrandTheme.primaryContrast
            }

            Label {
                Layout.fillWidth: true
                text: BrandTheme.displayName
                color: BrandTheme.primaryContrast
                font.pixelSize: 20
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
        }
    }

    ResponsiveContext {
        id: responsive

        windowWidth: root.Window.width
    }

    Connections {
        target: root.screenModel

        function onCloseRequested(result) {
            root.close(result);
        }
    }

    Flickable {
        id: flick

        anchors.fill: parent
        contentWidth: width
        contentHeight: body.implicitHeight + 64
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body

            x: (flick.width - width) / 2
            y: 32
            width: responsive.contentConstraints("form", flick.width - 2 * responsive.pageGutter)
            spacing: 16

            StepIndicator {
                Layout.alignment: Qt.AlignHCenter
                current: root.screenModel.stepNumber
            }

            // Step 1: the venue, by its pairing key.
            ColumnLayout {
                objectName: "stepEnterKey"
                Layout.fillWidth: true
                visible: root.screenModel.step === "enterKey"
                spacing: 12

                Label {
                    Layout.fillWidth: true
                    text: "Identify your venue"
                    font.pixelSize: 24
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }

                Label {
                    Layout.fillWidth: true
                    text: "Enter the pairing key from your venue admin panel. The key starts with \"vr-\" and looks like \"vr-6B72\"."
                    wrapMode: Text.Wrap
                    opacity: 0.8
                }

                FieldLabel {
                    text: "Pairing key"
                }

                TextField {
                    objectName: "pairingKeyField"
                    Layout.fillWidth: true
                    text: root.screenModel.pairingKey
                    placeholderText: "vr-XXXX"
                    font.family: BrandTheme.monospaceFamily
                    inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText
                    enabled: !root.screenModel.busy
                    onTextEdited: root.screenModel.pairingKey = text
                    onAccepted: root.screenModel.submitKey()
                }

                FieldError {
                    objectName: "pairingKeyError"
                    text: root.screenModel.pairingKeyError
                }

                ItemDelegate {
                    objectName: "advancedToggle"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 48
                    text: (root.screenModel.advancedExpanded ? "▾  " : "▸  ") + "Advanced"
                    onClicked: root.screenModel.toggleAdvanced()
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    visible: root.screenModel.advancedExpanded
                    spacing: 8

                    FieldLabel {
                        text: "Server URL"
                    }

                    TextField {
                        objectName: "serverUrlField"
                        Layout.fillWidth: true
                        text: root.screenModel.serverUrl
                        placeholderText: root.screenModel.serverUrlHint
                        font.family: BrandTheme.monospaceFamily
                        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText
                        enabled: !root.screenModel.busy
                        onTextEdited: root.screenModel.serverUrl = text
                    }

                    FieldError {
                        objectName: "serverUrlError"
                        text: root.screenModel.serverUrlError
                    }

                    Label {
                        Layout.fillWidth: true
                        text: "Most cashiers should leave this alone. Change only for staging."
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        opacity: 0.7
                    }
                }

                ErrorBanner {
                    Layout.fillWidth: true
                    text: root.screenModel.errorMessage
                }

                BusyButton {
                    objectName: "continueKey"
                    Layout.fillWidth: true
                    text: "Continue"
                    busy: root.screenModel.busy
                    onClicked: root.screenModel.submitKey()
                }

                Button {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredHeight: 48
                    flat: true
                    text: "Open POS"
                    enabled: !root.screenModel.busy
                    onClicked: root.screenModel.openPos()
                }
            }

            // Step 2: the device's name and Code A.
            ColumnLayout {
                objectName: "stepEnterCode"
                Layout.fillWidth: true
                visible: root.screenModel.step === "enterCode"
                spacing: 12

                Label {
                    Layout.fillWidth: true
                    text: "Enter pairing code"
                    font.pixelSize: 24
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }

                Label {
                    Layout.fillWidth: true
                    text: "Ask the admin to generate a pairing code for this venue, then type the 6 digits below. You'll configure printers after pairing."
                    wrapMode: Text.Wrap
                    opacity: 0.8
                }

                Pane {
                    Layout.fillWidth: true
                    Material.elevation: 1
                    Material.background: BrandTheme.surface
                    padding: 12

                    RowLayout {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        spacing: 12

                        Label {
                            text: "✓"
                            color: "#16A34A"
                            font.pixelSize: 24
                            font.bold: true
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            Label {
                                objectName: "venueName"
                                Layout.fillWidth: true
                                text: root.screenModel.venueName
                                font.weight: Font.DemiBold
                                elide: Text.ElideRight
                            }

                            Label {
                                Layout.fillWidth: true
                                text: root.screenModel.confirmedKey
                                font.family: BrandTheme.monospaceFamily
                                opacity: 0.7
                                elide: Text.ElideRight
                            }
                        }

                        Button {
                            flat: true
                            text: "Change"
                            Layout.preferredHeight: 48
                            enabled: !root.screenModel.busy
                            onClicked: root.screenModel.changeKey()
                        }
                    }
                }

                FieldLabel {
                    text: "Device name"
                }

                TextField {
                    objectName: "deviceNameField"
                    Layout.fillWidth: true
                    text: root.screenModel.deviceName
                    placeholderText: "e.g. Kasir 1 — iPad Bar"
                    enabled: !root.screenModel.busy
                    onTextEdited: root.screenModel.deviceName = text
                }

                FieldError {
                    objectName: "deviceNameError"
                    text: root.screenModel.deviceNameError
                }

                FieldLabel {
                    text: "Pairing code (from admin)"
                }

                TextField {
                    objectName: "pairingCodeField"
                    Layout.fillWidth: true
                    text: root.screenModel.pairingCode
                    placeholderText: "6 digits"
                    inputMethodHints: Qt.ImhDigitsOnly
                    font.family: BrandTheme.monospaceFamily
                    font.pixelSize: 28
                    font.letterSpacing: 8
                    enabled: !root.screenModel.busy
                    onTextEdited: root.screenModel.pairingCode = text
                    onAccepted: root.screenModel.submitCode()
                }

                FieldError {
                    objectName: "pairingCodeError"
                    text: root.screenModel.pairingCodeError
                }

                ErrorBanner {
                    Layout.fillWidth: true
                    text: root.screenModel.errorMessage
                }

                BusyButton {
                    objectName: "continueCode"
                    Layout.fillWidth: true
                    text: "Continue"
                    busy: root.screenModel.busy
                    onClicked: root.screenModel.submitCode()
                }
            }

            // Step 3: Code B, read to the admin, while the confirmation is awaited.
            ColumnLayout {
                objectName: "stepAwaitingConfirmation"
                Layout.fillWidth: true
                visible: root.screenModel.step === "awaitingConfirmation"
                spacing: 12

                Label {
                    Layout.fillWidth: true
                    text: "Confirmation code"
                    font.pixelSize: 24
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }

                Label {
                    Layout.fillWidth: true
                    text: "Read this code to the admin to complete pairing."
                    wrapMode: Text.Wrap
                    opacity: 0.8
                }

                AbstractButton {
                    id: codeButton

                    objectName: "codeBButton"
                    Layout.alignment: Qt.AlignHCenter
                    enabled: root.screenModel.codeB !== ""
                    onClicked: root.screenModel.copyCodeB()

                    contentItem: Column {
                        spacing: 8

                        Row {
                            anchors.horizontalCenter: parent.horizontalCenter
                            spacing: 8

                            Repeater {
                                model: root.screenModel.codeB.split("")

                                Rectangle {
                                    required property string modelData

                                    width: 52
                                    height: 64
                                    radius: 10
                                    color: BrandTheme.surface
                                    border.color: BrandTheme.primary
                                    border.width: 2

                                    Label {
                                        anchors.centerIn: parent
                                        text: parent.modelData
                                        font.family: BrandTheme.monospaceFamily
                                        font.pixelSize: 32
                                        font.bold: true
                                    }
                                }
                            }
                        }

                        Label {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "Copy code"
                            color: BrandTheme.primary
                            font.weight: Font.DemiBold
                        }
                    }
                }

                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Tap the code to copy"
                    font.pixelSize: 13
                    opacity: 0.7
                }

                Pane {
                    Layout.fillWidth: true
                    Material.background: Qt.rgba(BrandTheme.primary.r, BrandTheme.primary.g, BrandTheme.primary.b, 0.08)
                    padding: 12

                    RowLayout {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        spacing: 12

                        BusyIndicator {
                            Layout.preferredWidth: 32
                            Layout.preferredHeight: 32
                            running: root.screenModel.step === "awaitingConfirmation"
                        }

                        Label {
                            Layout.fillWidth: true
                            text: "Waiting for admin to confirm…"
                            wrapMode: Text.Wrap
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4

                    Label {
                        text: "Agent ID: "
                        opacity: 0.7
                    }

                    Label {
                        objectName: "agentIdText"
                        Layout.fillWidth: true
                        text: root.screenModel.agentId
                        font.family: BrandTheme.monospaceFamily
                        elide: Text.ElideMiddle
                    }

                    ToolButton {
                        objectName: "copyAgentId"
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 48
                        Accessible.name: "Copy agent ID"
                        enabled: root.screenModel.agentId !== ""
                        onClicked: root.screenModel.copyAgentId()

                        contentItem: Item {
                            Rectangle {
                                x: 14
                                y: 10
                                width: 14
                                height: 18
                                radius: 2
                                color: "transparent"
                                border.color: BrandTheme.text
                                border.width: 2
                            }

                            Rectangle {
                                x: 20
                                y: 16
                                width: 14
                                height: 18
                                radius: 2
                                color: BrandTheme.surface
                                border.color: BrandTheme.text
                                border.width: 2
                            }
                        }
                    }
                }

                Button {
                    objectName: "cancelAndStartOver"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 56
                    flat: true
                    text: "Cancel and start over"
                    onClicked: root.screenModel.cancelAndStartOver()
                }
            }
        }
    }
}
