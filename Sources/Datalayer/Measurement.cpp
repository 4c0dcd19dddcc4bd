/*
 * Holds one measurement: its times, flash addresses, device and kit sets, attributes and video
 * mappings, and converts between sample numbers and clock time. Saving writes the fields in one
 * fixed order. Loading reads them into a separate record, lets the record's version decide which
 * are present, checks that the id fits, and only then assigns them. Files are found by the id in
 * hexadecimal, which names both the record and the folder of track lists. Several setters announce
 * a change through persistentChanged, while others change the field silently and leave saving to
 * the caller.
 */
#include "Datalayer/Measurement.h"

#include "Datalayer/StoredDateTime.h"

#include "Datalayer/Kit.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VideoMapping.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaType>
#include <QQmlEngine>
#include <QThread>
#include <algorithm>

namespace {

// Record versions above which a field is present.
constexpr quint64 kLabelAndAttributesAfter = 20140409;
// The comparisons with these versions are strict: a record of version 20160623 has no device set,
// one of 20160624 has.
constexpr quint64 kDeviceSetAfter = 20160623;
constexpr quint64 kBtIdentificationsAfter = 20160705;
constexpr quint64 kStopTimeAfter = 20160706;
constexpr quint64 kMeasurementTypeAfter = 20161103;
constexpr quint64 kKitSetAfter = 20170200;
constexpr quint64 kUploadedSetAfter = 20170705;
constexpr quint64 kVideoMappingsAfter = 20170825;
constexpr quint64 kLastModificationAfter = 20171219;
constexpr quint64 kStatusAfter = 20180605;

// Smallest stream forms, for bounding counts before anything is allocated.
constexpr qint64 kAddressEntryBytes = 8 + 4;
constexpr qint64 kSetEntryBytes = 8;
// QDataStream puts a 32-bit length before a string's characters, so even an empty string takes 4
// bytes.
constexpr qint64 kStringBytes = 4;
// A streamed variant begins with a 32-bit type and a one-byte null flag, ahead of any value.
constexpr qint64 kVariantBytes = 4 + 1;
constexpr qint64 kMapEntryBytes = kStringBytes + kVariantBytes;

// Nested variant containers deeper than this are refused: a hostile record
// could otherwise nest deep enough to exhaust the stack.
constexpr int kMaxVariantDepth = 32;

// Lower case, without prefix or leading zeros: 255 becomes "ff". File and folder names are built
// from this form, so changing it would leave stored measurements unfound.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// ---- record parts -------------------------------------------------------------

void writeAddressMap(QDataStream& stream, const QMap<quint64, quint32>& map)
{
    // From the largest serial to the smallest, as the toolkit writes maps.
    stream << quint32(map.size());
    // The iterator starts behind the last entry and steps back before each read. Serials 1 and 5
    // are written as count 2, then 5, then 1; an empty map writes its count alone.
    for (auto it = map.constEnd(); it != map.constBegin();) {
        --it;
        stream << it.key() << it.value();
    }
}

// The order of the entries does not matter here, and of two entries with one serial the later
// wins. On failure the map may be partly filled, so the caller must drop it.
bool readAddressMap(QDataStream& stream, QMap<quint64, quint32>& map)
{
    map.clear();
    quint32 count = 0;
    if (!Storable::readCount(stream, count, kAddressEntryBytes))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        quint64 serial = 0;
        quint32 address = 0;
        stream >> serial >> address;
        if (stream.status() != QDataStream::Ok)
            return false;
        map.insert(serial, address);
    }
    return true;
}

// A QSet has no fixed iteration order. Sorting makes equal sets produce equal bytes.
void writeIdSet(QDataStream& stream, const QSet<quint64>& set)
{
    QList<quint64> ids = set.values();
    std::sort(ids.begin(), ids.end());
    stream << quint32(ids.size());
    for (quint64 id : ids)
        stream << id;
}

// An id that occurs twice in the stream ends up in the set once. As with the address map, a failed
// read can leave part of the ids behind.
bool readIdSet(QDataStream& stream, QSet<quint64>& set)
{
    set.clear();
    quint32 count = 0;
    if (!Storable::readCount(stream, count, kSetEntryBytes))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        quint64 id = 0;
        stream >> id;
        if (stream.status() != QDataStream::Ok)
            return false;
        set.insert(id);
    }
    return true;
}

// Bounded like every other stored date-time: a zone this system does not know
// would crash the toolkit when the record is written again.
bool readDateTime(QDataStream& stream, QDateTime& time)
{
    return readStoredDateTime(stream, time, QStringLiteral("measurement"));
}

} // namespace

