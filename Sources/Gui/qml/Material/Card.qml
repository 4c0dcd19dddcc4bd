import QtQuick 2.15

// A raised view that can be clicked as a whole.
View {
    id: card

    property bool flat: false
    signal clicked

    elevation: flat ? 0 : 1

    MouseArea {
        anchors.fill: parent
        z: -1
        onClicked: card.clicked()
    }
}
