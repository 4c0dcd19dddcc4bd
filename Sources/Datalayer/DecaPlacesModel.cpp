/*
 * Keeps the list of places shown on the screens and turns screen requests into calls on single
 * places. The items live in the base model's dataList; lookups take a snapshot of it through
 * places(), find a place by row or ID and then work on it without the lock. Places come in through
 * createPlace or through a disk scan whose signal feeds addDecaPlace, and reorder() sorts them by
 * name. The selection is a plain pointer, read again when a measurement takes its copy.
 */
#include "Datalayer/DecaPlacesModel.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/Measurement.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QMutexLocker>
#include <QQmlEngine>
#include <algorithm>

DecaPlacesModel::DecaPlacesModel(DevicesModel* devModel, MeasurementController* measurementController,
                                 bool isKitsInMeasurement, QObject* parent)
    : KitModel(devModel, measurementController, isKitsInMeasurement, parent)
{
}

DecaPlacesModel::~DecaPlacesModel()
{
    // The snapshot must come before clear(): afterwards the list no longer tells which places to
    // delete.
    const QList<DecaPlace*> listed = places();
    clear();
    qDeleteAll(listed);
    qDeleteAll(removedPlaces);
}

QList<DecaPlace*> DecaPlacesModel::places() const
{
    // Only the pointers are copied under the lock, so callers can loop over them without holding
    // listMutex. The static_cast checks nothing: whatever is put into this list must be a
    // DecaPlace.
    QList<DecaPlace*> result;
    QMutexLocker locker(&listMutex);
    if (dataList == nullptr)
        return result;
    for (Storable* item : qAsConst(*dataList))
        result << static_cast<DecaPlace*>(item);
    return result;
}

