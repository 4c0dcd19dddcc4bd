import QtQuick 2.15
import Material.Private 0.1

// A picture cut to a circle.
Picture {
    implicitWidth: 40
    implicitHeight: 40
    circular: true
}
