// A measurement's status derived from its kit copies, and its export with
// the exporter of the edition that made it.
#include "Datalayer/Exporters/DecaExporter.h"
#include "Datalayer/Exporters/DunelExporter.h"
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Exporters/KolmExporter.h"
#include "Datalayer/Exporters/MerlaExporter.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitEditions.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Measurement.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Derives a measurement's status from the states of its kit copies and runs its export. Export
// resets the two counters, picks an edition path or the generic one by MeasurementType, and keeps
// the number of exportDone signals that path says to expect. The paths get their exporters from
// createExporter and connect them to countExportsDone, which calls reportExportsDone when the
// expected number is in. If a path returns 0, Export reports the end itself.
QString hexId(quint64 value)
{
    return QString::number(value, 16);
}

// The kit class whose states count for the running edition: ORVEL, MERLA and
// KOLM; null for every other edition.
const QMetaObject* countedKitClass()
{
    const int edition = KitEditions::runningEdition();
    if (edition != QueltoHelper::ORVEL && edition != QueltoHelper::MERLA && edition != QueltoHelper::KOLM)
        return nullptr;
    const KitEditions::KitClass kitClass = KitEditions::kitClass(edition);
    if (kitClass.create == nullptr)
        return nullptr;
    // The instance is made only to read its class. A QMetaObject is static data of the class, so
    // the pointer stays valid after the probe is deleted on return.
    std::unique_ptr<Kit> probe(kitClass.create());
    return probe ? probe->metaObject() : nullptr;
}

// The edition exporters, entered once before the first exporter is made.
void enterEditionExporters()
{
    // A function-local static is initialised once, even when several threads call, so later calls
    // pass straight through. The class made for an edition must match the qobject_cast in its
    // export method, as DecaExporter does in exportFaldrin. With another class the cast gives null
    // and nothing is exported.
    static const bool entered = [] {
        Exporter::setEditionFactory(QueltoHelper::KOLM, [](QObject* parent, Measurement* measurement) -> Exporter* {
            return new KolmExporter(parent, measurement);
        });
        Exporter::setEditionFactory(QueltoHelper::MERLA, [](QObject* parent, Measurement* measurement) -> Exporter* {
            return new MerlaExporter(parent, measurement);
        });
        Exporter::setEditionFactory(QueltoHelper::FALDRIN, [](QObject* parent, Measurement* measurement) -> Exporter* {
            return new DecaExporter(parent, measurement);
        });
        Exporter::setEditionFactory(QueltoHelper::DUNEL, [](QObject* parent, Measurement* measurement) -> Exporter* {
            return new DunelExporter(parent, measurement);
        });
        return true;
    }();
    Q_UNUSED(entered)
}

} // namespace

// ---- status --------------------------------------------------------------------------------

Measurement::StateStatus Measurement::isInKitState(int state)
{
    if (kitsList.isEmpty())
        return STATUS_NONE;
    const QMetaObject* kitClass = countedKitClass();
    // Folded over the counted kits: with two of them and one at the state, all turns false and any
    // true, which gives STATUS_PARTLY.
    bool all = true;
    bool any = false;
    for (Storable* stored : qAsConst(kitsList)) {
        auto* kit = qobject_cast<Kit*>(stored);
        // Kits of another class are not counted.
        if (kitClass == nullptr || kit == nullptr || !kit->metaObject()->inherits(kitClass))
            continue;
        const bool reached = kit->isMinimumKitState(kit->getKitAttribute(Kit::ATTR_KIT_STATE).toInt(), state);
        all = all && reached;
        any = any || reached;
    }
    if (all)
        return STATUS_COMPLETELY;
    return any ? STATUS_PARTLY : STATUS_NONE;
}

Measurement::StateStatus Measurement::isInKitStateQML(int state)
{
    return isInKitState(state);
}

// Raises measurementStatus from the kit states and tells whether it changed. STATUS_PARTLY is
// enough in both checks: of three counted kits that reached 2, a single one at 3 already makes the
// target MEASUREMENT_FINISHED. A status at or above the target is left alone, so this method does
// not lower it.
bool Measurement::updateMeasurementStatus()
{
    const StateStatus started = isInKitState(2);
    const StateStatus ended = isInKitState(3);
    if (started == STATUS_NONE)
        return false;
    const quint8 target = ended != STATUS_NONE ? MEASUREMENT_FINISHED : MEASUREMENT_ACTIVE;
    if (measurementStatus >= target)
        return false;
    measurementStatus = target;
    emit measurementStatusChanged();
    emit persistentChanged(this);
    return true;
}

// ---- export --------------------------------------------------------------------------------

Exporter* Measurement::createExporter()
{
    enterEditionExporters();
    return Exporter::createForType(MeasurementType, this, this);
}