// Every field of the record, read completely before any of it reaches the
// measurement: a damaged record leaves the measurement as it was.
struct Measurement::Record
{
    quint64 version = 0;
    quint64 id = 0;
    QMap<quint64, quint32> startAddress;
    QMap<quint64, quint32> stopAddress;
    QString appName;
    QString setupName;
    QString label;
    QString userName;
    QDateTime startTime;
    QDateTime stopTime;
    quint16 samplingRate = 0;
    QMap<quint64, quint32> lastUploadAddresses;
    QMap<QString, QVariant> attributes;
    QSet<quint64> devices;
    QSet<quint64> uploaded;
    QSet<quint64> kits;
    QStringList btIdentifications;
    int measurementType = 0;
    // May mix mappings the target already owns with ones made while reading. Until applyRecord()
    // takes the list over, the loader has to tell them apart when it cleans up.
    QList<VideoMapping*> mappings;
    QDateTime lastModification;
    quint8 status = MEASUREMENT_PENDING;
};

// ---- construction -----------------------------------------------------------------

Measurement::Measurement(QObject* parent, quint64 MeasurementId)
    : Storable(nullptr)
{
    // The base is given a null parent, so a parent passed in does not own the measurement and will
    // not delete it.
    Q_UNUSED(parent)
    StorableId = MeasurementId;
    SerializationVersion = Helper::SerializationVersion();
    QueltoHelper::getInstance()->countMeasurementCreation();
}

// The copy keeps the id and with it the same file names on disk. Video mappings, kit objects, the
// last modification time and the status are not taken over.
Measurement::Measurement(const Measurement& other)
    : Storable(nullptr)
{
    StorableId = other.StorableId;
    SerializationVersion = Helper::SerializationVersion();
    StartAddress = other.StartAddress;
    StopAddress = other.StopAddress;
    LastUploadAddresses = other.LastUploadAddresses;
    UserName = other.UserName;
    AppName = other.AppName;
    SetupName = other.SetupName;
    Label = other.Label;
    StartTime = other.StartTime;
    StopTime = other.StopTime;
    SamplingRate = other.SamplingRate;
    AttributeMap = other.AttributeMap;
    devicesInMeasurement = other.devicesInMeasurement;
    devicesUploaded = other.devicesUploaded;
    kitsInMeasurement = other.kitsInMeasurement;
    btIdentificationsInMeasurement = other.btIdentificationsInMeasurement;
    MeasurementType = other.MeasurementType;
    QueltoHelper::getInstance()->countMeasurementCreation();
}

Measurement::~Measurement()
{
    // Track lists belong to whoever unloads the data first. The kit copies
    // still listed are this measurement's own: a model showing them only
    // borrows the list.
    for (VideoMapping* mapping : qAsConst(videoMappings))
        mapping->deleteLater();
    // A QObject must be destroyed in the thread it lives in. A kit of another thread is therefore
    // left to that thread's event loop.
    for (Storable* kit : qAsConst(kitsList)) {
        if (kit->thread() == QThread::currentThread())
            delete kit;
        else
            kit->deleteLater();
    }
    QueltoHelper::getInstance()->countMeasurementDestruction();
}

// Returns an id for which neither a record file nor a data folder exists, or 0 when 1000 draws
// bring none, so callers have to check for 0. A drawn 0 uses up an attempt too. Without an id
// source the random generator of Helper is used.
quint64 Measurement::drawUnusedMeasurementId(IdSource idSource)
{
    const IdSource source = idSource ? idSource : &Helper::generateId64Bit;
    const QString dataPath = QueltoHelper::getInstance()->getDataPath();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const quint64 id = source();
        if (id == 0)
            continue; // 0 is the id of scanning objects
        const QString name = hex(id);
        if (QFileInfo::exists(dataPath + name + ".nxm") || QFileInfo::exists(dataPath + name)) {
            qCWarning(quData).noquote() << " Measurement id" << name << "is in use, drawing another";
            continue;
        }
        return id;
    }
    qCCritical(quData).noquote() << " No unused measurement id found";
    return 0;
}

// ---- Storable -------------------------------------------------------------------

QString Measurement::displayName() const
{
    return Label;
}

QString Measurement::generateFileName()
{
    return Helper::SanitizeFileName(hex(StorableId));
}

quint8 Measurement::getStorableState() const
{
    return measurementStatus;
}

QString Measurement::storagePath()
{
    return QueltoHelper::getInstance()->getDataPath();
}

QString Measurement::entityName()
{
    return tr("Measurement");
}

