import QtQuick 2.15
import QtQuick.VirtualKeyboard 2.15

// The toolkit's input panel across the window: at the bottom edge while the
// input method is shown, out of sight above the top edge otherwise.
InputPanel {
    id: inputPanel
    objectName: "virtualKeyboard"
    z: 99
    width: parent ? parent.width : 0
    y: active && parent ? parent.height - height : -height
    visible: true
}
