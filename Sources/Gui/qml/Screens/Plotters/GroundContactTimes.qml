import QtQuick 2.15
import TrackEnum 1.0

LineSeriesPlot {
    frameTitle: "Acceleration earth referenced for device " + deviceLabel
    yTitle: "Acceleration [g]"
    hasInitialRange: false
    seriesList: [
        { "name": "Acc. X", "track": TrackIDs.ACC_X_EARTH_REF },
        { "name": "Acc. Y", "track": TrackIDs.ACC_Y_EARTH_REF },
        { "name": "Acc. Z", "track": TrackIDs.ACC_Z_EARTH_REF },
        { "name": "ToeOff", "track": TrackIDs.DSP_GROUND_CONTACT_TOE_OFF },
        { "name": "Impact", "track": TrackIDs.DSP_GROUND_CONTACT_IMPACT }
    ]
}