QString Measurement::fileEnding()
{
    return QStringLiteral("nxm");
}

QString Measurement::StorageShortName()
{
    return QStringLiteral("Data/");
}

// The data path is joined without a separator, so it has to end with one.
QString Measurement::getDataFolder() const
{
    return QueltoHelper::getInstance()->getDataPath() + hex(StorableId);
}

// For measurement 0x1f and device 0xa2 this gives the file 1f/1f_a2.nxt below the data path.
// checkForDeletedMeasurements() takes its absence as a sign that the upload was deleted.
QString Measurement::trackListFileName(quint64 deviceSerial) const
{
    return getDataFolder() + "/" + hex(StorableId) + "_" + hex(deviceSerial) + ".nxt";
}

bool Measurement::eraseFromDisk()
{
    // A save of a track list or track still queued to the storage thread
    // (or writing there now) would make the folder again after it is gone,
    // holding files of a measurement that no longer exists.
    TrackList::retireAllOfMeasurement(StorableId);
    const QString folder = QueltoHelper::getInstance()->getDataPath() + "/" + hex(StorableId);
    // A folder that does not exist counts as removed. The record is erased even when the folder
    // could not be, and the result is true only if both steps worked.
    const bool folderRemoved = QDir(folder).removeRecursively();
    const bool recordRemoved = Storable::eraseFromDisk();
    if (!folderRemoved)
        qDebug().noquote() << " Deletion of measurement data folder failed.";
    return folderRemoved && recordRemoved;
}

// The order and width of the fields are the file format, and readRecord() has to follow them
// exactly. The version written is the program's current one, not the one this measurement was
// loaded with.
QDataStream& Measurement::saveToStream(QDataStream& stream)
{
    stream << qint64(Helper::SerializationVersion()) << qint64(StorableId);
    writeAddressMap(stream, StartAddress);
    writeAddressMap(stream, StopAddress);
    // The sampling rate is written as a signed 16-bit number and turned back on reading: 40000 is
    // stored as -25536 and comes back as 40000.
    stream << AppName << SetupName << Label << UserName << StartTime << StopTime << qint16(SamplingRate);
    writeAddressMap(stream, LastUploadAddresses);

    // From the last key to the first, as the toolkit writes maps.
    stream << quint32(AttributeMap.size());
    for (auto it = AttributeMap.constEnd(); it != AttributeMap.constBegin();) {
        --it;
        stream << it.key() << Storable::storableVariant(it.value());
    }

    writeIdSet(stream, devicesInMeasurement);
    writeIdSet(stream, devicesUploaded);
    writeIdSet(stream, kitsInMeasurement);
    stream << quint32(btIdentificationsInMeasurement.size());
    for (const QString& identification : btIdentificationsInMeasurement)
        stream << identification;
    stream << qint32(MeasurementType);
    stream << quint32(videoMappings.size());
    for (const VideoMapping* mapping : videoMappings)
        stream << mapping;
    stream << LastModification << qint8(measurementStatus);
    return stream;
}