// Both sets reach only the generic path, where an empty devsToExport stands for every device with
// a track list and an empty tracksToExport for no track filter.
void Measurement::Export(QSet<quint64> devsToExport, QSet<int> tracksToExport)
{
    NotificationHub::instance()->sendProgressIO(tr("Exporting ") + entityName(), 2);
    qDebug().noquote() << " Measurement, export: " + generateFileName();
    numberOfExportsScheduled = trackListSerials().size();
    numberOfExportsDone = 0;
    // Taken once, so that the MERLA kit exports and the statistics file of one run get the same
    // time.
    const QDateTime exportTime = QueltoHelper::currentDateTime();

    switch (MeasurementType) {
    // An edition listed here needs a branch in exportEdition as well; without one, 0 comes back
    // and the export is reported done at once. Types not listed go to exportGeneric.
    case QueltoHelper::MERLA:
    case QueltoHelper::FALDRIN:
    case QueltoHelper::KOLM:
    case QueltoHelper::DUNEL:
        numberOfExportsScheduled = exportEdition(exportTime);
        break;
    default:
        numberOfExportsScheduled = exportGeneric(devsToExport, tracksToExport);
        break;
    }

    if (numberOfExportsScheduled == 0) {
        // No exportDone will ever come: the screens would wait for ever.
        qCDebug(quData).noquote() << " Measurement " + generateFileName() + " has nothing to export";
        reportExportsDone();
    }
}

int Measurement::exportEdition(const QDateTime& exportTime)
{
    if (MeasurementType == QueltoHelper::MERLA)
        return exportMerla(exportTime);
    if (MeasurementType == QueltoHelper::KOLM)
        return exportKolm();
    if (MeasurementType == QueltoHelper::FALDRIN)
        return exportFaldrin();
    if (MeasurementType == QueltoHelper::DUNEL)
        return exportDunel();
    // The MERLA (processed kits and the statistics file), FALDRIN (players
    // and anchors), KOLM (runs of the kits) and DUNEL (bed sensor) exports
    // schedule their own exporters here.
    qCWarning(quData).noquote() << " Measurement " + generateFileName() + ": no exporter for edition "
                                       + QString::number(MeasurementType);
    return 0;
}

// Returns the number of kit exports started. A kit without a copy in kitsList, of another class or
// not at STATE_PROCESSED is left out: of four kits with one unprocessed, three are started.
int Measurement::exportMerla(const QDateTime& exportTime)
{
    QList<MerlaKit*> selected;
    for (const quint64 kitId : qAsConst(kitsInMeasurement)) {
        auto* kit = qobject_cast<MerlaKit*>(getKit(kitId));
        if (!kit)
            continue;
        if (kit->getKitAttribute(Kit::ATTR_KIT_STATE).toInt() == MerlaKit::STATE_PROCESSED)
            selected.append(kit);
        else
            qDebug().noquote() << "Not exporting Kit: " + kit->getName() + "! not yet processed!";
    }
    int started = 0;
    for (MerlaKit* kit : qAsConst(selected)) {
        const quint64 hipSerial = kit->getHipSerial();
        qDebug().noquote() << "Export Kit: " + QString::number(kit->getID()) + " Device: " + hexId(hipSerial);
        auto* exporter = qobject_cast<MerlaExporter*>(createExporter());
        if (!exporter)
            continue;
        // The kit's file names are decided here, before any export runs.
        exporter->setKit(kit);
        exporter->setExportDateTime(exportTime);
        connect(exporter, &Exporter::exportDone, this, &Measurement::countExportsDone, Qt::UniqueConnection);
        exporter->parallelExport(hipSerial);
        ++started;
    }
    if (QueltoHelper::getInstance()->getSetting(QStringLiteral("MERLA/exportStats")).toBool()) {
        // This exporter is not connected to countExportsDone and not counted in started. The
        // statistics are made even when no kit was processed.
        auto* statistics = qobject_cast<MerlaExporter*>(createExporter());
        if (statistics) {
            statistics->setExportDateTime(exportTime);
            statistics->exportMeasurementStatistics();
            statistics->deleteLater();
        }
    }
    return started;
}

int Measurement::exportFaldrin()
{
    auto* exporter = qobject_cast<DecaExporter*>(createExporter());
    if (!exporter)
        return 0;
    // The exporter runs here and reports each file as it is written: a
    // player's, each of its tags' and each anchor's (not the time master's).
    // A count made beforehand from players and anchors left out the tags, so
    // done came before the last anchors were written, and again after each
    // of them; done is told once, after the last file.
    numberOfExportsScheduled = std::numeric_limits<int>::max();
    connect(exporter, &Exporter::exportDone, this, &Measurement::countExportsDone, Qt::UniqueConnection);
    exporter->exportAll();
    // The count was set too high for countExportsDone to reach while the exporter ran, so the end
    // is told here. After five files both counters are 5, and the 5 returned keeps Export from
    // reporting again. After no file, the 0 returned leaves the report to Export.
    numberOfExportsScheduled = numberOfExportsDone;
    if (numberOfExportsDone > 0)
        reportExportsDone();
    return numberOfExportsScheduled;
}

