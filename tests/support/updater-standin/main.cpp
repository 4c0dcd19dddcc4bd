// Stands in for the updater program that a host-software archive brings:
// reads block "HostToUpdater", writes what it found to a report file, and
// answers in block "UpdaterToHost": connected at once, and asks the host to
// quit once the cue file exists. Never installed; bounded to 30 s.
//
// Environment: QUELTO_STANDIN_HOST_KEY, QUELTO_STANDIN_UPDATER_KEY (the block
// names, by default the real ones), QUELTO_STANDIN_REPORT, QUELTO_STANDIN_CUE.
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QSharedMemory>
#include <QTimer>
#include <QVariant>
#include <cstring>

namespace {
QString env(const char* name, const QString& fallback = QString())
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : QString::fromLocal8Bit(value);
}

bool publish(QSharedMemory& block, const QMap<quint16, QVariant>& map)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_15);
    out << map;
    if (block.isAttached())
        block.detach();
    if (!block.create(bytes.size()))
        return false;
    block.lock();
    std::memcpy(block.data(), bytes.constData(), size_t(bytes.size()));
    block.unlock();
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QSharedMemory fromHost(env("QUELTO_STANDIN_HOST_KEY", QStringLiteral("HostToUpdater")));
    QSharedMemory toHost(env("QUELTO_STANDIN_UPDATER_KEY", QStringLiteral("UpdaterToHost")));
    const QString report = env("QUELTO_STANDIN_REPORT");
    const QString cue = env("QUELTO_STANDIN_CUE");
    bool reported = false;
    bool quitAsked = false;

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!reported && fromHost.attach(QSharedMemory::ReadOnly)) {
            fromHost.lock();
            const QByteArray bytes(static_cast<const char*>(fromHost.constData()), fromHost.size());
            fromHost.unlock();
            fromHost.detach();
            QDataStream in(bytes);
            in.setVersion(QDataStream::Qt_5_15);
            QMap<quint16, QVariant> map;
            in >> map;
            QSaveFile out(report);
            if (in.status() == QDataStream::Ok && out.open(QIODevice::WriteOnly)) {
                QStringList keys;
                for (auto it = map.cbegin(); it != map.cend(); ++it)
                    keys << QString::number(it.key());
                out.write((QStringLiteral("cwd=") + QDir::currentPath() + '\n').toUtf8());
                out.write((QStringLiteral("keys=") + keys.join(',') + '\n').toUtf8());
                out.write((QStringLiteral("0=") + map.value(0).toString() + '\n').toUtf8());
                out.write((QStringLiteral("1=") + map.value(1).toString() + '\n').toUtf8());
                out.write((QStringLiteral("4=") + map.value(4).toString() + '\n').toUtf8());
                out.write((QStringLiteral("5=") + map.value(5).toString() + '\n').toUtf8());
                reported = out.commit();
            }
            if (reported)
                publish(toHost, {{2, true}});
        }
        if (reported && !quitAsked && !cue.isEmpty() && QFile::exists(cue))
            quitAsked = publish(toHost, {{2, true}, {3, true}});
    });
    poll.start(20);
    // The block must outlive the host's last read: stay a while after asking.
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        static int afterQuit = 0;
        if (quitAsked && ++afterQuit > 250)
            app.quit();
    });
    return app.exec();
}
