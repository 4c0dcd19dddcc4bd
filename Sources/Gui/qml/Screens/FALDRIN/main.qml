import QtQuick 2.15
import "../../Shell"

MainWindow {
    editionCode: "FALDRIN"
}