int Measurement::exportDunel()
{
    const QList<quint64> serials = getDeviceSerialsInMeasurement();
    if (serials.isEmpty()) {
        qCDebug(quData).noquote() << " Measurement " + generateFileName() + " has no bed sensor to export";
        return 0;
    }
    // Set before the exporter runs, so that an exportDone arriving during ExportAllTracks is
    // compared with 1 and not with the number of track lists Export put there.
    numberOfExportsScheduled = 1;
    auto* exporter = qobject_cast<DunelExporter*>(createExporter());
    if (!exporter)
        return 0;
    connect(exporter, &Exporter::exportDone, this, &Measurement::countExportsDone, Qt::UniqueConnection);
    exporter->ExportAllTracks(serials.first());
    return 1;
}

int Measurement::exportKolm()
{
    int scheduled = 0;
    for (const quint64 kitId : qAsConst(kitsInMeasurement)) {
        auto* kit = qobject_cast<KolmKit*>(getKit(kitId));
        if (!kit)
            continue;
        auto* exporter = qobject_cast<KolmExporter*>(createExporter());
        if (!exporter)
            continue;
        exporter->setEnforcedSampleTolerance(0);
        exporter->setExportMode(Exporter::EXPORT_SPARSE);
        connect(exporter, &Exporter::exportDone, this, &Measurement::countExportsDone, Qt::UniqueConnection);
        // The expected signals are summed over the kits: 3 for one and 2 for the next make 5.
        // parallelExport gets the kit's ID here, where the generic path passes a device serial.
        scheduled += exporter->prepareExportedDevices(kit);
        exporter->parallelExport(kitId);
        qDebug().noquote() << " Measurement, KOLM export started: " + generateFileName();
    }
    return scheduled;
}

int Measurement::exportGeneric(QSet<quint64> devsToExport, const QSet<int>& tracksToExport)
{
    QList<quint64> withList = trackListSerials();
    if (devsToExport.isEmpty())
        devsToExport = QSet<quint64>(withList.begin(), withList.end());
    QList<quint64> serials;
    // A requested serial without a track list is dropped, so it is not counted as an export to
    // wait for.
    for (quint64 serial : qAsConst(devsToExport)) {
        if (findTrackList(serial))
            serials.append(serial);
    }
    // A QSet has no defined order; sorting starts the devices in ascending order of serial.
    std::sort(serials.begin(), serials.end());
    const QVariant stored = QueltoHelper::getInstance()->getSetting(QStringLiteral("Exporter/sampleLookupTolerance"));
    // The 10 applies only when no valid setting comes back; a stored 0 is valid and is kept.
    const qint64 tolerance = stored.isValid() ? stored.toInt() : 10;
    for (quint64 serial : qAsConst(serials)) {
        Exporter* exporter = createExporter();
        exporter->setEnforcedSampleTolerance(tolerance);
        exporter->setExportMode(Exporter::EXPORT_SPARSE);
        // The wanted tracks are chosen by exclusion: the device's tracks are blacklisted, then the
        // wanted ones freed. With tracks 1, 2 and 3 and only 2 wanted, 1 and 3 stay blocked.
        if (!tracksToExport.isEmpty()) {
            exporter->addAllTracksToBlackList(serial);
            for (int trackId : tracksToExport)
                exporter->removeOneBlacklistedTrack(quint32(trackId));
        }
        connect(exporter, &Exporter::exportDone, this, &Measurement::countExportsDone, Qt::UniqueConnection);
        qDebug().noquote() << " Measurement, GENERIC export started: " + generateFileName()
                                  + " for device: " + hexId(serial);
        exporter->parallelExport(serial);
    }
    return serials.size();
}

// With 3 exports scheduled, the first two signals only raise the counter and the third reports the
// end.
void Measurement::countExportsDone(Measurement* measurement, quint64 serial)
{
    Q_UNUSED(measurement)
    Q_UNUSED(serial)
    ++numberOfExportsDone;
    if (numberOfExportsDone >= numberOfExportsScheduled)
        reportExportsDone();
}

void Measurement::reportExportsDone()
{
    emit allExportsDone(this);
    NotificationHub::instance()->sendProgressIO(tr("Done Exporting measurement"), 1.0);
}
