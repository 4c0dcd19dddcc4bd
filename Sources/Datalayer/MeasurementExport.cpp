// A measurement's status derived from its kit copies, and its export with
// the exporter of the edition that made it.
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitEditions.h"
#include "Datalayer/Measurement.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <algorithm>
#include <memory>

namespace {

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
    std::unique_ptr<Kit> probe(kitClass.create());
    return probe ? probe->metaObject() : nullptr;
}

} // namespace

// ---- status --------------------------------------------------------------------------------

Measurement::StateStatus Measurement::isInKitState(int state)
{
    if (kitsList.isEmpty())
        return STATUS_NONE;
    const QMetaObject* kitClass = countedKitClass();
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
    return Exporter::createForType(MeasurementType, this, this);
}

void Measurement::Export(QSet<quint64> devsToExport, QSet<int> tracksToExport)
{
    NotificationHub::instance()->sendProgressIO(tr("Exporting ") + entityName(), 2);
    qDebug().noquote() << " Measurement, export: " + generateFileName();
    numberOfExportsScheduled = trackListSerials().size();
    numberOfExportsDone = 0;
    const QDateTime exportTime = QueltoHelper::currentDateTime();

    switch (MeasurementType) {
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
        emit allExportsDone(this);
        NotificationHub::instance()->sendProgressIO(tr("Done Exporting measurement"), 1.0);
    }
}

int Measurement::exportEdition(const QDateTime& exportTime)
{
    Q_UNUSED(exportTime)
    // The MERLA (processed kits and the statistics file), FALDRIN (players
    // and anchors), KOLM (runs of the kits) and DUNEL (bed sensor) exports
    // schedule their own exporters here.
    qCWarning(quData).noquote() << " Measurement " + generateFileName() + ": no exporter for edition "
                                       + QString::number(MeasurementType);
    return 0;
}

int Measurement::exportGeneric(QSet<quint64> devsToExport, const QSet<int>& tracksToExport)
{
    QList<quint64> withList = trackListSerials();
    if (devsToExport.isEmpty())
        devsToExport = QSet<quint64>(withList.begin(), withList.end());
    QList<quint64> serials;
    for (quint64 serial : qAsConst(devsToExport)) {
        if (findTrackList(serial))
            serials.append(serial);
    }
    std::sort(serials.begin(), serials.end());
    const QVariant stored = QueltoHelper::getInstance()->getSetting(QStringLiteral("Exporter/sampleLookupTolerance"));
    const qint64 tolerance = stored.isValid() ? stored.toInt() : 10;
    for (quint64 serial : qAsConst(serials)) {
        Exporter* exporter = createExporter();
        exporter->setEnforcedSampleTolerance(tolerance);
        exporter->setExportMode(Exporter::EXPORT_SPARSE);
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

void Measurement::countExportsDone(Measurement* measurement, quint64 serial)
{
    Q_UNUSED(measurement)
    Q_UNUSED(serial)
    ++numberOfExportsDone;
    if (numberOfExportsDone >= numberOfExportsScheduled) {
        emit allExportsDone(this);
        NotificationHub::instance()->sendProgressIO(tr("Done Exporting measurement"), 1.0);
    }
}