QVariant DecaPlacesModel::data(const QModelIndex& index, int role) const
{
    const QList<DecaPlace*> list = places();
    if (!index.isValid() || index.row() < 0 || index.row() >= list.size())
        return QVariant();
    DecaPlace* place = list.at(index.row());
    switch (role) {
    case PlaceIDRole:
        // Unpadded hex, so ID 255 goes out as "ff", the notation in which setDataByID and the
        // other slots expect an ID back.
        return QString::number(place->getID(), 16);
    case PlaceNameRole:
        return place->getDecaPlaceName();
    case PlaceSizeRole:
        return place->getDecaPlaceSize();
    case PlaceConfigRole:
        return place->getDecaPlaceConfig();
    case PlaceRoundTimeRole:
        return place->getDecaPlaceRoundTime();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> DecaPlacesModel::roleNames() const
{
    return {{PlaceIDRole, "PlaceID"},
            {PlaceNameRole, "PlaceName"},
            {PlaceSizeRole, "PlaceSize"},
            {PlaceConfigRole, "PlaceConfig"},
            {PlaceRoundTimeRole, "PlaceRoundTime"}};
}

void DecaPlacesModel::setData(int row, const QVariant& value, int role)
{
    const QList<DecaPlace*> list = places();
    if (row < 0 || row >= list.size())
        return;
    DecaPlace* place = list.at(row);
    qDebug().noquote().nospace() << "Set value in Deca Places model. Role: " << role << " value: " << value
                                 << " index: " << row << " Place: " << place;
    switch (role) {
    case PlaceNameRole:
        place->setDecaPlaceName(value.toString());
        // The name is the sort key, so after this call the same row may hold another place. The
        // other attributes leave the order alone.
        reorder();
        break;
    case PlaceSizeRole:
        place->setDecaPlaceSize(value.toSizeF());
        break;
    case PlaceConfigRole:
        place->setPlaceConfig(value.toString());
        break;
    case PlaceRoundTimeRole:
        place->setPlaceRoundTime(value.toString());
        break;
    default:
        break;
    }
}

void DecaPlacesModel::setDataByID(QString placeId, QVariant value, int role)
{
    const int row = getPlaceIndexByID(placeId);
    if (row != -1)
        setData(row, value, role);
}

void DecaPlacesModel::scanAndAddPlaces(QString folder)
{
    // A temporary place that only runs the scan and is never listed itself. With an empty folder
    // it keeps its default storage path. The signal has to be connected before the scan starts, or
    // the places found would reach no one.
    DecaPlace scanner(0);
    if (!folder.isEmpty()) {
        scanner.setStoragePath(folder);
        scanner.setIsInMeasurement(true);
    }
    connect(&scanner, &DecaPlace::loadedDecaPlaceFromDisk, this, &DecaPlacesModel::addDecaPlace);
    scanner.scanForFilesAndLoad();
}

void DecaPlacesModel::loadPlaceInMeasurement(QString measurementId)
{
    if (!isKitsInMeasurement || measurementController == nullptr)
        return;
    Measurement* measurement =
        measurementController->getMeasurementOnHostById(Helper::quint64FromHexString(measurementId));
    if (measurement == nullptr)
        return;
    // The ID text is used as the folder name as it stands, so it must be spelled as
    // getMeasurementIDString() spells it; copySelectedPlaceToMeasurement builds the folder from
    // that.
    scanAndAddPlaces(measurement->storagePath() + measurementId);
}

void DecaPlacesModel::addDecaPlace(DecaPlace* place)
{
    if (place == nullptr)
        return;
    // The model's own flag decides, whatever the place was marked with before. The place goes in
    // at the front unsorted; name order returns with the next reorder().
    place->setIsInMeasurement(isKitsInMeasurement);
    prependItem(place);
}

quint64 DecaPlacesModel::createPlace(QString name)
{
    const quint64 id = Helper::generateId64Bit();
    auto* place = new DecaPlace(id);
    place->setDecaPlaceName(name);
    place->setDecaPlaceSize(QSizeF(0, 0));
    prependItem(place);
    reorder();
    return id;
}

void DecaPlacesModel::deletePlace(quint64 placeId)
{
    DecaPlace* place = getPlaceByID(placeId);
    if (place == nullptr)
        return;
    removeItem(place);
    // Kept until the model goes: the selection may still name it.
    removedPlaces << place;
}

DecaPlace* DecaPlacesModel::getPlaceByID(quint64 placeId) const
{
    // With duplicate IDs the first one in list order wins, as in getPlaceIndexByID.
    for (DecaPlace* place : places()) {
        if (place->getID() == placeId)
            return place;
    }
    return nullptr;
}

int DecaPlacesModel::getPlaceIndexByID(QString placeId) const
{
    const quint64 id = Helper::quint64FromHexString(placeId);
    const QList<DecaPlace*> list = places();
    for (int row = 0; row < list.size(); ++row) {
        if (list.at(row)->getID() == id)
            return row;
    }
    return -1;
}

DecaPlace* DecaPlacesModel::selectPlace(QString placeId)
{
    DecaPlace* place = getPlaceByID(Helper::quint64FromHexString(placeId));
    if (place == nullptr)
        return nullptr;
    // An unknown ID returns before this, leaving the earlier selection in place.
    selectedPlace = place;
    // Without this, QML could take ownership of a parentless object returned from a slot and
    // garbage-collect it while the model still lists it.
    QQmlEngine::setObjectOwnership(place, QQmlEngine::CppOwnership);
    return place;
}

void DecaPlacesModel::deselectPlace()
{
    selectedPlace = nullptr;
}

DecaPlace* DecaPlacesModel::getSelectedPlace() const
{
    return selectedPlace;
}

quint64 DecaPlacesModel::copySelectedPlaceToMeasurement(Measurement* measurement)
{
    if (measurement == nullptr || selectedPlace == nullptr)
        return 0;
    const QString folder = measurement->storagePath() + measurement->getMeasurementIDString();
    // The clone has an ID of its own, so the returned ID differs from that of the selected place.
    // Folder and flag are set before saveToDisk() so that the file lands with the measurement.
    DecaPlace* copy = selectedPlace->clone();
    copy->setStoragePath(folder);
    copy->setIsInMeasurement(true);
    copy->saveToDisk();
    const quint64 id = copy->getID();
    // Only its file is wanted: the measurement's model loads it from there.
    delete copy;
    return id;
}

void DecaPlacesModel::addAnchorToPlace(QString placeId, QString deviceSerial, int anchorPosition)
{
    DecaPlace* place = getPlaceByID(Helper::quint64FromHexString(placeId));
    if (place == nullptr || devModel == nullptr)
        return;
    // The device must be known to devModel; an unknown serial changes nothing. Removing needs no
    // such lookup, since the place searches its own anchors.
    QueltoteDevice* device = devModel->getDeviceBySerial(Helper::quint64FromHexString(deviceSerial));
    if (device != nullptr)
        place->addAnchor(device, quint8(anchorPosition));
}

void DecaPlacesModel::removeAnchorFromPlace(QString placeId, QString deviceSerial)
{
    DecaPlace* place = getPlaceByID(Helper::quint64FromHexString(placeId));
    if (place != nullptr)
        place->removeAnchor(Helper::quint64FromHexString(deviceSerial));
}

void DecaPlacesModel::reorder()
{
    if (quData().isInfoEnabled())
        qCInfo(quData).noquote() << " Before ordering Deca Place Model";
    // The lock covers only the sort. Views answer endResetModel() by reading rows again, and
    // data() takes listMutex through places(), so holding it here could deadlock.
    beginResetModel();
    {
        QMutexLocker locker(&listMutex);
        // Lower-casing puts "alpha" before "Beta", where a plain comparison would put the capital
        // first. std::sort is not stable, so places with equal names may swap.
        std::sort(dataList->begin(), dataList->end(), [](Storable* a, Storable* b) {
            return static_cast<DecaPlace*>(a)->getDecaPlaceName().toLower()
                   < static_cast<DecaPlace*>(b)->getDecaPlaceName().toLower();
        });
    }
    endResetModel();
    qCInfo(quData).noquote() << " After ordering Deca Place Model";
}
