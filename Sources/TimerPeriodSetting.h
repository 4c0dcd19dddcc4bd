#pragma once

#include <QString>

// A positive whole number from the settings. An absent key gives the
// default; zero, a negative number or text that is no whole number gives it
// too, with a warning naming the key, what the value is for ("what") and the
// default with its unit.
int positiveIntSetting(const QString& key, int defaultValue, const char* what, const char* unit = "");

// A timer period in milliseconds from the settings. Zero, a negative number
// or text that is no whole number would make a repeating timer fire on every
// pass of the event loop (one core kept busy for nothing): such a value is
// replaced by the default, with a warning naming the key.
int timerPeriodSetting(const QString& key, int defaultMs);
