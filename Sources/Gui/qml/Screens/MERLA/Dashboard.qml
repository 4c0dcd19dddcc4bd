import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtCharts 2.15
import Material 0.3
import TrackEnum 1.0
import MerlaKitAttributeEnum 1.0
import "../.." as Shared

// The summaries of one processed kit: a row per day and the total, the daily
// trend, the hourly figures, the activity classes and the heart-rate
// analysis of the chosen range, and the person's values beside them.
Item {
    id: dashboard
    objectName: "dashboard"

    property var plotterWindow: null
    readonly property var measurementObj: plotterWindow ? plotterWindow.measurementObj : null
    readonly property string selectedKitID: plotterWindow ? plotterWindow.selectedKitID : ""
    readonly property string deviceSerial: plotterWindow ? plotterWindow.deviceSerial : ""
    readonly property alias plotterController: controller
    readonly property alias trendAxis: trendDateAxis
    readonly property alias zonePie: zonePie
    readonly property alias timePie: timePie

    property var summary: ({})
    // Keys of the summary's days in ascending order, "totals" last.
    property var rangeKeys: []
    property var summaryRows: []
    property int selectedRow: -1
    property string rangeText: "Total"
    property bool hasAltitude: false
    property var hourly: ({ "distances": {}, "hrValidRatio": {}, "activityRatio": {} })
    property var zoneValues: [0, 0, 0, 0, 0, 0]
    property var classMinutes: [0, 0, 0, 0, 0, 0, 0, 0, 0]
    property var classEnergy: [0, 0, 0, 0, 0, 0, 0, 0, 0]
    property var classLabels: ["", "", "", "", "", "", "", "", ""]
    property string dateFormat: {
        var format = String(helper.getSetting("dateFormat"))
        return format === "" || format === "undefined" ? "dd.MM.yy" : format
    }

    readonly property var classColours: ["transparent", "lightsteelblue", "dodgerblue", "deepskyblue", "yellowgreen",
        "darkorange", "mediumslateblue", "crimson", "red"]
    readonly property var zoneColours: ["lightgrey", "cornflowerblue", "gold", "darkorange", "darkviolet", "firebrick"]
    readonly property int firstClassColumn: 2
    readonly property int classEnergyOffset: 18
    readonly property string hrExplanation: "Training Zones are calculated individually with the resting and maximum heart rate. If the system can't determine the resting heart rate, it assumes 50bpm. The default maximum heart rate of (220 - age) is overrided if any higher is found in the data\n\nZone Ranges are:\nResting:\t 0-50%\nVery Light:\t50-60%\nLight:\t60-70%\nModerate:\t70-80%\nHard:\t80-90%\nMaximum:\t90-100%"

    // ---- texts ---------------------------------------------------------------
    function hoursMinutes(minutes) {
        var m = Math.round(minutes)
        return Math.floor(m / 60) + "h " + (m % 60) + "m"
    }

    function bpmText(value) {
        var v = Number(value)
        return !isFinite(v) || v === 0 ? " - " : Math.round(v) + " bpm"
    }

    function dayText(key) {
        return key === "totals" ? "Total" : Qt.formatDate(new Date(Number(key) * 1000), dateFormat)
    }

    function column(values, c) {
        var v = values ? Number(values[String(c)]) : 0
        return isFinite(v) ? v : 0
    }

    function rowFor(key) {
        var values = summary.data[key]
        var hr = summary.hrMinMax && summary.hrMinMax[key] ? summary.hrMinMax[key] : { "min": 0, "max": 0 }
        return {
            "key": key,
            "range": dayText(key),
            "energy": Math.round(column(values, 31)) + " kJ",
            "paee": Math.round(column(values, 30)) + " kJ",
            "active": hoursMinutes(column(values, 0)),
            "hrTime": hoursMinutes(column(values, 1)),
            "distance": Math.round(column(values, 29)) + " m",
            "altitude": "↑" + Math.round(column(values, 32)) + " / " + "↓" + Math.round(column(values, 33)),
            "hrMin": bpmText(hr.min),
            "hrMax": bpmText(hr.max)
        }
    }

    // ---- filling ---------------------------------------------------------------
    function measurementSet() {
        summary = {}
        rangeKeys = []
        summaryRows = []
        if (!measurementObj || selectedKitID === "")
            return
        var answer = kitInMeasurementModel.getActivitiesSummary(measurementObj, selectedKitID)
        if (!answer || !answer.data) {
            console.log("No activities summary for kit " + selectedKitID)
            return
        }
        summary = answer
        hasAltitude = kitInMeasurementModel.hasDataForTrack(selectedKitID, TrackIDs.MS5637_PRESS)
        var labels = []
        for (var c = 0; c < 9; ++c)
            labels.push(String(answer.labels[String(firstClassColumn + c)] || "").replace("PAEE per Class ", ""))
        classLabels = labels
        var days = Object.keys(answer.data).filter(function (k) { return k !== "totals" })
        days.sort(function (a, b) { return Number(a) - Number(b) })
        var keys = days.concat(["totals"])
        var rows = []
        for (var i = 0; i < keys.length; ++i)
            rows.push(rowFor(keys[i]))
        rangeKeys = keys
        summaryRows = rows
        fillTrend(days)
        fillSideBar()
        selectRange(keys.length - 1)
    }

    function fillTrend(days) {
        energySeries.clear()
        distanceSeries.clear()
        hrMinSeries.clear()
        for (var i = 0; i < days.length; ++i) {
            var t = Number(days[i]) * 1000
            var values = summary.data[days[i]]
            energySeries.append(t, column(values, 31))
            distanceSeries.append(t, column(values, 29))
            // A day without heart rate has no point (its row shows " - ").
            var hr = summary.hrMinMax[days[i]]
            if (hr && Number(hr.min) > 0)
                hrMinSeries.append(t, Number(hr.min))
        }
        var margin = 3 * 3600 * 1000
        var day = 24 * 3600 * 1000
        if (days.length === 0)
            return
        var first = Number(days[0]) * 1000
        var last = Number(days[days.length - 1]) * 1000
        if (days.length === 1) {
            trendDateAxis.min = new Date(first - day - margin)
            trendDateAxis.max = new Date(first + day + margin)
            trendDateAxis.tickCount = 3
        } else {
            trendDateAxis.min = new Date(first - margin)
            trendDateAxis.max = new Date(last + margin)
            trendDateAxis.tickCount = days.length
        }
    }

    function personValue(answer) {
        return answer && answer.value !== undefined ? Number(answer.value) : 0
    }

    function fillSideBar() {
        var gender = kitInMeasurementModel.getKitAttributeQML(selectedKitID, MerlaKitAttribute.ATTR_GENDER)
        genderValue.text = String(gender).toLowerCase() === "female" ? "Female" : "Male"
        ageValue.text = personValue(kitInMeasurementModel.getAge(selectedKitID)) + " years"
        weightValue.text = personValue(kitInMeasurementModel.getWeight(selectedKitID)) + " kg"
        heightValue.text = personValue(kitInMeasurementModel.getHeight(selectedKitID)) + " cm"
        restingValue.text = personValue(kitInMeasurementModel.getRestingHR(selectedKitID)) + " bpm"
        maximumValue.text = personValue(kitInMeasurementModel.getMaxHR(selectedKitID)) + " bpm"
        reeValue.text = (Math.round(kitInMeasurementModel.getREE(selectedKitID) * 10) / 10) + " kJ/min"
    }

    // A click on a summary row: the view, the hourly figures, the histogram,
    // the zones and the activity pies of that range.
    function selectRange(row) {
        if (row < 0 || row >= rangeKeys.length)
            return
        selectedRow = row
        var key = rangeKeys[row]
        var from = 0
        var to = 0
        if (key === "totals") {
            rangeText = "Total"
            if (plotterWindow)
                plotterWindow.showRange(0, plotterWindow.plotterDetailLength, false)
            to = 4294967295
        } else {
            rangeText = dayText(key)
            from = Number(summary.samples[key].from)
            to = Number(summary.samples[key].to)
            if (plotterWindow)
                plotterWindow.showRange(from, to, true)
        }
        fillHourly(key === "totals" ? 0 : row + 1)
        fillHistogram(from, to)
        fillZones(from, to)
        fillActivities(summary.data[key])
    }

    function fillHourly(dayIndex) {
        var answer = kitModel.getDistanceHours(measurementObj, deviceSerial, dayIndex)
        hourly = answer && answer.distances ? answer : { "distances": {}, "hrValidRatio": {}, "activityRatio": {} }
        hourDistance.clear()
        hourValid.clear()
        hourActive.clear()
        for (var h = 0; h < 24; ++h) {
            hourDistance.append(h, Math.max(1, column(hourly.distances, h)))
            hourValid.append(h, column(hourly.hrValidRatio, h))
            hourActive.append(h, column(hourly.activityRatio, h))
        }
    }

    function fillHistogram(from, to) {
        var answer = kitModel.getHrHistogram(measurementObj, deviceSerial, from, to)
        var categories = kitModel.getHrHistogramCategories()
        histogramUpper.clear()
        var largest = 0
        for (var i = 0; i < categories.length; ++i) {
            var v = column(answer, categories[i])
            largest = Math.max(largest, v)
            histogramUpper.append(Number(categories[i]), v)
        }
        histogramY.max = largest > 0 ? Math.ceil(largest / 0.2) * 0.2 : 1
    }

    function fillZones(from, to) {
        var answer = kitModel.getHrZonesHistogram(measurementObj, selectedKitID, from, to)
        var values = []
        for (var z = 0; z <= 5; ++z)
            values.push(column(answer, z))
        zoneValues = values
        zonePie.clear()
        var any = false
        for (var s = 1; s <= 5; ++s) {
            var slice = zonePie.append(helper.hrZoneString(s), values[s])
            slice.color = zoneColours[s]
            any = any || values[s] > 0
        }
        zonePie.size = any ? 0.9 : 0
    }

    function fillActivities(values) {
        var minutes = []
        var energy = []
        for (var c = 0; c < 9; ++c) {
            minutes.push(column(values, firstClassColumn + c))
            energy.push(column(values, firstClassColumn + c + classEnergyOffset))
        }
        classMinutes = minutes
        classEnergy = energy
        fillPie(timePie, minutes)
        fillPie(energyPie, energy)
    }

    function fillPie(pie, values) {
        pie.clear()
        var any = false
        for (var c = 1; c < 9; ++c) {
            var slice = pie.append(classLabels[c], Math.max(0, values[c]))
            slice.color = classColours[c]
            any = any || values[c] > 0
        }
        pie.size = any ? 0.9 : 0
    }

    onMeasurementObjChanged: measurementSet()
    onSelectedKitIDChanged: measurementSet()

    Connections {
        target: dashboard.plotterWindow
        function onRequestReplot() {
            dashboard.measurementSet()
        }
    }

    // The view owner shared with the detailed tab; the dashboard draws no
    // series of its own through it.
    Shared.PlotterController {
        id: controller
        objectName: "dashboardPlotterController"
        visible: false
        width: 0
        height: 0
        useSidebar: false
        showContent: false
    }

    // ---- layout ------------------------------------------------------------------
    Flickable {
        id: cardArea
        objectName: "dashboardCards"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: sideBar.left
        contentHeight: cardGrid.implicitHeight + Units.dp(32)
        clip: true

        GridLayout {
            id: cardGrid
            x: Units.dp(16)
            y: Units.dp(16)
            width: cardArea.width - Units.dp(32)
            columns: Math.max(1, Math.floor(width / Units.dp(600)))
            columnSpacing: Units.dp(16)
            rowSpacing: Units.dp(16)
            readonly property real cardWidth: Math.max(Units.dp(600), Math.min(Units.dp(800),
                                                       (width - (columns - 1) * columnSpacing) / columns))

            Card {
                objectName: "weeklySummaryCard"
                Layout.preferredWidth: cardGrid.cardWidth
                Layout.preferredHeight: Units.dp(330)
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: Units.dp(12)
                    Label {
                        text: qsTr("Weekly Summary")
                        style: "title"
                    }
                    Row {
                        id: summaryHeader
                        Layout.fillWidth: true
                        Repeater {
                            model: summaryTable.columnTitles
                            Label {
                                width: summaryTable.columnWidth(index)
                                text: modelData
                                style: "body2"
                                elide: Text.ElideRight
                            }
                        }
                    }
                    ListView {
                        id: summaryTable
                        objectName: "weeklySummaryTable"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: dashboard.summaryRows
                        readonly property var columnTitles: dashboard.hasAltitude
                            ? ["Range", "Energy", "PAEE", "Active", "HR Time", "Distance", "Altitude Diff", "HR Min", "HR Max"]
                            : ["Range", "Energy", "PAEE", "Active", "HR Time", "Distance", "HR Min", "HR Max"]
                        readonly property var keys: dashboard.hasAltitude
                            ? ["range", "energy", "paee", "active", "hrTime", "distance", "altitude", "hrMin", "hrMax"]
                            : ["range", "energy", "paee", "active", "hrTime", "distance", "hrMin", "hrMax"]
                        function columnWidth(i) {
                            var weights = dashboard.hasAltitude ? [1.1, 1, 1, 1, 1, 1, 1.4, 0.9, 0.9]
                                                                : [1.1, 1, 1, 1, 1, 1, 0.9, 0.9]
                            var sum = weights.reduce(function (a, b) { return a + b }, 0)
                            return width * weights[i] / sum
                        }
                        delegate: Rectangle {
                            objectName: "summaryRow_" + index
                            width: summaryTable.width
                            height: Units.dp(26)
                            color: index === dashboard.selectedRow ? Theme.alpha(Theme.accentColor, 0.2) : "transparent"
                            property var row: modelData
                            Row {
                                anchors.fill: parent
                                Repeater {
                                    model: summaryTable.keys
                                    Label {
                                        width: summaryTable.columnWidth(index)
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: row[modelData]
                                        elide: Text.ElideRight
                                        font.bold: row.key === "totals"
                                    }
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: dashboard.selectRange(index)
                            }
                        }
                    }
                }
            }

            Card {
                objectName: "weeklyTrendCard"
                Layout.preferredWidth: cardGrid.cardWidth
                Layout.preferredHeight: Units.dp(330)
                Label {
                    x: Units.dp(12)
                    y: Units.dp(12)
                    text: qsTr("Weekly Trend")
                    style: "title"
                }
                ChartView {
                    id: trendChart
                    objectName: "weeklyTrendChart"
                    anchors.fill: parent
                    anchors.topMargin: Units.dp(36)
                    antialiasing: true
                    legend.alignment: Qt.AlignBottom
                    backgroundColor: "transparent"
                    DateTimeAxis {
                        id: trendDateAxis
                        objectName: "trendDateAxis"
                        format: dashboard.dateFormat
                    }
                    ValueAxis {
                        id: trendLeftAxis
                        min: 0
                        max: 50000
                        titleText: "Energy [kJ], Distance [m]"
                    }
                    ValueAxis {
                        id: trendRightAxis
                        min: 30
                        max: 80
                        titleText: "Heart Rate [bpm]"
                    }
                    SplineSeries {
                        id: energySeries
                        name: qsTr("Energy [kJ]")
                        pointsVisible: true
                        axisX: trendDateAxis
                        axisY: trendLeftAxis
                    }
                    SplineSeries {
                        id: distanceSeries
                        name: qsTr("Distance [m]")
                        pointsVisible: true
                        axisX: trendDateAxis
                        axisY: trendLeftAxis
                    }
                    SplineSeries {
                        id: hrMinSeries
                        name: qsTr("HR Min [bpm]")
                        pointsVisible: true
                        axisX: trendDateAxis
                        axisYRight: trendRightAxis
                    }
                }
            }

            Card {
                objectName: "hourlyCard"
                Layout.preferredWidth: cardGrid.cardWidth
                Layout.preferredHeight: Units.dp(330)
                Label {
                    x: Units.dp(12)
                    y: Units.dp(12)
                    text: qsTr("Hourly Statistics ") + dashboard.rangeText
                    style: "title"
                }
                ChartView {
                    objectName: "hourlyChart"
                    anchors.fill: parent
                    anchors.topMargin: Units.dp(36)
                    antialiasing: true
                    legend.alignment: Qt.AlignBottom
                    backgroundColor: "transparent"
                    ValueAxis {
                        id: hourAxis
                        min: 0
                        max: 22
                        tickCount: 12
                        labelFormat: "%02d:00"
                    }
                    LogValueAxis {
                        id: distanceAxis
                        min: 1
                        max: 10000
                        base: 10
                        labelFormat: "%g"
                        titleText: "Distance [m]"
                    }
                    ValueAxis {
                        id: ratioAxis
                        min: 0
                        max: 1
                        titleText: "Ratio"
                    }
                    LineSeries {
                        id: hourDistance
                        name: qsTr("Distance [m]")
                        axisX: hourAxis
                        axisY: distanceAxis
                    }
                    LineSeries {
                        id: hourValid
                        name: qsTr("HR Valid Ratio")
                        color: "deepskyblue"
                        axisX: hourAxis
                        axisYRight: ratioAxis
                    }
                    LineSeries {
                        id: hourActive
                        name: qsTr("Active Ratio")
                        color: "orangered"
                        axisX: hourAxis
                        axisYRight: ratioAxis
                    }
                }
            }

            Card {
                objectName: "activitiesCard"
                Layout.preferredWidth: cardGrid.cardWidth
                Layout.preferredHeight: Units.dp(330)
                Label {
                    x: Units.dp(12)
                    y: Units.dp(12)
                    text: qsTr("Activities ") + dashboard.rangeText
                    style: "title"
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.topMargin: Units.dp(36)
                    anchors.margins: Units.dp(8)
                    ChartView {
                        objectName: "byTimeChart"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        title: qsTr("By Time")
                        legend.visible: false
                        antialiasing: true
                        backgroundColor: "transparent"
                        PieSeries {
                            id: timePie
                            objectName: "byTimePie"
                        }
                    }
                    ChartView {
                        objectName: "byPaeeChart"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        title: qsTr("By PAEE")
                        legend.visible: false
                        antialiasing: true
                        backgroundColor: "transparent"
                        PieSeries {
                            id: energyPie
                            objectName: "byPaeePie"
                        }
                    }
                    ListView {
                        objectName: "activityLegend"
                        Layout.preferredWidth: Units.dp(250)
                        Layout.fillHeight: true
                        interactive: false
                        model: 9
                        delegate: Row {
                            spacing: Units.dp(6)
                            height: Units.dp(26)
                            enabled: index !== 0
                            Rectangle {
                                width: Units.dp(12)
                                height: Units.dp(12)
                                anchors.verticalCenter: parent.verticalCenter
                                color: dashboard.classColours[index]
                                border.color: "grey"
                                border.width: index === 0 ? 1 : 0
                            }
                            Label {
                                width: Units.dp(110)
                                anchors.verticalCenter: parent.verticalCenter
                                text: dashboard.classLabels[index]
                                elide: Text.ElideRight
                                style: "caption"
                            }
                            Label {
                                width: Units.dp(60)
                                anchors.verticalCenter: parent.verticalCenter
                                text: commonScripts.secsToHMString(dashboard.classMinutes[index] * 60, 2)
                                style: "caption"
                            }
                            Label {
                                anchors.verticalCenter: parent.verticalCenter
                                text: Math.round(dashboard.classEnergy[index]) + " kJ"
                                style: "caption"
                            }
                        }
                    }
                }
            }

            Card {
                objectName: "hrAnalysisCard"
                Layout.preferredWidth: cardGrid.cardWidth
                Layout.preferredHeight: Units.dp(330)
                Label {
                    id: hrTitle
                    x: Units.dp(12)
                    y: Units.dp(12)
                    text: qsTr("HR Analysis ") + dashboard.rangeText
                    style: "title"
                }
                IconButton {
                    objectName: "hrInfoButton"
                    anchors.left: hrTitle.right
                    anchors.leftMargin: Units.dp(8)
                    anchors.verticalCenter: hrTitle.verticalCenter
                    iconName: "action/info"
                    onClicked: dashboard.showHrInfo()
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.topMargin: Units.dp(36)
                    anchors.margins: Units.dp(8)
                    ChartView {
                        objectName: "histogramChart"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        title: qsTr("Histogram")
                        legend.visible: false
                        antialiasing: true
                        backgroundColor: "transparent"
                        ValueAxis {
                            id: histogramX
                            min: 40
                            max: 200
                            tickCount: 9
                            labelFormat: "%d"
                            titleText: "Heart Rate [bpm]"
                        }
                        ValueAxis {
                            id: histogramY
                            objectName: "histogramY"
                            min: 0
                            max: 1
                            titleText: "Distribution"
                        }
                        AreaSeries {
                            axisX: histogramX
                            axisY: histogramY
                            color: "cornflowerblue"
                            upperSeries: LineSeries {
                                id: histogramUpper
                            }
                        }
                    }
                    ChartView {
                        objectName: "zonesChart"
                        Layout.preferredWidth: Units.dp(170)
                        Layout.fillHeight: true
                        title: qsTr("Training Zones")
                        legend.visible: false
                        antialiasing: true
                        backgroundColor: "transparent"
                        PieSeries {
                            id: zonePie
                            objectName: "zonePie"
                        }
                    }
                    Column {
                        objectName: "zoneLegend"
                        Layout.preferredWidth: Units.dp(170)
                        Repeater {
                            model: 6
                            Row {
                                spacing: Units.dp(6)
                                height: Units.dp(24)
                                Rectangle {
                                    width: Units.dp(12)
                                    height: Units.dp(12)
                                    anchors.verticalCenter: parent.verticalCenter
                                    color: dashboard.zoneColours[index]
                                }
                                Label {
                                    width: Units.dp(70)
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: helper.hrZoneString(index)
                                    style: "caption"
                                }
                                Label {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: commonScripts.secsToHMString(dashboard.zoneValues[index] * 2, 2)
                                    style: "caption"
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    View {
        id: sideBar
        objectName: "soldierInformation"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: Units.dp(260)
        elevation: 1

        GridLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: Units.dp(12)
            columns: 2
            columnSpacing: Units.dp(8)
            Label {
                Layout.columnSpan: 2
                text: qsTr("Soldier Information")
                style: "subheading"
                font.bold: true
            }
            Label { text: qsTr("Gender"); style: "body2" }
            Label { id: genderValue; objectName: "genderValue" }
            Label { text: qsTr("Age"); style: "body2" }
            Label { id: ageValue; objectName: "ageValue" }
            Label { text: qsTr("Weight"); style: "body2" }
            Label { id: weightValue; objectName: "weightValue" }
            Label { text: qsTr("Height"); style: "body2" }
            Label { id: heightValue; objectName: "heightValue" }
            Label { text: qsTr("Resting HR"); style: "body2" }
            Label { id: restingValue; objectName: "restingValue" }
            Label { text: qsTr("Maximum HR"); style: "body2" }
            Label { id: maximumValue; objectName: "maximumValue" }
            Label { text: qsTr("Resting Energy"); style: "body2" }
            Label { id: reeValue; objectName: "reeValue" }
        }
    }

    // Made on first use: a closed dialog with a long text feeds its late
    // implicit size back into its width.
    property var hrInfoDialog: null
    function showHrInfo() {
        if (!hrInfoDialog)
            hrInfoDialog = hrInfoComponent.createObject(dashboard)
        hrInfoDialog.show()
    }
    Component {
        id: hrInfoComponent
        Dialog {
            objectName: "hrInfoDialog"
            title: qsTr("Heart Rate Analysis")
            text: dashboard.hrExplanation
            negativeButtonText: ""
        }
    }
}
