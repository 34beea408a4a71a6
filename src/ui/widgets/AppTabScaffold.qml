import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel.Ui

// A tab's page: a title bar (title and actions) over one scrolling column of rows, limited to the
// page width with the page gutter at both sides.
Page {
    id: root

    default property alias rows: column.data
    property alias actions: actionRow.data

    background: Rectangle {
        color: BrandTheme.lowSurface
    }

    header: ToolBar {
        Material.background: BrandTheme.surface
        Material.foreground: BrandTheme.text

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: responsive.pageGutter
            anchors.rightMargin: responsive.pageGutter
            spacing: 8

            Label {
                Layout.fillWidth: true
                text: root.title
                font.pixelSize: 20
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }

            RowLayout {
                id: actionRow

                spacing: 4
            }
        }
    }

    ResponsiveContext {
        id: responsive

        windowWidth: root.Window.width
    }

    Flickable {
        id: flick

        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 8 + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column

            x: (flick.width - width) / 2
            y: 8
            width: responsive.contentConstraints("page", flick.width - 2 * responsive.pageGutter)
            spacing: 16
        }
    }
}
