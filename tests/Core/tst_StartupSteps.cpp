// Start-up steps in process: the language, the application object as
// composed so far, and the test list it takes from the command line.
#include "Controller/MeasurementController.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "StartUp.h"
#include "support/FakePrograms.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QTranslator>
#include <QtTest>

#include <limits>
#include <memory>

// Lets this list type travel through QVariant, which the "numbers" column further down needs. The
// macro specialises a global Qt template, so it stands outside the test namespace and ahead of the
// first use.
Q_DECLARE_METATYPE(QList<quint64>)

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// A Qt message handler is a plain function pointer and can carry no state, so the handler and the
// test share this list. It outlives each data row and has to be cleared before a new capture.
QStringList& captured()
{
    static QStringList lines;
    return lines;
}

void captureHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Debug output is dropped, so only info, warning and more severe messages can make the
    // comparison with an empty list fail.
    if (type != QtDebugMsg)
        captured().append(message);
}

} // namespace

// The tests change process-wide state: settings, global thread pool, logging rules, message
// handler and translators. init() and cleanup() run around every data row, so a row should not
// depend on what an earlier one left behind.
class StartupStepsTest : public QObject
{
    Q_OBJECT
private:
    // Pool limit found before the first test; cleanup() puts it back after each row.
    int poolSize = 0;
    // The application object's WLAN reporter runs "ip" and "iwconfig": only ever the stand-ins.
    std::unique_ptr<FakePrograms> programs;

private slots:
    // Queued connections between threads need these names known before any
    // component exists.
    void earlyMetaTypes_data()
    {
        QTest::addColumn<QByteArray>("name");
        for (const char* n : {"TrackChunk*", "QHostAddress", "Measurement", "QMap<QString,QString>", "Track*",
                              "QVector<double>", "Kit", "Kit*"})
            QTest::newRow(n) << QByteArray(n);
    }
    void earlyMetaTypes()
    {
        QFETCH(QByteArray, name);
        // Runs again for every row; registering a type under the same name twice is harmless in
        // Qt.
        earlyRegiserMetaTypes();
        QVERIFY2(QMetaType::type(name.constData()) != QMetaType::UnknownType, name.constData());
    }
    // Qt Test calls this once before all other tests, wherever it stands in the class, so the
    // value is read before any test changes the pool.
    void initTestCase() { poolSize = QThreadPool::globalInstance()->maxThreadCount(); }
    void init()
    {
        resetSettings();
        programs.reset(new FakePrograms());
    }
    void cleanup()
    {
        programs.reset();
        QThreadPool::globalInstance()->setMaxThreadCount(poolSize);
        QLoggingCategory::setFilterRules(QString());
    }

