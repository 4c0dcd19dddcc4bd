// The kit copies a measurement keeps in its data folder.
#include "Datalayer/Kit.h"
#include "Datalayer/KitEditions.h"
#include "Datalayer/Measurement.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDebug>

namespace {
// Keeps a measurement's kit copies in two members that belong together: kitsInMeasurement holds
// the IDs, kitsList the copies in memory. copyKitToMeasurement clones a kit and saves the clone,
// and loadKitsForMeasurement rebuilds kitsList from the IDs and the files in the data folder. Both
// hand their kits to addKit, which ties a copy to this measurement. getKit searches the list,
// while the ID getters read the set.
QString hexId(quint64 value)
{
    return QString::number(value, 16);
}
} // namespace

Kit* Measurement::copyKitToMeasurement(Kit* kit)
{
    if (kit == nullptr || kitsInMeasurement.contains(kit->getID()))
        return nullptr;
    kitsInMeasurement.insert(kit->getID());
    emit numberOfKitsChanged();

    const KitEditions::KitClass kitClass = KitEditions::runningKitClass();
    Kit* copy = kitClass.clone ? kitClass.clone(kit) : nullptr;
    if (copy == nullptr) {
        qCCritical(quData).noquote() << "FATAL: kit for application not defined! aborting...";
        return nullptr;
    }
    // addKit sets the storage path to the measurement's data folder, so it has to come before the
    // save.
    addKit(copy);
    copy->saveToDiskImmediate();
    return copy;
}

void Measurement::addKit(Kit* kitToAdd)
{
    if (kitToAdd == nullptr)
        return;
    kitToAdd->setIsInMeasurement(true);
    kitToAdd->setStoragePath(getDataFolder());
    connect(kitToAdd, &Storable::persistentChanged, this, &Storable::persistentChanged, Qt::UniqueConnection);
    kitsList.prepend(kitToAdd);
}

bool Measurement::loadKitsForMeasurement()
{
    for (Storable* kit : qAsConst(kitsList))
        kit->deleteLater();
    // deleteLater keeps the old copies alive until the event loop deletes them; the list is
    // emptied now so that getKit cannot return one that is about to go.
    kitsList.clear();
    qDebug().noquote() << " Measurement" << getLabel() << "loads" << kitsInMeasurement.size() << "kits";

    const KitEditions::KitClass kitClass = KitEditions::runningKitClass();
    if (kitClass.create == nullptr)
        return true;
    for (quint64 kitId : qAsConst(kitsInMeasurement)) {
        Kit* loader = kitClass.create();
        connect(loader, &Kit::loadedKitFromDisk, this, &Measurement::addKit);
        const QString path = getDataFolder() + "/" + hexId(kitId) + "." + loader->fileEnding();
        qDebug().noquote() << " Measurement " + generateFileName() + " loads kit:  " + path;
        // The loader reads into itself and becomes the copy; an unreadable
        // file leaves it unused.
        if (!loader->loadManualFromDisk(path))
            delete loader;
    }
    return true;
}

Kit* Measurement::getKit(quint64 kitID) const
{
    for (Storable* kit : kitsList) {
        if (static_cast<Kit*>(kit)->getID() == kitID)
            return static_cast<Kit*>(kit);
    }
    qCCritical(quData).noquote() << "Returning Null, Kit with id " + hexId(kitID) + " not found in measurement "
                                        + hexId(StorableId);
    return nullptr;
}

void Measurement::removeKit(QString kitIDString)
{
    const quint64 id = Helper::quint64FromHexString(kitIDString);
    if (!kitsInMeasurement.contains(id))
        return;
    bool removed = false;
    // Runs from the end because removeAt moves the later entries down by one; those are already
    // checked, so none is skipped.
    for (int i = kitsList.size() - 1; i >= 0; --i) {
        if (static_cast<Kit*>(kitsList.at(i))->getID() != id)
            continue;
        kitsList.removeAt(i);
        removed = true;
    }
    if (!removed)
        return;
    kitsInMeasurement.remove(id);
    emit persistentChanged(this);
    emit numberOfKitsChanged();
    emit kitInMeasurementDeleted();
}

QList<quint64> Measurement::getKitIDsInMeasurement() const
{
    return kitsInMeasurement.values();
}

// The IDs come from a set without a defined order, so the first is whichever the set yields. The
// text is hexadecimal, the form removeKit reads.
QString Measurement::getFirstKitIdInMeasurementString() const
{
    const QList<quint64> ids = getKitIDsInMeasurement();
    return ids.isEmpty() ? QStringLiteral("0") : hexId(ids.first());
}

// Hands out the member itself, so the pointer is valid only as long as the measurement lives.
QList<Storable*>* Measurement::getKitListPointer()
{
    return &kitsList;
}