// Reads the fields in the order in which saveToStream() writes them and touches only the record,
// never the measurement. A field the version does not have keeps the value the caller put there.
// On false the record may be half filled and may hold new mappings, which the caller has to
// delete.
bool Measurement::readRecord(QDataStream& stream, Record& r) const
{
    auto ok = [&stream]() { return stream.status() == QDataStream::Ok; };

    qint64 version = 0;
    qint64 id = 0;
    stream >> version >> id;
    if (!ok())
        return false;
    // A negative version turns into a huge number and so passes every version check below: -1
    // becomes the largest 64-bit value.
    r.version = quint64(version); // compared unsigned
    r.id = quint64(id);
    if (!readAddressMap(stream, r.startAddress) || !readAddressMap(stream, r.stopAddress))
        return false;
    if (!Storable::readBoundedString(stream, r.appName) || !Storable::readBoundedString(stream, r.setupName))
        return false;
    // The label lies between the setup name and the user name, so in an older record the user name
    // follows directly.
    if (r.version > kLabelAndAttributesAfter && !Storable::readBoundedString(stream, r.label))
        return false;
    if (!Storable::readBoundedString(stream, r.userName) || !readDateTime(stream, r.startTime))
        return false;
    if (r.version > kStopTimeAfter && !readDateTime(stream, r.stopTime))
        return false;
    qint16 rate = 0;
    stream >> rate;
    if (!ok())
        return false;
    r.samplingRate = quint16(rate);
    if (!readAddressMap(stream, r.lastUploadAddresses))
        return false;

    // The preset attributes are cleared only when the record has a block of its own; otherwise the
    // target's map would be lost to an older record.
    if (r.version > kLabelAndAttributesAfter) {
        r.attributes.clear();
        quint32 count = 0;
        if (!Storable::readCount(stream, count, kMapEntryBytes))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            QVariant value;
            if (!Storable::readBoundedString(stream, key) || !Storable::readBoundedVariant(stream, value))
                return false;
            r.attributes.insert(key, value);
        }
    }
    // These checks follow the order in the stream, not the order of the versions. A record of
    // version 20161200 has the device set, then the identifications and the measurement type, but
    // neither the uploaded set nor the kit set between them. Sorting the checks by version would
    // shift every later field.
    if (r.version > kDeviceSetAfter && !readIdSet(stream, r.devices))
        return false;
    if (r.version > kUploadedSetAfter && !readIdSet(stream, r.uploaded))
        return false;
    if (r.version > kKitSetAfter && !readIdSet(stream, r.kits))
        return false;
    if (r.version > kBtIdentificationsAfter) {
        r.btIdentifications.clear();
        quint32 count = 0;
        if (!Storable::readCount(stream, count, kStringBytes))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QString identification;
            if (!Storable::readBoundedString(stream, identification))
                return false;
            r.btIdentifications << identification;
        }
    }
    if (r.version > kMeasurementTypeAfter) {
        qint32 type = 0;
        stream >> type;
        if (!ok())
            return false;
        r.measurementType = type;
    }
    if (r.version > kVideoMappingsAfter) {
        // Drops the pointers alone. The target still lists its former mappings and stays
        // responsible for them.
        r.mappings.clear();
        quint32 count = 0;
        if (!Storable::readCount(stream, count, VideoMapping::minimumStreamSize))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            VideoMapping* mapping = nullptr;
            stream >> mapping;
            if (!mapping || !ok())
                return false;
            r.mappings << mapping;
        }
    }
    if (r.version > kLastModificationAfter && !readDateTime(stream, r.lastModification))
        return false;
    if (r.version > kStatusAfter) {
        qint8 status = 0;
        stream >> status;
        if (!ok())
            return false;
        r.status = quint8(status);
    }
    return ok();
}

// Assigns the fields directly, without the setters, so loading does not emit their change signals
// and does not trigger a save. The version becomes that of the record read.
void Measurement::applyRecord(Record& r)
{
    SerializationVersion = r.version;
    StorableId = r.id;
    StartAddress = r.startAddress;
    StopAddress = r.stopAddress;
    AppName = r.appName;
    SetupName = r.setupName;
    Label = r.label;
    UserName = r.userName;
    StartTime = r.startTime;
    StopTime = r.stopTime;
    SamplingRate = r.samplingRate;
    LastUploadAddresses = r.lastUploadAddresses;
    AttributeMap = r.attributes;
    devicesInMeasurement = r.devices;
    devicesUploaded = r.uploaded;
    kitsInMeasurement = r.kits;
    btIdentificationsInMeasurement = r.btIdentifications;
    MeasurementType = r.measurementType;
    // Equal lists mean that the record brought no mappings of its own, so the target's objects
    // stay in use and nothing is deleted.
    if (r.mappings != videoMappings) {
        // The screens may still hold a replaced mapping: it goes with the
        // next turn of its thread's event loop.
        for (VideoMapping* old : qAsConst(videoMappings)) {
            if (!r.mappings.contains(old))
                old->deleteLater();
        }
        videoMappings = r.mappings;
    }
    LastModification = r.lastModification;
    measurementStatus = r.status;
}

// Rejects an id of 0, an id other than this measurement's when loading into itself, and an id that
// does not match the name of the file being read. A measurement whose own id is still 0 accepts
// another id. The reason is written only when the result is false.
bool Measurement::recordBelongsHere(quint64 id, bool intoItself, QString* why) const
{
    // Taken over, such a record would stand for another measurement's
    // files (or, zeroed, for none) and be saved under another name.
    if (id == 0) {
        *why = QStringLiteral("it names no measurement");
        return false;
    }
    if (intoItself && StorableId != 0 && id != StorableId) {
        *why =
            "it holds measurement " + QString::number(id, 16) + ", not measurement " + QString::number(StorableId, 16);
        return false;
    }
    // The name is checked only when the record comes from a known file. A record with id 0x1f has
    // to lie in 1f.nxm.
    const QString file = recordFileBeingRead();
    const QString name = Helper::SanitizeFileName(QString::number(id, 16)) + QStringLiteral(".nxm");
    if (!file.isEmpty() && QFileInfo(file).fileName() != name) {
        *why = "it holds measurement " + QString::number(id, 16) + ", whose record is " + name;
        return false;
    }
    return true;
}

