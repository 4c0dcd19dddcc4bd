import QtQuick 2.15
import "JsonPath.js" as JsonPath

// A list model filled from JSON text: the text is parsed, narrowed by the
// JSONPath query when one is set, and each element of the resulting array
// becomes a row whose roles are its keys. Fetched text is only ever parsed
// as data.
Item {
    id: root

    property string source: ""
    property string json: ""
    property string query: ""

    property ListModel model: ListModel {
        id: jsonModel
    }
    property alias count: jsonModel.count

    // Raised after each refill, also when it left the model empty.
    signal updated

    onSourceChanged: fetch()
    onJsonChanged: refill()
    onQueryChanged: refill()

    function fetch() {
        if (source === "")
            return
        var request = new XMLHttpRequest()
        var url = source
        request.onreadystatechange = function () {
            if (request.readyState !== XMLHttpRequest.DONE || url !== root.source)
                return
            if (request.status >= 200 && request.status < 300)
                root.json = request.responseText
            else
                console.log("JSONListModel: fetching " + url + " failed with status " + request.status)
        }
        request.open("GET", url)
        request.send()
    }

    function refill() {
        jsonModel.clear()
        if (json === "") {
            updated()
            return
        }
        var rows
        try {
            rows = JSON.parse(json)
        } catch (e) {
            console.log("JSONListModel: not JSON: " + e.message)
            updated()
            return
        }
        if (query !== "") {
            rows = JsonPath.query(rows, query)
            if (rows === null) {
                console.log("JSONListModel: bad query: " + JsonPath.lastError)
                updated()
                return
            }
        }
        if (!Array.isArray(rows)) {
            console.log("JSONListModel: the document is not an array")
            updated()
            return
        }
        for (var i = 0; i < rows.length; ++i) {
            // A row needs keys to become roles; plain values have none.
            if (rows[i] !== null && typeof rows[i] === "object" && !Array.isArray(rows[i]))
                jsonModel.append(rows[i])
        }
        updated()
    }
}
