pragma Singleton
import QtQuick 2.15

// Density-independent lengths: every size on the screens is written in dp and
// scaled by one multiplier (display density times the user's scaling).
QtObject {
    id: units

    property real __multiplier: 1.0
    readonly property real multiplier: __multiplier

    function dp(number) {
        return number * __multiplier
    }

    // Values come from a settings file the user can edit: anything that is
    // not a positive number leaves the multiplier as it was.
    function setMultiplier(value) {
        var number = Number(value)
        if (value === null || value === undefined || value === "" || !isFinite(number) || number <= 0)
            return false
        __multiplier = number
        return true
    }
}
