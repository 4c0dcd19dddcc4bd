// The sample data the build places beside the program: it extracts into a
// session's data folder as one MERLA measurement whose three kits are
// processed, with the devices' values and the processing's results stored.
#include "Datalayer/ArchiveEntries.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

class SampleDataArchiveTest : public QObject
{
    Q_OBJECT

    static QString builtArchive()
    {
        return QFileInfo(QStringLiteral(QUELTO_PROGRAM_PATH)).absolutePath() + QStringLiteral("/sampledata.zip");
    }

private slots:
    void initTestCase()
    {
        startStorageThreads();
        freshSession();
        writeRawSetting("selectedApp", int(QueltoHelper::MERLA));
    }
    void cleanupTestCase() { settleStorageThreads(); }

    void builtArchiveHoldsOneProcessedMerlaMeasurementOfThreeKits()
    {
        QVERIFY2(QFileInfo::exists(builtArchive()), qPrintable("the build made no " + builtArchive()));
        const QString data = QueltoHelper::getInstance()->getDataPath();
        QVERIFY(extractArchiveChecked(builtArchive(), data, QStringLiteral(" Sample data")) > 0);
        const QStringList records = QDir(data).entryList({"*.nxm"}, QDir::Files);
        QCOMPARE(records.size(), 1);

        bool ok = false;
        const quint64 id = QFileInfo(records.first()).completeBaseName().toULongLong(&ok, 16);
        QVERIFY(ok);
        std::unique_ptr<Measurement> m(new Measurement(nullptr, id));
        QVERIFY(m->loadSelfFromDisk());
        QCOMPARE(m->getMeasurementType(), int(QueltoHelper::MERLA));
        QCOMPARE(m->getLabel(), QString("Sample measurement"));
        // One day from 06:00 to 23:00.
        QCOMPARE(m->getStartTime().secsTo(m->getStopTime()), qint64(17 * 3600));

        QVERIFY(m->loadKitsForMeasurement());
        m->loadMeasurementDataFromDisk();
        const QList<Kit*> kits = m->getKitList();
        QCOMPARE(kits.size(), 3);
        QStringList names;
        for (Kit* kit : kits) {
            names << kit->getKitAttribute(MerlaKit::ATTR_KIT_NAME).toString();
            QCOMPARE(kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(), int(MerlaKit::STATE_PROCESSED));
            bool hexOk = false;
            const quint64 hip = kit->getKitAttribute(MerlaKit::ATTR_HIP_SERIAL).toString().toULongLong(&hexOk, 16);
            QVERIFY(hexOk);
            const quint64 backpack =
                kit->getKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL).toString().toULongLong(&hexOk, 16);
            QVERIFY(hexOk);
            // Marked uploaded: a kit with a device not uploaded goes back
            // to "Stopped" when the measurement is opened.
            QVERIFY(m->isDeviceUploaded(hip));
            QVERIFY(m->isDeviceUploaded(backpack));
            // 17 hours of 2-s epochs as the devices computed them, the belt
            // for two hours, and the processing's results.
            QCOMPARE(m->getNumberOfSamples(hip, Track::DSP_MERLA_STEPS_TARGET), quint32(30600));
            QCOMPARE(m->getNumberOfSamples(backpack, Track::DSP_MERLA_COUNTS_X_TARGET), quint32(30600));
            QCOMPARE(m->getNumberOfSamples(hip, Track::BLE_HEARTRATE), quint32(7200));
            for (Track::TrackIDs result : {Track::DSP_MERLA_ACTIVITY_CLASS, Track::DSP_MERLA_DAILY_STAT,
                                           Track::DSP_MERLA_TOTAL_EE, Track::DSP_MERLA_HEARTRATE_AVG_2s})
                QVERIFY2(m->getNumberOfSamples(hip, result) > 0, qPrintable(QString::number(result, 16)));
        }
        names.sort();
        QCOMPARE(names, (QStringList{"Sample Person A", "Sample Person B", "Sample Person C"}));
        m.reset();
        drainStorageThreads();
    }
};

QUELTO_TEST_CLASS(SampleDataArchiveTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SampleDataArchive.moc"
