// The settings store: plain and enciphered keys, defaults, the session base
// path, the installation key file and the settings file's permissions.
#include "Helper.h"
#include "Security/SimpleCrypt.h"
#include "support/FileAccessChecks.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QProcess>
#include <QtConcurrent>
#include <QtTest>
#include <optional>
#include <sys/stat.h>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Mode 0600: read and write for the owner, nothing for group and others.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Reduces the flags to the nine permission bits of a Unix mode, so that the result can be compared
// for equality with kOwnerOnly.
QFileDevice::Permissions unixPermissions(const QString& path)
{
    // Qt adds the "user" flags that mirror the owner ones for the current user.
    return QFileInfo(path).permissions()
           & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
              | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
              | QFileDevice::ExeOther);
}

// Reads the key independently of Helper, so that tests can decipher stored bytes themselves. The
// line end is trimmed and the rest read as base 16; a missing file or other text gives 0.
quint64 keyFromFile()
{
    bool ok = false;
    const quint64 key = readFile(keyFilePath()).trimmed().toULongLong(&ok, 16);
    return ok ? key : 0;
}

// One test puts a folder at the key's path, and QFile::remove does not delete folders, so that
// case is removed recursively.
void removeKeyFile()
{
    QFileInfo info(keyFilePath());
    if (info.isDir())
        QDir(keyFilePath()).removeRecursively();
    else
        QFile::remove(keyFilePath());
}

} // namespace

// All tests share the one Helper of the process. Before each test and data row the settings are
// reset, and afterwards the key file is removed, so a key that one test placed or spoiled cannot
// affect the next.
class SettingsStoreTest : public QObject
{
    Q_OBJECT
private:
    // Borrowed from Helper::getInstance(); the test never deletes it.
    Helper* helper = nullptr;

private slots:
    void initTestCase() { helper = Helper::getInstance(); }
    void init() { resetSettings(); }
    void cleanup() { removeKeyFile(); }

    void singletonIsOneObject()
    {
        QVERIFY(helper);
        QCOMPARE(Helper::getInstance(), helper);
        // The object exists since initTestCase(), so this checks that a pool thread gets the same
        // one. Its thread affinity must remain that of the application object.
        QCOMPARE(QtConcurrent::run([] { return Helper::getInstance(); }).result(), helper);
        QCOMPARE(helper->thread(), qApp->thread());
    }

    // An absent key gives an invalid QVariant, which converts to false, 0 or empty text. Only
    // isValid() or settingExists() can tell it from a stored false or 0.
    void absentKeyReadsAsFalseZeroAndEmpty()
    {
        const QVariant value = helper->getSetting("Nowhere/Nothing");
        QVERIFY(!value.isValid());
        QCOMPARE(value.toBool(), false);
        QCOMPARE(value.toInt(), 0);
        QCOMPARE(value.toString(), QString());
        QVERIFY(!helper->settingExists("Nowhere/Nothing"));
    }

