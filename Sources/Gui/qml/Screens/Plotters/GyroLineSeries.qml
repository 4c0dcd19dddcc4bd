import QtQuick 2.15
import TrackEnum 1.0

LineSeriesPlot {
    frameTitle: "Gyroscope Line series for device " + deviceLabel
    yTitle: "Rotation [°/s]"
    hasInitialRange: false
    seriesList: [
        { "name": "Gyr. X", "track": TrackIDs.MPU9250_GYR_X_RAW },
        { "name": "Gyr. Y", "track": TrackIDs.MPU9250_GYR_Y_RAW },
        { "name": "Gyr. Z", "track": TrackIDs.MPU9250_GYR_Z_RAW },
        { "name": "Gyr. X MPL", "track": TrackIDs.MPU9250_GYR_X_MPL },
        { "name": "Gyr. Y MPL", "track": TrackIDs.MPU9250_GYR_Y_MPL },
        { "name": "Gyr. Z MPL", "track": TrackIDs.MPU9250_GYR_Z_MPL }
    ]
}
