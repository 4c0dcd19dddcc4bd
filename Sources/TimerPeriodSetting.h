#pragma once

#include <QString>

// A timer period in milliseconds from the settings. Zero, a negative number
// or text that is no whole number would make a repeating timer fire on every
// pass of the event loop (one core kept busy for nothing): such a value is
// replaced by the default, with a warning naming the key.
int timerPeriodSetting(const QString& key, int defaultMs);
