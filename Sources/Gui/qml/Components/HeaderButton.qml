import QtQuick 2.15

// A small square button naming its icon; the section headers use it.
Item {
    id: button
    property string iconName
    signal clicked

    width: 24
    height: 24

    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