    void plainValuesRoundTrip_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("bool") << QVariant(true);
        QTest::newRow("int") << QVariant(-42);
        QTest::newRow("double") << QVariant(2.5);
        // The text holds characters that have a meaning in an INI file: '=', ';', '#' and
        // brackets, besides non-ASCII letters.
        QTest::newRow("text") << QVariant(QString::fromUtf8("Grüße = ; # [x]"));
        // The comma inside "b,c" must not split the entry in two, and the empty last entry must
        // not disappear.
        QTest::newRow("text list") << QVariant(QStringList{"a", "b,c", ""});
        // The length is given because the literal begins with a zero byte and would otherwise end
        // there.
        QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01\xff", 3));
    }
    void plainValuesRoundTrip()
    {
        QFETCH(QVariant, value);
        helper->setSetting("Group/Key", value);
        QCOMPARE(helper->getSetting("Group/Key"), value);
        // another settings object sees what was written: it is in the file
        QCOMPARE(readRawSetting("Group/Key"), value);
    }

    // These values all look like "nothing set" or have another type. What decides is whether the
    // key is present, not what its value converts to.
    void setDefaultSettingNeverTouchesAnExistingKey_data()
    {
        QTest::addColumn<QVariant>("existing");
        QTest::newRow("empty text") << QVariant(QString(""));
        QTest::newRow("false") << QVariant(false);
        QTest::newRow("zero") << QVariant(0);
        QTest::newRow("other type") << QVariant(QStringList{"x", "y"});
        QTest::newRow("empty bytes") << QVariant(QByteArray());
    }
    // Tries the default both plain and enciphered; neither may replace what is there. A list of
    // two entries converts to empty text, so in that row too a stored "de" would show up as a
    // difference.
    void setDefaultSettingNeverTouchesAnExistingKey()
    {
        QFETCH(QVariant, existing);
        helper->setSetting("Gui/GuiLanguage", existing);
        helper->setDefaultSetting("Gui/GuiLanguage", QString("de"));
        helper->setDefaultSetting("Gui/GuiLanguage", QString("de"), true);
        QCOMPARE(readRawSetting("Gui/GuiLanguage"), helper->getSetting("Gui/GuiLanguage"));
        QCOMPARE(helper->getSetting("Gui/GuiLanguage").toString(), existing.toString());

        // The counterpart: an absent key does take its default, so the checks above cannot pass
        // merely because the method does nothing.
        helper->setDefaultSetting("Gui/Other", 7);
        QCOMPARE(helper->getSetting("Gui/Other").toInt(), 7);
    }

    // Neither the group "Gui" alone nor the last part "GuiLanguage" alone counts as a key, and a
    // difference in case makes another key.
    void settingExistsComparesTheFullKeyCaseSensitively()
    {
        helper->setSetting("Gui/GuiLanguage", "en");
        helper->setSetting("selectedApp", 0);
        QVERIFY(helper->settingExists("Gui/GuiLanguage"));
        QVERIFY(helper->settingExists("selectedApp"));
        QVERIFY(!helper->settingExists("gui/guilanguage"));
        QVERIFY(!helper->settingExists("GuiLanguage"));
        QVERIFY(!helper->settingExists("Gui"));
        QVERIFY(!helper->settingExists("selectedapp"));
    }

    // invokeMethod looks up a method by name and argument types at run time and returns false when
    // no form fits. The calls use two, three and four arguments for writing and one, two and three
    // for reading, so losing one of these forms fails here and not in the compiler.
    void invokableFormsReachTheSettings()
    {
        QVERIFY(QMetaObject::invokeMethod(helper, "setSetting", Q_ARG(QString, "Gui/Scale"), Q_ARG(QVariant, 3)));
        QVariant value;
        QVERIFY(QMetaObject::invokeMethod(helper, "getSetting", Q_RETURN_ARG(QVariant, value),
                                          Q_ARG(QString, "Gui/Scale")));
        QCOMPARE(value.toInt(), 3);

        // "Secret/A" is written and read with the explicit key 99. "Secret/B" leaves the key out
        // and so depends on the installation key.
        QVERIFY(QMetaObject::invokeMethod(helper, "setSetting", Q_ARG(QString, "Secret/A"), Q_ARG(QVariant, "pw"),
                                          Q_ARG(bool, true), Q_ARG(quint64, 99)));
        QVERIFY(QMetaObject::invokeMethod(helper, "getSetting", Q_RETURN_ARG(QVariant, value),
                                          Q_ARG(QString, "Secret/A"), Q_ARG(bool, true), Q_ARG(quint64, 99)));
        QCOMPARE(value.toByteArray(), QByteArray("pw"));
        QVERIFY(QMetaObject::invokeMethod(helper, "setSetting", Q_ARG(QString, "Secret/B"), Q_ARG(QVariant, "pw2"),
                                          Q_ARG(bool, true)));
        QVERIFY(QMetaObject::invokeMethod(helper, "getSetting", Q_RETURN_ARG(QVariant, value),
                                          Q_ARG(QString, "Secret/B"), Q_ARG(bool, true)));
        QCOMPARE(value.toByteArray(), QByteArray("pw2"));
    }

    // ---- session folder ------------------------------------------------------

    void basePath_data()
    {
        QTest::addColumn<QVariant>("sessions");        // invalid: key absent
        QTest::addColumn<QVariant>("selectedSession"); // invalid: key absent
        QTest::addColumn<QStringList>("expectedList");
        QTest::addColumn<QString>("expectedBase");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("expectedWarning");

        const QStringList two{"file:///data/run1", "file:///data/run2"};
        // The basic case: one URL stored as plain text reads as a list of one, the base path gains
        // a trailing slash, and the session name is the last folder.
        QTest::newRow("single url as text")
            << QVariant("file:///data/run1") << QVariant(0) << QStringList{"file:///data/run1"} << "/data/run1/"
            << "run1" << QString();
        // clang-format off
        // A missing folder, an index beyond the list or a path of another
        // system would open no session or the wrong one: the default opens.
        QTest::newRow("second of two, its folder missing") << QVariant(two) << QVariant(1) << two << "/data/run1/" << "run1" << "folder missing: file:///data/run2";
        QTest::newRow("absent index counts as 0") << QVariant(two) << QVariant() << two << "/data/run1/" << "run1" << QString();
        QTest::newRow("non-numeric index opens the default")
            << QVariant(two) << QVariant("abc") << two << "/data/run1/" << "run1" << "no session abc among 2";
        // Valid indexes run from 0 to one less than the number of sessions, so with two sessions 2
        // is already out of range. The warning names both the index and the count.
        QTest::newRow("index 2 with two sessions opens the default") << QVariant(two) << QVariant(2) << two << "/data/run1/" << "run1" << "no session 2 among 2";
        QTest::newRow("negative index opens the default") << QVariant(two) << QVariant(-1) << two << "/data/run1/" << "run1" << "no session -1 among 2";
        // In the stored text each doubled backslash is a single one. Entry 1 is refused and entry
        // 0, the default, opens instead.
        QTest::newRow("path with backslash opens the default")
            << QVariant(QStringList{"file:///data/run1", "file:///C:\\data\\run2"}) << QVariant(1)
            << QStringList{"file:///data/run1", "file:///C:\\data\\run2"} << "/data/run1/" << "run1" << "path with";
        // Here the default itself cannot be used and there is nothing further to fall back to: the
        // base path is empty and the session name is ".".
        QTest::newRow("default with backslash opens none")
            << QVariant(QString("file:///C:\\data\\run1")) << QVariant(0) << QStringList{"file:///C:\\data\\run1"}
            << "" << "." << "Default session not usable";
        // A single empty text reads as an empty list, which means no sessions and gives no
        // warning. The next row keeps its empty entry because it is stored in a list of two.
        QTest::newRow("one empty entry") << QVariant(QString("")) << QVariant(0) << QStringList() << "" << "." << QString();
        // Entry 0 is both the selected session and the default. The usable second entry is not
        // tried in its place.
        QTest::newRow("empty entry selected")
            << QVariant(QStringList{"", "file:///data/run2"}) << QVariant(0) << QStringList{"", "file:///data/run2"}
            << "" << "." << "Default session not usable (empty entry)";
        QTest::newRow("no sessions key") << QVariant() << QVariant(0) << QStringList() << "" << "." << QString();
        // The list keeps the URL as stored, with %20, while base path and name have the blank
        // decoded.
        QTest::newRow("path with blanks")
            << QVariant("file:///data/my%20run") << QVariant(0) << QStringList{"file:///data/my%20run"}
            << "/data/my run/" << "my run" << QString();
        // A URL that is not a local file has no local path. Adding the trailing slash to that
        // empty text would give "/", the root.
        QTest::newRow("web url would make the filesystem root the base path")
            << QVariant("https://example.org/run1") << QVariant(0) << QStringList{"https://example.org/run1"} << ""
            << "." << "https://example.org/run1";
        QTest::newRow("bare path without scheme would make the filesystem root the base path")
            << QVariant("/data/run1") << QVariant(0) << QStringList{"/data/run1"} << "" << "." << "/data/run1";
        // The root or a folder of the system as the session: its data folders
        // were made among the system's files.
        const auto withDefault = [](const QString& entry) { return QStringList{"file:///data/run1", entry}; };
        // The complete warning for a selected entry that is refused while the default, entry 0,
        // can still open.
        const auto refused = [](const QString& entry) {
            return "Selected session not usable (system folder: " + entry + "), opening the default session";
        };
        QTest::newRow("root selected would receive the data folders") << QVariant(withDefault("file:///")) << QVariant(1) << withDefault("file:///") << "/data/run1/" << "run1" << refused("file:///");
        QTest::newRow("root with two slashes") << QVariant(withDefault("file:////")) << QVariant(1) << withDefault("file:////") << "/data/run1/" << "run1" << refused("file:////");
        // The text differs from "/" but the path leads back to it, so comparing the entry as
        // written would not be enough to recognise the root.
        QTest::newRow("root through a folder and back") << QVariant(withDefault("file:///usr/..")) << QVariant(1) << withDefault("file:///usr/..") << "/data/run1/" << "run1" << refused("file:///usr/..");
        QTest::newRow("/usr selected") << QVariant(withDefault("file:///usr")) << QVariant(1) << withDefault("file:///usr") << "/data/run1/" << "run1" << refused("file:///usr");
        QTest::newRow("/etc/ selected") << QVariant(withDefault("file:///etc/")) << QVariant(1) << withDefault("file:///etc/") << "/data/run1/" << "run1" << refused("file:///etc/");
        QTest::newRow("/var selected") << QVariant(withDefault("file:///var")) << QVariant(1) << withDefault("file:///var") << "/data/run1/" << "run1" << refused("file:///var");
        QTest::newRow("/proc selected") << QVariant(withDefault("file:///proc")) << QVariant(1) << withDefault("file:///proc") << "/data/run1/" << "run1" << refused("file:///proc");
        // With the root as entry 0 there is no other default, so no session opens and the warning
        // has its own wording.
        QTest::newRow("root as the only session opens none")
            << QVariant("file:///") << QVariant(0) << QStringList{"file:///"} << "" << "."
            << "Default session not usable (system folder), no session selected: file:///";
        // clang-format on
    }
    // Writes the two keys of the row and then asks for base path, session name and log path in
    // turn. Each of them works out the session anew and so gives the warning again.
    void basePath()
    {
        QFETCH(QVariant, sessions);
        QFETCH(QVariant, selectedSession);
        QFETCH(QStringList, expectedList);
        QFETCH(QString, expectedBase);
        QFETCH(QString, expectedName);
        QFETCH(QString, expectedWarning);

        // Starts from no file at all, so that an invalid value in the row really means an absent
        // key.
        QFile::remove(settingsFilePath());
        if (sessions.isValid())
            helper->setSetting("sessions", sessions);
        if (selectedSession.isValid())
            helper->setSetting("selectedSession", selectedSession);

        QCOMPARE(helper->getSessionSetting(), expectedList);
        // An ignoreMessage entry is used up by one message, and the test fails if that message
        // never comes. It is therefore registered anew before each of the three calls. Escaping is
        // needed because the warnings contain parentheses and backslashes.
        if (!expectedWarning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(expectedWarning)));
        QCOMPARE(helper->getBasePath(), expectedBase);
        if (!expectedWarning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(expectedWarning)));
        QCOMPARE(helper->getSessionName(), expectedName);
        if (!expectedWarning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(expectedWarning)));
        // With an empty base path the result is the relative path "ApplicationLog/".
        QCOMPARE(helper->getAppLogPath(), expectedBase + "ApplicationLog/");
    }

    // A selected folder that leads to the root or a system folder through a
    // link, or that the user cannot write into, was opened as the session.
    void sessionFolderLinkedToTheSystemOrNotWritableWasOpened_data()
    {
        // The setup word tells the test how to make the chosen folder; "link" followed by an
        // absolute path names the target of a link.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("why"); // empty: the folder opens
        QTest::newRow("link to the root") << "link /"
                                          << "system folder";
        QTest::newRow("link to /usr") << "link /usr"
                                      << "system folder";
        QTest::newRow("folder without write permission") << "read-only"
                                                         << "folder not writable";
        QTest::newRow("writable folder opens") << "writable" << QString();
        QTest::newRow("link to a writable folder opens") << "link writable" << QString();
    }
    // Builds a default folder and a chosen one, selects the chosen one as session 1 and checks
    // which of them opens and what is logged.
    void sessionFolderLinkedToTheSystemOrNotWritableWasOpened()
    {
        QFETCH(QString, setup);
        QFETCH(QString, why);
        // The row's name is part of the path, so rows do not share folders. A name such as "link
        // to /usr" simply makes one more level.
        const QString folders = rootPath() + "/sessions/" + QTest::currentDataTag();
        const QString defaultFolder = folders + "/default";
        const QString chosen = folders + "/chosen";
        QVERIFY(QDir().mkpath(defaultFolder));
        if (setup.startsWith("link /")) {
            // Dropping the five characters of "link " leaves the target: "link /usr" gives "/usr"
            // and "link /" gives "/".
            QVERIFY(QFile::link(setup.mid(5), chosen));
        } else if (setup == "link writable") {
            QVERIFY(QDir().mkpath(folders + "/real"));
            QVERIFY(QFile::link(folders + "/real", chosen));
        } else {
            QVERIFY(QDir().mkpath(chosen));
        }
        const QString entry = QUrl::fromLocalFile(chosen).toString();
        helper->setSetting("sessions", QStringList{QUrl::fromLocalFile(defaultFolder).toString(), entry});
        helper->setSetting("selectedSession", 1);

        // Permissions apply to this thread, root's too.
        std::optional<ScopedFileAccessChecks> checks;
        if (setup == "read-only") {
            checks.emplace();
            // The skip comes before write permission is taken away, so a skipped row leaves no
            // read-only folder behind.
            if (!checks->active())
                QSKIP("file permissions cannot be made to apply to this thread");
            QVERIFY(QFile::setPermissions(chosen, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        // Begins after all the preparation, so the counts below cover only the messages of the one
        // getBasePath() call.
        LogCapture log;
        const QString base = helper->getBasePath();
        // Permissions and access checks are put back before anything is compared. A failing
        // QCOMPARE returns at once and would otherwise leave a folder that later clean-up cannot
        // write into.
        if (setup == "read-only") {
            QFile::setPermissions(chosen, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            checks.reset();
        }

        const QString refused = "Selected session not usable (" + why + ": " + entry + "), opening the default session";
        if (why.isEmpty()) {
            // For a link to a writable folder the base path stays the link's own path, not that of
            // its target.
            QCOMPARE(base, chosen + "/");
            QCOMPARE(log.count("Selected session not usable", QtWarningMsg), 0);
        } else {
            QCOMPARE(base, defaultFolder + "/");
            QCOMPARE(log.count(refused, QtWarningMsg), 1);
        }
    }

    // The second session is selected after the first path was already read. A path remembered from
    // the first call would still name "alpha" here.
    void basePathFollowsTheSelectedSessionWithoutCaching()
    {
        const QString first = freshSession("alpha");
        QCOMPARE(helper->getBasePath(), first);
        const QString second = freshSession("beta");
        QCOMPARE(helper->getBasePath(), second);
        QCOMPARE(helper->getSessionName(), QString("beta"));
    }

    // The second Helper has names and thus a settings file of its own, yet base path and log path
    // follow the session chosen in the singleton's settings.
    void basePathUsesTheSingletonsSettings()
    {
        const QString session = freshSession("shared");
        Helper other;
        other.setCompanyAndProduct("SomeoneElse", "OtherProduct");
        QCOMPARE(other.getBasePath(), session);
        QCOMPARE(other.getAppLogPath(), session + "ApplicationLog/");
    }

    void handEditedFileGivesValuesOrEmptyNeverACrash()
    {
        // Mixes broken lines with valid ones: text without a key, an unclosed group, an entry
        // without a name, values with unreadable type marks, and one good entry that must survive
        // them.
        QVERIFY(writeFile(settingsFilePath(), "this line is garbage\n"
                                              "[Gui\n"
                                              "=novalue\n"
                                              "[Gui]\n"
                                              "GuiLanguage=de\n"
                                              "[General]\n"
                                              "selectedSession=first\n"
                                              "sessions=@Invalid()\n"
                                              "[CloudSync]\n"
                                              "Password=plain text typed by hand\n"
                                              "[Network]\n"
                                              "WiFiConfigs=@ByteArray(\\x3\\x2)\n"
                                              "Count=@Variant(garbage)\n"));
        QCOMPARE(helper->getSetting("Gui/GuiLanguage").toString(), QString("de"));
        // The text "first" is no number and converts to 0. The session list beside it is invalid,
        // so index 0 finds no entry and the base path is empty.
        QCOMPARE(helper->getSetting("selectedSession").toInt(), 0);
        QCOMPARE(helper->getSessionSetting(), QStringList());
        QCOMPARE(helper->getBasePath(), QString());
        QCOMPARE(helper->getSetting("Network/Count").toInt(), 0);
        // The typed password begins with 'p' and not with the byte 0x03 that opens an enciphered
        // value, hence the warning. The WiFi bytes 3 and 2 do begin with it but are too few to
        // hold a value; both read as empty.
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
        QCOMPARE(helper->getSetting("CloudSync/Password", true).toByteArray(), QByteArray());
        QCOMPARE(helper->getSetting("Network/WiFiConfigs", true).toByteArray(), QByteArray());
        // the file stays usable for writes
        helper->setSetting("Gui/GuiLanguage", "fr");
        QCOMPARE(helper->getSetting("Gui/GuiLanguage").toString(), QString("fr"));
    }

    // ---- values read again after every change of the file ------------------

    // A value read once is kept; each way this program, another process or
    // a test changes the file is seen by the very next read.
    void nextReadSeesEveryChangeOfTheFile_data()
    {
        // Names the way the file is changed. The rows cover writes through Helper, through another
        // settings object and by another process, besides the removal of the file.
        QTest::addColumn<QString>("how");
        QTest::newRow("setter") << "setter";
        QTest::newRow("settings object of this process") << "object";
        QTest::newRow("another process replacing the file") << "process replace";
        QTest::newRow("another process writing in place") << "process in place";
        QTest::newRow("file removed") << "remove";
        QTest::newRow("other helper object") << "other helper";
    }
    void nextReadSeesEveryChangeOfTheFile()
    {
        QFETCH(QString, how);
        helper->setSetting("Exporter/offsetSampleNr", false);
        // Reads several times so that the value is surely kept before the file changes behind it.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(helper->getSetting("Exporter/offsetSampleNr").toBool(), false);
        QVERIFY(!helper->getSetting("Exporter/absent").isValid()); // an absent key is kept too

        // Another process writes the file with Python: replacing it as an
        // atomic save does, or truncating and writing it in place.
        const QString text = QStringLiteral("[Exporter]\\noffsetSampleNr=true\\nabsent=here\\n");
        // The doubled backslash puts \n into the Python source, where Python turns it into a line
        // break. os.replace puts a new file at the path.
        const QString replace = QStringLiteral("import os, sys\n"
                                               "open(sys.argv[1] + '.new', 'w').write('%1')\n"
                                               "os.replace(sys.argv[1] + '.new', sys.argv[1])\n")
                                    .arg(text);
        // Here the path keeps the same file and only its content changes, so noticing a new file
        // at the path would not be enough to see this write.
        const QString inPlace = QStringLiteral("import sys\nopen(sys.argv[1], 'w').write('%1')\n").arg(text);
        QProcess child;
        if (how == "setter") {
            helper->setSetting("Exporter/offsetSampleNr", true);
            helper->setSetting("Exporter/absent", "here");
        } else if (how == "object") {
            writeRawSetting("Exporter/offsetSampleNr", true);
            writeRawSetting("Exporter/absent", "here");
        } else if (how.startsWith("process")) {
            // Needs python3 in the search path. The exit code is checked so that a script that
            // failed is not taken for a value that was not seen.
            child.start(QStringLiteral("python3"),
                        {QStringLiteral("-c"), how == "process replace" ? replace : inPlace, settingsFilePath()});
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitCode(), 0);
        } else if (how == "remove") {
            // With the file gone there is no new value to expect: the key must read as absent at
            // once, and the common checks below do not apply.
            QVERIFY(QFile::remove(settingsFilePath()));
            QCOMPARE(helper->getSetting("Exporter/offsetSampleNr"), QVariant());
            return;
        } else {
            // A Helper without names of its own writes the same file as the singleton, so the
            // singleton has to notice a change that did not pass through it.
            Helper other;
            other.setSetting("Exporter/offsetSampleNr", true);
            other.setSetting("Exporter/absent", "here");
        }
        // Covers both kinds of kept result: a value that was false and a key that was absent.
        QCOMPARE(helper->getSetting("Exporter/offsetSampleNr").toBool(), true);
        QCOMPARE(helper->getSetting("Exporter/absent").toString(), QString("here"));
    }

    // Helpers of other names read and write a file of their own.
    void helpersOfOtherNamesKeepTheirOwnValues()
    {
        helper->setSetting("Gui/GuiLanguage", "en");
        Helper other;
        other.setCompanyAndProduct("SomeoneElse", "OtherProduct");
        // The singleton's "en" must not show through here, since values kept for one file are not
        // valid for another.
        QVERIFY(!other.getSetting("Gui/GuiLanguage").isValid());
        other.setSetting("Gui/GuiLanguage", "de");
        QCOMPARE(other.getSetting("Gui/GuiLanguage").toString(), QString("de"));
        QCOMPARE(helper->getSetting("Gui/GuiLanguage").toString(), QString("en"));
        // Changing the names also changes the file read. The "de" seen just before belongs to the
        // old names and must not be returned any more.
        other.setCompanyAndProduct("Quelto", "Quelto");
        QCOMPARE(other.getSetting("Gui/GuiLanguage").toString(), QString("en"));
        // Removes the second program's file by going up from the settings folder, as it lies
        // outside the singleton's own.
        QFile::remove(QFileInfo(settingsFilePath()).absolutePath() + "/../SomeoneElse/OtherProduct.ini");
    }

    // Readers on pool threads while the main thread writes 1, 2, 3, ...:
    // no reader ever sees a value older than one it saw before (a read that
    // began before a write must not keep its old value after it), and a
    // read begun after a write returns sees that write.
    void readersNeverGoBackToAnOlderValue()
    {
        helper->setSetting("Counter/n", 0);
        QAtomicInt stop(0);
        QAtomicInt backwards(0);
        QAtomicInt written(0);
        QList<QFuture<void>> readers;
        for (int r = 0; r < 4; ++r) {
            // The readers use these local variables by reference, so the test must wait for all of
            // them before it returns.
            readers.append(QtConcurrent::run([&] {
                int last = 0;
                while (!stop.loadAcquire()) {
                    // The floor must be read before the setting. If it is 7, a write of 7 had
                    // already returned, so the read may give 7 or more but not 6. Taken the other
                    // way round, a write in between would count as an error.
                    const int floor = written.loadAcquire();
                    const int seen = helper->getSetting("Counter/n").toInt();
                    // Mistakes are counted and checked at the end on the main thread, because a
                    // failing QCOMPARE inside the lambda would only leave the lambda.
                    if (seen < last || seen < floor)
                        backwards.fetchAndAddOrdered(1);
                    last = qMax(last, seen);
                }
            }));
        }
        for (int n = 1; n <= 150; ++n) {
            helper->setSetting("Counter/n", n);
            // Published only after setSetting() has returned. Release here and acquire in the
            // readers make that order hold across threads.
            written.storeRelease(n);
        }
        stop.storeRelease(1);
        for (auto& f : readers)
            f.waitForFinished();
        QCOMPARE(backwards.loadAcquire(), 0);
        QCOMPARE(helper->getSetting("Counter/n").toInt(), 150);
    }

    // ---- enciphered values ---------------------------------------------------

    void encipheredTextRoundTripsAsUtf8Bytes()
    {
        // Non-ASCII text shows the encoding: the value goes in as text and comes back as the bytes
        // of its UTF-8 form.
        const QString text = QString::fromUtf8("pässwörd ✓");
        helper->setSetting("CloudSync/Password", text, true);
        const QVariant back = helper->getSetting("CloudSync/Password", true);
        QCOMPARE(back.userType(), int(QMetaType::QByteArray));
        QCOMPARE(back.toByteArray(), text.toUtf8());

        // Reading without the third argument returns the stored bytes as they are, still
        // enciphered. Their first byte is 0x03.
        const QByteArray stored = helper->getSetting("CloudSync/Password").toByteArray();
        QCOMPARE(stored.at(0), char(0x03));
        QVERIFY(!stored.contains(text.toUtf8()));
        // Deciphers without Helper, using the number in the key file, which shows that the value
        // really was enciphered with the installation key.
        QCOMPARE(SimpleCrypt(keyFromFile()).decryptToByteArray(stored), text.toUtf8());
        // an enciphered value is written as a byte array in the file (quoted
        // when its escaped bytes happen to hold a separator such as ',' or ';')
        const QByteArray file = readFile(settingsFilePath());
        QVERIFY(file.contains("Password=@ByteArray(") || file.contains("Password=\"@ByteArray("));
        QVERIFY(!readFile(settingsFilePath()).contains("p\xc3\xa4sswd"));
    }

    void twoWritesOfOneTextStoreDifferentBytes()
    {
        // The random first byte comes from a generator seeded with the clock's
        // milliseconds, so writes in the same millisecond may match; a few
        // writes a few milliseconds apart must not all match.
        QSet<QByteArray> stored;
        // Every write must decipher to the same text, whatever its bytes. The set keeps distinct
        // byte strings only, so a size above 1 means that at least two writes differed.
        for (int i = 0; i < 6; ++i) {
            helper->setSetting("CloudSync/Password", "same", true);
            stored.insert(helper->getSetting("CloudSync/Password").toByteArray());
            QCOMPARE(helper->getSetting("CloudSync/Password", true).toByteArray(), QByteArray("same"));
            QTest::qWait(3);
        }
        QVERIFY(stored.size() > 1);
    }

    void encipheredWithExplicitKey()
    {
        // The length of 5 keeps the leading zero byte in the value: zero, 'r', 'a', 'w' and 0xff.
        // Binary data has to pass through unchanged.
        helper->setSetting("Secret/Explicit", QByteArray("\x00raw\xff", 5), true, 0xABCDEF);
        QCOMPARE(helper->getSetting("Secret/Explicit", true, 0xABCDEF).toByteArray(), QByteArray("\x00raw\xff", 5));
        // the installation key is another key: the checksum fails, nothing comes back
        QCOMPARE(helper->getSetting("Secret/Explicit", true).toByteArray(), QByteArray());
        // Reading needs the very key used for writing; a wrong one gives an empty byte array and
        // never wrong bytes.
        QCOMPARE(helper->getSetting("Secret/Explicit", true, 0x1111111111111111ull).toByteArray(), QByteArray());
    }

    void damagedEncipheredValuesReadAsEmpty_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addColumn<QString>("warning");
        // Cutting off the end leaves the first byte as it was, so the warning about the version
        // does not come and the row expects none.
        QTest::newRow("truncated") << 0 << QString();
        QTest::newRow("first byte changed") << 1 << QString("Invalid version or not a cyphertext.");
        QTest::newRow("stored in plain") << 2 << QString("Invalid version or not a cyphertext.");
        QTest::newRow("absent") << 3 << QString();
    }
    void damagedEncipheredValuesReadAsEmpty()
    {
        QFETCH(int, damage);
        QFETCH(QString, warning);
        helper->setSetting("CloudSync/Password", "secret", true);
        // Takes the enciphered bytes as stored, so that the cases below can damage them and write
        // them back as a plain value.
        QByteArray stored = helper->getSetting("CloudSync/Password").toByteArray();
        switch (damage) {
        case 0:
            helper->setSetting("CloudSync/Password", stored.left(stored.size() - 2));
            break;
        case 1:
            // Replaces the leading 0x03. The plain text of the next case fails in the same way,
            // since it begins with 's'.
            stored[0] = 'x';
            helper->setSetting("CloudSync/Password", stored);
            break;
        case 2:
            helper->setSetting("CloudSync/Password", "secret");
            break;
        case 3:
            resetSettings();
            break;
        }
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        // The expected result is an empty byte array, for the absent key too, whereas a plain read
        // of an absent key gives an invalid value.
        QCOMPARE(helper->getSetting("CloudSync/Password", true), QVariant(QByteArray()));
    }

    // ---- installation key ----------------------------------------------------

    void installationKeyIsCreatedOnceOwnerOnlyAndReused()
    {
        // Makes sure that the enciphered write below is what creates the key file.
        removeKeyFile();
        QVERIFY(!QFileInfo::exists(keyFilePath()));
        helper->setSetting("CloudSync/Password", "one", true);
        QVERIFY(QFileInfo(keyFilePath()).isFile());
        const QByteArray content = readFile(keyFilePath());
        // Sixteen lower-case hexadecimal digits, which is 64 bits, and one line feed.
        QVERIFY(QRegularExpression("^[0-9a-f]{16}\n$").match(QString::fromLatin1(content)).hasMatch());
        QCOMPARE(unixPermissions(keyFilePath()), kOwnerOnly);

        // A second secret must not create a second key: the first one still deciphers, and the
        // file has the same content as before.
        helper->setSetting("Network/WiFiConfigs", "two", true);
        QCOMPARE(helper->getSetting("CloudSync/Password", true).toByteArray(), QByteArray("one"));
        QCOMPARE(readFile(keyFilePath()), content);
        // Passing the file's number explicitly gives the same result as passing no key, so the two
        // ways are interchangeable.
        QCOMPARE(helper->getSetting("Network/WiFiConfigs", true, keyFromFile()).toByteArray(), QByteArray("two"));
        // the key is never stored in the settings file
        QVERIFY(!readFile(settingsFilePath()).contains(content.trimmed()));
    }

    void placedInstallationKeyIsUsed()
    {
        // Upper-case digits and a Windows line end, as a file written by hand may have. Both are
        // accepted, and the file is not rewritten in the program's own form.
        QVERIFY(writeFile(keyFilePath(), "0123456789ABCDEF\r\n"));
        helper->setSetting("CloudSync/Password", "placed", true);
        QCOMPARE(readFile(keyFilePath()), QByteArray("0123456789ABCDEF\r\n"));
        const QByteArray stored = helper->getSetting("CloudSync/Password").toByteArray();
        QCOMPARE(SimpleCrypt(0x0123456789ABCDEFull).decryptToByteArray(stored), QByteArray("placed"));
        QCOMPARE(helper->getSetting("CloudSync/Password", true).toByteArray(), QByteArray("placed"));
    }

    // Six threads need the key while no file exists. Had two of them each made a key, the values
    // enciphered with the one that was overwritten would read back as empty.
    void threadsCreatingTheKeyTogetherAgreeOnOne()
    {
        removeKeyFile();
        QList<QFuture<void>> writers;
        for (int i = 0; i < 6; ++i)
            writers.append(QtConcurrent::run([this, i] {
                helper->setSetting(QString("Threads/Secret%1").arg(i), QString("value %1").arg(i), true);
            }));
        // All writers must be done before the values are read, and before the test that they refer
        // to ends.
        for (auto& f : writers)
            f.waitForFinished();
        for (int i = 0; i < 6; ++i)
            QCOMPARE(helper->getSetting(QString("Threads/Secret%1").arg(i), true).toByteArray(),
                     QString("value %1").arg(i).toUtf8());
    }

    void unusableKeyFileIsLeftAsItWasAndKeepsStoredSecret_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty name: a folder takes the path
        QTest::addColumn<bool>("folder");
        // A key is exactly 16 hexadecimal digits. The rows miss that by having other text, 8
        // digits, 17 digits, a 'g' at the end, or nothing at all.
        QTest::newRow("junk") << QByteArray("not a key at all\n") << false;
        QTest::newRow("too short") << QByteArray("0123abcd\n") << false;
        QTest::newRow("too long") << QByteArray("0123456789abcdef0\n") << false;
        QTest::newRow("non-hex digit") << QByteArray("0123456789abcdeg\n") << false;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("folder at the path") << QByteArray() << true;
    }
    // A key file that cannot be used is neither repaired nor replaced, since a new key could not
    // decipher what is already stored. Without a key the write is dropped and the read gives an
    // empty value.
    void unusableKeyFileIsLeftAsItWasAndKeepsStoredSecret()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, folder);
        // Uses an explicit key, so the secret to be preserved does not depend on the key file,
        // which is spoiled only afterwards.
        helper->setSetting("CloudSync/Password", "before", true, 0x1234);
        const QByteArray before = helper->getSetting("CloudSync/Password").toByteArray();
        if (folder)
            QVERIFY(QDir().mkpath(keyFilePath()));
        else
            QVERIFY(writeFile(keyFilePath(), content));

        // One access gives two warnings, one about the file and one from the cipher that got no
        // key. Both are registered again for the read below, as each entry covers one message
        // only.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Installation key file"));
        QTest::ignoreMessage(QtWarningMsg, "No key set.");
        helper->setSetting("CloudSync/Password", "after", true);
        // nothing enciphered: the stored value is not replaced by an empty one
        QCOMPARE(helper->getSetting("CloudSync/Password").toByteArray(), before);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Installation key file"));
        QTest::ignoreMessage(QtWarningMsg, "No key set.");
        QCOMPARE(helper->getSetting("CloudSync/Password", true).toByteArray(), QByteArray());

        // File or folder must be exactly as placed, so that whoever put it there can still inspect
        // or correct it.
        if (folder)
            QVERIFY(QFileInfo(keyFilePath()).isDir());
        else
            QCOMPARE(readFile(keyFilePath()), content);
        // an explicit key still works
        QCOMPARE(helper->getSetting("CloudSync/Password", true, 0x1234).toByteArray(), QByteArray("before"));
    }

    // A key file placed by hand or copied in with the usual permissions was
    // left open: anyone who could read it could decipher the settings' secrets.
    void keyFileOpenToOthersWasLeftOpen_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("access"); // what the program does next
        // The leading zero makes these numbers octal. The access column varies so that a plain
        // write, an enciphered read and an enciphered write are each seen to check the key file.
        QTest::newRow("0666, a plain write") << 0666 << "write";
        QTest::newRow("0644, a plain write") << 0644 << "write";
        QTest::newRow("0640, an enciphered read") << 0640 << "read";
        QTest::newRow("0604, an enciphered write") << 0604 << "secret";
        QTest::newRow("0600 is left alone") << 0600 << "write";
        QTest::newRow("0400 is left alone") << 0400 << "read";
    }
    void keyFileOpenToOthersWasLeftOpen()
    {
        QFETCH(int, mode);
        QFETCH(QString, access);
        // The explicit key is the number the key file gets in the next line, so later reads with
        // the installation key decipher this value.
        helper->setSetting("CloudSync/Password", "kept", true, 0x0123456789abcdefull);
        QVERIFY(writeFile(keyFilePath(), "0123456789abcdef\n"));
        // Set with chmod after writing, so that the mode is exactly the row's and does not depend
        // on the process's umask.
        QCOMPARE(::chmod(QFile::encodeName(keyFilePath()).constData(), mode_t(mode)), 0);

        LogCapture log;
        if (access == "write")
            helper->setSetting("Gui/GuiLanguage", "de");
        else if (access == "read")
            QCOMPARE(helper->getSetting("CloudSync/Password", true).toByteArray(), QByteArray("kept"));
        else
            helper->setSetting("CloudSync/Password", "new", true);

        // The mask 077 keeps the bits of group and others: 0640 leaves 040 and counts as open,
        // while 0600 and 0400 leave 0.
        const bool open = (mode & 077) != 0;
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(keyFilePath()).constData(), &info), 0);
        // An open file becomes 0600. A mode that is already closed to others stays as it is, so
        // the read-only 0400 is not widened to 0600.
        QCOMPARE(int(info.st_mode & 0777), open ? 0600 : mode);
        // One warning when the mode was changed and none otherwise, counted before the last read
        // below accesses the key file again.
        QCOMPARE(log.count("Restricted the installation key file to its owner, it was open to others: " + keyFilePath(),
                           QtWarningMsg),
                 open ? 1 : 0);
        // The key itself is untouched and still deciphers.
        QCOMPARE(readFile(keyFilePath()), QByteArray("0123456789abcdef\n"));
        QCOMPARE(helper->getSetting("CloudSync/Password", true).toByteArray(),
                 QByteArray(access == "secret" ? "new" : "kept"));
    }

    // ---- settings file permissions --------------------------------------------

    void settingsFileWithSecretsIsNotWorldReadable()
    {
        // Removed first so that the mode checked is the one the file gets when it is created, not
        // one left from before.
        QFile::remove(settingsFilePath());
        helper->setSetting("Gui/GuiLanguage", "en");
        QCOMPARE(unixPermissions(settingsFilePath()), kOwnerOnly);
        // the toolkit replaces the file on every sync: the mode must survive
        helper->setSetting("CloudSync/Password", "secret", true);
        helper->setSetting("Gui/GuiLanguage", "de");
        QCOMPARE(unixPermissions(settingsFilePath()), kOwnerOnly);
        // Writes past Helper with a plain settings object, which may leave another mode. The mode
        // is checked only after the next write through Helper, which must set it again.
        writeRawSetting("Other/Raw", 1);
        helper->setSetting("Gui/GuiLanguage", "fr");
        QCOMPARE(unixPermissions(settingsFilePath()), kOwnerOnly);
    }

    void settingsFileLeftReadableByAnOlderVersionIsTightenedOnWrite()
    {
        QVERIFY(writeFile(settingsFilePath(), "[Gui]\nGuiLanguage=en\n"));
        // Mode 0644, readable by everyone. A write through Helper has to narrow it to 0600 and
        // still store its value.
        QVERIFY(
            QFile::setPermissions(settingsFilePath(), kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        helper->setSetting("Gui/GuiLanguage", "de");
        QCOMPARE(unixPermissions(settingsFilePath()), kOwnerOnly);
        QCOMPARE(helper->getSetting("Gui/GuiLanguage").toString(), QString("de"));
    }

    // Four threads write 25 keys each into the same file. Each save must keep what the other
    // threads have added, so at the end all 100 keys are read back.
    void settingsFromManyThreads()
    {
        QList<QFuture<void>> workers;
        for (int t = 0; t < 4; ++t)
            workers.append(QtConcurrent::run([this, t] {
                for (int i = 0; i < 25; ++i) {
                    const QString key = QString("Thread%1/Key%2").arg(t).arg(i);
                    // The number tells thread and key apart: thread 2 with key 7 stores 207. As i
                    // stays below 100, no two keys have the same value.
                    helper->setSetting(key, t * 100 + i);
                    helper->getSetting(key);
                }
            }));
        for (auto& f : workers)
            f.waitForFinished();
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 25; ++i)
                QCOMPARE(helper->getSetting(QString("Thread%1/Key%2").arg(t).arg(i)).toInt(), t * 100 + i);
    }

    void unwritableSettingsFileLosesWritesWithoutCrash()
    {
        // a folder where the settings folder should be: writes cannot land
        QFile::remove(settingsFilePath());
        const QString folder = QFileInfo(settingsFilePath()).absolutePath();
        // Takes the whole folder away, so that a regular file can have its path and no settings
        // file can be created below it.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(writeFile(folder + ".blocked", ""));
        QVERIFY(QFile::rename(folder + ".blocked", folder)); // a regular file takes the folder's path
        // The write is lost, and what is checked is that it returns normally and leaves no
        // settings file behind.
        helper->setSetting("Gui/GuiLanguage", "en");
        QVERIFY(!QFileInfo(settingsFilePath()).exists());
        // Puts a real folder back, because the tests that follow need a place for their settings.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
    }
};

QUELTO_TEST_CLASS(SettingsStoreTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SettingsStore.moc"
