#include "BenchEnvironment.h"

#include "Helper.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

namespace quelto::bench {

QString prepareEnvironment()
{
    static QTemporaryDir tree(QDir::tempPath() + "/quelto-bench-XXXXXX");
    const QString root = tree.path();
    QDir().mkpath(root + "/home/.config");
    QDir().mkpath(root + "/session");
    QDir().mkpath(root + "/work");
    qputenv("HOME", (root + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/home/.config").toUtf8());
    QDir::setCurrent(root + "/work");
    QSettings s(QSettings::IniFormat, QSettings::UserScope, "Quelto", "Quelto");
    s.setValue("sessions", QStringList{QUrl::fromLocalFile(root + "/session").toString()});
    s.setValue("selectedSession", 0);
    return root + "/session/";
}

double peakRssMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return Helper::parseMemUsageLine(line.constData()) / 1024.0;
    }
    return 0;
}

void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace quelto::bench