// Loads into this object or into a new one, as replaceOwnValues says. A new measurement is handed
// out through createdStorable and the signal, and is deleted here if the read fails. On failure
// this object's fields are unchanged in both cases.
bool Measurement::tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    Measurement* target = replaceOwnValues ? this : new Measurement(nullptr, 0);
    target->setLoadMode(loadMode);

    // Fields absent from an older record keep the target's values.
    Record record;
    record.version = target->SerializationVersion;
    record.id = target->StorableId;
    record.startAddress = target->StartAddress;
    record.stopAddress = target->StopAddress;
    record.appName = target->AppName;
    record.setupName = target->SetupName;
    record.label = target->Label;
    record.userName = target->UserName;
    record.startTime = target->StartTime;
    record.stopTime = target->StopTime;
    record.samplingRate = target->SamplingRate;
    record.lastUploadAddresses = target->LastUploadAddresses;
    record.attributes = target->AttributeMap;
    record.devices = target->devicesInMeasurement;
    record.uploaded = target->devicesUploaded;
    record.kits = target->kitsInMeasurement;
    record.btIdentifications = target->btIdentificationsInMeasurement;
    record.measurementType = target->MeasurementType;
    record.mappings = target->videoMappings;
    record.lastModification = target->LastModification;
    record.status = target->measurementStatus;

    QString notHere;
    bool read = readRecord(loadStream, record) && loadStream.status() == QDataStream::Ok;
    if (read && !recordBelongsHere(record.id, replaceOwnValues, &notHere)) {
        qCWarning(quData).noquote().nospace() << " Measurement record " << recordFileBeingRead()
                                              << " does not belong where it lies (" << notHere << "), record rejected";
        read = false;
    }
    if (!read) {
        // A record can be refused although all its bytes were readable. The status is then set by
        // hand, so a caller that looks only at the stream sees the failure as well.
        if (loadStream.status() == QDataStream::Ok)
            loadStream.setStatus(QDataStream::ReadCorruptData);
        for (VideoMapping* mapping : qAsConst(record.mappings)) {
            // Only mappings made by this read are deleted; those preset from the target are still
            // in use there.
            if (!target->videoMappings.contains(mapping))
                delete mapping;
        }
        qCDebug(quData).noquote() << " Failed to read measurement record, stream status" << loadStream.status();
        if (target != this)
            delete target;
        return false;
    }

    target->applyRecord(record);
    for (VideoMapping* mapping : qAsConst(target->videoMappings)) {
        // The target may have kept mappings that were connected by an earlier load. The unique
        // connection prevents a second save for each change of such a mapping.
        connect(mapping, &VideoMapping::persistenChanged, target, &Storable::saveToDisk, Qt::UniqueConnection);
    }

    checkIfMoveToMainThread(target);
    if (mainThread)
        target->moveChildrenToThread(mainThread);
    // Emitted after the fields are assigned and the move to the main thread is arranged, so
    // receivers get the finished measurement. Slots called directly run before createdStorable is
    // set.
    emit loadedMeasurementFromDisk(target);
    if (createdStorable)
        *createdStorable = target;
    return true;
}

// ---- accessors ---------------------------------------------------------------------

quint64 Measurement::getMeasurementID() const
{
    return StorableId;
}

QString Measurement::getMeasurementIDString() const
{
    return hex(StorableId);
}

quint64 Measurement::getSerializationVersion() const
{
    return SerializationVersion;
}

// The replacement is for display only: the field stays empty and is saved empty. getLabel() does
// the same with "-", whereas displayName() returns the label as it is.
QString Measurement::getUserName() const
{
    return UserName.isEmpty() ? QStringLiteral("Default") : UserName;
}

QString Measurement::getLabel() const
{
    return Label.isEmpty() ? QStringLiteral("-") : Label;
}

QString Measurement::getAppName() const
{
    return AppName;
}

QString Measurement::getSetupName() const
{
    return SetupName;
}

// Emits nothing, like the setters of the app name and the setup name, so whoever calls it has to
// arrange for saving.
void Measurement::setUserName(QString name)
{
    UserName = name;
}

void Measurement::setAppName(QString name)
{
    AppName = name;
}

void Measurement::setSetupName(QString name)
{
    SetupName = name;
}