    void languageOtherThanEnglishLoadsItsTranslation_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("idleText");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("ge") << "ge" << QString::fromUtf8("Bereit") << true;
        // clang-format off
        QTest::newRow("en") << "en" << "Idle" << false;
        QTest::newRow("fr: no resource") << "fr" << "Idle" << false;
        // The setting's case matters: "GE" does not select the translation that "ge" does.
        QTest::newRow("GE: exact comparison") << "GE" << "Idle" << false;
        QTest::newRow("absent") << "" << "Idle" << false;
        // clang-format on
    }
    void languageOtherThanEnglishLoadsItsTranslation()
    {
        QFETCH(QString, language);
        QFETCH(QString, idleText);
        QFETCH(bool, loaded);
        // The "absent" row leaves the key unwritten, so it covers a missing setting, not one
        // stored with an empty value.
        if (!language.isEmpty())
            writeRawSetting("Gui/GuiLanguage", language);

        QTranslator translator;
        captured().clear();
        // The handler is in place only around the call under test. It is restored before the
        // checks, because a failing QCOMPARE returns at once and would leave it installed.
        const QtMessageHandler previous = qInstallMessageHandler(captureHandler);
        installLanguage(&translator);
        qInstallMessageHandler(previous);

        QCOMPARE(!translator.isEmpty(), loaded);
        // A device-state text of the firmware enumerations.
        QCOMPARE(QueltoHelper::getInstance()->devStateToString(2), idleText);
        // A language without a resource is not reported.
        QCOMPARE(captured(), QStringList());
        // Removing the translator brings the English text back, which shows that the helper looks
        // the text up on each call and does not keep the translated one.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(QueltoHelper::getInstance()->devStateToString(2), QString("Idle"));
    }

    void globalPoolLeavesOneCoreToTheMainThread_data()
    {
        QTest::addColumn<int>("ideal");
        QTest::addColumn<int>("pool");
        QTest::newRow("8 cores") << 8 << 7;
        QTest::newRow("2 cores") << 2 << 1;
        // One core is the edge case: subtracting one would give 0, so the limit stays at 1.
        QTest::newRow("1 core") << 1 << 1;
    }
    void globalPoolLeavesOneCoreToTheMainThread()
    {
        QFETCH(int, ideal);
        QFETCH(int, pool);
        Quelto::setMaxThreadCount(ideal);
        QCOMPARE(QThreadPool::globalInstance()->maxThreadCount(), pool);
    }

    void constructionCreatesTheSessionFoldersAndAppliesTheRules()
    {
        writeRawSetting("Logging/LoggingFilter", "qu.Data.debug=false");
        // The active rule is set opposite to the stored setting and checked first, so the later
        // disabled state can only come from constructing the application object.
        QLoggingCategory::setFilterRules("qu.Data.debug=true");
        QVERIFY(QLoggingCategory("qu.Data").isDebugEnabled());
        {
            Quelto quelto;
            // Folder names are appended directly, so sessionPath() has to end with a separator,
            // unlike workPath() below.
            for (const char* folder : {"Data", "Devices", "Users", "TestLog", "Firmware", "HostSoftware", "JsObject",
                                       "CloudSync/Outgoing", "CloudSync/Incoming", "JsonStorage", "ApplicationLog"})
                QVERIFY2(QDir(sessionPath() + folder).exists(), folder);
            QVERIFY(!QLoggingCategory("qu.Data").isDebugEnabled());
            QCOMPARE(QThreadPool::globalInstance()->maxThreadCount(),
                     QThread::idealThreadCount() > 1 ? QThread::idealThreadCount() - 1 : QThread::idealThreadCount());
            QVERIFY(QMetaType::type("QSerialPort::SerialPortError") != QMetaType::UnknownType);
        }
        // Started without a session: the folders go to the working directory.
        writeRawSetting("sessions", "");
        Quelto withoutSession;
        QVERIFY(QDir(workPath() + "/Data").exists());
        QVERIFY(QDir(workPath() + "/ApplicationLog").exists());
    }

    void measurementControllerIsWiredIntoTheComposition()
    {
        {
            // The inner scope destroys the application object before the last two checks, which
            // look at the helper after its controller is gone.
            Quelto quelto;
            MeasurementController* measurements = quelto.getMeasurementController();
            QVERIFY(measurements != nullptr);
            QVERIFY(quelto.getRecordController() != nullptr);
            QCOMPARE(QueltoHelper::getInstance()->getMeasurementController(), measurements);
            // The parsers' host-measurement lookup answers through it.
            Measurement* m = measurements->addMeasurementOnHost(0x7e57);
            QCOMPARE(QueltoHelper::getInstance()->getHostMeasurementById(0x7e57), m);
            // An id that was never added gives null, not a neighbouring or newly created
            // measurement.
            QCOMPARE(QueltoHelper::getInstance()->getHostMeasurementById(0x7e58), nullptr);
            // The devices model's measurement lists are the controller's.
            DevicesModel* devices = quelto.getDeviceManager()->getDevicesModel();
            QVERIFY(devices != nullptr);
            // The device id is passed as hexadecimal text here and as a number there: "d1" is
            // 0xd1, or 209. Both must reach the same model object.
            QCOMPARE(devices->getMeasurementsOnDeviceModel("d1"),
                     static_cast<QObject*>(measurements->getMeasurementsOnDeviceModel(0xd1)));
        }
        QCOMPARE(QueltoHelper::getInstance()->getMeasurementController(), nullptr);
        QCOMPARE(QueltoHelper::getInstance()->getHostMeasurementById(0x7e57), nullptr);
    }

    void scheduleTestsReadsEachPartAsATestNumber_data()
    {
        QTest::addColumn<QString>("tests");
        QTest::addColumn<bool>("exitFlag");
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QList<quint64>>("numbers");
        const quint64 largest = std::numeric_limits<quint64>::max();
        QTest::newRow("one") << "2" << false << QStringList{"2"} << QList<quint64>{2};
        QTest::newRow("two, exit") << "1,3" << true << QStringList{"1", "3"} << QList<quint64>{1, 3};
        QTest::newRow("not a number reads 0") << "3,x" << false << QStringList{"3", "x"} << QList<quint64>{3, 0};
        QTest::newRow("empty part reads 0") << "1,,3" << false << QStringList{"1", "", "3"} << QList<quint64>{1, 0, 3};
        // The text is read as a signed -1 and then converted to an unsigned 64-bit value, which
        // wraps to 18446744073709551615.
        QTest::newRow("-1 widens to the largest") << "-1" << true << QStringList{"-1"} << QList<quint64>{largest};
        QTest::newRow("beyond 32 bits reads 0")
            << "4294967296" << false << QStringList{"4294967296"} << QList<quint64>{0};
        // Empty parts are kept when splitting, so a single comma yields two parts and two zeros.
        QTest::newRow("only a comma") << "," << false << QStringList{"", ""} << QList<quint64>{0, 0};
    }
    void scheduleTestsReadsEachPartAsATestNumber()
    {
        QFETCH(QString, tests);
        QFETCH(bool, exitFlag);
        QFETCH(QStringList, parts);
        QFETCH(QList<quint64>, numbers);
        Quelto quelto;
        quelto.scheduleTests(tests, exitFlag);
        // The two lists run in parallel: the first keeps the raw text, the second the number at
        // the same index. "3,x" gives "3", "x" and 3, 0.
        QCOMPARE(quelto.testList, parts);
        QCOMPARE(quelto.scheduledTestCases, numbers);
        QCOMPARE(quelto.exitAfterTests, exitFlag);
    }

    void emptyTestListSchedulesNothingAndKeepsTheExitFlagUnset()
    {
        Quelto quelto;
        // The flag is passed as true on purpose: with an empty list the exit request must be
        // ignored too.
        quelto.scheduleTests(QString(), true);
        QVERIFY(quelto.testList.isEmpty());
        QVERIFY(quelto.scheduledTestCases.isEmpty());
        QCOMPARE(quelto.exitAfterTests, false);
    }
};

QUELTO_TEST_CLASS(StartupStepsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_StartupSteps.moc"
