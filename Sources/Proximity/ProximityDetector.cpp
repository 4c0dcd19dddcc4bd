#include "Proximity/ProximityDetector.h"

#include "Proximity/BluetoothTag.h"
#include "QueltoHelper.h"

#include <QQmlEngine>
#include <QTimer>
#include <algorithm>

namespace {

constexpr int kUpdatePeriodMs = 300;
constexpr qint8 kNoSignal = -127;

qint8 toSigned8(const QVariant& value)
{
    return qint8(qBound(-128, value.toInt(), 127));
}

} // namespace

ProximityDetector::ProximityDetector(QObject* parent)
    : QObject(parent)
{
    init();
}

ProximityDetector::~ProximityDetector()
{
    // The tags carry no parent (list views must not take them over); what
    // is still in the maps goes with the detector.
    qDeleteAll(KnownBtTagMap);
    qDeleteAll(UnknownBtTagMap);
}

void ProximityDetector::init()
{
    QueltoHelper* helper = QueltoHelper::getInstance();
    thresholdNextProximity = toSigned8(helper->getSetting(QStringLiteral("Proximity/thresholdNextProximity")));
    thresholdRoomLevelProximity =
        toSigned8(helper->getSetting(QStringLiteral("Proximity/thresholdRoomLevelProximity")));
    if (!updateTimer) {
        updateTimer = new QTimer(this);
        updateTimer->setInterval(kUpdatePeriodMs);
        connect(updateTimer, &QTimer::timeout, this, &ProximityDetector::update);
    }
    updateTimer->start();
}

void ProximityDetector::newRSSI(QString MacTag, qulonglong timeStamp, signed char RSSI)
{
    RssiRawMap[MacTag].insert(timeStamp, RSSI);
}

void ProximityDetector::newRSSI(QString MacAnchor, QString MacTag, qulonglong timeStamp, signed char RSSI)
{
    Q_UNUSED(MacAnchor);
    newRSSI(MacTag, timeStamp, RSSI);
}

void ProximityDetector::unknownRSSI(QString MacTag, QString name, qulonglong timeStamp, signed char RSSI)
{
    BluetoothTag*& tag = UnknownBtTagMap[MacTag];
    if (!tag) {
        tag = new BluetoothTag();
        QQmlEngine::setObjectOwnership(tag, QQmlEngine::CppOwnership);
    }
    tag->setBtAdressString(MacTag);
    if (!name.isEmpty())
        tag->setName(name);
    tag->setTimeStamp(timeStamp / 1000);
    tag->setRSSI(RSSI);
}

void ProximityDetector::removeUnknown(QString MacTag)
{
    // Deferred: a list view may still hold the object until it re-reads.
    if (BluetoothTag* tag = UnknownBtTagMap.take(MacTag))
        tag->deleteLater();
}

QList<BluetoothTag*> ProximityDetector::getCurrentBtTags() const
{
    return KnownBtTagMap.values();
}

QList<QObject*> ProximityDetector::getTagListSortedByProximity() const
{
    QList<BluetoothTag*> tags = KnownBtTagMap.values();
    std::stable_sort(tags.begin(), tags.end(), &BluetoothTag::closerThan);
    QList<QObject*> objects;
    for (BluetoothTag* tag : qAsConst(tags))
        objects.append(tag);
    return objects;
}

QList<QObject*> ProximityDetector::getUnknownTags() const
{
    QList<BluetoothTag*> tags = UnknownBtTagMap.values();
    // The order is not strict (equal signals compare both ways), which
    // std::sort does not allow; a merge sort copes with it.
    std::stable_sort(tags.begin(), tags.end(), [](const BluetoothTag* a, const BluetoothTag* b) {
        return BluetoothTag::higherInListThan(a, b) && !BluetoothTag::higherInListThan(b, a);
    });
    QList<QObject*> objects;
    for (BluetoothTag* tag : qAsConst(tags))
        objects.append(tag);
    return objects;
}

void ProximityDetector::getClosestTag(QString& address, qint8& rssi, const QStringList& whiteList) const
{
    QString winner;
    qint8 best = kNoSignal;
    for (auto it = RssiMapAverage.cbegin(); it != RssiMapAverage.cend(); ++it) {
        if (!whiteList.contains(it.key()) || it.value().isEmpty())
            continue;
        const qint8 average = it.value().first();
        if (average > best) {
            best = average;
            winner = it.key();
        }
    }
    address = winner;
    rssi = best;
}

