// The screen manager: every importable type with the enumerations of its
// class, the published objects, and the main screen of each edition.
#include "support/TryTimeouts.h"
#include "Communication/InterfaceManager.h"
#include "Communication/Messages/Requests.h"
#include "Communication/Network/CloudSync.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "DSP/Processor.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/FilteredKitsModel.h"
#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/KolmKitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/OrvelKit.h"
#include "Datalayer/OrvelKitModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Gui/GuiManager.h"
#include "Gui/ImageItem.h"
#include "Gui/PlotterBackend.h"
#include "NotificationHub.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "Test/TestCase.h"
#include "Test/TestController.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QMetaEnum>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Checks what the QML screens can reach in the program: the importable types and their enumeration
// values, the objects and values set on the root context, and the main screen loaded for an
// edition. The first three tests create a GuiManager from null pointers, call
// registerCustomTypes() and compile small QML texts in an engine of their own. The later tests
// start the application through ScreenRig, and those of the first class point it at the temporary
// folder of one-window screens that initTestCase() writes. Each _data() function supplies the rows
// for the test that shares its name. The second class leaves the screens aside and follows a
// plugged-in device until it is asked for its state and firmware.
Q_DECLARE_METATYPE(const QMetaObject*)

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The constant carries the column's exact pointer type, which a bare nullptr would not. A row
// holding it has no values to compare, so the test checks only that its module can be imported at
// version 1.0.
const QMetaObject* const kNoEnums = nullptr;

// Writes "<folder>/<code>/main.qml" for every edition that has a main
// screen: a window showing the edition's code name.
void writeMainScreens(const QString& folder)
{
    // DUNEL is left out on purpose: eachEditionLoadsItsMainScreen() expects its file to be
    // missing. The spelling, mixed case in "Virlo" included, becomes the folder name and also the
    // text that test compares.
    for (const char* code : {"ORVEL", "MERLA", "FALDRIN", "KOLM", "Virlo", "LUPENTA"}) {
        QDir().mkpath(folder + "/" + code);
        // The object name "code" is what ScreenRig::findItem() is asked for later, and the text is
        // compared with the row's expected edition. The window sets itself visible because the
        // test also checks isVisible().
        const QByteArray screen = QByteArray("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                                             "Window { visible: true; width: 320; height: 200\n"
                                             "  Rectangle { anchors.fill: parent; color: \"steelblue\"\n"
                                             "    Text { objectName: \"code\"; anchors.centerIn: parent; text: \"")
                                  + code + "\" } } }\n";
        // A failing QVERIFY returns from this helper only. The failure is recorded, but
        // initTestCase() still continues with its next line.
        QVERIFY(writeFile(folder + "/" + code + "/main.qml", screen));
    }
}

// Gives null both for a name that was never published and for a property that holds no object, so
// callers can test either case with one null check.
QObject* contextObject(QQmlApplicationEngine* engine, const char* name)
{
    return engine->rootContext()->contextProperty(QLatin1String(name)).value<QObject*>();
}

} // namespace

// The only state the tests share through this class is the folder of screens and its URL. Each
// test creates its own manager or rig, and the folder is removed when the test object is
// destroyed.
class GuiManagerTest : public QObject
{
    Q_OBJECT
    QTemporaryDir screensFolder;
    // Ends in a slash, because the edition's folder name follows it directly: the base plus "KOLM"
    // plus "/main.qml" is the file written for that edition.
    QString screensUrl;

private slots:
    // Qt Test runs this once before the first test function, so the screens exist before a rig is
    // given their URL.
    void initTestCase()
    {
        QVERIFY(screensFolder.isValid());
        writeMainScreens(screensFolder.path());
        // The slash is added before the conversion, since path() returns the folder without one
        // and the edition's name would otherwise run into the folder's name.
        screensUrl = QUrl::fromLocalFile(screensFolder.path() + "/").toString();
    }

