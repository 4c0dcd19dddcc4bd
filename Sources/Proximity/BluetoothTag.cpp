/*
 * Holds the data of one tag and the two orders by which tag lists are sorted. Setters store and
 * then signal, so a slot that reads the tag back sees the new value. The list order asks name,
 * then age, then signal, and a later test counts only when the earlier one ties.
 */
#include "Proximity/BluetoothTag.h"

#include "QueltoHelper.h"

namespace {

// A tag seen within this many seconds counts as recent in the list order.
constexpr quint64 kRecentSeconds = 3000;

// The match is case-sensitive and may sit anywhere in the name; a tag with no name yet is not
// preferred.
bool preferred(const BluetoothTag* tag)
{
    const QString name = tag->getName();
    return name.contains(QLatin1String("MiniBeacon")) || name.contains(QLatin1String("BlueUp"));
}

bool recent(const BluetoothTag* tag, quint64 nowSeconds)
{
    // Unsigned age: a time stamp after now wraps to a huge age, not recent.
    return nowSeconds - tag->getTimeStamp() < kRecentSeconds;
}

} // namespace

BluetoothTag::BluetoothTag(QObject* parent)
    : QObject(parent)
{
}

BluetoothTag::BluetoothTag(const QString& address, quint64 stamp, qint8 rssi, QObject* parent)
    : QObject(parent)
    , BtAdressString(address)
    , timeStamp(stamp)
    , RSSI(rssi)
{
}

QDateTime BluetoothTag::getScanTime() const
{
    return QDateTime::fromSecsSinceEpoch(qint64(timeStamp));
}

QString BluetoothTag::getRSSIString() const
{
    return QString::number(RSSI);
}

void BluetoothTag::setBtAdressString(const QString& address)
{
    BtAdressString = address;
    emit addressChanged();
}

void BluetoothTag::setName(const QString& name)
{
    Name = name;
    emit nameChanged();
}

void BluetoothTag::setTimeStamp(quint64 secondsSinceEpoch)
{
    timeStamp = secondsSinceEpoch;
    emit timeChanged();
}

void BluetoothTag::setRSSI(qint8 rssi)
{
    RSSI = rssi;
    emit rssiChanged();
}

bool BluetoothTag::closerThan(const BluetoothTag* a, const BluetoothTag* b)
{
    return b->RSSI < a->RSSI;
}

bool BluetoothTag::higherInListThan(const BluetoothTag* a, const BluetoothTag* b)
{
    const bool preferredA = preferred(a);
    if (preferredA != preferred(b))
        return preferredA;
    const quint64 now = quint64(QueltoHelper::currentMSecsSinceEpoch() / 1000);
    const bool recentA = recent(a, now);
    if (recentA != recent(b, now))
        return recentA;
    // Signals are negative as a rule: -80 comes before -50. Equal signals give true both ways, so
    // getUnknownTags() also asks the reverse order.
    return a->RSSI <= b->RSSI;
}
