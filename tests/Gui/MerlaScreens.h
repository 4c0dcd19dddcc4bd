#pragma once

// The MERLA edition on the real application with a kit's two simulated
// devices on pseudo-terminals: the pages, the measurement screen pushed on
// the page stack, kits made through the real kit model.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/MerlaKitRig.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>
#include <memory>

namespace quelto::test {

constexpr quint64 kMerlaHip = 0x0badc0de11ULL;
constexpr quint64 kMerlaBackpack = 0x0badc0de12ULL;

inline QString hexText(quint64 serial)
{
    return QString::number(serial, 16);
}

inline QList<QQuickItem*> merlaItemsNamed(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    if (root == nullptr)
        return found;
    if (root->objectName() == name)
        found << root;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        found << merlaItemsNamed(child, name);
    return found;
}

inline QQuickItem* merlaChild(QQuickItem* root, const QString& name)
{
    const QList<QQuickItem*> all = merlaItemsNamed(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

// An object by name below the window: items, and the objects (timers,
// popups) that items hold, also where an item has no object parent (pages
// made by a loader).
inline QObject* merlaObject(QQuickItem* root, const QString& name)
{
    if (root == nullptr)
        return nullptr;
    if (root->objectName() == name)
        return root;
    if (QObject* held = root->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return held;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        if (QObject* found = merlaObject(child, name))
            return found;
    return nullptr;
}

// The last flash address from which the memory level `level` % is read from: the
// first flash page at that level.
inline qint64 lastAddressForMemoryLevel(int level)
{
    const qint64 pageIndex = (qint64(level) * 524288 + 99) / 100;
    const qint64 lun = pageIndex / (4096 * 64);
    const qint64 rest = pageIndex % (4096 * 64);
    return (lun << 24) | ((rest / 64) << 8) | (rest % 64);
}

// The MERLA program as a user has it after its first start, in manual mode
// (the screen's own tiles stop, upload and process), its pages shown and the
// start's progress gone. `devices` are simulated on pseudo-terminals, to be
// plugged in by the caller; `settings` come on top. Null with the reason in
// `why` when the start failed.
inline std::unique_ptr<ScreenRig> startMerlaScreens(QString* why, const QList<quint64>& devices = {},
                                                    const QMap<QString, QVariant>& settings = {})
{
    ScreenRig::Options options;
    options.edition = int(QueltoHelper::MERLA);
    options.settings.insert("MERLA/AutomaticMode", false);
    // The program's start writes these defaults; the rig starts without.
    options.settings.insert("dateFormat", "dd.MM.yy");
    options.settings.insert("timeFormat", "hh:mm:ss");
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        options.settings.insert(it.key(), it.value());
    if (!devices.isEmpty()) {
        options.deviceSerial = devices.first();
        options.moreDeviceSerials = devices.mid(1);
    }
    auto rig = std::make_unique<ScreenRig>(options);
    if (!rig->start()) {
        if (why != nullptr)
            *why = rig->failure();
        return nullptr;
    }
    if (!rig->waitUntilStartProgressGone()) {
        if (why != nullptr)
            *why = QStringLiteral("the start's progress dialog stayed");
        return nullptr;
    }
    return rig;
}

class MerlaScreens
{
public:
    std::unique_ptr<ScreenRig> rig;

    bool start()
    {
        ScreenRig::Options options;
        options.edition = 1;
        options.deviceSerial = kMerlaHip;
        options.moreDeviceSerials = {kMerlaBackpack};
        options.settings.insert("ShowAllDeviceTypes", true);
        options.settings.insert("Interfaces/DeviceStateRefreshInterval", 200);
        options.settings.insert("MERLA/AutomaticMode", false);
        // The program's start writes these defaults; the rig starts without.
        options.settings.insert("dateFormat", "dd.MM.yy");
        options.settings.insert("timeFormat", "hh:mm:ss");
        options.settings.insert("MERLA/BtleWaitInBurst", 60);
        options.settings.insert("MERLA/BtleBurstTries", 2);
        options.settings.insert("MERLA/BtleWaitBetweenBursts", 120);
        options.settings.insert("MERLA/BtleTimeoutAfter", 20);
        rig = std::make_unique<ScreenRig>(options);
        if (!rig->start())
            return false;
        // The start shares the processors with whatever else runs: with a few
        // copies on a loaded machine the pages took over three minutes.
        if (!QTest::qWaitFor([this] { return rig->findItemByText("Initializing...") == nullptr; }, 300000))
            return false;
        if (!rig->plugInDevice(0) || !rig->plugInDevice(1))
            return false;
        watchKits();
        DeviceManager* devices = rig->application()->getDeviceManager();
        return QTest::qWaitFor(
            [devices] {
                QueltoteDevice* hip = devices->getDeviceBySerial(kMerlaHip);
                QueltoteDevice* backpack = devices->getDeviceBySerial(kMerlaBackpack);
                return hip && backpack && devices->getDeviceOnline(kMerlaHip)
                       && devices->getDeviceOnline(kMerlaBackpack) && !hip->getFirmware().isEmpty()
                       && !backpack->getFirmware().isEmpty();
            },
            300000);
    }

    // The kit list owns no kit object (a removed kit stays with whoever
    // holds it): the kits the list ever held are deleted once the
    // application has gone.
    QList<QPointer<Kit>> kitsSeen;

    void remember(int first, int last)
    {
        for (int row = first; row <= last; ++row)
            if (Kit* kit = kits()->getKitByIndex(row); kit != nullptr && !kitsSeen.contains(kit))
                kitsSeen << kit;
    }

    void watchKits()
    {
        QObject::connect(kits(), &QAbstractItemModel::rowsAboutToBeRemoved, kits(),
                         [this](const QModelIndex&, int first, int last) { remember(first, last); });
        QObject::connect(kits(), &QAbstractItemModel::modelAboutToBeReset, kits(),
                         [this] { remember(0, kits()->rowCount() - 1); });
    }

    void finish()
    {
        if (rig && rig->application())
            remember(0, kits()->rowCount() - 1);
        rig.reset();
        for (const QPointer<Kit>& kit : qAsConst(kitsSeen))
            delete kit.data();
        kitsSeen.clear();
    }

    QObject* context(const char* name) const
    {
        return rig->engine()->rootContext()->contextProperty(QString::fromLatin1(name)).value<QObject*>();
    }
    MerlaKitModel* kits() const { return qobject_cast<MerlaKitModel*>(context("kitModel")); }
    MerlaKitModel* kitsInMeasurement() const
    {
        return qobject_cast<MerlaKitModel*>(rig->application()->getKitInMeasurementModel());
    }
    MeasurementController* measurements() const { return rig->application()->getMeasurementController(); }

    bool showPage(int index, const char* pageName)
    {
        // The expert switch makes the pages and their tab bar anew: the bar
        // is looked up until the page shows, not once.
        const bool shown = QTest::qWaitFor(
            [this, index, pageName] {
                QQuickItem* tabs = rig->findItem("tabBar");
                if (tabs != nullptr && tabs->property("currentIndex").toInt() != index)
                    tabs->setProperty("currentIndex", index);
                QQuickItem* page = rig->findItem(pageName);
                return page != nullptr && page->isVisible();
            },
            120000);
        if (!shown)
            qWarning("%s not shown: %s", pageName, qPrintable(pagesState()));
        return shown;
    }

    // Every active tab page made (or failed): the expert switch remakes all
    // pages in the background, and a page finishing later starts from its
    // own defaults (the kit list, for one, selects no kits when made).
    bool allPagesSettled() const
    {
        for (int i = 0;; ++i) {
            QQuickItem* area = rig->findItem(QStringLiteral("tabPage_%1").arg(i));
            if (area == nullptr)
                return i > 0;
            if (!area->property("active").toBool())
                continue;
            auto* loader = area->findChild<QQuickItem*>(QStringLiteral("pageLoader"));
            if (loader == nullptr)
                return false;
            if (loader->property("status").toInt() != 1 && !loader->property("failed").toBool())
                return false;
        }
    }

    // The tab pages and their loaders, and the engine's pending background
    // creations, for a failure message.
    QString pagesState() const
    {
        QStringList parts;
        QQuickItem* tabs = rig->findItem("tabBar");
        parts << QStringLiteral("tab %1").arg(tabs ? tabs->property("currentIndex").toInt() : -1);
        for (int i = 0;; ++i) {
            QQuickItem* area = rig->findItem(QStringLiteral("tabPage_%1").arg(i));
            if (area == nullptr)
                break;
            auto* loader = area->findChild<QQuickItem*>(QStringLiteral("pageLoader"));
            QQuickItem* page = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
            parts << QStringLiteral("page %1 visible %2 source %3 loader %4 item %5")
                         .arg(i)
                         .arg(area->isVisible())
                         .arg(area->property("pageSource").toString())
                         .arg(loader ? loader->property("status").toInt() : -1)
                         .arg(page ? page->objectName() : QStringLiteral("none"));
        }
        QQmlIncubationController* incubation = rig->engine()->incubationController();
        parts << QStringLiteral("incubating %1").arg(incubation ? incubation->incubatingObjectCount() : -1);
        return parts.join(QStringLiteral("; "));
    }

    // A kit of the kit list with both simulated devices; its id as text.
    QString makeKit(const QString& name, const QString& beltAddress = QString(), const QString& beltName = QString())
    {
        return hexText(kits()->createKit(name, hexText(kMerlaHip), hexText(kMerlaBackpack), beltAddress, beltName,
                                         beltAddress.isEmpty() ? QString() : QStringLiteral("t3")));
    }

    void removeAllKits()
    {
        QStringList ids;
        for (int row = 0; row < kits()->rowCount(); ++row)
            ids << hexText(kits()->getKitByIndex(row)->getID());
        for (const QString& id : qAsConst(ids))
            kits()->deleteKitByIdQML(id);
    }

    // A stored MERLA measurement holding a copy of the kit in that state.
    Measurement* addMeasurement(const QString& label, const QDateTime& start, const QDateTime& stop,
                                const QString& kitId, int kitState)
    {
        Measurement* m = measurements()->addMeasurementOnHost(Measurement::drawUnusedMeasurementId());
        m->setLabel(label);
        m->setStartTime(start);
        m->setStopTime(stop);
        if (!kitId.isEmpty()) {
            Kit* copy = m->copyKitToMeasurement(kits()->getKitByIdString(kitId));
            if (copy != nullptr)
                copy->setKitState(MerlaKit::ATTR_KIT_STATE, kitState);
        }
        m->saveToDisk();
        return m;
    }

    QQuickItem* details() const { return rig->findItem("merlaMeasurementDetails"); }

    // Pushes the measurement screen (none: a new measurement) and waits
    // until its data is loaded.
    QQuickItem* openDetails(Measurement* measurement)
    {
        QQuickItem* page = rig->findItem("merlaMeasurementsPage");
        if (page == nullptr) {
            qWarning("no measurements page");
            return nullptr;
        }
        QVariant ok;
        QMetaObject::invokeMethod(page, "openDetails", Q_RETURN_ARG(QVariant, ok),
                                  Q_ARG(QVariant, QVariant::fromValue<QObject*>(measurement)));
        if (!QTest::qWaitFor([this] { return details() != nullptr && details()->isVisible(); }, 120000)) {
            qWarning("no measurement screen; shown: %s", qPrintable(rig->shownTexts().join(" | ")));
            return nullptr;
        }
        // The main window's progress dialog shows the loading until it has
        // closed itself.
        QObject* progress = rig->window()->findChild<QObject*>("dialogIO");
        if (measurement != nullptr
            && !QTest::qWaitFor(
                [this, progress] {
                    return details()->property("measurementLoaded").toBool() && progress
                           && !progress->property("visible").toBool();
                },
                120000)) {
            qWarning("still loading; shown: %s", qPrintable(rig->shownTexts().join(" | ")));
            return nullptr;
        }
        // The page stack slides the screen in: clicks wait until it stands.
        if (!QTest::qWaitFor([this] { return qFuzzyIsNull(details()->x()); }, 120000)) {
            qWarning("screen does not stand: x %f", details()->x());
            return nullptr;
        }
        return details();
    }

    // Back to the pages; waits until the screen has gone.
    bool closeDetails()
    {
        QQuickItem* screen = details();
        if (screen == nullptr)
            return true;
        QMetaObject::invokeMethod(screen, "pop");
        QObject* progress = rig->window()->findChild<QObject*>("dialogIO");
        return QTest::qWaitFor(
            [this, progress] { return details() == nullptr && progress && !progress->property("visible").toBool(); },
            120000);
    }

    void closePopups()
    {
        const QList<QObject*> open = openPopups(rig->window()->contentItem());
        for (QObject* popup : open)
            QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());
    }
};

} // namespace quelto::test