    // Every key of every enumeration the row's class declares reads, under
    // the row's type name, the value the class gives it.
    void typesCarryTheirClassEnumerations_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("typeName");
        // Qt Test can store and fetch this pointer type only because of the metatype declaration
        // at the top of the file. The pointer refers to a static object, so a row owns nothing.
        QTest::addColumn<const QMetaObject*>("meta");
        // clang-format off
        QTest::newRow("1")  << "DeviceStateEnum"                << "DeviceState"                << &QueltoteDevice::staticMetaObject;
        QTest::newRow("2")  << "DeviceRoleEnum"                 << "DeviceRoles"                << &DevicesModel::staticMetaObject;
        QTest::newRow("3")  << "DecaRoleEnum"                   << "DecaRole"                   << &QueltoteDevice::staticMetaObject;
        QTest::newRow("4")  << "DecaPlaceRoleEnum"              << "DecaPlaceRole"              << &DecaPlacesModel::staticMetaObject;
        QTest::newRow("5")  << "DecaKitEnum"                    << "DecaKitRole"                << &DecaKitModel::staticMetaObject;
        QTest::newRow("6")  << "DecaAnchorPositionEnum"         << "DecaAnchorPosition"         << &QueltoteDevice::staticMetaObject;
        QTest::newRow("7")  << "DecaKitAttributeEnum"           << "DecaKitAttribute"           << &DecaKit::staticMetaObject;
        QTest::newRow("8")  << "OrvelKitEnum"                   << "OrvelKitRole"               << &OrvelKitModel::staticMetaObject;
        // KitState is the type name in three modules: this one and those of rows 12 and 19. Only
        // the imported module decides whose values are read, and each row imports just one of
        // them.
        QTest::newRow("9")  << "OrvelKitStateEnum"              << "KitState"                   << &OrvelKit::staticMetaObject;
        QTest::newRow("10") << "OrvelKitAttributeEnum"          << "OrvelKitAttribute"          << &OrvelKit::staticMetaObject;
        QTest::newRow("11") << "KolmKitEnum"                    << "KolmKitRole"                << &KolmKitModel::staticMetaObject;
        QTest::newRow("12") << "KolmKitStateEnum"               << "KitState"                   << &KolmKit::staticMetaObject;
        QTest::newRow("13") << "KolmKitAttributeEnum"           << "KolmKitAttribute"           << &KolmKit::staticMetaObject;
        // Measurement stands behind five rows, this one and 15, 34, 35 and 36. The test walks
        // through the whole class for each, so the five names must all give the same full set of
        // values.
        QTest::newRow("14") << "KOLM_MeasurementAttributesEnum" << "KOLM_MeasurementAttributes" << &Measurement::staticMetaObject;
        QTest::newRow("15") << "TIRK_MeasurementAttributesEnum" << "TIRK_MeasurementAttributes" << &Measurement::staticMetaObject;
        QTest::newRow("16") << "MERLAUserTagsEnum"              << "MERLAUserTags"              << &MerlaKit::staticMetaObject;
        QTest::newRow("17") << "MerlaKitEnum"                   << "MerlaKitRole"               << &MerlaKitModel::staticMetaObject;
        QTest::newRow("18") << "MerlaKitAttributeEnum"          << "MerlaKitAttribute"          << &MerlaKit::staticMetaObject;
        QTest::newRow("19") << "MerlaKitStateEnum"              << "KitState"                   << &MerlaKit::staticMetaObject;
        QTest::newRow("20") << "HrEnum"                         << "HrRole"                     << &HrBeltModel::staticMetaObject;
        // The same holds for Track in this row and in rows 24, 29 and 30. An enumeration added to
        // Track must therefore be readable under all four type names, not only under the one that
        // resembles it.
        QTest::newRow("21") << "MERLAvectorColumnDailyStatEnum" << "MERLAvectorColumnDailyStat" << &Track::staticMetaObject;
        QTest::newRow("22") << "SoldierDefaultsEnum"            << "SoldierDefaults"            << &QueltoHelper::staticMetaObject;
        QTest::newRow("23") << "SoldierValueSourceEnum"         << "SoldierValueSource"         << &MerlaKit::staticMetaObject;
        QTest::newRow("24") << "GonioVectorColumnEnum"          << "GonioVectorColumn"          << &Track::staticMetaObject;
        // Only the import is checked here; screensCreateImageItems() creates the item itself.
        QTest::newRow("25") << "ImageItemType"                  << "ImageItem"                  << kNoEnums;
        QTest::newRow("26") << "UpdaterStatesEnum"              << "UpdaterStates"              << &HostSoftwareUpdater::staticMetaObject;
        QTest::newRow("27") << "KitStateStatusEnum"             << "KitStateStatus"             << &KitModel::staticMetaObject;
        QTest::newRow("28") << "PowerManagersEnum"              << "PowerManagers"              << &SetPowerMan::staticMetaObject;
        QTest::newRow("29") << "TrackEnum"                      << "TrackIDs"                   << &Track::staticMetaObject;
        QTest::newRow("30") << "SamplingModeEnum"               << "SamplingMode"               << &Track::staticMetaObject;
        QTest::newRow("31") << "MagnetoCalibrationEnum"         << "MagnetoCalibration"         << &SetupController::staticMetaObject;
        QTest::newRow("32") << "AppEnum"                        << "QueltoApp"                  << &QueltoHelper::staticMetaObject;
        QTest::newRow("33") << "QuaternionAlgoEnum"             << "QuaternionAlgo"             << &Processor::staticMetaObject;
        QTest::newRow("34") << "MeasurementStateEnum"           << "MeasurementState"           << &Measurement::staticMetaObject;
        QTest::newRow("35") << "StateStatusEnum"                << "StateStatus"                << &Measurement::staticMetaObject;
        QTest::newRow("36") << "MeasurementStatusEnum"          << "MeasurementStatus"          << &Measurement::staticMetaObject;
        QTest::newRow("37") << "ProcessorEnum"                  << "Processors"                 << &ProcessorController::staticMetaObject;
        QTest::newRow("38") << "PlottersEnum"                   << "AvailablePlotters"          << &PlotterBackend::staticMetaObject;
        QTest::newRow("39") << "PlotterTypes"                   << "PlotterTypes"               << &PlotterBackend::staticMetaObject;
        QTest::newRow("40") << "TestCaseEnum"                   << "TestType"                   << &TestCase::staticMetaObject;
        QTest::newRow("41") << "ResultCodeEnum"                 << "ResultCode"                 << &TestCase::staticMetaObject;
        // No class is given for this row and the next, so their type names go unused and the
        // generated list of values is empty.
        QTest::newRow("42") << "PlatFormEnum"                   << "RunningPlatform"            << kNoEnums;
        QTest::newRow("43") << "PlotterBackendParameters"       << "BackendParams"              << kNoEnums;
        // clang-format on
    }

    // Builds one QML document whose array lists every usable key as "Type.Key", lets the engine
    // evaluate it, and compares the results by position with the values in the class's
    // meta-object. A new enumeration key is thus covered without touching the table.
    void typesCarryTheirClassEnumerations()
    {
        QFETCH(QString, module);
        QFETCH(QString, typeName);
        QFETCH(const QMetaObject*, meta);
        // All fifteen collaborators are null, so registerCustomTypes() has to work without using
        // any of them.
        GuiManager manager(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr);
        // The manager is never given the engine created below, so the types reach that engine
        // through Qt's process-wide registry. The call is repeated for each of the 43 rows and in
        // two more tests, so registering again must do no harm.
        manager.registerCustomTypes();

        QStringList expressions;
        QVariantList expected;
        if (meta) {
            // enumeratorCount() includes inherited enumerations, and the offset skips them. With
            // two inherited and five in all, e takes the values 2, 3 and 4.
            for (int e = meta->enumeratorOffset(); e < meta->enumeratorCount(); ++e) {
                const QMetaEnum enumeration = meta->enumerator(e);
                for (int k = 0; k < enumeration.keyCount(); ++k) {
                    // The engine reaches only keys that start with a capital.
                    if (!QChar::isUpper(uint(enumeration.key(k)[0])))
                        continue;
                    // The key follows the type name directly, without the enumeration's own name,
                    // as in "TrackIDs.MPU9250_ACC_X_RAW". This list and the expected values grow
                    // together, so one index fits both.
                    expressions << typeName + "." + QLatin1String(enumeration.key(k));
                    expected << enumeration.value(k);
                }
            }
            // Without this check a class that declares no usable key would pass with nothing
            // compared. Rows with a null meta-object skip it, because an empty list is right for
            // them.
            QVERIFY(!expressions.isEmpty());
        }
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // For row 29 the text imports TrackEnum 1.0 and lists TrackIDs keys, separated by commas.
        // The engine compiles the text given here; the URL only names the document, for instance
        // in error messages, and no such file is read.
        component.setData(("import QtQml 2.15\nimport " + module + " 1.0\nQtObject { property var values: ["
                           + expressions.join(", ") + "] }\n")
                              .toUtf8(),
                          QUrl(QStringLiteral("file:///enumerations.qml")));
        // create() returns null when the text does not compile, for example because the module is
        // unknown, and errorString() then says why. The caller owns the object; being declared
        // last, it is destroyed before the component and the engine.
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        const QVariantList values = object->property("values").toList();
        // The sizes are compared first because the loop uses one index for both value lists and
        // for the expressions.
        QCOMPARE(values.size(), expected.size());
        // The message is the expression itself, so a failure names the type and the key that read
        // wrongly.
        for (int i = 0; i < values.size(); ++i)
            QVERIFY2(values.at(i).toInt() == expected.at(i).toInt(), qPrintable(expressions.at(i)));
    }

    // Two modules, one class: a screen compares ids read under either name.
    void trackIdsReadTheSameUnderBothTypeNames()
    {
        GuiManager manager(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr);
        manager.registerCustomTypes();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // Both modules are imported into one document, as a screen might do. The third property
        // reads a key named like a daily column through TrackIDs, which works because that name
        // carries every enumeration of Track.
        component.setData("import QtQml 2.15\nimport TrackEnum 1.0\nimport MERLAvectorColumnDailyStatEnum 1.0\n"
                          "QtObject {\n"
                          "  property int viaTrack: TrackIDs.MPU9250_ACC_X_RAW\n"
                          "  property int viaDailyStat: MERLAvectorColumnDailyStat.MPU9250_ACC_X_RAW\n"
                          "  property int columnViaTrack: TrackIDs.MERLAActivityClass0PerDayColumn\n"
                          "}\n",
                          QUrl(QStringLiteral("file:///tracks.qml")));
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // Each id is compared with the C++ constant rather than with the other id, so two names
        // that are wrong in the same way cannot pass.
        QCOMPARE(object->property("viaTrack").toInt(), int(Track::MPU9250_ACC_X_RAW));
        QCOMPARE(object->property("viaDailyStat").toInt(), int(Track::MPU9250_ACC_X_RAW));
        QCOMPARE(object->property("columnViaTrack").toInt(), int(Track::MERLAActivityClass0PerDayColumn));
    }

    void screensCreateImageItems()
    {
        GuiManager manager(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr);
        manager.registerCustomTypes();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // Width and height come from the base item class. No window is needed, since the item is
        // only created and never drawn.
        component.setData("import QtQuick 2.15\nimport ImageItemType 1.0\nImageItem { width: 40; height: 20 }\n",
                          QUrl(QStringLiteral("file:///image.qml")));
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // The cast shows that the imported name creates the program's own C++ class and not some
        // other type that also has a width.
        QVERIFY(qobject_cast<ImageItem*>(object.data()));
        QCOMPARE(object->property("width").toReal(), 40.0);
    }

    // The published objects are the application's own.
    void contextPropertiesArePublished()
    {
        ScreenRig::Options options;
        options.screensBaseUrl = screensUrl;
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QQmlApplicationEngine* engine = rig.engine();
        QVERIFY(engine);
        // The expected pointers come from the running application's getters, so the comparison is
        // about identity: an equal but separate model under the right name would fail.
        Quelto* app = rig.application();
        DeviceManager* devices = app->getDeviceManager();
        MeasurementController* measurements = app->getMeasurementController();
        // clang-format off
        const QList<QPair<const char*, QObject*>> objects = {
            {"notificationHub",                   NotificationHub::instance()},
            {"interfaceManager",                  app->getInterfaceManager()},
            {"devManager",                        devices},
            {"devModel",                          devices->getDevicesModel()},
            {"devOnlineModel",                    devices->getOnlineDevicesModel()},
            {"devOfflineModel",                   devices->getOfflineDevicesModel()},
            {"devUnassignedModel",                devices->getUnassignedDevicesModel()},
            {"devDecaUnassignedAnchorsModel",     devices->getDecaUnassignedAnchorsDeviceModel()},
            {"devDecaTagsModel",                  devices->getDecaTagsDeviceModel()},
            {"hrUnassignedModel",                 devices->getUnassignedHrBeltsModel()},
            {"kitsOnlineModel",                   devices->getOnlineKitsModel()},
            {"kitsAvailableModel",                devices->getAvailableKitsModel()},
            {"kitsFilteredModel",                 devices->getFilteredKitsModel()},
            {"hrBeltModel",                       app->getHrBeltModel()},
            {"kitInMeasurementModel",             app->getKitInMeasurementModel()},
            {"uploadController",                  app->getUploadController()},
            {"recordController",                  app->getRecordController()},
            {"testController",                    app->getTestController()},
            {"setupController",                   app->getSetupController()},
            {"helper",                            QueltoHelper::getInstance()},
            {"measurementController",             measurements},
            {"processorController",               app->getProcessorController()},
            {"measurementsModel",                 measurements->getMeasurementsOnHostModel()},
            {"filteredMeasurementsModel",         measurements->getFilteredMeasurementsModel()},
            {"filteredMeasurementsPendingModel",  measurements->getFilteredMeasurementsPendingModel()},
            {"filteredMeasurementsActiveModel",   measurements->getFilteredMeasurementActiveModel()},
            {"filteredMeasurementsFinishedModel", measurements->getFilteredMeasurementsFinishedModel()},
            {"liveController",                    app->getLiveController()},
            {"hostUpdater",                       app->getHostSoftwareUpdater()},
            {"plotterBackend",                    app->getPlotterBackend()},
            {"cloudSync",                         app->getCloudSync()},
        };
        // clang-format on
        for (const auto& [name, object] : objects) {
            // This check must come before the comparison: a getter returning null and a name never
            // published would otherwise compare equal as two null pointers.
            QVERIFY2(object, name);
            QVERIFY2(contextObject(engine, name) == object, name);
        }
        // Those without a getter of the application: the right classes.
        QVERIFY(qobject_cast<KitModel*>(contextObject(engine, "kitModel")));
        // The two names must lead to separate objects, otherwise the screens that read one model
        // would see the contents of the other.
        QVERIFY(contextObject(engine, "kitModel") != app->getKitInMeasurementModel());
        // className() gives the exact class, so a subclass would fail here, whereas the
        // qobject_cast above accepts one. Comparing the name also avoids needing the class's
        // declaration.
        QCOMPARE(QByteArray(contextObject(engine, "fwUpdater")->metaObject()->className()), "FirmwareUpdater");
        QCOMPARE(QByteArray(contextObject(engine, "decaNetworkStatsModel")->metaObject()->className()),
                 "DecaNetworkStatsModel");
        // The plotting back end works on its own thread, started with the application.
        QCOMPARE(app->getPlotterBackend()->thread()->objectName(), QStringLiteral("plotterBackendThread"));
        QTRY_VERIFY(app->getPlotterBackend()->thread()->isRunning());
        QVERIFY(rig.screenProblems().isEmpty());
    }

    void valuePropertiesAreFixedAtStart_data()
    {
        QTest::addColumn<int>("edition");
        // The column is a QVariant because the stored setting may be a boolean or text, and the
        // test later compares it in the form in which it was given.
        QTest::addColumn<QVariant>("welcome");
        QTest::addColumn<bool>("firstStart");
        // clang-format off
        QTest::newRow("ORVEL, welcome off")  << 0 << QVariant(false)  << false;
        QTest::newRow("MERLA, welcome on")   << 1 << QVariant(true)   << true;
        // Text has to count like the boolean, as settings kept in a text file come back as
        // strings.
        QTest::newRow("LUPENTA, text true")  << 6 << QVariant("true") << true;
        // The expected true agrees with QVariant::toBool(), which takes text as false only when it
        // is empty, "0" or "false" in any case. "yes" is none of these.
        QTest::newRow("KOLM, text garbage")  << 3 << QVariant("yes")  << true;
        // clang-format on
    }

    void valuePropertiesAreFixedAtStart()
    {
        QFETCH(int, edition);
        QFETCH(QVariant, welcome);
        QFETCH(bool, firstStart);
        ScreenRig::Options options;
        options.edition = edition;
        options.screensBaseUrl = screensUrl;
        // The setting goes into the options before the rig is created, because the properties take
        // their values when the application starts.
        options.settings.insert("Gui/GuiShowWelcomeScreen", welcome);
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QQmlContext* context = rig.engine()->rootContext();
        QCOMPARE(context->contextProperty("isFirstStart"), QVariant(firstStart));
        QCOMPARE(context->contextProperty("selectedApp"), QVariant(edition));
        QCOMPARE(context->contextProperty("runningPlatform"), QVariant(1));
        // The setting is read, never written.
        QCOMPARE(readRawSetting("Gui/GuiShowWelcomeScreen"), welcome);
        // Rewriting the edition later changes nothing the screens read.
        writeRawSetting("selectedApp", (edition + 1) % 7);
        QCOMPARE(context->contextProperty("selectedApp"), QVariant(edition));
    }

    void eachEditionLoadsItsMainScreen_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<QString>("shown"); // empty: no window
        // clang-format off
        QTest::newRow("ORVEL")    << 0 << "ORVEL";
        QTest::newRow("MERLA")    << 1 << "MERLA";
        QTest::newRow("FALDRIN")  << 2 << "FALDRIN";
        QTest::newRow("KOLM")     << 3 << "KOLM";
        QTest::newRow("Virlo")    << 4 << "Virlo";
        // Edition 5 has a code name, but writeMainScreens() writes no file for it.
        QTest::newRow("DUNEL")    << 5 << "";
        QTest::newRow("LUPENTA")  << 6 << "LUPENTA";
        // The number 9 lies outside the editions 0 to 6 that the other rows use.
        QTest::newRow("unknown")  << 9 << "";
        // clang-format on
    }

    void eachEditionLoadsItsMainScreen()
    {
        QFETCH(int, edition);
        QFETCH(QString, shown);
        ScreenRig::Options options;
        options.edition = edition;
        options.screensBaseUrl = screensUrl;
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        // Checked before the rows divide: start-up has to run to its end even when no main screen
        // could be loaded.
        QVERIFY(rig.logLines().contains(QStringLiteral("default: Init Gui done.")));
        if (shown.isEmpty()) {
            QVERIFY(rig.window() == nullptr);
            QVERIFY(rig.engine()->rootObjects().isEmpty());
            // The one load attempted named the missing file.
            const QString missing = edition == 5 ? "/DUNEL/main.qml" : "//main.qml";
            // For edition 5 the path must contain its code name. For edition 9 nothing stands
            // between the slash that ends the base URL and the one before the file name, hence
            // "//main.qml".
            bool named = false;
            for (const QString& line : rig.logLines())
                named = named || line.contains(missing);
            QVERIFY2(named, qPrintable(rig.logLines().join('\n')));
            // The checks below need a window, which these rows do not have.
            return;
        }
        QVERIFY(rig.window());
        QVERIFY(rig.window()->isVisible());
        QQuickItem* code = rig.findItem("code");
        QVERIFY(code);
        QCOMPARE(code->property("text").toString(), shown);
        // Searching by drawn text must lead to the same item as searching by object name, so this
        // also tests the rig's two ways of finding things.
        QCOMPARE(rig.findItemByText(shown), code);
        QVERIFY(rig.screenProblems().isEmpty());
    }
};

