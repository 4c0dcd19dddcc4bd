// The two settings steps of the start, in process: the edition step for
// every code name and the defaults of the whole vocabulary, compared with the
// committed table under tests/data.
#include "QueltoHelper.h"
#include "SettingsDefaults.h"
#include "support/ProgramRunner.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "tst_SettingDefaultsTable.h"

#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The settings file of a machine where the program never ran.
void removeSettingsFile()
{
    {
        // The inner scope ends the QSettings object before the file is removed: its destructor
        // writes pending changes, so an object still alive after the removal could bring the file
        // back. Clearing first also empties the values that QSettings objects on the same file
        // share within this process.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Quelto", "Quelto");
        settings.clear();
        settings.sync();
    }
    QFile::remove(settingsFilePath());
}

// Builds the value in the stored form, a file URL without a trailing slash. For "ORVEL" the path
// is <home>/Documents/QueltoORVEL/Storage, and getBasePath() is expected to return it as a plain
// path with a slash added.
QString defaultSessionUrl(const QString& codeName)
{
    return QUrl::fromLocalFile(homePath() + "/Documents/Quelto" + codeName + "/Storage").toString();
}

// Call it after a start has created the key file. Without a readable hexadecimal number in that
// file the result is 0, and the comparison of enciphered values then reports them as different.
quint64 installationKey()
{
    return installationKeyBeside(settingsFilePath());
}

// Debug and other messages logged while it lives.
class MessageCapture
{
public:
    // The list outlives each capture, so it is emptied before the handler goes in. From then on
    // messages reach only this class, and QTest::ignoreMessage does not see them until the
    // destructor restores the earlier handler.
    MessageCapture()
    {
        lines().clear();
        previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }
    // Static because the handler has no object to write to. The lines stay readable after a
    // capture ends, until the next one clears them.
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    // qInstallMessageHandler takes a plain function pointer, hence a static member. Type and
    // context are dropped and nothing is passed on to the previous handler.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) { lines().append(message); }
    QtMessageHandler previous = nullptr;
};

// The order matters: the first step stores the edition in "selectedApp", and the second derives
// edition-dependent defaults from what is stored there.
void runBothSteps(const QString& codeName)
{
    forceDefaultAppSettings(codeName);
    setupDefaultSettings();
}

} // namespace

