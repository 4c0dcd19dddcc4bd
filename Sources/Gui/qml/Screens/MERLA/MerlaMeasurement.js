.pragma library

// Arithmetic of the MERLA measurement screen, kept apart from the screen so
// that it can be checked without one.

// The start a set-up uses: the planned start, or now once it has passed.
function realStart(plannedStart, now) {
    return plannedStart.getTime() > now.getTime() ? new Date(plannedStart.getTime()) : new Date(now.getTime())
}

// Whole seconds from `from` to `to` (negative when `to` lies before).
function secondsBetween(from, to) {
    return Math.floor((to.getTime() - from.getTime()) / 1000)
}

// What the "Initialize Kits" dialog shows for a planned window at `now`:
// { immediately, secondsToStart, duration }.
function initializationWindow(plannedStart, plannedStop, now) {
    var start = realStart(plannedStart, now)
    return {
        immediately: plannedStart.getTime() <= now.getTime(),
        secondsToStart: Math.max(0, secondsBetween(now, start)),
        duration: secondsBetween(start, plannedStop)
    }
}

// Old data is worth deleting once the fullest kit memory is above 70 %.
function offersMemoryDeletion(fullestMemoryLevel) {
    return Number(fullestMemoryLevel) > 70
}

// The processing bar: every processed kit counts 100, every kit in progress
// its percentage, over 100 per kit in the measurement.
function processingValue(kitsProcessed, kitsTotal, percentages) {
    if (kitsTotal <= 0)
        return 0
    var sum = 0
    for (var i = 0; i < percentages.length; ++i) {
        var p = parseInt(percentages[i], 10)
        if (!isNaN(p))
            sum += p
    }
    return Math.max(0, Math.min(1, (kitsProcessed * 100 + sum) / (100 * kitsTotal)))
}

// The percentages of the processing entries (objects with KitProcess).
function percentagesOf(states) {
    var result = []
    if (states === undefined || states === null)
        return result
    for (var i = 0; i < states.length; ++i)
        result.push(states[i] ? states[i].KitProcess : "0")
    return result
}

// Seconds as the measurements rows show the distance to now.
function distanceSeconds(moment, now) {
    return Math.round((moment.getTime() - now.getTime()) / 1000)
}
