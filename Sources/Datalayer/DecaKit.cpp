/*
 * Holds a player's tags together with the kit's attributes, location, ball possession and heat
 * map. ModifyMutex guards the record fields and the location, tagMutex the tag list, and
 * heatmapMutex the picture with its mapper. Methods that walk the tags work on a list copied by
 * getTags and hold no tagMutex meanwhile, so a tag taken out of the list is parked in droppedTags
 * instead of being deleted. Tag changes are announced with persistentChanged, location and
 * possession with volatileChanged. The heat map needs initHeatmap first; until then points are
 * ignored.
 */
#include "Datalayer/DecaKit.h"

#include "DSP/heatmap/GradientPalette.h"
#include "DSP/heatmap/HeatMapper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QThread>
#include <cmath>

namespace {
// Smallest stored device record: version, serial and two empty texts.
constexpr qint64 kMinDeviceRecordBytes = 8 + 8 + 4 + 4;
} // namespace

DecaKit::DecaKit(quint64 kitId)
    : Kit(kitId)
{
    // The cloud staging names follow the id, so kits do not all stage as 0.
    StorableId = kitId;
}

// Removed and replaced tags are freed here and not earlier, so a pointer obtained from getTags or
// getTag stays valid as long as the kit does.
DecaKit::~DecaKit()
{
    qDeleteAll(TagList);
    qDeleteAll(droppedTags);
}

QString DecaKit::displayName() const
{
    return QStringLiteral("Deca Kit");
}

QString DecaKit::fileEnding()
{
    return QStringLiteral("nxdk");
}

Kit* DecaKit::createEmpty() const
{
    return new DecaKit(0);
}

// There is no model for this kind of kit, so callers have to cope with null.
DevicesModel* DecaKit::getDevicesModel()
{
    return nullptr;
}

// ---- the record ------------------------------------------------------------------------

QDataStream& DecaKit::saveToStream(QDataStream& saveStream)
{
    // getTags takes tagMutex while ModifyMutex is held. Code that needs both must lock in this
    // order, or two threads can block each other.
    OrderedLocker locker(&ModifyMutex);
    // One copy of the list supplies both the count and the records, so the two agree even if a tag
    // is added during the save.
    const QList<QueltoteDevice*> tags = getTags();
    saveStream << qint64(Helper::SerializationVersion());
    saveStream << quint64(Id);
    saveStream << AttributeMap;
    saveStream << quint32(tags.size());
    for (QueltoteDevice* tag : tags)
        tag->saveToStream(saveStream);
    return saveStream;
}

// Reads everything into locals and takes it over only at the end, so a failed read leaves the
// kit's id, attributes and tags as they were.
bool DecaKit::readPlayerRecord(QDataStream& stream)
{
    qint64 version = 0;
    quint64 id = 0;
    // Version and id take 8 bytes each.
    if (!Storable::checkBytesLeft(stream, 16))
        return false;
    stream >> version >> id;
    QVariantMap attributes;
    if (!Storable::readBoundedVariantMap(stream, attributes))
        return false;
    quint32 count = 0;
    // By the minimum of 24 bytes per device, a genuine count of 10 needs at least 240 more bytes
    // in the stream.
    if (!Storable::readCount(stream, count, kMinDeviceRecordBytes))
        return false;
    QList<QueltoteDevice*> tags;
    for (quint32 i = 0; i < count; ++i) {
        auto* tag = new QueltoteDevice();
        tag->markAsCopy(); // never touches the device's own file
        // Listed before it is read, so that qDeleteAll also frees the tag whose read fails.
        tags << tag;
        if (!tag->readFromStream(stream)) {
            qDeleteAll(tags);
            return false;
        }
    }
    if (stream.status() != QDataStream::Ok) {
        qDeleteAll(tags);
        return false;
    }
    {
        OrderedLocker locker(&ModifyMutex);
        Id = id;
        StorableId = id;
        AttributeMap = attributes;
    }
    // ModifyMutex is already released here, so the two locks are not nested. The old tags are
    // parked because another thread may still be walking a copy of the list.
    QMutexLocker locker(&tagMutex);
    droppedTags << TagList;
    TagList = tags;
    return true;
}

// Fills this kit or a new one. A new kit that fails to read is deleted here; one that succeeds is
// handed out through the signal and createdStorable.
bool DecaKit::tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    DecaKit* target = replaceOwnValues ? this : new DecaKit(0);
    target->setLoadMode(loadMode);
    if (!target->readPlayerRecord(loadStream)) {
        // A record can be refused while the stream itself is still Ok, for example when too few
        // bytes are left. Setting the status lets a caller that looks only at the stream notice
        // the failure.
        if (loadStream.status() == QDataStream::Ok)
            loadStream.setStatus(QDataStream::ReadCorruptData);
        qCDebug(quData).noquote() << " Failed to read player kit record, stream status" << loadStream.status();
        if (target != this)
            delete target;
        return false;
    }
    checkIfMoveToMainThread(target);
    // The copies were made on this thread; they live where their kit lives.
    for (QueltoteDevice* tag : target->getTags()) {
        // Qt lets an object be moved only from the thread it lives in, hence the first condition.
        if (tag->thread() == QThread::currentThread() && target->thread() != QThread::currentThread())
            tag->moveToThread(target->thread());
    }
    emit loadedKitFromDisk(target);
    if (createdStorable)
        *createdStorable = target;
    return true;
}

