import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC
import QtQuick.Controls.Material 2.15

QQC.ProgressBar {
    id: bar

    property alias minimumValue: bar.from
    property alias maximumValue: bar.to
    property color color: Theme.accentColor

    Material.accent: color
}
