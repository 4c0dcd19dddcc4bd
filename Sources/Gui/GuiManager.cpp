/*
 * Brings up the QML user interface for controllers and models that were made elsewhere. InitGui
 * drives the whole start: it reads the welcome setting, prepares style, resources and the drawing
 * back end, creates the engine, then calls registerCustomTypes and registerContextProperties and
 * finally loads the edition's main screen. That order matters because a screen resolves its
 * imports and context names while it loads. The context receives pointers and plain numbers as
 * they are at that moment, so objects handed over through the register functions of the header
 * must arrive before InitGui runs.
 */
#include "Gui/GuiManager.h"

#include "Sensors/CardioShirt.h"
#include "Sensors/LiveStreamPublisher.h"

#include "Communication/InterfaceManager.h"
#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Communication/Network/CloudSync.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaNetworkStatsModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/FilteredKitsModel.h"
#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/KolmKitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/OrvelKit.h"
#include "Datalayer/OrvelKitModel.h"
#include "Datalayer/VideoMapping.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "DSP/Processor.h"
#include "Gui/ImageItem.h"
#include "Gui/MaterialResources.h"
#include "Gui/PlotterBackend.h"
#include "Gui/ScreenResources.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "Test/TestCase.h"
#include "Test/TestController.h"
#include "Update/Firmware/FirmwareUpdater.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"

#include <QDebug>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QUrl>
#include <QtQml>
#include <type_traits>

namespace {

// Each row makes the class's declared enumerations reachable under the type
// name. Classes the engine cannot make on its own (no constructor without
// arguments, or an abstract base) are registered as not creatable: their
// enumerations reach the screens all the same.
template <typename T>
void registerRow(const char* module, const char* typeName)
{
    // The choice has to be made at compile time: qmlRegisterType generates code that constructs T,
    // so with a plain if it would fail to build for a class without a default constructor.
    // ImageItem, whose only constructor argument has a default, takes the first branch;
    // GuiManager, whose constructor needs its arguments, takes the second.
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
        qmlRegisterType<T>(module, 1, 0, typeName);
    else
        qmlRegisterUncreatableType<T>(module, 1, 0, typeName,
                                      QStringLiteral("%1 offers enumerations only").arg(QLatin1String(typeName)));
}

// Tells whether a window could be drawn with OpenGL, by trying to create a context rather than by
// asking for a version. InitGui needs the answer before any window exists.
bool openGlAvailable()
{
    // The platform name is known only once the QGuiApplication has been constructed, so the
    // application object must exist before InitGui is called.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    // A throwaway context: it is never made current and is destroyed on return. create() gives
    // false when the platform or its driver cannot supply one.
    QOpenGLContext context;
    return context.create();
}

} // namespace

// Only stores the pointers; nothing is called on them before registerContextProperties. No parent
// is passed to QObject, so whoever makes the manager must also delete it. The two neighbouring
// KitModel arguments have the same type, so swapping them compiles without a warning and the
// screens would show the wrong list under each name.
GuiManager::GuiManager(DeviceManager* devManager, SetupController* setupController, LiveController* liveController,
                       UploadController* uploadController, MeasurementController* measurementController,
                       InterfaceManager* interfaceManager, ProcessorController* processorController,
                       TestController* testController, RecordController* recordController,
                       HrBeltModel* hrBeltDeviceModel, KitModel* kitModel, KitModel* kitInMeasurementModel,
                       FirmwareUpdater* fwUpdater, PlotterBackend* plotterBackend,
                       DecaNetworkStatsModel* decaNetworkStatsModel)
    : devManager(devManager)
    , setupController(setupController)
    , liveController(liveController)
    , uploadController(uploadController)
    , measurementController(measurementController)
    , interfaceManager(interfaceManager)
    , processorController(processorController)
    , testController(testController)
    , recordController(recordController)
    , hrBeltDeviceModel(hrBeltDeviceModel)
    , kitModel(kitModel)
    , kitInMeasurementModel(kitInMeasurementModel)
    , fwUpdater(fwUpdater)
    , plotterBackend(plotterBackend)
    , decaNetworkStatsModel(decaNetworkStatsModel)
{
}

