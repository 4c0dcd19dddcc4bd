#pragma once

#include "support/ScreenRig.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>

namespace quelto::test {

// The ORVEL program with one simulated ORVEL device (firmware type letter
// "K") plugged in and listed as connected, showing its measurements page.
// `settings` come on top of the date and time formats the program writes at
// its first start. Null with the reason in `why` when any step failed.
std::unique_ptr<ScreenRig> startOrvelWithOneDevice(quint64 serial, const QMap<QString, QVariant>& settings,
                                                   QString* why);

} // namespace quelto::test
