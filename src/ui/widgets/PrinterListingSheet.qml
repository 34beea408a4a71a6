import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A sheet that lists printers to pick from (found by a scan, paired over Bluetooth, installed in
// the system) over one PrinterListingModel. The listing starts when the sheet is first shown;
// closing the sheet drops whatever is still running.
Popup {
    id: sheet

    property var model: null
    // The model whose first listing was started: a sheet given a new model lists again.
    property var _listedModel: null

    parent: Overlay.overlay
    modal: true
    width: parent ? parent.width : 400
    height: parent ? Math.min(implicitContentHeight + topPadding + bottomPadding, parent.height * 0.9) : 400
    x: 0
    y: parent ? parent.height - height : 0
    padding: 16
    topPadding: 8
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onOpened: {
        if (model && model !== _listedModel) {
            _listedModel = model
            model.list()
        }
    }
    onClosed: if (model) model.close()

    background: Rectangle {
        color: sheet.palette.window
        radius: 16
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: ColumnLayout {
        spacing: 8

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 40
            height: 4
            radius: 2
            color: "#9e9e9e"
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: sheet.model ? sheet.model.title : ""
                font.pixelSize: 20
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            ToolButton {
                objectName: "closeButton"
                implicitWidth: 48
                implicitHeight: 48
                text: "✕"
                font.pixelSize: 20
                ToolTip.visible: hovered
                ToolTip.text: "Cancel"
                onClicked: sheet.close()
            }
        }
        Label {
            Layout.fillWidth: true
            text: sheet.model ? sheet.model.line : ""
            color: "#616161"
            wrapMode: Text.Wrap
        }

        // The list's place: a ring while busy, the error, the empty hint, or the tiles.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: Math.max(120, sheet.model && sheet.model.tiles.length > 0
                                             ? tileList.contentHeight : placeholder.implicitHeight + 32)
            Layout.minimumHeight: 96

            BusyIndicator {
                objectName: "listingRing"
                anchors.centerIn: parent
                visible: running
                running: sheet.model ? sheet.model.busy : false
            }
            Label {
                id: placeholder
                objectName: "listingPlaceholder"
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
                visible: sheet.model !== null && !sheet.model.busy
                         && (sheet.model.errorText !== "" || sheet.model.showEmptyHint)
                text: !sheet.model ? "" : sheet.model.errorText !== "" ? sheet.model.errorText : sheet.model.emptyHint
                color: sheet.model && sheet.model.errorText !== "" ? "#B91C1C" : palette.windowText
                wrapMode: Text.Wrap
            }
            ListView {
                id: tileList
                objectName: "tileList"
                anchors.fill: parent
                clip: true
                visible: sheet.model !== null && !sheet.model.busy && sheet.model.errorText === ""
                model: sheet.model ? sheet.model.tiles : []
                ScrollBar.vertical: ScrollBar {}

                delegate: ItemDelegate {
                    required property var modelData
                    required property int index

                    width: ListView.view.width
                    implicitHeight: Math.max(64, tileColumn.implicitHeight + 16)
                    enabled: !modelData.bound
                    highlighted: modelData.highlighted
                    onClicked: sheet.model.pick(index)

                    contentItem: RowLayout {
                        spacing: 12
                        // A check mark for a bound printer; a printer drawn for the others, with
                        // a small tag saying how it is reached.
                        Item {
                            Layout.preferredWidth: 36
                            Layout.preferredHeight: 36
                            Label {
                                anchors.centerIn: parent
                                visible: modelData.bound
                                text: "✓"
                                font.pixelSize: 24
                                color: "#2E7D32"
                            }
                            PrintGlyph {
                                anchors.centerIn: parent
                                visible: !modelData.bound
                                size: 30
                                color: modelData.highlighted ? Material.accentColor : "#424242"
                            }
                            Label {
                                anchors { right: parent.right; bottom: parent.bottom }
                                visible: !modelData.bound && modelData.icon !== "printer"
                                text: modelData.icon === "usb" ? "USB" : modelData.icon === "bluetooth" ? "BT" : "LAN"
                                font.pixelSize: 9
                                font.weight: Font.Bold
                                color: "white"
                                padding: 1
                                background: Rectangle { color: "#616161"; radius: 3 }
                            }
                        }
                        ColumnLayout {
                            id: tileColumn
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: modelData.title
                                font.family: modelData.monospaceTitle ? "monospace" : Qt.application.font.family
                                font.weight: modelData.monospaceTitle ? Font.Bold : Font.Medium
                                elide: Text.ElideRight
                            }
                            Label {
                                Layout.fillWidth: true
                                text: modelData.subtitle
                                font.family: modelData.monospaceSubtitle ? "monospace" : Qt.application.font.family
                                color: "#616161"
                                wrapMode: Text.Wrap
                            }
                        }
                        Label {
                            visible: modelData.bound
                            text: "Bound"
                            color: "#2E7D32"
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }
        }

        Button {
            objectName: "listAgainButton"
            Layout.fillWidth: true
            implicitHeight: 56
            enabled: sheet.model ? !sheet.model.busy : false
            onClicked: sheet.model.list()
            contentItem: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                BusyIndicator {
                    visible: sheet.model ? sheet.model.busy : false
                    running: visible
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                }
                Label {
                    visible: sheet.model ? !sheet.model.busy : true
                    text: "↻"
                    font.pixelSize: 18
                }
                Label {
                    text: sheet.model ? sheet.model.buttonText : ""
                    font.weight: Font.Medium
                }
                Item { Layout.fillWidth: true }
            }
        }
    }
}