// If InitGui never ran, engine is still null and the delete does nothing. Otherwise the engine
// takes its root context and the loaded screens with it.
GuiManager::~GuiManager()
{
    // The screens go before the objects they show: the application object
    // deletes its controllers right after the manager, and a screen left
    // running would reach into them.
    delete engine;
}

// Makes types known to the meta-object system and to QML; it touches no member, so it works
// without the controllers. It must run before the main screen loads, or the screen's imports of
// these modules fail. In each row the template argument is the class that declares the
// enumeration, the first string is the module to import at version 1.0, and the second is the name
// the screens write before a value.
void GuiManager::registerCustomTypes()
{
    // The kit models hand kits to the screens by pointer.
    qRegisterMetaType<Kit*>("Kit*");
    // The video plot takes a measurement's video mapping by pointer.
    qRegisterMetaType<VideoMapping*>("VideoMapping*");
    // The UWB screens hand places and device models back to the controllers.
    qRegisterMetaType<DecaPlace*>("DecaPlace*");
    qRegisterMetaType<DevicesModel*>("DevicesModel*");
    qRegisterMetaType<KitModel*>("KitModel*");
    qRegisterMetaType<DecaKitModel*>("DecaKitModel*");
    // clang-format off
    registerRow<QueltoteDevice>("DeviceStateEnum", "DeviceState");
    registerRow<DevicesModel>("DeviceRoleEnum", "DeviceRoles");
    // A row publishes the whole class, not a single enumeration. QueltoteDevice therefore stands
    // behind several modules, and the different names only let a screen say which enumeration it
    // means.
    registerRow<QueltoteDevice>("DecaRoleEnum", "DecaRole");
    registerRow<DecaPlacesModel>("DecaPlaceRoleEnum", "DecaPlaceRole");
    registerRow<DecaKitModel>("DecaKitEnum", "DecaKitRole");
    registerRow<QueltoteDevice>("DecaAnchorPositionEnum", "DecaAnchorPosition");
    registerRow<DecaKit>("DecaKitAttributeEnum", "DecaKitAttribute");
    registerRow<OrvelKitModel>("OrvelKitEnum", "OrvelKitRole");
    // The name KitState is used again for KolmKit and MerlaKit below. The module keeps the three
    // apart, so a screen that imports more than one of them needs an "as" qualifier.
    registerRow<OrvelKit>("OrvelKitStateEnum", "KitState");
    registerRow<OrvelKit>("OrvelKitAttributeEnum", "OrvelKitAttribute");
    registerRow<KolmKitModel>("KolmKitEnum", "KolmKitRole");
    registerRow<KolmKit>("KolmKitStateEnum", "KitState");
    registerRow<KolmKit>("KolmKitAttributeEnum", "KolmKitAttribute");
    registerRow<Measurement>("KOLM_MeasurementAttributesEnum", "KOLM_MeasurementAttributes");
    registerRow<Measurement>("TIRK_MeasurementAttributesEnum", "TIRK_MeasurementAttributes");
    registerRow<MerlaKit>("MERLAUserTagsEnum", "MERLAUserTags");
    registerRow<MerlaKitModel>("MerlaKitEnum", "MerlaKitRole");
    registerRow<MerlaKit>("MerlaKitAttributeEnum", "MerlaKitAttribute");
    registerRow<MerlaKit>("MerlaKitStateEnum", "KitState");
    registerRow<HrBeltModel>("HrEnum", "HrRole");
    registerRow<Track>("MERLAvectorColumnDailyStatEnum", "MERLAvectorColumnDailyStat");
    registerRow<QueltoHelper>("SoldierDefaultsEnum", "SoldierDefaults");
    registerRow<MerlaKit>("SoldierValueSourceEnum", "SoldierValueSource");
    registerRow<Track>("GonioVectorColumnEnum", "GonioVectorColumn");
    // Registered to be created, not for enumerations: ImageItem is a visual item that screens can
    // place themselves.
    registerRow<ImageItem>("ImageItemType", "ImageItem");
    registerRow<HostSoftwareUpdater>("UpdaterStatesEnum", "UpdaterStates");
    registerRow<KitModel>("KitStateStatusEnum", "KitStateStatus");
    registerRow<SetPowerMan>("PowerManagersEnum", "PowerManagers");
    registerRow<Track>("TrackEnum", "TrackIDs");
    registerRow<Track>("SamplingModeEnum", "SamplingMode");
    registerRow<SetupController>("MagnetoCalibrationEnum", "MagnetoCalibration");
    registerRow<QueltoHelper>("AppEnum", "QueltoApp");
    registerRow<Processor>("QuaternionAlgoEnum", "QuaternionAlgo");
    registerRow<Measurement>("MeasurementStateEnum", "MeasurementState");
    registerRow<Measurement>("StateStatusEnum", "StateStatus");
    registerRow<Measurement>("MeasurementStatusEnum", "MeasurementStatus");
    registerRow<ProcessorController>("ProcessorEnum", "Processors");
    registerRow<PlotterBackend>("PlottersEnum", "AvailablePlotters");
    registerRow<PlotterBackend>("PlotterTypes", "PlotterTypes");
    registerRow<TestCase>("TestCaseEnum", "TestType");
    registerRow<TestCase>("ResultCodeEnum", "ResultCode");
    // The constructor needs arguments, so screens can name this type but cannot make a second
    // manager.
    registerRow<GuiManager>("PlatFormEnum", "RunningPlatform");
    registerRow<PlotterBackendParameters>("PlotterBackendParameters", "BackendParams");
    // clang-format on
}

