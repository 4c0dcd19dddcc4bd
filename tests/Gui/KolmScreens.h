#pragma once

// The KOLM edition on the real application with its foot sensors simulated
// on pseudo-terminals: the runs and athletes pages, the run screen pushed on
// the page stack, athletes made through the real kit model.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KolmKitModel.h"
#include "Quelto.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"

#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtTest>
#include <memory>
#include <vector>

namespace quelto::test {

inline QString kolmHex(quint64 value)
{
    return QString::number(value, 16);
}

// A runner's contacts as the foot sensors compute them: one step every
// 350 ms, left and right in turn, each foot's toe-off at the sample of its
// packet with the contact time in ms and the toe-off time in the time track.
struct KolmContacts
{
    QMap<quint32, qint64> left;
    QMap<quint32, qint64> right;
};

inline KolmContacts runnersContacts(quint32 untilMs)
{
    KolmContacts c;
    for (quint32 k = 0;; ++k) {
        const quint32 toeOff = 400 + 350 * k;
        if (toeOff > untilMs)
            break;
        if (k % 2 == 0)
            c.left.insert(toeOff, 170 + qint64((k * 7) % 23));
        else
            c.right.insert(toeOff, 180 + qint64((k * 5) % 19));
    }
    return c;
}

// The sensor records these contacts and nothing else in its three
// ground-contact tracks: a packet only where a foot left the ground.
inline void recordContacts(DeviceRecorder& recorder, const QMap<quint32, qint64>& contacts)
{
    QMap<quint32, qint64> times;
    QMap<quint32, qint64> states;
    for (auto it = contacts.cbegin(); it != contacts.cend(); ++it) {
        times.insert(it.key(), it.key());
        states.insert(it.key(), 1);
    }
    recorder.chosenSamples.insert(Track::DSP_GROUND_CONTACT_TIME, contacts);
    recorder.chosenSamples.insert(Track::DSP_GROUND_CONTACT_TIME_TIME, times);
    recorder.chosenSamples.insert(Track::DSP_GROUND_CONTACT_STATE, states);
    // Toe-off times of long runs need more than two bytes.
    recorder.scalarWidth = 4;
}

class KolmScreens
{
public:
    std::unique_ptr<ScreenRig> rig;
    // One a foot sensor, in the order of the serials given to start().
    std::vector<std::unique_ptr<DeviceRecorder>> recorders;

    // The edition with a KOLM sensor for the first serial and each further
    // one, all plugged in and online, the runs page shown.
    bool start(quint64 serial, const QList<quint64>& moreSerials = {})
    {
        ScreenRig::Options options;
        options.edition = 3;
        options.deviceSerial = serial;
        options.moreDeviceSerials = moreSerials;
        // The program writes these defaults at start, the rig does not.
        options.settings.insert("dateFormat", "dd.MM.yy");
        options.settings.insert("timeFormat", "hh:mm:ss");
        // The device states are refreshed periodically (10000 ms in the
        // program): a recording shows up only through that refresh.
        options.settings.insert("Interfaces/DeviceStateRefreshInterval", 1000);
        rig = std::make_unique<ScreenRig>(options);
        // The waits below take the limits the checks of a test body get: a
        // loaded machine starts the application slowly.
        if (!rig->start()) {
            qWarning("the application did not start: %s", qPrintable(rig->failure()));
            return false;
        }
        if (!rig->waitUntilStartProgressGone()) {
            qWarning("still initializing; shown: %s", qPrintable(rig->shownTexts().join(" | ")));
            return false;
        }
        const int feet = 1 + moreSerials.size();
        for (int i = 0; i < feet; ++i) {
            // A KOLM sensor: type letter "K" in the firmware text.
            rig->device(i)->firmware = QStringLiteral("180101120000K");
            if (!rig->plugInDevice(i)) {
                qWarning("foot sensor %d not plugged in", i);
                return false;
            }
            recorders.push_back(std::make_unique<DeviceRecorder>(*rig->device(i)));
        }
        DeviceManager* devices = rig->application()->getDeviceManager();
        if (!QTest::qWaitFor([devices, feet] { return devices->getConnectedQueltotesForApp().size() == feet; },
                             QUELTO_TRY_SCALE * 20000)) {
            qWarning("%d of %d foot sensors connected", int(devices->getConnectedQueltotesForApp().size()), feet);
            return false;
        }
        return QTest::qWaitFor([this] { return rig->findItem("runsPage") != nullptr; }, QUELTO_TRY_SCALE * 10000);
    }

