#pragma once

#include <QString>
#include <QVariant>

// Every test process runs in its own temporary tree: HOME, XDG folders,
// settings file (and the installation key beside it), working directory and
// session folder. Nothing of the user's real settings is touched.
namespace quelto::test {

QString rootPath();                    // the temporary tree of this process
QString homePath();                    // HOME of this process
QString configPath();                  // XDG_CONFIG_HOME
QString settingsFilePath();            // <config>/Quelto/Quelto.ini
QString keyFilePath();                 // <config>/Quelto/Quelto.key
QString workPath();                    // working directory of this process
QString sessionPath();                 // selected session folder, with a trailing "/"
QString dataPath(const QString& name); // a file under tests/data

// Writes "sessions"/"selectedSession" for a new empty session folder under
// the tree and returns it (with a trailing "/").
QString freshSession(const QString& name = QString());

// Removes the settings file and selects a fresh session again.
void resetSettings();

// Raw settings access that bypasses the application's helpers.
void writeRawSetting(const QString& key, const QVariant& value);
QVariant readRawSetting(const QString& key);

// Reads a whole file (empty when it cannot be read).
QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& content);

// The kernel's id of the calling thread, whether the thread of this process
// with that id sleeps (blocked on a lock, or idle in its loop), and how often
// it gave up the processor of its own accord (each wait, each short sleep).
int currentThreadId();
bool threadSleeps(int threadId);
qint64 threadWaits(int threadId);

} // namespace quelto::test
