#include "BenchEnvironment.h"

#include <QDir>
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

} // namespace quelto::bench