quint64 ProximityDetector::averagingWindow() const
{
    return QueltoHelper::getInstance()->getSetting(QStringLiteral("Proximity/mSecsToAverage")).toULongLong();
}

void ProximityDetector::dropOutsideWindow(QMap<quint64, qint8>& reports, quint64 now) const
{
    const quint64 window = averagingWindow();
    // Unsigned age: a report dated after now counts as older than any window.
    for (auto it = reports.begin(); it != reports.end();) {
        if (now - it.key() > window)
            it = reports.erase(it);
        else
            ++it;
    }
}

double ProximityDetector::filterRSSIaverage(const QString& address, quint64 now)
{
    auto found = RssiRawMap.find(address);
    if (found == RssiRawMap.end())
        return kNoSignal;
    dropOutsideWindow(found.value(), now);
    if (found.value().isEmpty())
        return kNoSignal;
    double sum = 0.0;
    for (qint8 rssi : qAsConst(found.value()))
        sum += rssi;
    return sum / found.value().size();
}

qint8 ProximityDetector::filterRSSImedian(const QString& address, quint64 now)
{
    auto found = RssiRawMap.find(address);
    if (found == RssiRawMap.end())
        return kNoSignal;
    dropOutsideWindow(found.value(), now);
    const QList<qint8> inTimeOrder = found.value().values();
    if (inTimeOrder.isEmpty())
        return kNoSignal;
    return inTimeOrder.at(inTimeOrder.size() / 2);
}

void ProximityDetector::update()
{
    const quint64 now = quint64(QueltoHelper::currentMSecsSinceEpoch());
    // An average stands for the whole averaging window; it expires only when
    // no update has renewed it within that window (the timer stalled, or the
    // clock went back), so a steady tag does not leave and re-enter its sets
    // at every update.
    const quint64 window = averagingWindow();
    for (auto it = RssiMapAverage.begin(); it != RssiMapAverage.end();) {
        const bool expired = it.value().isEmpty() || now - it.value().firstKey() > window;
        if (!expired) {
            ++it;
            continue;
        }
        const QString address = it.key();
        it = RssiMapAverage.erase(it);
        if (nextProximity.remove(address))
            emit nextProximityGone(address);
        if (roomLevelProximity.remove(address))
            emit roomLevelProximityGone(address);
    }

    const QStringList addresses = RssiRawMap.keys();
    for (const QString& address : addresses) {
        // Truncated toward zero; the mean of signed 8-bit values stays in range.
        const double average = filterRSSIaverage(address, now);
        setAverage(address, now, qint8(int(average)));
    }

    populateProximityList();
}

void ProximityDetector::setAverage(const QString& address, quint64 time, qint8 rssi)
{
    QMap<quint64, qint8>& entry = RssiMapAverage[address];
    entry.clear();
    entry.insert(time, rssi);

    auto known = KnownBtTagMap.find(address);
    if (known != KnownBtTagMap.end()) {
        if (rssi != 0) {
            known.value()->setRSSI(rssi);
            return;
        }
        BluetoothTag* gone = known.value();
        KnownBtTagMap.erase(known);
        emit updateTagList();
        // Views re-read the list on updateTagList; until then they may still
        // hold the object, so it goes only when control returns to the loop.
        gone->deleteLater();
        return;
    }
    if (rssi == 0)
        return;
    auto* tag = new BluetoothTag(address, 0, rssi);
    QQmlEngine::setObjectOwnership(tag, QQmlEngine::CppOwnership);
    KnownBtTagMap.insert(address, tag);
    emit updateTagList();
}

void ProximityDetector::populateProximityList()
{
    for (auto it = RssiMapAverage.cbegin(); it != RssiMapAverage.cend(); ++it) {
        if (it.value().isEmpty())
            continue;
        const QString& address = it.key();
        const qint8 average = it.value().first();
        // "Gone" only for a tag that was in the set: a tag below the
        // threshold would otherwise be announced gone at every update.
        if (average < thresholdNextProximity) {
            if (nextProximity.remove(address))
                emit nextProximityGone(address);
        } else if (!nextProximity.contains(address)) {
            nextProximity.insert(address);
            emit newNextProximity(address);
        }
        if (average < thresholdRoomLevelProximity) {
            if (roomLevelProximity.remove(address))
                emit roomLevelProximityGone(address);
        } else if (!roomLevelProximity.contains(address)) {
            roomLevelProximity.insert(address);
            emit newRoomLevelProximity(address);
        }
    }
}
