/*
 * Holds a playing field with its attributes and the UWB anchors around it, and stores both as one
 * record. The anchors are the place's own copies of devices, kept in a list that an embedded
 * devices model shows to the screens, while other threads read snapshots taken under that model's
 * lock. Because a snapshot holds bare pointers, anchors that are removed or replaced are parked
 * and deleted only with the place. A clone borrows the anchors of its source instead of owning
 * them, and the sharesAnchors flag decides who deletes.
 */
#include "Datalayer/DecaPlace.h"

#include "Datalayer/DevicesModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDataStream>
#include <QDebug>
#include <QMutexLocker>
#include <QThread>
#include <QtMath>

namespace {
// Smallest stored device record: version, serial and two empty texts.
constexpr qint64 kMinDeviceRecordBytes = 8 + 8 + 4 + 4;

// Sizes are equal when both dimensions are, within the toolkit's relative tolerance.
bool sameSize(const QSizeF& a, const QSizeF& b)
{
    // The tolerance shrinks with the smaller value, so a dimension of zero equals nothing but
    // another zero.
    return qFuzzyCompare(a.width(), b.width()) && qFuzzyCompare(a.height(), b.height());
}
} // namespace

// The anchors view: a devices list model over the place's list, which also
// hands out a copy of that list under its list lock for other threads.
class DecaPlace::AnchorsView : public DevicesModel
{
public:
    // The lock covers the copying of the list, not the devices in it. The pointers stay usable
    // afterwards because the place does not delete an anchor while it lives.
    QList<Storable*> snapshot() const
    {
        QMutexLocker locker(&listMutex);
        return dataList ? *dataList : QList<Storable*>();
    }
};

DecaPlace::DecaPlace(quint64 placeId)
    : Kit(placeId)
{
    // The cloud staging names follow the id, so places do not all stage as 0.
    StorableId = placeId;
    anchorsInPlaceModel = new AnchorsView();
    // A child, so that it follows the place to the thread the place is moved to.
    anchorsInPlaceModel->setParent(this);
    // Rows of this view are copies, so taking an anchor out of the place must not erase the file
    // of the device it was copied from.
    anchorsInPlaceModel->setEraseFileOnRemove(false);
    anchorsInPlaceModel->setDataList(&AnchorList);
}

DecaPlace::~DecaPlace()
{
    // A clone's list points at anchors of the place it was made from; deleting them here would
    // destroy them twice.
    if (!sharesAnchors)
        qDeleteAll(AnchorList);
    qDeleteAll(droppedAnchors);
}

// ---- Storable ---------------------------------------------------------------------

QString DecaPlace::displayName() const
{
    return QStringLiteral("Place Name");
}

QString DecaPlace::generateFileName()
{
    return Helper::SanitizeFileName(QString::number(Id, 16));
}

QString DecaPlace::storagePath()
{
    // The lock keeps the flag and the custom path consistent with each other. A place inside a
    // measurement is stored at the path it was given, others in the common folder for places.
    OrderedLocker locker(&ModifyMutex);
    if (isInMeasurement)
        return customStoragePath;
    return QueltoHelper::getInstance()->getDecaPlacePath();
}

QString DecaPlace::entityName()
{
    return QStringLiteral("DecaPlace");
}

QString DecaPlace::fileEnding()
{
    return QStringLiteral("dpl");
}

Kit* DecaPlace::createEmpty() const
{
    return new DecaPlace(0);
}

// The record is version, id, anchor count, the anchor records and last the attribute map.
// readPlaceRecord() reads in the same order, so a change here needs its counterpart there.
QDataStream& DecaPlace::saveToStream(QDataStream& saveStream)
{
    OrderedLocker locker(&ModifyMutex);
    // One snapshot serves for both the count and the records, so they agree even if an anchor is
    // added meanwhile.
    const QList<Storable*> anchors = anchorsInPlaceModel->snapshot();
    saveStream << qint64(Helper::SerializationVersion());
    saveStream << quint64(Id);
    saveStream << quint32(anchors.size());
    for (Storable* anchor : anchors)
        anchor->saveToStream(saveStream);
    // The device records set the stream up themselves; the map follows in the same format.
    saveStream << AttributeMap;
    return saveStream;
}

