.pragma library

// Texts of the runs list and the run screen that need no screen objects.

function isValidDate(value) {
    return value !== undefined && value !== null && typeof value.getTime === "function" && !isNaN(value.getTime())
}

// A finished run (start and stop set, stop after start) shows its run time
// when both run times are stored, else the measurement's duration; any
// other run is still going.
function runDuration(start, stop, runStart, runStop, msToTimeString) {
    if (!isValidDate(start) || !isValidDate(stop) || stop.getTime() <= start.getTime())
        return "Running..."
    if (isValidDate(runStart) && isValidDate(runStop))
        return msToTimeString(runStop.getTime() - runStart.getTime())
    return msToTimeString(stop.getTime() - start.getTime())
}

// The "Results" rows of the report from the split annotations ({ text,
// sample } in order, the first the start): "Result" with the last split's
// time, then every later split as "Split " + number, the last as "Finish",
// each with its time and "+" the time since the split before.
function resultRows(splits, rate, msToTimeString) {
    var rows = []
    if (!splits || splits.length < 2)
        return rows
    var perSample = 1000 / (rate > 0 ? rate : 1)
    var first = splits[0].sample
    function at(i) {
        return Math.round((splits[i].sample - first) * perSample)
    }
    rows.push({ name: qsTr("Result"), time: msToTimeString(at(splits.length - 1)), delta: "" })
    for (var i = 1; i < splits.length; ++i) {
        var name = (i === splits.length - 1) ? "Finish" : "Split " + i
        rows.push({ name: name, time: msToTimeString(at(i)), delta: "+" + msToTimeString(at(i) - at(i - 1)) })
    }
    return rows
}

// The sample number of a moment: round(ms since the measurement's start x
// rate / 1000).
function sampleAt(momentMs, startMs, rate) {
    return Math.round((momentMs - startMs) * rate / 1000)
}

// The split list's texts: its text, its time and, from the second split on,
// " (+" the time since the one before ")".
function splitLine(splits, index, rate, msToTimeString) {
    var s = splits[index]
    var line = String(s.text) + "  " + s.time
    if (index > 0) {
        var perSample = 1000 / (rate > 0 ? rate : 1)
        line += " (+" + msToTimeString(Math.round((s.sample - splits[index - 1].sample) * perSample)) + ")"
    }
    return line
}

// The split annotations of a finished run ({ text, time, sample } in
// order) in the current form: the first { "Start", "00:00.00" }, every one
// between whose text holds "Split" its index, the last { "End", run time }.
// Runs of earlier versions named their splits differently. Each entry says
// whether it changed.
function currentFormSplits(splits, runMs, msToTimeString) {
    var out = []
    for (var i = 0; i < splits.length; ++i) {
        var s = splits[i]
        var text = String(s.text)
        var time = s.time
        if (i === 0) {
            text = "Start"
            time = "00:00.00"
        } else if (i === splits.length - 1) {
            text = "End"
            time = msToTimeString(runMs)
        } else if (text.indexOf("Split") >= 0) {
            text = String(i)
        }
        out.push({ text: text, time: time, sample: s.sample, changed: text !== String(s.text) || time !== s.time })
    }
    return out
}
