// The harness itself: a test process must never reach the user's real
// settings or folders.
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace QUELTO_TEST_FILE {

// Checks that user-scope INI settings, the home folder and the current folder all resolve to the
// places the harness hands out, and that the raw settings list a single session whose folder
// exists.
class TestIsolation : public QObject
{
    Q_OBJECT
private slots:
    void settingsFileLiesInTheTemporaryTree()
    {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, "Quelto", "Quelto");
        // Both names are made absolute first, so the comparison does not depend on how either path
        // is spelled.
        QCOMPARE(QFileInfo(s.fileName()).absoluteFilePath(),
                 QFileInfo(quelto::test::settingsFilePath()).absoluteFilePath());
        QVERIFY(s.fileName().startsWith(quelto::test::rootPath()));
        QVERIFY(QDir::homePath().startsWith(quelto::test::rootPath()));
        QCOMPARE(QDir::currentPath(), quelto::test::workPath());
    }
    void sessionIsSelected()
    {
        QVERIFY(QDir(quelto::test::sessionPath()).exists());
        const QStringList sessions = quelto::test::readRawSetting("sessions").toStringList();
        QCOMPARE(sessions.size(), 1);
        // The setting holds a URL that converts to a path without the closing slash that
        // sessionPath() has.
        QCOMPARE(QUrl(sessions.first()).toLocalFile() + "/", quelto::test::sessionPath());
    }
};

QUELTO_TEST_CLASS(TestIsolation)

} // namespace QUELTO_TEST_FILE

#include "tst_TestIsolation.moc"
