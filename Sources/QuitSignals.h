#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a quit of the event loop, so a process
// ended by the system or by Ctrl+C tears down in order, as a user's quit
// does. The handler only writes a byte to a socket pair; the notifier reads
// it on the main thread's event loop, where quitting is safe.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    // Restores the previous handlers.
    ~QuitSignals() override;

    bool isInstalled() const { return installed; }

signals:
    // The signal number that arrived.
    void quitRequested(int signalNumber);

private:
    void readSignal();
    static void handler(int signalNumber);

    QSocketNotifier* notifier = nullptr;
    bool installed = false;
};