void Measurement::setLabel(QString label)
{
    // An unchanged value ends here. This spares a needless save and stops a screen that writes
    // back what it was just told from going round in a loop.
    if (label == Label)
        return;
    Label = label;
    emit labelChanged(Label);
    emit persistentChanged(this);
}

QDateTime Measurement::getStartTime() const
{
    return StartTime;
}

QDateTime Measurement::getStopTime() const
{
    return StopTime;
}

void Measurement::setStartTime(QDateTime time)
{
    if (time == StartTime)
        return;
    StartTime = time;
    emit startTimeChanged(StartTime);
    emit persistentChanged(this);
}

void Measurement::setStopTime(QDateTime time)
{
    if (time == StopTime)
        return;
    StopTime = time;
    emit stopTimeChanged(StopTime);
    emit persistentChanged(this);
}

void Measurement::setSamplingRate(quint16 rate)
{
    if (rate == SamplingRate)
        return;
    SamplingRate = rate;
    emit samplingRateChanged();
    emit persistentChanged(this);
}

quint8 Measurement::getMeasurementStatus() const
{
    return measurementStatus;
}

int Measurement::getMeasurementType() const
{
    return MeasurementType;
}

void Measurement::setMeasurementType(int type)
{
    if (type == MeasurementType)
        return;
    MeasurementType = type;
    emit persistentChanged(this);
}

// Emits even when the value is the same as before, unlike the setters that compare first.
void Measurement::setAttribute(QString Key, QVariant Value)
{
    Storable::setAttribute(Key, Value);
    emit persistentChanged(this);
}

QString Measurement::getStartTimeFileName() const
{
    return StartTime.toString(QueltoHelper::getInstance()->getDateTimeFilenameFormat());
}

// Keeps the order of the calls and any duplicates, and emits no signal.
void Measurement::addBtIdentificationToMeasurement(QString identification)
{
    btIdentificationsInMeasurement << identification;
}

QString Measurement::getBtIdentificationsInMeasurement() const
{
    return btIdentificationsInMeasurement.join(";");
}

void Measurement::setKitInMeasurementModel(KitModel* model)
{
    kitInMeasurementModel = model;
}

KitModel* Measurement::getKitInMeasurementModel() const
{
    return kitInMeasurementModel;
}

QList<Kit*> Measurement::getKitList() const
{
    QList<Kit*> kits;
    // The cast is unchecked, so kitsList must contain nothing but Kit objects.
    for (Storable* kit : kitsList)
        kits << static_cast<Kit*>(kit);
    return kits;
}

// Counts the stored kit ids, not the kit objects in kitsList. The two can differ: loading a record
// replaces the ids and leaves the objects alone.
int Measurement::getNumberOfKitsInMeasurement() const
{
    return kitsInMeasurement.size();
}

void Measurement::emitComplete()
{
    emit measurementTrackListComplete(this);
    emit trackIDsChanged();
}

void Measurement::emitSignalProcessingComplete()
{
    emit signalProcessingComplete(this);
}

// ---- plot arrangement -------------------------------------------------------------

QVariantMap Measurement::getActivePlottersQml(QString deviceSerial) const
{
    // The attribute is a map of maps keyed by the device serial as text. An unknown device, or a
    // measurement without the attribute, gives an empty map.
    return getAttribute(QStringLiteral("DevicePlotters"), QVariantMap()).toMap().value(deviceSerial).toMap();
}

void Measurement::setActivePlottersQml(QString deviceSerial, QVariantMap plotters)
{
    // The outer map is read whole, changed for one device and written back, which preserves the
    // arrangements of the other devices.
    QVariantMap all = getAttribute(QStringLiteral("DevicePlotters"), QVariantMap()).toMap();
    all.insert(deviceSerial, plotters);
    setAttribute(QStringLiteral("DevicePlotters"), all);
    emit persistentChanged(this);
}

// ---- video mappings ---------------------------------------------------------------

void Measurement::addVideoMapping(QUrl videoFile)
{
    // The measurement is the parent of this mapping, whereas mappings read from a record may have
    // none; moveChildrenToThread() depends on that difference.
    auto* mapping = new VideoMapping(this, StorableId, videoFile);
    videoMappings << mapping;
    emit persistentChanged(this);
    emit videoMappingsChanged();
    connect(mapping, &VideoMapping::persistenChanged, this, &Storable::saveToDisk);
}

void Measurement::deleteVideoMapping(int index)
{
    // The object stays: the screens may still show it.
    if (index >= 0 && index < videoMappings.size())
        videoMappings.removeAt(index);
    // Both signals go out even if the index was out of range and nothing was removed.
    emit persistentChanged(this);
    emit videoMappingsChanged();
}