// Publishes each object under the name the screens use; renaming a string here breaks every
// binding that uses it, and this shows only at run time. The context does not take ownership of
// the objects, so they have to outlive the engine. devManager and measurementController are
// dereferenced here and must not be null, whereas the other members are just passed on.
void GuiManager::registerContextProperties(QQmlContext* context)
{
    QueltoHelper* helper = QueltoHelper::getInstance();
    // clang-format off
    context->setContextProperty(QStringLiteral("isFirstStart"), firstStart);
    context->setContextProperty(QStringLiteral("notificationHub"), NotificationHub::instance());
    context->setContextProperty(QStringLiteral("interfaceManager"), interfaceManager);
    context->setContextProperty(QStringLiteral("devManager"), devManager);
    // The getters are called once, so a screen keeps the model object returned now. Changes inside
    // a model reach it through the model's signals, but replacing the model object would not.
    context->setContextProperty(QStringLiteral("devModel"), devManager->getDevicesModel());
    context->setContextProperty(QStringLiteral("devOnlineModel"), devManager->getOnlineDevicesModel());
    context->setContextProperty(QStringLiteral("devOfflineModel"), devManager->getOfflineDevicesModel());
    context->setContextProperty(QStringLiteral("devUnassignedModel"), devManager->getUnassignedDevicesModel());
    context->setContextProperty(QStringLiteral("devDecaUnassignedAnchorsModel"), devManager->getDecaUnassignedAnchorsDeviceModel());
    context->setContextProperty(QStringLiteral("devDecaTagsModel"), devManager->getDecaTagsDeviceModel());
    context->setContextProperty(QStringLiteral("hrUnassignedModel"), devManager->getUnassignedHrBeltsModel());
    context->setContextProperty(QStringLiteral("kitsOnlineModel"), devManager->getOnlineKitsModel());
    context->setContextProperty(QStringLiteral("kitsAvailableModel"), devManager->getAvailableKitsModel());
    context->setContextProperty(QStringLiteral("kitsFilteredModel"), devManager->getFilteredKitsModel());
    context->setContextProperty(QStringLiteral("hrBeltModel"), hrBeltDeviceModel);
    // These two share a class and differ only in the object: kitModel and kitInMeasurementModel
    // must stay paired with their own names.
    context->setContextProperty(QStringLiteral("kitModel"), kitModel);
    context->setContextProperty(QStringLiteral("kitInMeasurementModel"), kitInMeasurementModel);
    context->setContextProperty(QStringLiteral("uploadController"), uploadController);
    context->setContextProperty(QStringLiteral("recordController"), recordController);
    context->setContextProperty(QStringLiteral("testController"), testController);
    context->setContextProperty(QStringLiteral("setupController"), setupController);
    context->setContextProperty(QStringLiteral("helper"), helper);
    context->setContextProperty(QStringLiteral("measurementController"), measurementController);
    context->setContextProperty(QStringLiteral("processorController"), processorController);
    // From here the measurement lists come from the controller, which has to have its models ready
    // by now.
    context->setContextProperty(QStringLiteral("measurementsModel"), measurementController->getMeasurementsOnHostModel());
    context->setContextProperty(QStringLiteral("filteredMeasurementsModel"), measurementController->getFilteredMeasurementsModel());
    context->setContextProperty(QStringLiteral("filteredMeasurementsPendingModel"), measurementController->getFilteredMeasurementsPendingModel());
    context->setContextProperty(QStringLiteral("filteredMeasurementsActiveModel"), measurementController->getFilteredMeasurementActiveModel());
    context->setContextProperty(QStringLiteral("filteredMeasurementsFinishedModel"), measurementController->getFilteredMeasurementsFinishedModel());
    context->setContextProperty(QStringLiteral("liveController"), liveController);
    context->setContextProperty(QStringLiteral("fwUpdater"), fwUpdater);
    // Null in the screens unless registerHostsoftwareUpdater was called first; a later call
    // changes the member but not the property. The same holds for cloudSync, cardioShirt and
    // liveStreamPublisher below.
    context->setContextProperty(QStringLiteral("hostUpdater"), hostSoftwareUpdater);
    context->setContextProperty(QStringLiteral("plotterBackend"), plotterBackend);
    // A number copied once, so a later change of the selected app does not reach this property.
    // The cast through quint8 keeps it within 0 to 255: a value of -1 would arrive as 255.
    context->setContextProperty(QStringLiteral("selectedApp"), int(quint8(helper->getSelectedApp())));
    context->setContextProperty(QStringLiteral("decaNetworkStatsModel"), decaNetworkStatsModel);
    context->setContextProperty(QStringLiteral("runningPlatform"), int(getRunningPlatform()));
    // The pointer converts to QObject* only because the full class is included above; the forward
    // declaration in the header would not be enough. This also goes for the two Lupenta objects
    // that follow.
    context->setContextProperty(QStringLiteral("cloudSync"), cloudSync);
    context->setContextProperty(QStringLiteral("cardioShirt"), cardioShirt);
    context->setContextProperty(QStringLiteral("liveStreamPublisher"), liveStreamPublisher);
    // clang-format on
}

