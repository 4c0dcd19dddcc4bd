#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <atomic>

// The stored measurement files (records of measurements, track lists, tracks
// and chunks) that exist but could not be read: damaged, cut short, not
// readable, or lying where they do not belong. A file that fails to load
// would otherwise only drop out of the lists; here it is named once in a
// "qu.Data" warning and counted, so the screens can tell the user.
//
// Safe from any thread; changed() comes from the reporting thread.
class UnreadFiles : public QObject
{
    Q_OBJECT
public:
    static UnreadFiles* instance();

    // Names a file that could not be read (`what` is its kind, `reason` why).
    // A path already named is not logged or counted again.
    void report(const QString& path, const QString& what, const QString& reason);
    // A file that was read after all is no longer named.
    void forget(const QString& path);
    // Every file at or below a folder (a measurement's data folder, erased).
    void forgetBelow(const QString& folder);
    // For a new read of the whole session: what is still damaged is named again.
    void clear();

    // Whether the file is named: a save never writes over it. A named file
    // that is gone or was replaced since is no longer the one that could
    // not be read, and is forgotten.
    bool contains(const QString& path);
    QStringList paths() const; // in the order they were named
    int count() const;

signals:
    void changed();

private:
    UnreadFiles();
    static QString normalized(const QString& path);

    // What identifies the file as it was when named.
    static QByteArray identity(const QString& path);

    mutable QMutex mutex;
    QStringList named;
    QHash<QString, QByteArray> identities;
    std::atomic<bool> empty{true};
};
