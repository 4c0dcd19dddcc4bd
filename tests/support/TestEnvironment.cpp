#include "support/TestEnvironment.h"

#include "Gui/GuiManager.h"

#include <QDir>
#include <QFile>
#include <unistd.h>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

namespace quelto::test {

namespace {
QTemporaryDir*& tree()
{
    static QTemporaryDir* dir = nullptr;
    return dir;
}
QString& currentSession()
{
    static QString s;
    return s;
}
int& sessionCounter()
{
    static int n = 0;
    return n;
}
} // namespace

void prepareProcessEnvironment()
{
    // A memory-backed folder where there is one: every settings write syncs
    // the file to disk, and a first start writes some 250 of them.
    QString base = qEnvironmentVariable("QUELTO_TEST_TMPDIR");
    if (base.isEmpty())
        base = QFileInfo("/dev/shm").isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    tree() = new QTemporaryDir(base + "/quelto-test-XXXXXX");
    const QString root = tree()->path();
    for (const char* sub : {"home", "home/.config", "home/.local/share", "home/.cache", "runtime", "work"})
        QDir().mkpath(root + "/" + sub);
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", (root + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/home/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/home/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (root + "/home/.cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
    // The screen classes start with the software GL driver preloaded; the
    // programs a test starts (the stand-ins for ping, iwconfig, ip, polled
    // every few seconds) need none, and loading the driver with its compiler
    // at each of their starts costs much on a loaded machine.
    qunsetenv("LD_PRELOAD");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QDir::setCurrent(root + "/work");
    // The application's screens stay closed unless a test puts main screens
    // of its own here (or points the screen manager elsewhere).
    QDir().mkpath(root + "/screens");
    GuiManager::setScreensBaseUrl(QUrl::fromLocalFile(root + "/screens/").toString());
}

void finishProcessEnvironment()
{
    QDir::setCurrent(QDir::tempPath());
    delete tree();
    tree() = nullptr;
}

QString rootPath()
{
    return tree() ? tree()->path() : QString();
}
QString homePath()
{
    return rootPath() + "/home";
}
QString configPath()
{
    return homePath() + "/.config";
}
QString settingsFilePath()
{
    return configPath() + "/Quelto/Quelto.ini";
}
QString keyFilePath()
{
    return configPath() + "/Quelto/Quelto.key";
}
QString workPath()
{
    return rootPath() + "/work";
}
QString sessionPath()
{
    return currentSession();
}

QString dataPath(const QString& name)
{
    return QStringLiteral(QUELTO_TEST_DATA_DIR) + "/" + name;
}

static QSettings* openSettings()
{
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, "Quelto", "Quelto");
}

void writeRawSetting(const QString& key, const QVariant& value)
{
    QScopedPointer<QSettings> s(openSettings());
    s->setValue(key, value);
    s->sync();
}

QVariant readRawSetting(const QString& key)
{
    QScopedPointer<QSettings> s(openSettings());
    return s->value(key);
}

QString freshSession(const QString& name)
{
    const QString folder =
        rootPath() + "/sessions/" + (name.isEmpty() ? QString("session%1").arg(++sessionCounter()) : name);
    QDir().mkpath(folder);
    writeRawSetting("sessions", QStringList{QUrl::fromLocalFile(folder).toString()});
    writeRawSetting("selectedSession", 0);
    currentSession() = folder + "/";
    return currentSession();
}

void resetSettings()
{
    {
        QScopedPointer<QSettings> s(openSettings());
        s->clear();
        s->sync();
    }
    QFile::remove(settingsFilePath());
    freshSession();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

int currentThreadId()
{
    return int(::gettid());
}

bool threadSleeps(int threadId)
{
    const QByteArray stat = readFile(QString("/proc/self/task/%1/stat").arg(threadId));
    const int close = stat.lastIndexOf(')');
    const QByteArray state = stat.mid(close + 2, 1);
    return close > 0 && (state == "S" || state == "D");
}

qint64 threadWaits(int threadId)
{
    const QByteArray status = readFile(QString("/proc/self/task/%1/status").arg(threadId));
    const QByteArray key = "voluntary_ctxt_switches:";
    const int at = status.indexOf("\n" + key);
    if (at < 0)
        return -1;
    const int end = status.indexOf('\n', at + 1);
    return status.mid(at + 1 + key.size(), end < 0 ? -1 : end - at - 1 - key.size()).trimmed().toLongLong();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(content) == content.size();
}

} // namespace quelto::test
