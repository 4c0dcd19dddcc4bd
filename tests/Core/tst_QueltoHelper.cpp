// The edition helper: edition lookups, build identity, the data tree, the
// session operations, date formats, the JSON object store and the idle
// "InterfacesThread".
#include "QueltoHelper.h"
#include "support/FileAccessChecks.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <QtConcurrent>
#include <QtTest>
#include <optional>
#include <unistd.h>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Asks for the instance on every use, so no test holds a pointer of its own.
QueltoHelper* helper()
{
    return QueltoHelper::getInstance();
}

using PathGetter = QString (QueltoHelper::*)();

// One row of the path table: the name becomes the data tag, the getter is called through a member
// pointer, and the result is compared as plain text.
struct PathCase
{
    const char* name;
    PathGetter getter;
    const char* expected;
};

const PathCase kPaths[] = {
    {"getDataPath", &QueltoHelper::getDataPath, "/data/run1/Data/"},
    {"getDevicePath", &QueltoHelper::getDevicePath, "/data/run1/Devices/"},
    {"getUserPath", &QueltoHelper::getUserPath, "/data/run1/Users/"},
    {"getTestLogPath", &QueltoHelper::getTestLogPath, "/data/run1/TestLog/"},
    {"getFirmwarePath", &QueltoHelper::getFirmwarePath, "/data/run1/Firmware/"},
    {"getHostSoftwarePath", &QueltoHelper::getHostSoftwarePath, "/data/run1/HostSoftware/"},
    {"getJsObjectPath", &QueltoHelper::getJsObjectPath, "/data/run1/JsObject/"},
    {"getCloudSyncOutDir", &QueltoHelper::getCloudSyncOutDir, "/data/run1/CloudSync/Outgoing/"},
    {"getCloudSyncInDir", &QueltoHelper::getCloudSyncInDir, "/data/run1/CloudSync/Incoming/"},
    {"getJsonStoragePath", &QueltoHelper::getJsonStoragePath, "/data/run1//JsonStorage/"},
    {"getKitPath", &QueltoHelper::getKitPath, "/data/run1/Kits/"},
    {"getDecaPlacePath", &QueltoHelper::getDecaPlacePath, "/data/run1/Places/"},
    {"getHrBeltPath", &QueltoHelper::getHrBeltPath, "/data/run1/HeartRateBelts/"},
    {"getInterfacesPath", &QueltoHelper::getInterfacesPath, "/data/run1/Interfaces/"},
    {"getCalibrationPath", &QueltoHelper::getCalibrationPath, "/data/run1/Calibration/"},
    {"getExportPath", &QueltoHelper::getExportPath, "/data/run1/Exports/"},
    {"getTestSettingsPath", &QueltoHelper::getTestSettingsPath, "/data/run1/TestSettings/"},
    {"getDecaAnchorPath", &QueltoHelper::getDecaAnchorPath, "/data/run1/DecaAnchors/"},
    {"getDecaTagPath", &QueltoHelper::getDecaTagPath, "/data/run1/DecaTags/"},
    {"getTempPath", &QueltoHelper::getTempPath, "/data/run1/Temp"},
    {"getBeaconWhiteListFile", &QueltoHelper::getBeaconWhiteListFile, "/data/run1//JsonStorage/BeaconWhiteList.json"},
    {"getNurseMappingFile", &QueltoHelper::getNurseMappingFile, "/data/run1//JsonStorage/NurseMapping.json"},
    {"getRoomMappingFile", &QueltoHelper::getRoomMappingFile, "/data/run1//JsonStorage/RoomMapping.json"},
};

// The ten folders created at start, in their order.
// clang-format off
const char* const kCreatedFolders[] = {"Data", "Devices", "Users", "TestLog", "Firmware", "HostSoftware",
                                       "JsObject", "CloudSync/Outgoing", "CloudSync/Incoming", "JsonStorage"};
// clang-format on

QStringList treeOf(const QString& root)
{
    // Lists everything below root, hidden entries included, relative to root. The root must end
    // with a separator: below "/s/" the entry "/s/Data/x" becomes "Data/x", while for "/s" it
    // would become "/Data/x". A root that is missing or is a regular file gives an empty list.
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next().mid(root.size());
    // The iterator promises no order, so the list is sorted to make two listings comparable.
    entries.sort();
    return entries;
}

} // namespace

class QueltoHelperTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each data row as well as before each test function, so a setting written by one
    // case, such as selectedApp, does not decide the next.
    void init() { resetSettings(); }
    void cleanupTestCase() { resetSettings(); }

    void editionLookups_data()
    {
        QTest::addColumn<int>("app");
        QTest::addColumn<QString>("codeName");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("deviceType");

        // clang-format off
        QTest::newRow("0 ORVEL") << 0 << "ORVEL" << "Quelto ORVEL" << "K2TE";
        QTest::newRow("1 MERLA") << 1 << "MERLA" << "Quelto MERLA" << "K2TF";
        QTest::newRow("2 FALDRIN") << 2 << "FALDRIN" << "Quelto FALDRIN" << "K6TG";
        QTest::newRow("3 KOLM") << 3 << "KOLM" << "Quelto KOLM" << "K2TH";
        // The display name is not always built from the code name: here and for 5 the two differ.
        // Several editions may also share a device type, as 0 and 5 share "K2TE".
        QTest::newRow("4 Virlo") << 4 << "Virlo" << "Quelto Testings" << "NONE";
        QTest::newRow("5 DUNEL") << 5 << "DUNEL" << "Pellwick" << "K2TE";
        QTest::newRow("6 LUPENTA") << 6 << "LUPENTA" << "Quelto LUPENTA" << "NONE";
        // An unknown edition has empty names, but its device type is the word "NONE", so a caller
        // cannot detect it by testing the type for emptiness.
        QTest::newRow("7 unknown") << 7 << "" << "" << "NONE";
        // The low byte decides everywhere but in the code name.
        QTest::newRow("261 acts as 5") << 261 << "" << "Pellwick" << "K2TE";
        // clang-format on
    }
    void editionLookups()
    {
        QFETCH(int, app);
        QFETCH(QString, codeName);
        QFETCH(QString, displayName);
        QFETCH(QString, deviceType);

        writeRawSetting("selectedApp", app);
        // The stored number comes back whole, 261 and not 5. Cutting it to the low byte is left to
        // the single lookups.
        QCOMPARE(int(helper()->getSelectedApp()), app);
        QCOMPARE(helper()->getAppCodeName(), codeName);
        QCOMPARE(helper()->nameHostSoftware(), displayName);
        QCOMPARE(helper()->getAppDeviceType(), deviceType);
        // getDeviceType() takes the byte itself: 261 is 0x105, so 5 is passed and "K2TE" expected,
        // the same answer that getAppDeviceType() derives from the setting.
        QCOMPARE(helper()->getDeviceType(quint8(app & 0xFF)), deviceType);
    }

    void editionIsReadOnEveryCall()
    {
        writeRawSetting("selectedApp", 1);
        QCOMPARE(helper()->getAppCodeName(), QString("MERLA"));
        // A helper that kept the first number it read would still answer "MERLA" here.
        writeRawSetting("selectedApp", 3);
        QCOMPARE(helper()->getAppCodeName(), QString("KOLM"));
        QCOMPARE(helper()->getPlatform(), QString("Linux64"));
    }

    void buildIdentity()
    {
        // Exactly seven lower-case hex digits, so an empty revision or a placeholder word fails.
        QVERIFY2(QRegularExpression("^[0-9a-f]{7}$").match(helper()->revisionHostSoftware()).hasMatch(),
                 qPrintable(helper()->revisionHostSoftware()));
        // The build date is logged on every call.
        const QRegularExpression logged("^ Build Date Host: \\d{4}\\.\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d\\d$");
        // Each ignoreMessage() absorbs one message, and the test fails if an expected one does not
        // arrive. The two entries thus match the two calls below.
        QTest::ignoreMessage(QtDebugMsg, logged);
        QTest::ignoreMessage(QtDebugMsg, logged);
        const QString date = helper()->buildDateHostSoftware();
        QCOMPARE(helper()->buildDateHostSoftware(), date);
        // The pattern above checks only digits and dots. A month of 13 would match it but fails to
        // parse as a date here.
        QVERIFY(QDateTime::fromString(date, "yyyy.MM.dd.hh.mm.ss").isValid());
    }

    void dataTreePaths_data()
    {
        // A data column needs a type known to Qt's meta-type system, so the row carries an index
        // into kPaths instead of the member pointer.
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(sizeof(kPaths) / sizeof(kPaths[0])); ++i)
            QTest::newRow(kPaths[i].name) << i;
    }
    void dataTreePaths()
    {
        QFETCH(int, index);
        // The selected session is an index into the list of sessions, so 0 picks the only entry.
        // It is stored as a URL, while the getters return local paths.
        writeRawSetting("sessions", QStringList{"file:///data/run1"});
        writeRawSetting("selectedSession", 0);
        QCOMPARE((helper()->*kPaths[index].getter)(), QString(kPaths[index].expected));
    }

    void pathsOutsideTheSession()
    {
        const QString dir = QCoreApplication::applicationDirPath();
        // The ".." stays in the path, as the text is compared without being normalised. This path
        // ends with a separator and the one from getBinPath() does not, so file names are appended
        // differently to the two.
        QCOMPARE(helper()->getContentPath(), dir + "/../bin/");
        QCOMPARE(helper()->getBinPath(), dir);
        QVERIFY(!helper()->getBinPath().endsWith('/'));
        QCOMPARE(helper()->getBinary(), QCoreApplication::applicationFilePath());
        QVERIFY(QFileInfo(helper()->getBinary()).isAbsolute());
    }

    void assureAllDirectoriesExistCreatesTheTenFoldersOnce()
    {
        const QString base = sessionPath();
        QVERIFY(helper()->assureAllDirectoriesExist());
        // Ten folders but eleven entries: "CloudSync" comes into being as the parent of "Outgoing"
        // and "Incoming". Both lists are sorted before they are compared.
        QStringList expected;
        for (const char* f : kCreatedFolders) {
            QVERIFY2(QFileInfo(base + f).isDir(), f);
            expected << f;
        }
        expected << "CloudSync";
        expected.sort();
        // Only these: the other folders are made by their users.
        QCOMPARE(treeOf(base), expected);

        // The listing alone could not tell a folder left untouched from one removed and made
        // again, so the modification time is compared too. The last check builds a new QFileInfo
        // because an existing one may answer from its cache.
        const QFileInfo before(base + "Data");
        const QDateTime modified = before.lastModified();
        QVERIFY(helper()->assureAllDirectoriesExist());
        QCOMPARE(treeOf(base), expected);
        QCOMPARE(QFileInfo(base + "Data").lastModified(), modified);
    }

    void assureAllDirectoriesExistAttemptsEveryFolder()
    {
        const QString base = sessionPath();
        // A regular file where the third folder belongs.
        QVERIFY(writeFile(base + "Users", "not a folder"));
        // The blocked folder is third in the order and the seven after it must still be made. One
        // failure makes the result false but does not end the loop.
        QVERIFY(!helper()->assureAllDirectoriesExist());
        for (const char* f : kCreatedFolders) {
            if (QByteArray(f) != "Users")
                QVERIFY2(QFileInfo(base + f).isDir(), f);
        }
        // The call for a single folder also refuses a name taken by a file. A relative path is
        // resolved against the working directory, with missing parents created, and is removed
        // again so that nothing stays behind for other tests.
        QVERIFY(!helper()->assureDirectoryExists(base + "Users"));
        QVERIFY(helper()->assureDirectoryExists("relative/one"));
        QVERIFY(QFileInfo(workPath() + "/relative/one").isDir());
        QVERIFY(QDir(workPath() + "/relative").removeRecursively());
    }

    // Without the mend the JSON storage folder, whose suffix begins with a
    // separator, was made at the file-system root when no session was chosen.
    void withoutSessionJsonStorageWouldLandInFilesystemRoot()
    {
        // With no session the base path is empty and the paths become relative to the working
        // directory. The JSON storage suffix then loses its leading separator: "/JsonStorage/"
        // would be an absolute path, "JsonStorage/" is not. With a session the separator stays, as
        // kPaths shows.
        writeRawSetting("sessions", QString(""));
        QCOMPARE(helper()->getDataPath(), QString("Data/"));
        QCOMPARE(helper()->getJsonStoragePath(), QString("JsonStorage/"));
        QCOMPARE(helper()->getBeaconWhiteListFile(), QString("JsonStorage/BeaconWhiteList.json"));
        QVERIFY(helper()->assureAllDirectoriesExist());
        for (const char* f : kCreatedFolders)
            QVERIFY2(QFileInfo(workPath() + "/" + f).isDir(), f);
        // Nine names suffice for the ten folders, since removing "CloudSync" takes both of its
        // subfolders along. The working directory is shared with other tests, so it is emptied
        // here.
        for (const char* f : {"Data", "Devices", "Users", "TestLog", "Firmware", "HostSoftware", "JsObject",
                              "CloudSync", "JsonStorage"})
            QVERIFY(QDir(workPath() + "/" + f).removeRecursively());
    }

    void deleteDirectoryIfExists()
    {
        const QString folder = sessionPath() + "Exports/a/b";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + "/f.csv", "x"));
        // Exports holds nested folders and a file, so the removal has to be recursive.
        QVERIFY(helper()->deleteDirectoryIfExists(sessionPath() + "Exports"));
        QVERIFY(!QFileInfo::exists(sessionPath() + "Exports"));
        // A folder that is already gone counts as success, so callers need not check for it first.
        QVERIFY(helper()->deleteDirectoryIfExists(sessionPath() + "Exports"));
    }

    // Without the mend the probe opened and then removed "test.txt" in the
    // session folder, deleting a user's file of that name.
    void writableProbeNoLongerDeletesUsersTestTxt_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("writable");
        QTest::newRow("writable, user's test.txt") << "usertxt" << true;
        QTest::newRow("base folder missing") << "missing" << false;
        QTest::newRow("base taken by a regular file") << "file" << false;
        QTest::newRow("read-only folder") << "readonly" << false;
    }
    void writableProbeNoLongerDeletesUsersTestTxt()
    {
        QFETCH(QString, setup);
        QFETCH(bool, writable);

        QString base = sessionPath();
        // The probe writes from this thread: permissions apply to it, root's too.
        std::optional<ScopedFileAccessChecks> checks;
        if (setup == "usertxt") {
            QVERIFY(writeFile(base + "test.txt", "the user's own notes"));
        } else if (setup == "missing") {
            base = rootPath() + "/sessions/not-there/";
        } else if (setup == "file") {
            QVERIFY(writeFile(rootPath() + "/sessions/plainfile", "x"));
            base = rootPath() + "/sessions/plainfile/";
        } else if (setup == "readonly") {
            // Created only for this row and kept until the function returns, so the checks are in
            // force while the probe runs.
            checks.emplace();
            if (!checks->active())
                QSKIP("file permissions cannot be made to apply to this thread");
            QVERIFY(QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        // The URL is stored without the trailing separator, while the message expected below
        // contains base with it. The helper therefore has to add the separator itself.
        writeRawSetting("sessions", QStringList{QUrl::fromLocalFile(base.chopped(1)).toString()});
        const QStringList before = treeOf(base);

        // The message must match in full and must arrive, so this also checks that the probe logs
        // its verdict together with the path.
        QTest::ignoreMessage(QtDebugMsg, qPrintable("Storage " + base + " writable: " + (writable ? "true" : "false")));
        const bool answer = helper()->isBasePathWritable();
        // Permissions are restored before any comparison: a failing QCOMPARE returns at once and
        // would leave behind a folder that cannot be cleaned up.
        if (setup == "readonly")
            QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QCOMPARE(answer, writable);
        QCOMPARE(treeOf(base), before); // nothing left behind
        if (setup == "usertxt")
            QCOMPARE(readFile(base + "test.txt"), QByteArray("the user's own notes"));
        if (setup == "file")
            QCOMPARE(readFile(rootPath() + "/sessions/plainfile"), QByteArray("x"));
    }

    void sessionSetting()
    {
        helper()->setSessionSetting({"file:///a", "file:///b"});
        QCOMPARE(readRawSetting("sessions").toStringList(), QStringList({"file:///a", "file:///b"}));

        writeRawSetting("selectedSession", 1);
        // An empty list clears the selected index as well, because the old index 1 would point
        // past the end of the list.
        helper()->setSessionSetting({});
        QCOMPARE(readRawSetting("sessions").toString(), QString(""));
        QCOMPARE(readRawSetting("selectedSession").toString(), QString(""));
        QCOMPARE(helper()->getSessionSetting(), QStringList());
        QCOMPARE(readRawSetting("selectedSession").toInt(), 0);
        // The base path without a session is empty and not a lone separator, which keeps the
        // derived paths away from the file-system root.
        QCOMPARE(helper()->getBasePath(), QString());
    }

    void localFileFromUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("path");
        // clang-format off
        QTest::newRow("file url") << "file:///data/run1" << "/data/run1";
        QTest::newRow("file url with blank") << "file:///data/my run" << "/data/my run";
        // A literal blank and its escaped form lead to the same path, so sessions stored in either
        // form are found.
        QTest::newRow("escaped") << "file:///data/my%20run" << "/data/my run";
        QTest::newRow("http") << "http://example.invalid/x" << "";
        // A path without the "file" scheme is not passed through but gives an empty string.
        // Callers must treat that as a refusal and not as a folder, since Qt takes an empty path
        // for the working directory.
        QTest::newRow("bare path") << "/data/run1" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("junk") << "::::" << "";
        // clang-format on
    }
    void localFileFromUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, path);
        QCOMPARE(helper()->localFileFromUrl(url), path);
    }

    void deleteSessionRemovesTheFolder()
    {
        const QString folder = rootPath() + "/sessions/doomed";
        QVERIFY(QDir().mkpath(folder + "/Data"));
        QVERIFY(writeFile(folder + "/Data/x.nxm", "x"));
        // The argument is a URL, as stored in the sessions setting, so the local path is converted
        // first.
        QVERIFY(helper()->deleteSession(QUrl::fromLocalFile(folder).toString()));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Without the mend a URL that is not a local file gave an empty path,
    // which removed the working directory (and "file:///" the root).
    void deleteSessionOfNonFileUrlWouldWipeWorkingDirectory_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("http") << "http://example.invalid/session";
        QTest::newRow("bare path") << "sessions";
        QTest::newRow("empty") << "";
        // This URL does convert to a path, "/", so a test for an empty path alone would not refuse
        // it.
        QTest::newRow("root") << "file:///";
    }
    void deleteSessionOfNonFileUrlWouldWipeWorkingDirectory()
    {
        QFETCH(QString, url);
        // A marker file in the working directory: if the call removed that directory, the file
        // would be gone even where the return value looked right.
        QVERIFY(writeFile(workPath() + "/keep.txt", "keep"));
        QVERIFY(!helper()->deleteSession(url));
        QCOMPARE(readFile(workPath() + "/keep.txt"), QByteArray("keep"));
        QFile::remove(workPath() + "/keep.txt");
    }

    void lastManualFirmwarePath()
    {
        QCOMPARE(helper()->getLastManualFirmwarePath(), QString());
        writeRawSetting("LastManualFirmwarePath", "/fw/K2TE.bin");
        QCOMPARE(helper()->getLastManualFirmwarePath(), QString("/fw/K2TE.bin"));
    }

    void dateTimeFormats_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("dateTime");
        QTest::addColumn<QString>("fileName");
        // clang-format off
        QTest::newRow("defaults") << "dd.MM.yy" << "hh:mm:ss" << "dd.MM.yy hh:mm:ss" << "dd-MM-yy_hh-mm-ss";
        QTest::newRow("slashes, millis") << "yyyy/MM/dd" << "hh:mm:ss.zzz" << "yyyy/MM/dd hh:mm:ss.zzz"
                                         << "yyyy-MM-dd_hh-mm-ss-zzz";
        // The blank before "AP" becomes an underscore like the one between date and time, giving
        // "hh-mm-ss_AP".
        QTest::newRow("am/pm") << "yy/MM/dd" << "hh:mm:ss AP" << "yy/MM/dd hh:mm:ss AP" << "yy-MM-dd_hh-mm-ss_AP";
        // Shows every replacement at once. Date, blank and empty time join to "a b.c/d:e "; then
        // blanks turn into underscores, and dots, slashes and colons into hyphens, which gives
        // "a_b-c-d-e_".
        QTest::newRow("junk") << "a b.c/d:e" << "" << "a b.c/d:e " << "a_b-c-d-e_";
        // The joining blank remains even when both formats are missing, so the file name format is
        // "_" and not empty.
        QTest::newRow("unset") << QString() << QString() << " " << "_";
        // clang-format on
    }
    void dateTimeFormats()
    {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, dateTime);
        QFETCH(QString, fileName);
        // A null string means that the key is not written at all, while an empty one, like the
        // time of the "junk" row, is written as a value. Testing with isEmpty() would merge the
        // two cases.
        if (!date.isNull())
            writeRawSetting("dateFormat", date);
        if (!time.isNull())
            writeRawSetting("timeFormat", time);
        QCOMPARE(helper()->getDateFormat(), date.isNull() ? QString() : date);
        QCOMPARE(helper()->getTimeFormat(), time.isNull() ? QString() : time);
        QCOMPARE(helper()->getDateTimeFormat(), dateTime);
        QCOMPARE(helper()->getDateTimeFilenameFormat(), fileName);
    }

    void jsonObjectRoundTrip()
    {
        // saveJsObject() does not create its folder, as the test without one shows, so the data
        // tree has to exist first.
        QVERIFY(helper()->assureAllDirectoriesExist());
        const QVariantMap saved{{"zoom", 2},
                                {"label", "Leg"},
                                {"on", true},
                                {"nested", QVariantMap{{"a", 1.5}}},
                                {"list", QVariantList{1, "x"}}};
        const QString name = "1a2bPlotterSettingsff";
        helper()->saveJsObject(name, saved);
        QVERIFY(QFileInfo::exists(helper()->getJsObjectPath() + name));           // no extension added
        QVERIFY(readFile(helper()->getJsObjectPath() + name).contains("\n    ")); // indented

        const QVariantMap loaded = helper()->loadJsObject(name);
        // QMap keeps its keys sorted, so the order in which they were entered above does not
        // matter.
        QCOMPARE(loaded.keys(), saved.keys());
        QCOMPARE(loaded.value("zoom").userType(), int(QMetaType::Double)); // numbers come back as doubles
        QCOMPARE(loaded.value("zoom").toDouble(), 2.0);
        QCOMPARE(loaded.value("label").toString(), QString("Leg"));
        QCOMPARE(loaded.value("on").toBool(), true);
        QCOMPARE(loaded.value("nested").toMap().value("a").toDouble(), 1.5);
        QCOMPARE(loaded.value("list").toList().size(), 2);
        QCOMPARE(loaded.value("list").toList().at(0).userType(), int(QMetaType::Double));

        // Saving again replaces the file.
        helper()->saveJsObject(name, QVariantMap{{"only", "this"}});
        // Merging into the old file would have kept "zoom" and the other earlier keys.
        QCOMPARE(helper()->loadJsObject(name).keys(), QStringList{"only"});
    }

    void saveJsObjectWithoutFolderWarns()
    {
        QTest::ignoreMessage(QtWarningMsg, "Couldn't open save file: settings");
        // A failed save has no return value to report it: the warning is the only sign the caller
        // gets.
        helper()->saveJsObject("settings", QVariantMap{{"a", 1}});
        QVERIFY(!QFileInfo::exists(helper()->getJsObjectPath() + "settings"));
    }

    void loadJsObjectOfBadFilesIsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Well-formed JSON, but the top level is not an object, so there are no keys to return.
        QTest::newRow("array") << QByteArray("[1, 2, 3]");
        QTest::newRow("damaged") << QByteArray("{\"a\": 1, \"b\": ");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("scalar") << QByteArray("42");
        // The length is given because the content starts with a zero byte, at which a plain C
        // string would end. It is 3 bytes plus the 7 of the object, 10 in all.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{\"a\":1}", 10);
        // A valid object far larger than any the screens keep.
        QTest::newRow("huge") << ("{\"a\": \"" + QByteArray(17 * 1024 * 1024, 'x') + "\"}");
    }
    void loadJsObjectOfBadFilesIsEmpty()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeFile(helper()->getJsObjectPath() + "bad", content));
        // The content of this row is valid JSON of a little over 17 * 1024 * 1024 = 17825792
        // bytes, so the empty result comes from the size limit and not from the parser. The
        // warning is expected for this row alone.
        if (QByteArray(QTest::currentDataTag()) == "huge")
            QTest::ignoreMessage(QtWarningMsg, "JSON object file too large: bad");
        QCOMPARE(helper()->loadJsObject("bad"), QVariantMap());
    }

    void loadJsObjectOfMissingFileWarns()
    {
        QTest::ignoreMessage(QtWarningMsg, "Couldn't open save file.missing");
        // A missing file gives the same empty map as a damaged one, so only the warning tells them
        // apart.
        QCOMPARE(helper()->loadJsObject("missing"), QVariantMap());
    }

    void singletonIsOneObjectAcrossThreads()
    {
        QList<QFuture<QueltoHelper*>> seen;
        for (int i = 0; i < 16; ++i)
            seen << QtConcurrent::run([] { return QueltoHelper::getInstance(); });
        for (QFuture<QueltoHelper*>& f : seen)
            QCOMPARE(f.result(), helper());
        // Whichever thread happens to create the helper, it must belong to the main thread. The
        // same holds for its timer, which can be started only from its own thread and fires only
        // in that thread's event loop.
        QCOMPARE(helper()->thread(), qApp->thread());
        QCOMPARE(helper()->ramLogTimer.thread(), qApp->thread());
    }

    void interfacesThreadRunsIdle()
    {
        QThread* thread = helper()->getInterfacesThread();
        QVERIFY(thread);
        QCOMPARE(thread->objectName(), QString("InterfacesThread"));
        QVERIFY(thread->isRunning());
        // This must hold before the blocking calls below, because a blocking queued call to the
        // current thread would deadlock.
        QVERIFY(thread != QThread::currentThread());
        // Its event loop runs: a queued call is carried out on it.
        QObject probe;
        probe.moveToThread(thread);
        QThread* ranOn = nullptr;
        // The call returns only after the lambda has run, so ranOn can be a plain local without a
        // lock.
        QMetaObject::invokeMethod(
            &probe, [&ranOn] { ranOn = QThread::currentThread(); }, Qt::BlockingQueuedConnection);
        QCOMPARE(ranOn, thread);
        // An object can be moved away only by the thread it lives on, so the probe is sent back
        // from there. It has to be home again before it is destroyed at the end of this function.
        QMetaObject::invokeMethod(
            &probe, [&probe] { probe.moveToThread(qApp->thread()); }, Qt::BlockingQueuedConnection);
    }

    void processExitIsCleanWithInterfacesThreadRunning()
    {
        // A process of its own that creates the helper and exits: the idle
        // thread must neither warn nor upset the sanitizers.
        QProcess child;
        // Runs this same test program again, limited to one test that touches the helper and its
        // thread, so that the child goes through a complete process exit.
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({"QueltoHelperTest", "interfacesThreadRunsIdle"});
        child.start();
        QVERIFY(child.waitForFinished(120000));
        const QByteArray err = child.readAllStandardError();
        const QByteArray out = child.readAllStandardOutput();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, (out + err).constData());
        // The exit code alone is not enough, since a Qt warning about a thread destroyed while
        // running does not change it. The match is case-sensitive, and the name of the test run in
        // the child contains none of these words.
        for (const char* bad : {"QThread", "QEventLoop", "Sanitizer", "runtime error"})
            QVERIFY2(!err.contains(bad) && !out.contains(bad), (out + err).constData());
    }

    void deviceModelAndControllerStartUnset()
    {
        // Both start as null and are filled in from outside the helper, so code reading them must
        // allow for their absence.
        QVERIFY(!helper()->devModel);
        QVERIFY(!helper()->measurementController);
    }
};

QUELTO_TEST_CLASS(QueltoHelperTest)

} // namespace QUELTO_TEST_FILE

#include "tst_QueltoHelper.moc"
