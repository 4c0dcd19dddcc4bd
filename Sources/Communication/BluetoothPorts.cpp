/*
 * Chooses which factories make sockets and adapters, letting a mutex-guarded replacement override
 * the production ones until it is reset.
 */
#include "Communication/BluetoothPorts.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex backendMutex;
BluetoothBackend* replaced = nullptr;

} // namespace

BluetoothBackend BluetoothBackend::current()
{
    BluetoothBackend backend = production();
    QMutexLocker locker(&backendMutex);
    // Each factory is overridden on its own, so a replacement with only makeSocket set still
    // yields production's makeAdapter.
    if (replaced != nullptr) {
        if (replaced->makeSocket)
            backend.makeSocket = replaced->makeSocket;
        if (replaced->makeAdapter)
            backend.makeAdapter = replaced->makeAdapter;
    }
    return backend;
}

void BluetoothBackend::setCurrent(const BluetoothBackend& backend)
{
    QMutexLocker locker(&backendMutex);
    delete replaced;
    replaced = new BluetoothBackend(backend);
}

void BluetoothBackend::resetCurrent()
{
    QMutexLocker locker(&backendMutex);
    delete replaced;
    replaced = nullptr;
}