QUELTO_TEST_CLASS(GuiManagerTest)

// Without screens the application still finds devices and asks them for
// their state. A process routes devices through its first composition only:
// this class has one.
class ScreenlessEditionTest : public QObject
{
    Q_OBJECT
private slots:
    // Follows the device in three steps: the manager announces it, then the simulated device
    // counts the state request and the firmware request it has received.
    void withoutWindowDevicesAreStillFound()
    {
        ScreenRig::Options options;
        // This is the edition without a main screen, so nothing in a window can be what sets the
        // search for devices going.
        options.edition = 5;
        options.deviceSerial = 0x0bad5e41a2ULL;
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QVERIFY(rig.window() == nullptr);
        // The spy has to exist before the device is plugged in, since it counts only signals
        // emitted after its creation.
        QSignalSpy online(rig.application()->getDeviceManager(), &DeviceManager::deviceConnected);
        QVERIFY(rig.plugInDevice());
        // At least one is asked for, not exactly one, so a device that connects again does not
        // fail the test. The wait ends as soon as the count is reached.
        QTRY_VERIFY_WITH_TIMEOUT(online.count() >= 1, 20000);
        // Counted on the device's side, which shows that the request really arrived and was not
        // merely issued by the application.
        QTRY_VERIFY_WITH_TIMEOUT(rig.device()->count("<GetState>") >= 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.device()->count("<GetFirmware>") >= 1, 20000);
    }
};

QUELTO_TEST_CLASS(ScreenlessEditionTest)

} // namespace QUELTO_TEST_FILE

#include "tst_GuiManager.moc"
