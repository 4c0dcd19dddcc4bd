// The kit copies a measurement keeps: copying in, where the copy lies,
// editions without a kit class, reloading, look-up and removal.
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/TestEnvironment.h"
#include "support/TestKit.h"
#include "support/TestRegistry.h"

#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "QueltoHelper.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Follows a kit into a measurement: copyKitToMeasurement records the kit's id, makes a copy of the
// class that the selected edition provides and saves it in the measurement's data folder, and
// loadKitsForMeasurement later rebuilds the copies from those files. The id set and the list of
// copies are separate state and can disagree, for example when the edition has no kit class or a
// file is missing. The fixture therefore selects an edition and registers its kit class before
// each test. The tests delete the copies themselves, mostly through deleteCopies.
constexpr int kEdition = 3;

// The list holds plain pointers, so it is cleared right after the objects are deleted and no entry
// is left pointing at freed memory. Copies replaced by a reload wait for a deferred delete, which
// is carried out here as well.
void deleteCopies(Measurement* m)
{
    for (Kit* kit : m->getKitList())
        delete kit;
    m->getKitListPointer()->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class MeasurementKitsTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestKitEdition> edition;

private slots:
    void init()
    {
        freshSession();
        // The setting and the registered kit class must name the same edition. The test with
        // edition 5 changes just the setting and gets no copy.
        writeRawSetting("selectedApp", kEdition);
        edition = std::make_unique<TestKitEdition>(kEdition);
    }
    void cleanup()
    {
        edition.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void copyIsSavedInMeasurementFolderOnce()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0xd1));
        TestKit kit(0xabc);
        kit.setKitAttribute(1, QStringLiteral("Eve"));
        QVERIFY(QFile::remove(kit.getAbsoluteFileName())); // the change saved it in "Kits/"
        QSignalSpy number(m.get(), &Measurement::numberOfKitsChanged);
        Kit* copy = m->copyKitToMeasurement(&kit);
        QVERIFY(copy);
        QVERIFY(copy != &kit);
        QCOMPARE(number.count(), 1);
        QCOMPARE(m->getKitIDsInMeasurement(), QList<quint64>{0xabc});
        QCOMPARE(m->getNumberOfKitsInMeasurement(), 1);
        QCOMPARE(m->getFirstKitIdInMeasurementString(), QStringLiteral("abc"));
        QVERIFY(copy->getIsInMeasurement());
        const QString file = QueltoHelper::getInstance()->getDataPath() + "d1/abc.tkt";
        QCOMPARE(QFileInfo(copy->getAbsoluteFileName()).absoluteFilePath(), QFileInfo(file).absoluteFilePath());
        QVERIFY(QFile::exists(file));
        // The source's own file was removed above, so a file found here could only have been
        // written by the copying.
        QVERIFY(!QFile::exists(QueltoHelper::getInstance()->getKitPath() + "/abc.tkt"));
        QCOMPARE(copy->getKitAttributeQML(1), QStringLiteral("Eve"));
        // The copy changes on its own; its changes reach the measurement.
        QSignalSpy relayed(m.get(), &Storable::persistentChanged);
        copy->setKitAttribute(1, QStringLiteral("Eva"));
        QCOMPARE(relayed.count(), 1);
        QCOMPARE(kit.getKitAttributeQML(1), QStringLiteral("Eve"));
        // A second copy of the same kit: none, and still one copy.
        QVERIFY(m->copyKitToMeasurement(&kit) == nullptr);
        QCOMPARE(number.count(), 1);
        QCOMPARE(m->getKitList().size(), 1);
        deleteCopies(m.get());
    }

    void editionWithoutKitClassLogsFatalAndKeepsId()
    {
        writeRawSetting("selectedApp", 5);
        OwnedMeasurement m(new Measurement(nullptr, 0xd2));
        TestKit kit(0x7);
        LogCapture log;
        QVERIFY(m->copyKitToMeasurement(&kit) == nullptr);
        QCOMPARE(log.count("FATAL: kit for application not defined! aborting...", QtCriticalMsg), 1);
        // The id is entered although no copy could be made, so the set may hold more than the
        // list. Loading then still returns true with an empty list.
        QCOMPARE(m->getKitIDsInMeasurement(), QList<quint64>{0x7});
        QVERIFY(m->getKitList().isEmpty());
        QCOMPARE(m->loadKitsForMeasurement(), true);
        QVERIFY(m->getKitList().isEmpty());
    }

    void reloadDeletesOldCopiesAndReadsFiles()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0xd3));
        TestKit a(0xa), b(0xb);
        a.setKitAttribute(1, QStringLiteral("A"));
        Kit* copyA = m->copyKitToMeasurement(&a);
        QVERIFY(m->copyKitToMeasurement(&b));
        // The reloaded copy has to show A2. The source kit still holds A, so reading A would mean
        // that the value did not come from the measurement's own file.
        copyA->setKitAttribute(1, QStringLiteral("A2")); // saved in the measurement folder
        QPointer<Kit> oldA(copyA);
        QVERIFY(m->loadKitsForMeasurement());
        QVERIFY(oldA); // deferred
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!oldA);
        QCOMPARE(m->getKitList().size(), 2);
        Kit* reread = m->getKit(0xa);
        QVERIFY(reread);
        QCOMPARE(reread->getKitAttributeQML(1), QStringLiteral("A2"));
        QVERIFY(reread->getIsInMeasurement());
        QVERIFY(qobject_cast<TestKit*>(reread));
        // A missing file is skipped.
        QVERIFY(QFile::remove(m->getKit(0xb)->getAbsoluteFileName()));
        // Returns true with the file of 0xb gone: a missing file shortens the list to one copy but
        // does not fail the load.
        QVERIFY(m->loadKitsForMeasurement());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m->getKitList().size(), 1);
        deleteCopies(m.get());
    }

    void getKitLogsCriticalAndRemoveKitTakesCopyOut()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0xd4));
        TestKit a(0xa);
        Kit* copy = m->copyKitToMeasurement(&a);
        LogCapture log;
        QVERIFY(m->getKit(0xff) == nullptr);
        QCOMPARE(log.count("Returning Null, Kit with id ff not found in measurement d4", QtCriticalMsg), 1);
        QSignalSpy number(m.get(), &Measurement::numberOfKitsChanged);
        QSignalSpy deleted(m.get(), &Measurement::kitInMeasurementDeleted);
        m->removeKit(QStringLiteral("77")); // not in the set
        QCOMPARE(number.count(), 0);
        m->removeKit(QStringLiteral("a"));
        QCOMPARE(number.count(), 1);
        QCOMPARE(deleted.count(), 1);
        QVERIFY(m->getKitList().isEmpty());
        QVERIFY(m->getKitIDsInMeasurement().isEmpty());
        // With no kit left the first id reads as the text 0 and not as an empty string.
        QCOMPARE(m->getFirstKitIdInMeasurementString(), QStringLiteral("0"));
        QVERIFY(QFile::exists(copy->getAbsoluteFileName())); // file and object stay
        // Removal took the copy out of the list without deleting it, so it is freed here.
        delete copy;
    }

    void kitSetSurvivesMeasurementRecord()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0xd5));
        TestKit a(0xa);
        Kit* copy = m->copyKitToMeasurement(&a);
        QVERIFY(m->saveToDiskImmediate());
        // Starts with id 0, so its kit set can only come from the record named by its path.
        OwnedMeasurement back(new Measurement(nullptr, 0));
        QVERIFY(back->loadManualFromDisk(m->getAbsoluteFileName()));
        QCOMPARE(back->getKitIDsInMeasurement(), QList<quint64>{0xa});
        QVERIFY(back->loadKitsForMeasurement());
        QCOMPARE(back->getKitList().size(), 1);
        deleteCopies(back.get());
        // Each measurement has its own copy of the kit, so both copies are deleted. Clearing the
        // list keeps m from holding a dangling pointer.
        delete copy;
        m->getKitListPointer()->clear();
    }
};

QUELTO_TEST_CLASS(MeasurementKitsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementKits.moc"
