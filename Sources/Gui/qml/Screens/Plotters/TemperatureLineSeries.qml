import QtQuick 2.15
import TrackEnum 1.0

LineSeriesPlot {
    frameTitle: "Temperature Line series for device " + deviceLabel
    yTitle: "Temperature [°C]"
    hasInitialRange: false
    seriesList: [
        { "name": "Temp.", "track": TrackIDs.MS5637_TEMP }
    ]
}
