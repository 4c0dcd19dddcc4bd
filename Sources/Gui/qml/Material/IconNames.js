.pragma library

// Icons drawn for this program, by their "category/name".
var custom = {
    "image/quelto": "qrc:/qml/icons/image/quelto.svg",
    "sensor/accelerometer": "qrc:/qml/icons/sensor/accelerometer.svg",
    "sensor/gyro": "qrc:/qml/icons/sensor/gyro.svg",
    "sensor/compass": "qrc:/qml/icons/sensor/compass.svg",
    "sensor/barometer": "qrc:/qml/icons/sensor/barometer.svg",
    "sensor/temperature": "qrc:/qml/icons/sensor/temperature.svg",
    "sensor/dsp": "qrc:/qml/icons/sensor/dsp.svg",
    "device/heart_pulse": "qrc:/qml/icons/device/heart_pulse.svg",
    "action/identify": "qrc:/qml/icons/action/identify.svg",
    "device/antenna": "qrc:/qml/icons/device/antenna.svg",
    "device/timemaster": "qrc:/qml/icons/device/timemaster.svg",
    "editor/multiline_chart_force": "qrc:/qml/icons/editor/multiline_chart_force.svg"
}

// Names the screens use that the icon font knows under another name.
var aliases = {
    "account/account": "account_circle",
    "account/settings": "manage_accounts",
    "av/stop_circle_outline": "stop_circle",
    "device/usb_unconnected": "usb_off",
    "device/signal_cellular_1_bar": "signal_cellular_alt_1_bar",
    "device/signal_cellular_2_bar": "signal_cellular_alt_2_bar",
    "device/signal_cellular_3_bar": "signal_cellular_alt",
    "device/battery_90": "battery_6_bar",
    "device/battery_80": "battery_5_bar",
    "device/battery_60": "battery_4_bar",
    "device/battery_50": "battery_3_bar",
    "device/battery_30": "battery_2_bar",
    "device/battery_20": "battery_1_bar",
    "device/battery_charging_90": "battery_charging_full",
    "device/battery_charging_80": "battery_charging_full",
    "device/battery_charging_60": "battery_charging_full",
    "device/battery_charging_50": "battery_charging_full",
    "device/battery_charging_30": "battery_charging_full",
    "device/battery_charging_20": "battery_charging_full"
}