// Every test function and every data row starts without a settings file, because QtTest calls
// init() before each of them. What a test needs beforehand it must write itself.
class SettingDefaultsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A missing or malformed table loads as an empty list. Failing here stops the whole class
        // with one clear message.
        QVERIFY2(!settingDefaults().isEmpty(), "tests/data/setting_defaults.tsv cannot be read");
        // The data rows are made from this list, so a table that lost an edition would otherwise
        // just run fewer rows. The order is that of first appearance in the editions table.
        QCOMPARE(editionCodeNames(), (QStringList{"ORVEL", "KOLM", "FALDRIN", "Virlo", "MERLA", "DUNEL", "LUPENTA"}));
    }
    void init() { removeSettingsFile(); }
    void cleanupTestCase() { resetSettings(); }

    void firstStartOfEachEditionWritesEveryDefault_data()
    {
        QTest::addColumn<QString>("codeName");
        for (const QString& code : editionCodeNames())
            QTest::newRow(qPrintable(code)) << code;
    }
    // Runs the two steps separately instead of through runBothSteps(), so that the captured
    // messages are those of the edition step alone. The file on disk, the types in memory and the
    // log line are then checked one after another.
    void firstStartOfEachEditionWritesEveryDefault()
    {
        QFETCH(QString, codeName);
        QString logged;
        {
            // The scope limits the capture to the edition step. The text is joined into a local
            // string while the capture lives, and the handler is restored before the defaults are
            // written.
            MessageCapture capture;
            forceDefaultAppSettings(codeName);
            logged = MessageCapture::lines().join('\n');
        }
        setupDefaultSettings();

        const QList<SettingEntry> expected = expectedSettings(codeName, defaultSessionUrl(codeName));
        // Reports missing keys, wrong values and also keys the table does not know, so a new
        // default needs its line in the table. The installation key is read only now, after both
        // steps have run.
        const QStringList differences =
            settingDifferences(readSettingsFile(settingsFilePath()), expected, installationKey());
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join('\n')));

        // Written with the table's types: bools stay bools, "selectedApp" an int.
        for (const SettingEntry& e : expected) {
            // The file on disk holds a bool or an int as mere text, which is why
            // settingDifferences() expects strings there. The type can be checked only through the
            // settings of this process.
            const QVariant inMemory = readRawSetting(e.key);
            QVERIFY2(inMemory.userType() == settingMetaType(e.type),
                     qPrintable(e.key + " written as " + QString::fromLatin1(inMemory.typeName())));
        }

        // The edition's debug line, and no other edition's.
        QString expectedLine;
        // "@log" is no settings key but carries the expected debug line. An edition without such
        // an entry leaves the text empty, and then none of the three lines below may appear.
        for (const SettingEntry& e : editionKeys(codeName))
            if (e.key == "@log")
                expectedLine = e.value;
        for (const QString& line : {QStringLiteral(" MERLA app chosen "), QStringLiteral(" Pellwick app chosen "),
                                    QStringLiteral(" LUPENTA app chosen ")})
            QCOMPARE(logged.split('\n').contains(line), line == expectedLine);

        // The edition-dependent defaults follow the edition just written.
        QCOMPARE(QueltoHelper::getInstance()->getAppCodeName(), codeName);
    }

    // Each name is close to a real one but not equal to it: the match respects case, and blanks
    // are not trimmed.
    void codeNameOfNoEditionWritesNothing_data()
    {
        QTest::addColumn<QString>("codeName");
        QTest::newRow("lower case") << "orvel";
        QTest::newRow("edition number's name, not the code name") << "VIRLO";
        QTest::newRow("display name") << "Pellwick";
        QTest::newRow("trailing blank") << "FALDRIN ";
        QTest::newRow("empty") << "";
    }
    void codeNameOfNoEditionWritesNothing()
    {
        QFETCH(QString, codeName);
        // Gives the file some content and a stored edition, so that "writes nothing" is checked
        // against a file that could be changed. The remote branch at the end shows that 3 stands
        // for KOLM.
        writeRawSetting("selectedApp", 3);
        const QVariantMap before = readSettingsFile(settingsFilePath());
        forceDefaultAppSettings(codeName);
        // Compares the complete key and value maps, so an added or removed key fails as well as a
        // changed one.
        QCOMPARE(readSettingsFile(settingsFilePath()), before);

        // The defaults then follow the stored edition.
        setupDefaultSettings();
        QCOMPARE(Helper::getInstance()->getSetting("Updater/RemoteBranch").toString(), QString("release_KOLM"));
    }

    // Shows the two rules side by side: a default fills only an absent key, whatever value or type
    // is stored, while the edition step overwrites its own keys.
    void storedValuesSurviveDefaultsButEditionKeysAreRewritten()
    {
        // A user's values, some of them of the wrong type for their key.
        writeRawSetting("Gui/GuiLanguage", "ge");
        writeRawSetting("Gui/GuiScalingFactor", "not a number");
        writeRawSetting("Exporter/exportSampleNr", "sometimes");
        writeRawSetting("Network/MQTTrate", QStringList{"1", "2"});
        // An empty text still counts as present, so the default must not replace it.
        writeRawSetting("Hospital/DepartmentID", "");
        writeRawSetting("sessions", "file:///somewhere/else");
        // Keys the edition step owns; the unit address a user typed.
        writeRawSetting("selectedApp", "five");
        writeRawSetting("Network/WifiReceiverActive", "maybe");
        writeRawSetting("Cardio/deviceAddress", "11:22:33:44:55:66");

        runBothSteps("FALDRIN");

        const QVariantMap disk = readSettingsFile(settingsFilePath());
        QCOMPARE(disk.value("Gui/GuiLanguage").toString(), QString("ge"));
        QCOMPARE(disk.value("Gui/GuiScalingFactor").toString(), QString("not a number"));
        QCOMPARE(disk.value("Exporter/exportSampleNr").toString(), QString("sometimes"));
        QCOMPARE(disk.value("Network/MQTTrate").toStringList(), (QStringList{"1", "2"}));
        QCOMPARE(disk.value("Hospital/DepartmentID").toString(), QString());
        QCOMPARE(disk.value("sessions").toString(), QString("file:///somewhere/else"));

        // The text "five" gives way to FALDRIN's number 2. On disk that is the text "2"; the check
        // through readRawSetting below confirms that an int was written.
        QCOMPARE(disk.value("selectedApp").toString(), QString("2"));
        QCOMPARE(disk.value("Network/WifiReceiverActive").toString(), QString("true"));
        QCOMPARE(readRawSetting("selectedApp").userType(), int(QMetaType::Int));
        // Rewritten at every start, the typed address would be lost.
        QCOMPARE(disk.value("Cardio/deviceAddress").toString(), QString("11:22:33:44:55:66"));
    }

    // Each round removes only the settings file and then compares the new one with the table. The
    // installation key is read again in every round, so the check does not depend on whether the
    // key stayed the same.
    void deletedFileIsRecreatedWithFreshCipherBytes()
    {
        const QStringList enciphered{"Network/WiFiConfigs", "CloudSync/Password", "Hospital/DevicePassword"};
        QList<QVariantMap> starts;
        for (int start = 0; start < 3; ++start) {
            removeSettingsFile();
            runBothSteps("KOLM");
            starts.append(readSettingsFile(settingsFilePath()));
            const QStringList differences = settingDifferences(
                starts.last(), expectedSettings("KOLM", defaultSessionUrl("KOLM")), installationKey());
            QVERIFY2(differences.isEmpty(), qPrintable(differences.join('\n')));
        }
        // The cipher's random first byte: equal values, other bytes (three
        // starts so that one chance coincidence of that byte cannot fail this).
        for (const QString& key : enciphered) {
            const QByteArray first = starts.at(0).value(key).toByteArray();
            // An absent key would read as empty bytes, so this keeps the next comparison from
            // being about nothing.
            QVERIFY(!first.isEmpty());
            QVERIFY2(starts.at(1).value(key).toByteArray() != first || starts.at(2).value(key).toByteArray() != first,
                     qPrintable(key + " got the same bytes at every start"));
        }
    }

    void hospitalDevicePasswordNeverStoredInClearText()
    {
        runBothSteps("DUNEL");
        const QVariant onDisk = readSettingsFile(settingsFilePath()).value("Hospital/DevicePassword");
        QCOMPARE(onDisk.userType(), int(QMetaType::QByteArray));
        // Passing true returns the deciphered value. The default is a single character, far too
        // short to search the file for, so the checks below look for it as a complete
        // "DevicePassword=" line.
        const QByteArray placeholder = Helper::getInstance()->getSetting("Hospital/DevicePassword", true).toByteArray();
        QCOMPARE(placeholder.size(), 1);
        QVERIFY(onDisk.toByteArray() != placeholder);
        QVERIFY(!readFile(settingsFilePath()).contains("DevicePassword=" + placeholder + "\n"));
        // Like the cloud password, neither appears in plain anywhere in the file.
        for (const QString& line : QString::fromUtf8(readFile(settingsFilePath())).split('\n'))
            if (line.startsWith("DevicePassword=") || line.startsWith("Password="))
                QVERIFY2(line.contains("@ByteArray("), qPrintable(line));
    }

    void textDefaultsKeepTheirExactForm()
    {
        runBothSteps("ORVEL");
        const QVariantMap disk = readSettingsFile(settingsFilePath());
        QCOMPARE(disk.value("Exporter/exportSeparationChar").toString(), QString("\t"));
        // This default is the text "false", not a bool. It still works as a switch because
        // QVariant turns the text "false" into the bool false.
        QCOMPARE(readRawSetting("ShowAllDeviceTypes").userType(), int(QMetaType::QString));
        QCOMPARE(readRawSetting("ShowAllDeviceTypes").toString(), QString("false"));
        QCOMPARE(Helper::getInstance()->getSetting("ShowAllDeviceTypes").toBool(), false);
        QCOMPARE(disk.value("Logging/LoggingFilter").toString(), QString("*.debug=false\n*.info=false"));
        // "sessions" is one text that reads back as a session list of one folder.
        QCOMPARE(Helper::getInstance()->getSessionSetting(), QStringList{defaultSessionUrl("ORVEL")});
        QCOMPARE(Helper::getInstance()->getBasePath(), homePath() + "/Documents/QueltoORVEL/Storage/");
    }

    void installationValuesHaveTheirFormsAndNameNoRealHost()
    {
        runBothSteps("ORVEL");
        Helper* helper = Helper::getInstance();
        // Six groups of two hexadecimal digits, as in 11:22:33:44:55:66.
        const QRegularExpression unitAddress("^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$");
        // Reserved example names only (RFC 2606): no real host is ever asked.
        const auto reservedHost = [](const QString& host) {
            // The leading dot makes the suffix a whole label: "a.example.com" passes and
            // "myexample.com" does not. The bare "example.com" therefore needs its own comparison.
            return host.endsWith(".example") || host.endsWith(".invalid") || host.endsWith(".test")
                   || host == "example.com" || host.endsWith(".example.com");
        };

        for (const char* key : {"Updater/FirmwareUrl", "Updater/HostSoftwareUrl", "Hospital/RestBaseAdress"}) {
            const QString text = helper->getSetting(key).toString();
            // StrictMode reports a malformed URL as invalid instead of correcting it silently.
            const QUrl url(text, QUrl::StrictMode);
            QVERIFY2(url.isValid() && !url.host().isEmpty(), key);
            QVERIFY2(text.endsWith('/'), key);
            QVERIFY2(reservedHost(url.host()), qPrintable(text));
            // The updaters accept nothing else.
            QCOMPARE(url.scheme(), QString("https"));
        }
        const QString cloudHost = helper->getSetting("CloudSync/AddressFTP").toString();
        // A bare lower-case host name with at least one dot. A scheme, a port or a path would
        // bring in ':' or '/', which the pattern does not allow.
        QVERIFY2(QRegularExpression("^[a-z0-9-]+(\\.[a-z0-9-]+)+$").match(cloudHost).hasMatch(), qPrintable(cloudHost));
        QVERIFY2(reservedHost(cloudHost), qPrintable(cloudHost));
        for (const char* key : {"Proximity/ThisAnchorMAC", "Cardio/deviceAddress"})
            QVERIFY2(unitAddress.match(helper->getSetting(key).toString()).hasMatch(), key);
    }
};

QUELTO_TEST_CLASS(SettingDefaultsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SettingDefaults.moc"
