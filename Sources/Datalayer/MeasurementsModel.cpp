/*
 * Presents the measurements held in the inherited dataList to Qt views, one row each. Entries are
 * stored as Storable pointers, so the methods cast each one and pass over any that is not a
 * Measurement. roleNames() and data() consult the same edition setting, which adds four run roles
 * for KOLM. reorder(), measurements() and findById() take listMutex while they touch the list. A
 * deletion goes from the id text to the row and then to UnreadFiles, whose change signal is passed
 * on so that the unread-file properties are read again.
 */
#include "Datalayer/MeasurementsModel.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/UnreadFiles.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QQmlEngine>
#include <algorithm>
#include <cmath>

namespace {

bool kolmEdition()
{
    // The setting is read on each call and nothing is cached here, so roleNames() and data() each
    // see the value of that moment.
    return QueltoHelper::getInstance()->getSetting(QStringLiteral("selectedApp")).toInt() == QueltoHelper::KOLM;
}

// Attributes are looked up by the decimal text of their enum number, so renumbering a Measurement
// attribute changes the key that is asked for.
QString measurementAttributeKey(int attribute)
{
    return QString::number(attribute);
}

} // namespace

MeasurementsModel::MeasurementsModel()
    : StandardModel(nullptr, true)
{
    setReorder();
    // deleteMeasurement() counts on this: after it has removed a row it treats the files of that
    // measurement as erased.
    setEraseFileOnRemove(true);
    // Reports come from the loading threads: queued to the model's thread.
    connect(UnreadFiles::instance(), &UnreadFiles::changed, this, &MeasurementsModel::unreadFilesChanged,
            Qt::QueuedConnection);
}

int MeasurementsModel::getUnreadFileCount() const
{
    return UnreadFiles::instance()->count();
}

QStringList MeasurementsModel::getUnreadFiles() const
{
    return UnreadFiles::instance()->paths();
}

MeasurementsModel::~MeasurementsModel()
{
    qDebug().noquote() << " Measurements model deleted.";
}

QHash<int, QByteArray> MeasurementsModel::roleNames() const
{
    QHash<int, QByteArray> roles{{MeasurementIDRole, "MeasurementID"},
                                 {UserNameRole, "UserName"},
                                 {LabelRole, "LabelText"},
                                 {AppNameRole, "AppName"},
                                 {SetupNameRole, "SetupName"},
                                 {StartTimeRole, "StartTime"},
                                 {StopTimeRole, "StopTime"},
                                 {BtIdentificationsRole, "BtIdentifications"},
                                 {MeasurementTypeRole, "MeasurementType"},
                                 {NumberKitsRole, "NumberOfKits"},
                                 {NumberDevsRole, "NumberOfDevices"},
                                 {MeasurementDurationRole, "Duration"},
                                 {TrackIDsRole, "TrackIDs"},
                                 {MeasurementStatusRole, "MeasurementStatus"},
                                 {UploadIncompleteRole, "UploadIncomplete"}};
    // These names are added for one edition alone; data() applies the same test, so both have to
    // change together.
    if (kolmEdition()) {
        roles.insert(RunNumberRole, "RunNumber");
        roles.insert(RunDescriptionRole, "RunDescription");
        roles.insert(RunStartTimeRole, "RunStartTime");
        roles.insert(RunStopTimeRole, "RunStopTime");
    }
    return roles;
}

QVariant MeasurementsModel::data(const QModelIndex& index, int role) const
{
    // A row that is out of range, or a list that is not there, gives an invalid QVariant, which
    // QML sees as undefined.
    if (!dataList || index.row() < 0 || index.row() >= dataList->size())
        return QVariant();
    auto* m = qobject_cast<Measurement*>(dataList->at(index.row()));
    if (!m)
        return QVariant();
    // The range test comes first, so the edition setting is not read for ordinary roles. In
    // another edition a run role falls through to the switch below and ends in its default.
    if (role >= RunNumberRole && role <= RunStopTimeRole && kolmEdition()) {
        switch (role) {
        case RunNumberRole:
            return m->getAttribute(measurementAttributeKey(Measurement::ATTR_KOLM_RUN_NUMBER), 0);
        case RunDescriptionRole:
            return m->getAttribute(measurementAttributeKey(Measurement::ATTR_KOLM_RUN_DESCRIPTION), QString());
        case RunStartTimeRole:
            return m->getAttribute(measurementAttributeKey(Measurement::ATTR_KOLM_RUN_START_TIME), QVariant());
        default:
            return m->getAttribute(measurementAttributeKey(Measurement::ATTR_KOLM_RUN_STOP_TIME), QVariant());
        }
    }
    switch (role) {
    case MeasurementIDRole:
        return m->getMeasurementIDString();
    case UserNameRole:
        return m->getUserName().isEmpty() ? QStringLiteral("Default") : m->getUserName();
    case LabelRole:
        return m->getLabel(); // "-" when empty
    case AppNameRole:
        return m->getAppName();
    case SetupNameRole:
        return m->getSetupName();
    case StartTimeRole:
        return m->getStartTime();
    case StopTimeRole:
        return m->getStopTime();
    case BtIdentificationsRole:
        return m->getBtIdentificationsInMeasurement();
    case MeasurementTypeRole:
        return m->getMeasurementType();
    case NumberKitsRole:
        return m->getNumberOfKitsInMeasurement();
    case NumberDevsRole:
        return m->getDeviceSerialsInMeasurement().size();
    case MeasurementDurationRole: {
        const QDateTime start = m->getStartTime();
        const QDateTime stop = m->getStopTime();
        // Equal or reversed times count as no duration, so a negative number of seconds is never
        // shown.
        if (!(start < stop))
            return 0;
        // Milliseconds become whole seconds: 1499 ms gives 1 and 1500 ms gives 2.
        return std::round(double(start.msecsTo(stop)) / 1000.0); // halves away from zero
    }
    case TrackIDsRole:
        return m->getTrackIDsForMeasurement();
    case MeasurementStatusRole:
        return int(m->getMeasurementStatus());
    case UploadIncompleteRole:
        return m->isUploadIncomplete();
    default:
        return QVariant();
    }
}