// Call it once per manager, after the register functions. The address loaded at the end is built
// from the base, the edition's code name and the file: with the default base and a code name "Abc"
// it is "qrc:/qml/Screens/Abc/main.qml".
void GuiManager::InitGui()
{
    QueltoHelper* helper = QueltoHelper::getInstance();
    // Has to be settled before registerContextProperties, which copies firstStart into the context
    // by value. The flag is only ever raised here, so without the setting it keeps its initial
    // false.
    if (helper->getSetting(QStringLiteral("Gui/GuiShowWelcomeScreen")).toBool())
        firstStart = true;
    // The toolkit takes the style once, before the first screen: a second
    // start in the same process keeps it and must not ask again.
    if (QQuickStyle::name() != QLatin1String("Material"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
    // The resources live in the static core library: the linker keeps them
    // only when asked for by name.
    initMaterialResources();
    // Both resource sets must be in place before the load below, since the default screens address
    // is a qrc path.
    initScreenResources();
    // Without OpenGL (the offscreen platform of a machine without a display,
    // or a display without a driver) the default scene graph aborts the
    // program when the first window shows: draw in software instead.
    if (!openGlAvailable()) {
        // The back end can be chosen only until the first Quick window sets up its scene graph,
        // which is why this comes before the engine loads anything.
        qDebug() << "No OpenGL here, the screens are drawn in software.";
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    }
    // From here getEngine() returns the engine, though its root context is still empty of our
    // names until the two calls below are done.
    engine = new QQmlApplicationEngine();
    registerCustomTypes();
    registerContextProperties(engine->rootContext());
    // An edition without a main screen (or an unknown one, whose code name
    // is empty) shows no window; the rest of the program keeps running.
    engine->load(QUrl(screensBaseUrl + helper->getAppCodeName() + QStringLiteral("/main.qml")));
    // Printed whether or not a screen appeared: load() returns nothing, and a failed load shows in
    // an empty engine->rootObjects().
    qDebug("Init Gui done.");
}
