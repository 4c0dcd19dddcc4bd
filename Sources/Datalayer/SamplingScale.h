#pragma once

#include <QtGlobal>

// The scale factor that a track id takes from the device's sampling mode
// (its configuration index). False for the ids whose factor does not depend
// on the mode; their factor is left as it is.
bool scaleFactorForSamplingMode(quint32 trackId, quint8 configIndex, double* factor);