VideoMapping* Measurement::getVideoMapping(int index) const
{
    if (index < 0 || index >= videoMappings.size())
        return nullptr;
    VideoMapping* mapping = videoMappings.at(index);
    // The QML engine may take over a parentless object returned to it and collect it as garbage.
    // Claiming ownership for C++ keeps the mapping alive while the list still points to it.
    QQmlEngine::setObjectOwnership(mapping, QQmlEngine::CppOwnership);
    return mapping;
}

// Wrapped as a list of QObject pointers, a form that QML can use directly as a model.
QVariant Measurement::getVideoMappings() const
{
    QList<QObject*> objects;
    objects.reserve(videoMappings.size());
    for (VideoMapping* mapping : videoMappings)
        objects << mapping;
    return QVariant::fromValue(objects);
}

void Measurement::moveChildrenToThread(QThread* thread)
{
    for (VideoMapping* mapping : qAsConst(videoMappings)) {
        // A mapping made by addVideoMapping is a child and moves with the
        // measurement; only the free ones are moved here.
        if (!mapping->parent() && mapping->thread() != thread)
            mapping->moveToThread(thread);
    }
}

// ---- sample time ---------------------------------------------------------------------

quint16 Measurement::getSamplingRate() const
{
    // For two measurement types a fixed rate replaces the stored one. The result is never 0,
    // because the time conversions below divide by it.
    quint16 rate = SamplingRate;
    if (MeasurementType == QueltoHelper::MERLA)
        rate = 64;
    else if (MeasurementType == QueltoHelper::FALDRIN)
        rate = 20;
    if (rate == 0) {
        qDebug().noquote() << "ERROR: returning sampling rate of 1 !!!";
        return 1;
    }
    return rate;
}

QDateTime Measurement::getSampleDateTime(int sampleNumber, bool relative) const
{
    // The widening to 64 bits comes before the multiplication, which would overflow an int from
    // sample 2147484 on. At a rate of 64, sample 96 gives 96000 / 64 = 1500 ms. When relative,
    // this offset is counted from the epoch instead of from the start time.
    const qint64 offset = qint64(sampleNumber) * 1000 / qint64(getSamplingRate());
    return QDateTime::fromMSecsSinceEpoch(relative ? offset : StartTime.toMSecsSinceEpoch() + offset);
}

quint64 Measurement::getTimeStampFromSampleNumber(quint64 sampleNumber) const
{
    // The division drops fractions of a millisecond: at a rate of 64, sample 1 lies 15 ms after
    // the start, not 15.625.
    return quint64(StartTime.toMSecsSinceEpoch()) + sampleNumber * 1000 / quint64(getSamplingRate());
}

quint32 Measurement::getAbsoluteSampleNumber() const
{
    // Computed in floating point, and the fraction is dropped at the end: 2.56 s at a rate of 20
    // are 51.2 samples and give 51. The range is checked before the conversion, since converting a
    // double outside the range of quint32 is undefined.
    const double elapsed =
        double(QueltoHelper::currentDateTime().toMSecsSinceEpoch() - StartTime.toMSecsSinceEpoch()) / 1000.0;
    const double samples = elapsed * getSamplingRate();
    // A start still ahead, or a time beyond the 32-bit sample range, has no
    // sample number of its own: the nearest end of the range stands for it.
    if (!(samples > 0.0))
        return 0;
    if (samples >= 4294967295.0)
        return 4294967295u;
    return quint32(samples);
}

// Returns the first and last sample number of the day, which runs from 00:00:01 to 00:00:01 of the
// next day and is cut to the measurement's start and stop. For a start at 10:00:00, a rate of 20
// and a stop days later, the first day gives 0 and 50401 s * 20 = 1008020.
QList<quint32> Measurement::getMinMaxSampleNumbersForDay(QDateTime day) const
{
    const qint64 rate = getSamplingRate();

    QDateTime first = day;
    first.setTime(QTime(0, 0, 1));
    // A day before the start is moved to the start as well, so the end below is then worked out
    // from the day of the start.
    if (first < StartTime)
        first = StartTime;
    const quint32 firstSample = quint32(StartTime.secsTo(first) * rate);

    QDateTime last = first;
    last.setTime(QTime(0, 0, 1));
    last = last.addDays(1);
    if (StopTime < last)
        last = StopTime;
    const quint32 lastSample = quint32(StartTime.secsTo(last) * rate);

    return {firstSample, lastSample};
}

// ---- devices, upload progress and flash addresses ---------------------------------------