// Reads the complete record into local values and takes them over only at the end. A failure part
// way therefore leaves this place's id, attributes and anchors as they were.
bool DecaPlace::readPlaceRecord(QDataStream& stream)
{
    qint64 version = 0;
    quint64 id = 0;
    // Version and id take 8 bytes each.
    if (!Storable::checkBytesLeft(stream, 16))
        return false;
    stream >> version >> id;
    quint32 count = 0;
    // The smallest device record takes 24 bytes, which gives a bound for the count: 100 anchors
    // need at least 2400 bytes of stream.
    if (!Storable::readCount(stream, count, kMinDeviceRecordBytes))
        return false;
    QList<Storable*> anchors;
    auto dropRead = [&anchors]() {
        qDeleteAll(anchors);
        return false;
    };
    for (quint32 i = 0; i < count; ++i) {
        auto* anchor = new QueltoteDevice();
        anchor->markAsCopy(); // never touches the device's own file
        // The anchor joins the list before it is read, so dropRead() also deletes the one whose
        // reading failed.
        anchors << anchor;
        if (!anchor->readFromStream(stream))
            return dropRead();
    }
    QVariantMap attributes;
    if (!Storable::readBoundedVariantMap(stream, attributes) || stream.status() != QDataStream::Ok)
        return dropRead();

    QList<Storable*> previous;
    {
        OrderedLocker locker(&ModifyMutex);
        Id = id;
        StorableId = id;
        AttributeMap = attributes;
    }
    // The old list has to be taken before the assignment below replaces it, as its anchors would
    // otherwise be lost without being parked.
    previous = anchorsInPlaceModel->snapshot();
    AnchorList = anchors; // the view is pointed at the list again below
    anchorsInPlaceModel->setDataList(&AnchorList);
    // Readers on other threads may still hold the old copies: kept until the place goes.
    if (!sharesAnchors)
        droppedAnchors << previous;
    // A clone that loads a record now has anchors of its own. The flag changes only after the test
    // above, which still needs to know who owned the previous ones.
    sharesAnchors = false;
    return true;
}

// Reads into this place or into a new one, depending on replaceOwnValues. On failure a new place
// is deleted and the caller's pointer is not written; on success it receives the filled place,
// which is this object itself when replacing.
bool DecaPlace::tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    DecaPlace* target = replaceOwnValues ? this : new DecaPlace(0);
    target->setLoadMode(loadMode);
    if (!target->readPlaceRecord(loadStream)) {
        // A record can be refused by a length or count check while the stream still reports Ok.
        // Marking it corrupt lets code that looks only at the stream status notice the failure.
        if (loadStream.status() == QDataStream::Ok)
            loadStream.setStatus(QDataStream::ReadCorruptData);
        qCDebug(quData).noquote() << " Failed to read place record, stream status" << loadStream.status();
        if (target != this)
            delete target;
        return false;
    }
    checkIfMoveToMainThread(target);
    // The copies were made on this thread; they live where their place lives.
    for (Storable* anchor : target->anchorsInPlaceModel->snapshot()) {
        // Qt lets an object be moved only from the thread it lives in, so the anchors made here
        // are pushed from here, after the place itself has moved. Anchors already elsewhere are
        // left alone.
        if (anchor->thread() == QThread::currentThread() && target->thread() != QThread::currentThread())
            anchor->moveToThread(target->thread());
    }
    // The path is set before the signal, so receivers see a place that knows where it is stored.
    target->setStoragePath(storagePath());
    emit loadedDecaPlaceFromDisk(target);
    if (createdStorable)
        *createdStorable = target;
    return true;
}

// ---- anchors ------------------------------------------------------------------------

