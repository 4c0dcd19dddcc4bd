#pragma once

#include <QVariant>

// A setting of the network services, or its default when it was never written.
QVariant networkSetting(const char* key, const QVariant& fallback);