// ---- tags ---------------------------------------------------------------------------------

QList<QueltoteDevice*> DecaKit::getTags() const
{
    // Copies the list but not the devices: callers get the kit's own tags.
    QMutexLocker locker(&tagMutex);
    return TagList;
}

// A missing serial is logged as critical, so hasTag is the one to ask when absence is normal.
QueltoteDevice* DecaKit::getTag(quint64 serial) const
{
    for (QueltoteDevice* tag : getTags()) {
        if (tag->getSerial() == serial)
            return tag;
    }
    qCCritical(quData).noquote() << "Tag with id " + QString::number(serial, 16) + " not found, returing NULL";
    return nullptr;
}

bool DecaKit::hasTag(quint64 serial) const
{
    for (QueltoteDevice* tag : getTags()) {
        if (tag->getSerial() == serial)
            return true;
    }
    return false;
}

// One online tag is enough; a kit without tags is offline.
bool DecaKit::isOnline() const
{
    for (QueltoteDevice* tag : getTags()) {
        if (tag->getOnline())
            return true;
    }
    return false;
}

// The kit keeps its own clone, so the position and role set here do not touch the caller's device.
// The clone is complete and on the kit's thread before it enters the list.
void DecaKit::addTag(QueltoteDevice* device, quint8 bodyPosition)
{
    if (device == nullptr || getTags().contains(device))
        return;
    QueltoteDevice* copy = device->clone();
    copy->moveToThread(thread());
    copy->setDevicePosition(bodyPosition);
    copy->setDeviceRole(QueltoteDevice::ROLE_TAG);
    {
        QMutexLocker locker(&tagMutex);
        TagList.append(copy);
    }
    // Sent after tagMutex is released, so a directly connected slot can call getTags without
    // blocking on a lock its own thread holds.
    emit persistentChanged(this);
}

// Removes each tag at this position, with one signal per tag. The loop runs over a copy, so taking
// entries out of TagList does not disturb it.
void DecaKit::removeTag(quint8 bodyPosition)
{
    for (QueltoteDevice* tag : getTags()) {
        if (tag->getDevicePosition() != bodyPosition)
            continue;
        {
            QMutexLocker locker(&tagMutex);
            TagList.removeOne(tag);
            droppedTags << tag;
        }
        emit persistentChanged(this);
    }
}

QList<quint64> DecaKit::getTagSerials() const
{
    QList<quint64> serials;
    for (QueltoteDevice* tag : getTags())
        serials << tag->getSerial();
    return serials;
}

QString DecaKit::getPlayerName() const
{
    return getKitAttribute(ATTR_KIT_NAME).toString();
}

// ---- location and ball possession ------------------------------------------------------------

QVector3D DecaKit::getPlayerLocation() const
{
    // Locking changes the mutex, which a const method may not do. The lock keeps a reader from
    // getting x of one location and y of another.
    auto* self = const_cast<DecaKit*>(this);
    OrderedLocker locker(&self->ModifyMutex);
    return playerLocation;
}

void DecaKit::setPlayerLocation(QVector3D location)
{
    {
        OrderedLocker locker(&ModifyMutex);
        // != is true for a NaN on either side: a NaN always counts as a change.
        if (!(playerLocation.x() != location.x() || playerLocation.y() != location.y()
              || playerLocation.z() != location.z()))
            return;
        playerLocation = location;
    }
    // Both signals go out after the lock is released, and not at all for an unchanged location.
    emit QueltoHelper::getInstance()->playerLocationChanged(Id, location);
    emit volatileChanged(this);
}

quint8 DecaKit::getBallPossession() const
{
    return ballPossession;
}

void DecaKit::setBallPossession(quint8 value)
{
    if (ballPossession == value)
        return;
    ballPossession = value;
    emit volatileChanged(this);
}

// ---- heat map ---------------------------------------------------------------------------------

