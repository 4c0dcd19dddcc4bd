import QtQuick 2.15
import Material 0.3

// One device's 32 feature bits as check boxes. A click sends the bit, stores
// the device's settings and asks for its state again; the boxes then follow
// the word the device reports.
Column {
    id: view
    objectName: "deviceFeaturesView"

    property string serial
    // The device's reported feature word (a number; only the low 32 bits).
    property var features: 0
    property real rowHeight: Units.dp(32)

    function bitSet(word, index) {
        // Arithmetic instead of bit operators: the word may exceed 32 bits.
        return Math.floor(Number(word) / Math.pow(2, index)) % 2 === 1
    }

    Label {
        height: view.rowHeight
        verticalAlignment: Text.AlignVCenter
        text: view.serial
        style: "body2"
    }

    Repeater {
        model: 32
        CheckBox {
            objectName: "feature_" + view.serial + "_" + index
            height: view.rowHeight
            checked: view.bitSet(view.features, index)
            onClicked: {
                var wanted = checked
                setupController.setDeviceFeature(view.serial, index, wanted)
                setupController.storeSettings(view.serial)
                setupController.requestDeviceStateQml(view.serial)
                // Back to the reported word until the device's answer
                // changes it.
                checked = Qt.binding(function () { return view.bitSet(view.features, index) })
            }
        }
    }
}
