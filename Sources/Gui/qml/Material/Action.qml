import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC

// A command shown in an action bar, a menu or on a floating button.
QQC.Action {
    id: action

    property string iconName
    property url iconSource
    property alias name: action.text
    property bool visible: true
    property string tooltip
}