DevicesModel* DecaPlace::getAnchorsModel()
{
    anchorsInPlaceModel->setDataList(&AnchorList);
    return anchorsInPlaceModel;
}

// The list is the caller's own, but the anchors in it still belong to the place and must not be
// deleted. An anchor removed later remains readable through such a list until its owner is
// destroyed.
QList<QueltoteDevice*> DecaPlace::getAnchors() const
{
    QList<QueltoteDevice*> anchors;
    for (Storable* item : anchorsInPlaceModel->snapshot())
        anchors << static_cast<QueltoteDevice*>(item);
    qDebug().noquote() << "Return anchorslist: ";
    for (QueltoteDevice* anchor : qAsConst(anchors))
        qDebug().noquote().nospace() << "Anchor label: " << anchor->getDeviceLabel();
    return anchors;
}

void DecaPlace::addAnchor(QueltoteDevice* device, quint8 position)
{
    // The comparison is by pointer, so it stops an anchor already in this place from being added
    // once more.
    if (device == nullptr || anchorsInPlaceModel->snapshot().contains(device))
        return;
    QueltoteDevice* copy = device->clone();
    // The clone starts out on the calling thread; it has to live on the same thread as the place
    // that owns it.
    copy->moveToThread(thread());
    copy->setDevicePosition(position);
    // The role follows from the position alone: the time master position makes a time master, any
    // other an ordinary anchor. The statistics table relies on this role to tell them apart.
    copy->setDeviceRole(position == QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER
                            ? QueltoteDevice::ROLE_TIMEMASTER
                            : QueltoteDevice::ROLE_ANCHOR);
    anchorsInPlaceModel->prependItem(copy);
    emit persistentChanged(this);
}

void DecaPlace::removeAnchor(quint64 serial)
{
    // Walks a snapshot, so removing from the real list does not disturb the loop. It does not stop
    // at the first match: each anchor with the serial is removed and announced separately.
    for (Storable* item : anchorsInPlaceModel->snapshot()) {
        auto* anchor = static_cast<QueltoteDevice*>(item);
        if (anchor->getSerial() != serial)
            continue;
        anchorsInPlaceModel->removeItem(anchor);
        if (!sharesAnchors)
            droppedAnchors << anchor;
        emit persistentChanged(this);
    }
}

bool DecaPlace::hasAnchorPosition(quint8 position) const
{
    for (Storable* item : anchorsInPlaceModel->snapshot()) {
        if (static_cast<QueltoteDevice*>(item)->getDevicePosition() == position)
            return true;
    }
    return false;
}

// Derives the coordinates from the field size, with the origin at the middle of the bottom edge, x
// to the right, y towards the top and z at 0. A field 60 wide and 100 high puts top left at (-30,
// 100, 0) and bottom right at (30, 0, 0). The size must be set first, and setDecaPlaceSize() does
// not itself call this again.
void DecaPlace::calculateAnchorLocations()
{
    const QSizeF size = getDecaPlaceSize();
    const float w = float(size.width());
    const float h = float(size.height());
    for (Storable* item : anchorsInPlaceModel->snapshot()) {
        auto* anchor = static_cast<QueltoteDevice*>(item);
        switch (anchor->getDevicePosition()) {
        case QueltoteDevice::DECA_ANCHOR_POS_TOP_LEFT:
            anchor->setDeviceLocation(-w / 2, h, 0);
            break;
        case QueltoteDevice::DECA_ANCHOR_POS_TOP_CENTER:
            anchor->setDeviceLocation(0, h, 0);
            break;
        case QueltoteDevice::DECA_ANCHOR_POS_TOP_RIGHT:
            anchor->setDeviceLocation(w / 2, h, 0);
            break;
        case QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_LEFT:
            anchor->setDeviceLocation(-w / 2, 0, 0);
            break;
        // The time master shares the spot of the bottom centre anchor, which is the origin.
        case QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER:
        case QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER:
            anchor->setDeviceLocation(0, 0, 0);
            break;
        case QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_RIGHT:
            anchor->setDeviceLocation(w / 2, 0, 0);
            break;
        default:
            break; // undefined positions keep their location
        }
    }
}

