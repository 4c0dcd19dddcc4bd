/*
 * Holds what kits have in common: an id, a map of numbered attributes, the processor versions
 * already applied, and the place the kit is stored. Changes to attributes and processed versions
 * are made under ModifyMutex and then announced with persistentChanged; selection uses
 * volatileChanged since it is not part of the record. Loading runs from tryLoadFromStream through
 * loadKitFromStream to readKitRecord, which accepts older records that lack the later fields. Id
 * and StorableId must always change together.
 */
#include "Datalayer/Kit.h"

#include "Controller/ProcessorController.h"
#include "Datalayer/StoredDateTime.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDataStream>

// Record versions that added a field to the kit record.
namespace {
// Both limits are compared with ">", so a record whose version equals the limit does not have the
// field yet.
constexpr quint64 kProcessingsAfter = 20180225;
constexpr quint64 kModificationAfter = 20190106;
// Smallest stored processed-version entry: quint16 id + double.
constexpr qint64 kProcessedEntryBytes = 2 + 8;
} // namespace

// Key in AttributeMap under which the numbered kit attributes sit as a nested map.
const QString Kit::ATTRIBUTE_KIT = QStringLiteral("KitsMap");

Kit::Kit(quint64 kitId)
    : Storable(nullptr)
{
    init();
    // The stored-object id names the cloud copies; it follows the kit id.
    Id = kitId;
    StorableId = kitId;
}

// Copies the identity only. Attributes and processed versions start empty; copyStoredFieldsTo
// carries those over.
Kit::Kit(const Kit& other)
    : Storable(nullptr)
{
    init();
    Id = other.Id;
    StorableId = other.Id;
}

Kit::~Kit() = default;

void Kit::init()
{
    Id = 0;
    selected = false;
    isInMeasurement = false;
}

// ---- Storable ------------------------------------------------------------------

QString Kit::displayName() const
{
    return QStringLiteral("Kit Name");
}

QString Kit::generateFileName()
{
    return Helper::SanitizeFileName(QString::number(Id, 16));
}

QString Kit::storagePath()
{
    // Flag and path are read under one lock. Set the path before the flag: in the other order, a
    // save in between would go to the previous custom path.
    OrderedLocker locker(&ModifyMutex);
    if (isInMeasurement)
        return customStoragePath;
    return QueltoHelper::getInstance()->getKitPath();
}

QString Kit::entityName()
{
    return QStringLiteral("Kit");
}

QString Kit::fileEnding()
{
    return QStringLiteral("none");
}

QString Kit::StorageShortName()
{
    return QStringLiteral("Kits/");
}

QList<quint64> Kit::getKitDeviceSerials() const
{
    return {};
}

bool Kit::isMinimumKitState(int isHigher, int than) const
{
    // Compares plain numbers, and the limit itself counts: 3 against 3 is true, 2 against 3 is
    // false.
    return isHigher >= than;
}

// Supplies the fresh object that loadKitFromStream fills when this kit's own values must stay.
Kit* Kit::createEmpty() const
{
    return new Kit(0);
}

Kit* Kit::clone()
{
    // This class makes no copy, so a caller holding a plain Kit must expect null.
    return nullptr;
}

void Kit::copyStoredFieldsTo(Kit* target) const
{
    if (target == nullptr)
        return;
    // The source is copied under its own lock and written under the target's, never holding both,
    // so two kits copied into each other at once cannot block one another. No signal is sent, and
    // LastModification stays the target's own.
    auto* self = const_cast<Kit*>(this);
    QVariantMap attributes;
    QMap<quint16, double> processed;
    {
        OrderedLocker locker(&self->ModifyMutex);
        attributes = AttributeMap;
        processed = processingsDone;
    }
    OrderedLocker locker(&target->ModifyMutex);
    target->Id = Id;
    target->StorableId = Id;
    target->AttributeMap = attributes;
    target->processingsDone = processed;
}

// ---- the record --------------------------------------------------------------------

