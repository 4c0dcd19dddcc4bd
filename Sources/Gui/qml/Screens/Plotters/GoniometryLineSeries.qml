import QtQuick 2.15
import TrackEnum 1.0

LineSeriesPlot {
    frameTitle: "Goniometry Line series"
    yTitle: "Angle [g]"
    hasInitialRange: false
    seriesList: [
        { "name": "Foot/Shin", "track": TrackIDs.DSP_GONIO_PITCH },
        { "name": "Shin/Upper leg", "track": TrackIDs.DSP_GONIO_YAW },
        { "name": "Shin/Upper leg", "track": TrackIDs.DSP_GONIO_ROLL }
    ]
}
