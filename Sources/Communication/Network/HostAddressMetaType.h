#pragma once

#include <QHostAddress>
#include <QMetaType>

// Host addresses travel in queued signals between the network services' threads.
Q_DECLARE_METATYPE(QHostAddress)