QDataStream& operator<<(QDataStream& stream, const Kit& kit)
{
    // Takes no lock itself; saveToStream holds ModifyMutex around it. The field order is the one
    // readKitRecord expects.
    stream << qint64(Helper::SerializationVersion());
    stream << quint64(kit.Id);
    // The toolkit writes maps from the greatest key to the smallest.
    stream << kit.AttributeMap;
    stream << kit.processingsDone;
    stream << kit.LastModification;
    return stream;
}

QDataStream& operator>>(QDataStream& stream, Kit& kit)
{
    kit.readKitRecord(stream);
    return stream;
}

bool Kit::readKitRecord(QDataStream& stream)
{
    qint64 version = 0;
    quint64 id = 0;
    QVariantMap attributes;
    QMap<quint16, double> processed;
    QDateTime modification;
    {
        // Starts from the current values, so fields that an older record lacks keep what the kit
        // already has.
        OrderedLocker locker(&ModifyMutex);
        processed = processingsDone;
        modification = LastModification;
    }
    // Version and id take 8 bytes each.
    if (!Storable::checkBytesLeft(stream, 16))
        return false;
    stream >> version >> id;
    if (!Storable::readBoundedVariantMap(stream, attributes))
        return false;
    // A record of version 20180225 skips this block, one of 20180226 enters it.
    if (quint64(version) > kProcessingsAfter) {
        quint32 count = 0;
        if (!Storable::readCount(stream, count, kProcessedEntryBytes))
            return false;
        // The stored entries replace the current ones; the two sets are not merged.
        processed.clear();
        // Stops at the first short read. A half-read pair may still land in the local map, but the
        // status test below rejects the record before it reaches the kit.
        for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
            quint16 processor = 0;
            double processedVersion = 0;
            stream >> processor >> processedVersion;
            processed.insert(processor, processedVersion);
        }
    }
    if (quint64(version) > kModificationAfter
        && !readStoredDateTime(stream, modification, QStringLiteral("kit record")))
        return false;
    if (stream.status() != QDataStream::Ok)
        return false;

    // All reads have succeeded, so the fields change together under one lock; every earlier return
    // leaves the kit untouched.
    OrderedLocker locker(&ModifyMutex);
    Id = id;
    StorableId = id;
    AttributeMap = attributes;
    processingsDone = processed;
    LastModification = modification;
    return true;
}

QDataStream& Kit::saveToStream(QDataStream& saveStream)
{
    OrderedLocker locker(&ModifyMutex);
    saveStream << *this;
    return saveStream;
}

bool Kit::loadKitFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    Kit* target = replaceOwnValues ? this : createEmpty();
    target->setLoadMode(loadMode);
    if (!target->readKitRecord(loadStream)) {
        // A failed length or count check can leave the status at Ok, so the stream is marked
        // corrupt as well.
        if (loadStream.status() == QDataStream::Ok)
            loadStream.setStatus(QDataStream::ReadCorruptData);
        qCDebug(quData).noquote() << " Failed to read kit record, stream status" << loadStream.status();
        // A kit made here has not been handed to anyone yet and is freed; this kit itself is never
        // deleted.
        if (target != this)
            delete target;
        return false;
    }
    checkIfMoveToMainThread(target);
    emit loadedKitFromDisk(target);
    if (createdStorable)
        *createdStorable = target;
    return true;
}

bool Kit::tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    return loadKitFromStream(loadStream, replaceOwnValues, createdStorable);
}

// ---- identity ----------------------------------------------------------------------

quint64 Kit::getID() const
{
    return Id;
}

void Kit::setID(quint64 id)
{
    Id = id;
    StorableId = id;
}

QString Kit::getName() const
{
    // Lower-case hexadecimal: id 255 is named "ff".
    return QString::number(Id, 16);
}

// ---- attributes --------------------------------------------------------------------