void Measurement::addDeviceToMeasurement(quint64 deviceSerial)
{
    devicesInMeasurement.insert(deviceSerial);
    emit persistentChanged(this);
}

QList<quint64> Measurement::getDeviceSerialsInMeasurement() const
{
    // Ascending: a stable order for every caller.
    QList<quint64> serials = devicesInMeasurement.values();
    std::sort(serials.begin(), serials.end());
    return serials;
}

// Built from the same sorted list as the device labels, so equal positions in both lists mean the
// same device.
QStringList Measurement::getDeviceSerialsStringInMeasurement() const
{
    QStringList serials;
    for (quint64 serial : getDeviceSerialsInMeasurement())
        serials << hex(serial);
    return serials;
}

QStringList Measurement::getDeviceLabelsStringInMeasurement() const
{
    QStringList labels;
    for (quint64 serial : getDeviceSerialsInMeasurement())
        labels << QueltoHelper::getInstance()->getDeviceLabel(serial);
    return labels;
}

void Measurement::addUploadedDevice(quint64 deviceSerial)
{
    if (devicesUploaded.contains(deviceSerial))
        return;
    // The device enters the set before the signals go out, so a slot that asks isDeviceUploaded()
    // already gets true. A repeated call for the same device emits nothing.
    devicesUploaded.insert(deviceSerial);
    emit persistentChanged(this);
    emit deviceUploaded(deviceSerial, this);
}

bool Measurement::isDeviceUploaded(quint64 deviceSerial) const
{
    return devicesUploaded.contains(deviceSerial);
}

// Announces the change for saving only if the device was marked; deviceUploaded is not emitted, as
// it reports new uploads alone.
void Measurement::setDeviceNotUploaded(quint64 deviceSerial)
{
    if (!devicesUploaded.remove(deviceSerial))
        return;
    emit persistentChanged(this);
}

void Measurement::checkForDeletedMeasurements()
{
    // The loop runs over a copy because it removes entries from the set itself. No signal is
    // emitted, so the stored record keeps the old marks until something else saves the
    // measurement.
    const QList<quint64> uploaded = devicesUploaded.values();
    for (quint64 serial : uploaded) {
        if (!QFileInfo::exists(trackListFileName(serial)))
            devicesUploaded.remove(serial);
    }
}

// The three address setters replace a device's former value without a signal; the new address
// reaches the disk with the next save.
void Measurement::setStartAddress(quint64 deviceSerial, uint address)
{
    StartAddress.insert(deviceSerial, address);
}

void Measurement::setStopAddress(quint64 deviceSerial, uint address)
{
    StopAddress.insert(deviceSerial, address);
}

void Measurement::setLastUploadAddress(quint64 deviceSerial, uint address)
{
    LastUploadAddresses.insert(deviceSerial, address);
}

// 0 is returned for an unknown device too and cannot be told apart from a stored 0.
// getStopAddress() behaves alike.
uint Measurement::getStartAddress(quint64 deviceSerial) const
{
    return StartAddress.value(deviceSerial, 0);
}

uint Measurement::getStopAddress(quint64 deviceSerial) const
{
    return StopAddress.value(deviceSerial, 0);
}

// Goes by the devices that have a start address, not by devicesInMeasurement. Without any start
// address the upload does not count as incomplete.
bool Measurement::isUploadIncomplete() const
{
    for (auto it = StartAddress.cbegin(); it != StartAddress.cend(); ++it)
        if (!devicesUploaded.contains(it.key()))
            return true;
    return false;
}

// Compares addresses and ignores the upload marks in devicesUploaded. A device without recorded
// progress is incomplete. With a stop address of 500, a last address of 499 is incomplete and 500
// is complete. Progress without a known stop address counts as complete.
bool Measurement::uploadFromDeviceComplete(quint64 deviceSerial) const
{
    const QString head = " Measurement " + hex(StorableId);
    if (!LastUploadAddresses.contains(deviceSerial)) {
        qDebug().noquote() << head + " incomplete for device: " + hex(deviceSerial)
                                  + ", no progress information found. ";
        return false;
    }
    const quint32 last = LastUploadAddresses.value(deviceSerial);
    if (StopAddress.contains(deviceSerial) && last < StopAddress.value(deviceSerial)) {
        qDebug().noquote() << head + " incomplete for device: " + hex(deviceSerial)
                                  + ", last uploaded page: " + QString::number(last);
        return false;
    }
    qDebug().noquote() << head + " complete for device: " + hex(deviceSerial)
                              + ", last uploaded page: " + QString::number(last);
    return true;
}
