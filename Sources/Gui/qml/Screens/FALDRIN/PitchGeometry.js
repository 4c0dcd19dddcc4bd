.pragma library

// Where things sit on the pitch picture. Pitch coordinates are metres with
// x from the centre line and y from the bottom edge; pixels have their
// origin at the picture's top left.

// A coordinate a device reported; anything that is no finite number counts
// as 0, so a bad position never moves a marker off the picture.
function finite(value) {
    var n = Number(value)
    return isFinite(n) ? n : 0
}

function clamp(value, low, high) {
    if (!(value > low))
        return low
    return value > high ? high : value
}

// The top left pixel of a tag marker of half size `half` at (x, y) metres on
// a pitch of pitchWidth x pitchHeight metres drawn pictureWidth x
// pictureHeight pixels; positions off the pitch stay on its edge.
function tagPixel(x, y, pitchWidth, pitchHeight, pictureWidth, pictureHeight, half) {
    var w = finite(pitchWidth)
    var h = finite(pitchHeight)
    if (w <= 0 || h <= 0)
        return { x: 0, y: 0 }
    var px = (finite(x) + w / 2) * (pictureWidth / w) - half
    var py = (h - finite(y)) * (pictureHeight / h) - half
    return { x: clamp(px, 0, pictureWidth), y: clamp(py, 0, pictureHeight) }
}

// The top left pixel of an anchor of size `size` at position 1..7 in a view
// of viewWidth x viewHeight; 1-3 along the top, 4-6 along the bottom, 7 (the
// time master) `timeMasterRaise` above the bottom centre.
function anchorPixel(position, viewWidth, viewHeight, size, margin, timeMasterRaise) {
    var left = margin
    var centre = (viewWidth - size) / 2
    var right = viewWidth - size - margin
    var top = margin
    var bottom = viewHeight - size - margin
    switch (position) {
    case 1: return { x: left, y: top }
    case 2: return { x: centre, y: top }
    case 3: return { x: right, y: top }
    case 4: return { x: left, y: bottom }
    case 5: return { x: centre, y: bottom }
    case 6: return { x: right, y: bottom }
    case 7: return { x: centre, y: bottom - timeMasterRaise }
    }
    return { x: centre, y: (viewHeight - size) / 2 }
}

// Width / height of a place size, or the usual pitch when it has none.
function aspectRatio(width, height) {
    var w = finite(width)
    var h = finite(height)
    return (w > 0 && h > 0) ? w / h : 105 / 68
}
