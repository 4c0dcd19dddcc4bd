import QtQuick 2.15
import QtDataVisualization 1.15
import Material 0.3
import TrackEnum 1.0

// The magnetometer samples of the whole measurement as point clouds: the
// ideal sphere (red), the raw samples (blue) and the calibrated ones (green).
// The back end fills them through the controller.
ResizablePlotterItem {
    id: magnetoPlot

    readonly property alias graph: scatter
    readonly property alias idealSeries: idealCloud
    readonly property alias rawSeries: rawCloud
    readonly property alias calibratedSeries: calibratedCloud

    // Adds the cloud to the graph or takes it out.
    function showCloud(series, shown) {
        var present = false
        for (var i = 0; i < scatter.seriesList.length; ++i)
            present = present || scatter.seriesList[i] === series
        if (shown && !present)
            scatter.addSeries(series)
        else if (!shown && present)
            scatter.removeSeries(series)
    }

    title: qsTr("Magnetometer Calibration")
    showHeader: true
    plotter: scatter
    width: 480
    expandedHeight: 270

    Component.onCompleted: {
        var c = controller()
        if (!c)
            return
        c.registerXYZseries(magnetoPlot, idealCloud, TrackIDs.MAG_X_IDEAL, TrackIDs.MAG_Y_IDEAL, TrackIDs.MAG_Z_IDEAL)
        c.registerXYZseries(magnetoPlot, rawCloud, TrackIDs.MPU9250_MAG_X_RAW, TrackIDs.MPU9250_MAG_Y_RAW,
                            TrackIDs.MPU9250_MAG_Z_RAW)
        c.registerXYZseries(magnetoPlot, calibratedCloud, TrackIDs.MAG_X_COMP, TrackIDs.MAG_Y_COMP,
                            TrackIDs.MAG_Z_COMP)
    }

    Item {
        width: magnetoPlot.width
        height: magnetoPlot.expandedHeight

        Scatter3D {
            id: scatter
            objectName: "magnetoScatter"
            anchors.left: parent.left
            anchors.right: boxes.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            aspectRatio: 1
            shadowQuality: AbstractGraph3D.ShadowQualityNone
            scene.activeCamera.cameraPreset: Camera3D.CameraPresetIsometricRightHigh
            scene.activeCamera.zoomLevel: 150

            Scatter3DSeries {
                id: idealCloud
                objectName: "idealCloud"
                itemLabelFormat: "Ideal @xLabel, @yLabel, @zLabel"
                baseColor: "red"
                itemSize: 0.05
            }
            Scatter3DSeries {
                id: rawCloud
                objectName: "rawCloud"
                itemLabelFormat: "Raw @xLabel, @yLabel, @zLabel"
                baseColor: "blue"
                itemSize: 0.05
            }
            Scatter3DSeries {
                id: calibratedCloud
                objectName: "calibratedCloud"
                itemLabelFormat: "Calibrated @xLabel, @yLabel, @zLabel"
                baseColor: "green"
                itemSize: 0.05
            }
        }

        Column {
            id: boxes
            anchors.right: parent.right
            anchors.top: parent.top
            width: 130

            CheckBox {
                objectName: "rawCheckBox"
                text: qsTr("Raw")
                checked: true
                onCheckedChanged: magnetoPlot.showCloud(rawCloud, checked)
            }
            CheckBox {
                objectName: "idealCheckBox"
                text: qsTr("Ideal")
                checked: true
                onCheckedChanged: {
                    idealCloud.visible = checked
                    magnetoPlot.showCloud(idealCloud, checked)
                }
            }
            CheckBox {
                objectName: "calibratedCheckBox"
                text: qsTr("Calibrated")
                checked: true
                onCheckedChanged: magnetoPlot.showCloud(calibratedCloud, checked)
            }
        }
    }
}