    void finish()
    {
        recorders.clear();
        rig.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    MeasurementController* controller() const { return rig->application()->getMeasurementController(); }
    QObject* stack() const { return rig->window()->property("pageStack").value<QObject*>(); }
    KolmKitModel* kits() const
    {
        return qobject_cast<KolmKitModel*>(rig->engine()->rootContext()->contextProperty("kitModel").value<QObject*>());
    }
    QObject* progressDialog() const { return rig->window()->findChild<QObject*>("dialogIO"); }
    QQuickItem* runScreen() const { return rig->findItem("kolmRunScreen"); }
    QQuickItem* runItem(const QString& name) const { return childNamed(runScreen(), name); }

    // Shows a section of the main window by a click on its tab.
    bool showTab(int index)
    {
        const QStringList titles = rig->window()->property("sectionTitles").toStringList();
        QQuickItem* tabs = rig->findItem("tabBar");
        QQuickItem* tab = index < titles.size() ? rig->findItem("tab_" + titles.at(index)) : nullptr;
        return tabs != nullptr && tab != nullptr && rig->click(tab)
               && QTest::qWaitFor([&] { return tabs->property("currentIndex").toInt() == index; },
                                  QUELTO_TRY_TIMEOUT_MS);
    }

    // Pushes the run screen for a new run through the runs page.
    bool openNewRun()
    {
        if (!showTab(0))
            return false;
        QQuickItem* button = nullptr;
        if (!QTest::qWaitFor([&] { return (button = rig->findItem("newRunButton")) != nullptr; }, 5000))
            return false;
        if (!rig->clickOrShortcut(button, QKeySequence(Qt::CTRL | Qt::Key_N)))
            return false;
        return QTest::qWaitFor([this] { return runScreen() != nullptr && !stack()->property("busy").toBool(); }, 30000);
    }

    // Back to the pages with no popup open and no athlete left. False when
    // a popup stays open (the test has failed then).
    bool leaveScreens()
    {
        if (!closePopups())
            return false;
        if (!rig->popToFirstPage()) {
            QTest::qFail("the pages do not go back to the first", __FILE__, __LINE__);
            return false;
        }
        removeAllAthletes();
        return true;
    }

    bool closePopups()
    {
        const QList<QObject*> open = openPopups(rig->window()->contentItem());
        for (QObject* popup : open)
            QMetaObject::invokeMethod(popup, "close");
        if (QTest::qWaitFor([this] { return openPopups(rig->window()->contentItem()).isEmpty(); },
                            QUELTO_TRY_TIMEOUT_MS))
            return true;
        QStringList names;
        for (QObject* popup : openPopups(rig->window()->contentItem()))
            names << popup->objectName();
        QTest::qFail(qPrintable("popups stay open: " + names.join(", ")), __FILE__, __LINE__);
        return false;
    }

    void removeAllAthletes()
    {
        QStringList ids;
        for (int row = 0; row < kits()->rowCount(); ++row)
            ids << kits()->index(row, 0).data(KolmKitModel::KitIDRole).toString();
        // The model leaves a removed kit to its holders: the test is the holder.
        for (const QString& id : qAsConst(ids)) {
            Kit* kit = kits()->getKitByIdString(id);
            kits()->deleteKitByIdQML(id);
            delete kit;
        }
    }
};

} // namespace quelto::test
