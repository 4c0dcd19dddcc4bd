import QtQuick 2.15
import TrackEnum 1.0

LineSeriesPlot {
    frameTitle: "Air Pressure Line series for device " + deviceLabel
    yTitle: "[mbar] / [m]"
    hasInitialRange: false
    seriesList: [
        { "name": "Air Pres.", "track": TrackIDs.MS5637_PRESS },
        { "name": "ASL", "track": TrackIDs.MS5637_ASL }
    ]
}
