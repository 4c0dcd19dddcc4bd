import QtQuick 2.15
import TrackEnum 1.0

LineSeriesPlot {
    frameTitle: "Absolute Angles Line series"
    yTitle: "Angle [°]"
    hasInitialRange: false
    seriesList: [
        { "name": "Angle X", "track": TrackIDs.DSP_GONIO_X },
        { "name": "Angle Y", "track": TrackIDs.DSP_GONIO_Y }
    ]
}
