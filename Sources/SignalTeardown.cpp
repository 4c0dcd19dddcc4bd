/*
 * Walks the sender's meta-object and disconnects signal by signal, beginning after QObject's own
 * methods so that destroyed() keeps its connections.
 */
#include "SignalTeardown.h"

#include <QMetaMethod>
#include <QObject>

void dropOwnSignalConnections(QObject* sender)
{
    const QMetaObject* meta = sender->metaObject();
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            QObject::disconnect(sender, method, nullptr, QMetaMethod());
    }
}