void DecaKit::initHeatmap(QSizeF pitchSize)
{
    const int factor = heatmapPixelsPerMetre(pitchSize.width(), pitchSize.height(), kHeatmapPixels);
    QMutexLocker locker(&heatmapMutex);
    // The mapper holds plain pointers to the image and the palette, so it has to go first.
    mapper.reset();
    heatmapImage.reset();
    palette.reset();
    // Leaves the mapper empty, which the other heat map methods take to mean that there is no live
    // map.
    if (factor <= 0) {
        qCWarning(quData).noquote() << " No heat map for a pitch of" << pitchSize;
        return;
    }
    heatmapFactor = factor;
    palette = std::make_unique<GradientPalette>(255);
    palette->setColorAt(0.45, Qt::blue);
    palette->setColorAt(0.55, Qt::cyan);
    palette->setColorAt(0.65, Qt::green);
    palette->setColorAt(0.85, Qt::yellow);
    palette->setColorAt(1.0, Qt::red);
    // At factor 10 a pitch of 105 x 68 metres gives 1050 x 680 pixels.
    const int width = int(std::trunc(pitchSize.width() * factor));
    const int height = int(std::trunc(factor * pitchSize.height()));
    heatmapImage = std::make_unique<QImage>(width, height, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is made fully transparent before anything is
    // painted.
    heatmapImage->fill(qRgba(0, 0, 0, 0));
    // Factor 10 gives 1.5, cut to 1; factor 4 gives 0.6, cut to 0 and raised to 1.
    const int radius = qMax(1, int(std::trunc(factor * 0.15)));
    mapper = std::make_unique<HeatMapper>(heatmapImage.get(), palette.get(), radius, 128);
}

void DecaKit::addPlayerHeatmapPoint(QPointF pointInMetres)
{
    QMutexLocker locker(&heatmapMutex);
    if (!mapper)
        return;
    // Pixels are 1-based: at factor 10, 0.25 m becomes 2.5 and then pixel 2, while 0.05 m becomes
    // 0 and is not counted.
    const double x = std::trunc(heatmapFactor * pointInMetres.x());
    const double y = std::trunc(heatmapFactor * pointInMetres.y());
    // Positions off any picture (NaN, huge) are not counted.
    if (!(x >= 1.0 && y >= 1.0 && x <= heatmapImage->width() && y <= heatmapImage->height()))
        return;
    // The conversion to int waits until the range test has passed, because it is undefined for NaN
    // or values too large. The negated test above also turns NaN away, as comparisons with NaN are
    // false.
    mapper->addPoint(int(x), int(y));
}

int DecaKit::getHeatmapFactor() const
{
    QMutexLocker locker(&heatmapMutex);
    return heatmapFactor;
}

int DecaKit::heatmapCount(int x, int y) const
{
    QMutexLocker locker(&heatmapMutex);
    return mapper ? mapper->getCount(x, y) : 0;
}

QString DecaKit::heatmapFileName()
{
    return storagePath() + "/" + "heatmap_" + QString::number(Id, 16) + ".png";
}

void DecaKit::saveHeatmap()
{
    QImage picture;
    {
        QMutexLocker locker(&heatmapMutex);
        if (!mapper)
            return;
        // The picture is brought up to date from the counts and taken under the lock; the slow PNG
        // encoding and disk write follow outside it, so new points need not wait for them.
        mapper->redraw();
        picture = *heatmapImage;
    }
    const QString fileName = heatmapFileName();
    Helper::AssureDirectoryExists(storagePath());
    QSaveFile file(fileName);
    // The commit is reached only after the picture was encoded; on any earlier failure the
    // previous file stays.
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit())
        qCWarning(quData).noquote() << " Could not write heat map" << fileName;
}

QImage DecaKit::getHeatmap() const
{
    {
        QMutexLocker locker(&heatmapMutex);
        // Returns the live picture as last painted, without a redraw, and as a deep copy that
        // later painting cannot change. Without a mapper the saved file is used, and without that
        // file the result is a null image.
        if (mapper)
            return heatmapImage->copy();
    }
    QImage picture;
    const QString fileName = const_cast<DecaKit*>(this)->heatmapFileName();
    if (QFile::exists(fileName))
        picture.load(fileName, "PNG");
    return picture;
}

// ---- copies -------------------------------------------------------------------------------------

DecaKit* DecaKit::clone()
{
    auto* copy = new DecaKit(Id);
    copyStoredFieldsTo(copy);
    copy->StorableId = Id;
    // Own copies: a measurement deletes its kit copies whenever it reloads them.
    for (QueltoteDevice* tag : getTags()) {
        QueltoteDevice* tagCopy = tag->clone();
        tagCopy->moveToThread(copy->thread());
        // Appended without tagMutex, since no other thread knows the new kit yet.
        copy->TagList << tagCopy;
    }
    return copy;
}

// Returns the serial of the first tag with this address, in the order of the measurement's kits;
// kits of other types are passed over. 0 means no match or no measurement.
quint64 DecaKit::tagSerialForAddress(Measurement* measurement, quint8 address)
{
    if (measurement == nullptr)
        return 0;
    for (Kit* kit : measurement->getKitList()) {
        auto* player = qobject_cast<DecaKit*>(kit);
        if (player == nullptr)
            continue;
        for (QueltoteDevice* tag : player->getTags()) {
            if (tag->getDecaAddress() == address)
                return tag->getSerial();
        }
    }
    return 0;
}