void MeasurementsModel::reorder()
{
    beginResetModel();
    {
        // The lock ends with this block, before endResetModel(). The reset makes views read again,
        // and a directly connected slot that calls findById() would otherwise ask for the mutex
        // while it is still held.
        QMutexLocker locker(&listMutex);
        // Objects that are no measurement are before nothing: they go last.
        auto end = std::stable_partition(dataList->begin(), dataList->end(),
                                         [](Storable* item) { return qobject_cast<Measurement*>(item) != nullptr; });
        // Comparing b with a puts the latest start first. The partition above makes the static
        // casts valid, since this range holds measurements alone. Entries with equal start times
        // may end up in either order, because std::sort is not stable.
        std::sort(dataList->begin(), end, [](Storable* a, Storable* b) {
            return static_cast<Measurement*>(b)->getStartTime() < static_cast<Measurement*>(a)->getStartTime();
        });
    }
    endResetModel();
}

void MeasurementsModel::addMeasurement(Measurement* measurement)
{
    if (measurement)
        prependItem(measurement);
}

QList<Measurement*> MeasurementsModel::measurements() const
{
    QList<Measurement*> listed;
    // The lock covers the walk, not the later use of the result: the caller gets its own list, but
    // the pointers in it are the listed objects themselves.
    QMutexLocker locker(&listMutex);
    if (dataList == nullptr)
        return listed;
    listed.reserve(dataList->size());
    for (Storable* item : qAsConst(*dataList)) {
        if (auto* m = qobject_cast<Measurement*>(item))
            listed << m;
    }
    return listed;
}

Measurement* MeasurementsModel::findById(quint64 id) const
{
    QMutexLocker locker(&listMutex);
    if (dataList == nullptr)
        return nullptr;
    for (Storable* item : qAsConst(*dataList)) {
        auto* m = qobject_cast<Measurement*>(item);
        if (m && m->getMeasurementID() == id)
            return m;
    }
    return nullptr;
}

void MeasurementsModel::deleteMeasurement(QString measurementID)
{
    // Going from the last row to the first keeps the rows still to be visited in place when one is
    // removed. The walk does not stop at a match, so each row with this id goes, with one
    // measurementDeleted() per row.
    for (int row = rowCount() - 1; row >= 0; --row) {
        auto* m = qobject_cast<Measurement*>(dataList->at(row));
        if (!m || m->getMeasurementIDString() != measurementID)
            continue;
        // The path is built while the row still exists, as it is needed after the removal.
        const QString folder = QueltoHelper::getInstance()->getDataPath() + m->getMeasurementIDString();
        removeRow(row, QModelIndex());
        // Its files are gone: none of them is still to be named.
        UnreadFiles::instance()->forgetBelow(folder);
        emit measurementDeleted();
    }
}

Measurement* MeasurementsModel::getByIdString(QString Id)
{
    // The text is parsed as hexadecimal and compared as a number, whereas deleteMeasurement()
    // compares the texts themselves.
    const quint64 id = Helper::quint64FromHexString(Id);
    for (Storable* item : qAsConst(*dataList)) {
        auto* m = qobject_cast<Measurement*>(item);
        if (m && m->getMeasurementID() == id) {
            // QML takes ownership of a parentless object returned by an invokable method and may
            // garbage-collect it. Setting C++ ownership keeps the listed measurement alive.
            QQmlEngine::setObjectOwnership(m, QQmlEngine::CppOwnership);
            return m;
        }
    }
    qDebug().noquote() << " MeasurementController was asked for non-existing measurement: " + QString::number(id, 16);
    return nullptr;
}

QStringList MeasurementsModel::getMeasurementNames() const
{
    QStringList names;
    for (Storable* item : qAsConst(*dataList)) {
        auto* m = qobject_cast<Measurement*>(item);
        if (!m)
            continue;
        const QString label = m->getLabel();
        // Each label is kept once, at the place of its first row, so measurements that share a
        // label give one name.
        if (!names.contains(label))
            names.append(label);
    }
    return names;
}

void MeasurementsModel::updateMeasurementsStatus()
{
    // The walk uses its own copy of the list, so a slot that adds or removes rows on
    // modelCountChanged() does not disturb the iteration. The signal goes out once per measurement
    // whose update returns true.
    const QList<Storable*> listed = *dataList;
    for (Storable* item : listed) {
        auto* m = qobject_cast<Measurement*>(item);
        if (m && m->updateMeasurementStatus())
            emit modelCountChanged();
    }
}
