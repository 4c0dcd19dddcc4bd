.pragma library

// The entries of the place set-up menus; the stored texts are the entries.

var payloads = ["0: No Payload", "1: Test Payload", "2: 9 Axis Raw Data", "3: 6 Axis DMP / Mag", "4: Mag 100 Hz"]
var roundTimes = ["0: 20Hz", "1: 25Hz", "2: 30Hz", "3: 40Hz"]

// Each data rate and preamble on the channels 1, 2 and 5, numbered from 0
// with a leading blank below 10.
function decaConfigs() {
    var rates = ["110_64_2k", "110_64_4k", "850_64_512", "850_64_1k", "6M8_64_64", "6M8_64_256"]
    var channels = ["CH1", "CH2", "CH5"]
    var list = []
    for (var r = 0; r < rates.length; ++r) {
        for (var c = 0; c < channels.length; ++c) {
            var n = list.length
            list.push((n < 10 ? " " : "") + n + ": " + rates[r] + "_" + channels[c])
        }
    }
    return list
}

// A remembered index as stored in the settings; anything that is not an
// index of the menu gives the first entry.
function menuIndex(value, count) {
    var text = String(value).trim()
    if (!/^[0-9]+$/.test(text))
        return 0
    var n = parseInt(text, 10)
    return n < count ? n : 0
}

// A size field's text in metres, or the current value when it is empty or
// no number from 0 to 200.
function sizeValue(text, current) {
    var t = String(text).trim()
    if (t === "" || !/^[0-9]*\.?[0-9]+$/.test(t))
        return current
    var n = parseFloat(t)
    return (n >= 0 && n <= 200) ? n : current
}
