import QtQuick 2.15
import TrackEnum 1.0

LineSeriesPlot {
    property int trackIDaccX: TrackIDs.MPU9250_ACC_X_RAW
    property int trackIDaccY: TrackIDs.MPU9250_ACC_Y_RAW
    property int trackIDaccZ: TrackIDs.MPU9250_ACC_Z_RAW

    frameTitle: ""
    yTitle: "Acceleration [g]"
    hasInitialRange: true
    yMin: -16
    yMax: 16
    seriesList: [
        { "name": "Acc. X", "track": trackIDaccX },
        { "name": "Acc. Y", "track": trackIDaccY },
        { "name": "Acc. Z", "track": trackIDaccZ },
        { "name": "Acc. X MPL", "track": TrackIDs.MPU9250_ACC_X_MPL },
        { "name": "Acc. Y MPL", "track": TrackIDs.MPU9250_ACC_Y_MPL },
        { "name": "Acc. Z MPL", "track": TrackIDs.MPU9250_ACC_Z_MPL }
    ]
}
