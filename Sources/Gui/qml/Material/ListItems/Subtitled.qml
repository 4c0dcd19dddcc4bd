import QtQuick 2.15
import Material 0.3

// A list row with a second line of text (`subText`).
Standard {
    maximumLineCount: 2
    implicitHeight: subText !== "" && maximumLineCount > 1 ? Units.dp(88) : Units.dp(72)
}