QVariantMap Kit::kitMapLocked() const
{
    // The caller must hold ModifyMutex. The result is a copy, so a change to it counts only once
    // it is inserted into AttributeMap again.
    return AttributeMap.value(ATTRIBUTE_KIT, QVariantMap()).toMap();
}

QVariant Kit::getKitAttribute(int attribute) const
{
    auto* self = const_cast<Kit*>(this);
    OrderedLocker locker(&self->ModifyMutex);
    // An absent attribute is the empty text, so screens bind it without a check.
    return kitMapLocked().value(QString::number(attribute), QVariant(QString()));
}

void Kit::setKitAttribute(int attribute, QVariant value)
{
    {
        OrderedLocker locker(&ModifyMutex);
        QVariantMap map = kitMapLocked();
        // An absent attribute counts as empty text, so setting it to empty text is no change: no
        // key is added and no signal is sent.
        const QVariant current = map.value(QString::number(attribute), QVariant(QString()));
        if (current == value)
            return;
        map.insert(QString::number(attribute), Storable::storableVariant(value));
        AttributeMap.insert(ATTRIBUTE_KIT, map);
    }
    // Sent after the block has released the lock, so listeners do not run while it is held.
    emit persistentChanged(this);
}

QString Kit::getKitAttributeQML(int kitAttribute) const
{
    return getKitAttribute(kitAttribute).toString();
}

void Kit::setKitAttributeQML(int kitAttribute, QString value)
{
    setKitAttribute(kitAttribute, QVariant(value));
}

void Kit::setKitState(int stateAttribute, int newState)
{
    setKitAttribute(stateAttribute, QVariant(newState));
    // On disk before anyone hears of it, also when nothing changed.
    saveToDiskImmediate();
    // Carries the new value only, not which attribute holds it.
    emit kitStateChanged(newState);
}

// ---- selection and storage place ------------------------------------------------------

void Kit::setSelected(bool isSelected)
{
    selected = isSelected;
    emit volatileChanged(this);
}

bool Kit::isSelected() const
{
    return selected;
}

void Kit::setIsInMeasurement(bool inMeasurement)
{
    // Only switches the folder that storagePath answers from now on; no file is moved and no
    // signal is sent.
    OrderedLocker locker(&ModifyMutex);
    isInMeasurement = inMeasurement;
}

bool Kit::getIsInMeasurement() const
{
    auto* self = const_cast<Kit*>(this);
    OrderedLocker locker(&self->ModifyMutex);
    return isInMeasurement;
}

void Kit::setStoragePath(QString path)
{
    OrderedLocker locker(&ModifyMutex);
    customStoragePath = path;
}

// ---- processed versions ----------------------------------------------------------------

double Kit::getProcessedVersion(quint16 processorID) const
{
    auto* self = const_cast<Kit*>(this);
    OrderedLocker locker(&self->ModifyMutex);
    // 0.0 stands for "not processed yet", and isProcessed relies on that.
    return processingsDone.value(processorID, 0.0);
}

bool Kit::isProcessed(quint16 processorID) const
{
    return getProcessedVersion(processorID) != 0.0;
}

bool Kit::isProcessingNeeded(quint16 processorID) const
{
    // With processor version 1.2, a kit at 1.1 needs processing and one at 1.2 or above does not.
    // A processor missing from the map counts as 0.0, so any positive version asks for a run.
    return ProcessorController::getProcessorVersion(processorID) > getProcessedVersion(processorID);
}

QMap<quint16, double> Kit::getProcessedVersions() const
{
    auto* self = const_cast<Kit*>(this);
    OrderedLocker locker(&self->ModifyMutex);
    return processingsDone;
}

void Kit::setIsProcessed(quint16 processorID)
{
    {
        OrderedLocker locker(&ModifyMutex);
        // Records the processor's present version, so isProcessingNeeded stays false until that
        // version rises.
        processingsDone.insert(processorID, ProcessorController::getProcessorVersion(processorID));
    }
    emit persistentChanged(this);
}
