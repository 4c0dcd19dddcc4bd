import QtQuick 2.15
import TrackEnum 1.0

LineSeriesPlot {
    frameTitle: "Magnetometer Line series for device " + deviceLabel
    yTitle: "Magnetic Field [uT]"
    hasInitialRange: false
    seriesList: [
        { "name": "Mag. Field X raw", "track": TrackIDs.MPU9250_MAG_X_RAW },
        { "name": "Mag. Field Y raw", "track": TrackIDs.MPU9250_MAG_Y_RAW },
        { "name": "Mag. Field Z raw", "track": TrackIDs.MPU9250_MAG_Z_RAW },
        { "name": "Mag. Field X MPL", "track": TrackIDs.MPU9250_MAG_X_MPL },
        { "name": "Mag. Field Y MPL", "track": TrackIDs.MPU9250_MAG_Y_MPL },
        { "name": "Mag. Field Z MPL", "track": TrackIDs.MPU9250_MAG_Z_MPL },
        { "name": "Mag. Field X comp.", "track": TrackIDs.MAG_X_COMP },
        { "name": "Mag. Field Y comp.", "track": TrackIDs.MAG_Y_COMP },
        { "name": "Mag. Field Z comp.", "track": TrackIDs.MAG_Z_COMP },
        { "name": "Mag. Field Magnitude raw", "track": TrackIDs.DSP_VEC_MAG_MAGNETOMETER },
        { "name": "Mag. Field Magnitude comp", "track": TrackIDs.DSP_VEC_MAG_COMP_MAGNETOMETER }
    ]
}