// ---- attributes -----------------------------------------------------------------------

QString DecaPlace::getDecaPlaceName() const
{
    return getKitAttribute(ATTR_PLACE_NAME).toString();
}

QSizeF DecaPlace::getDecaPlaceSize() const
{
    const QVariant value = getKitAttribute(ATTR_PLACE_SIZE);
    // An attribute that is absent or of another type gives a default QSizeF, which Qt reports as
    // invalid, so callers can tell an unset size from a real one.
    return value.userType() == QMetaType::QSizeF ? value.toSizeF() : QSizeF();
}

QString DecaPlace::getDecaPlaceConfig() const
{
    return getKitAttribute(ATTR_PLACE_CONFIG).toString();
}

QString DecaPlace::getDecaPlaceRoundTime() const
{
    return getKitAttribute(ATTR_PLACE_ROUNDTIME).toString();
}

bool DecaPlace::getRecordUWBStats() const
{
    const QVariant value = getKitAttribute(ATTR_PLACE_RECORD_UWB_STATS);
    // Only a stored boolean counts; a text such as "true" reads as false, and so does an absent
    // attribute.
    return value.userType() == QMetaType::Bool && value.toBool();
}

QString DecaPlace::getPlacePalyoadConfig() const
{
    return getKitAttribute(ATTR_PAYLOAD_CONFIG).toString();
}

// Returns whether the text changed, and the setters emit their signal only then, which keeps a
// bound input field from triggering itself. An absent attribute reads as empty text, so setting an
// empty text on it stores nothing.
bool DecaPlace::setTextAttribute(int attribute, const QString& value)
{
    if (getKitAttribute(attribute).toString() == value)
        return false;
    setKitAttribute(attribute, QVariant(value));
    return true;
}

void DecaPlace::setDecaPlaceName(QString name)
{
    if (setTextAttribute(ATTR_PLACE_NAME, name))
        emit placeNameChanged();
}

void DecaPlace::setDecaPlaceSize(QSizeF size)
{
    const QVariant current = getKitAttribute(ATTR_PLACE_SIZE);
    // The type is tested first, so a size is stored when none was set before, whatever its value.
    if (current.userType() == QMetaType::QSizeF && sameSize(current.toSizeF(), size))
        return;
    setKitAttribute(ATTR_PLACE_SIZE, QVariant(size));
    emit placeSizeChanged();
}

void DecaPlace::setPlaceConfig(QString config)
{
    if (setTextAttribute(ATTR_PLACE_CONFIG, config))
        emit placeConfigChanged();
}

void DecaPlace::setPlaceRoundTime(QString roundTime)
{
    if (setTextAttribute(ATTR_PLACE_ROUNDTIME, roundTime))
        emit placeRoundTimeChanged();
}

void DecaPlace::setRecordUWBStats(bool record)
{
    // An absent flag already reads as false, so setting false on a new place neither stores a
    // value nor emits the signal.
    if (getRecordUWBStats() == record)
        return;
    setKitAttribute(ATTR_PLACE_RECORD_UWB_STATS, QVariant(record));
    emit placeRecordUWBStatsChanged();
}

void DecaPlace::setPlacePalyoadConfig(QString payload)
{
    if (setTextAttribute(ATTR_PAYLOAD_CONFIG, payload))
        emit placePayloadChanged();
}

// Makes a place with a new id and the same attributes that points at this place's anchors. This
// place must outlive the clone, and a change to an anchor shows in both, although each has its own
// list.
DecaPlace* DecaPlace::clone()
{
    auto* copy = new DecaPlace(Helper::generateId64Bit());
    copy->AttributeMap = getAttributeMap();
    copy->AnchorList = anchorsInPlaceModel->snapshot();
    copy->sharesAnchors = true; // the copies stay this place's
    copy->anchorsInPlaceModel->setDataList(&copy->AnchorList);
    return copy;
}
