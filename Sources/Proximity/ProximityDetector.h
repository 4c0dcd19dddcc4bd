#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class BluetoothTag;
class QTimer;

// Per tag address: report time (ms since the epoch) -> RSSI (dBm).
using MacTimeRssi = QMap<QString, QMap<quint64, qint8>>;

// Turns beacon RSSI reports into the sets of tags next to the receiver and in
// the same room, announcing entries and departures with signals. Lives on the
// thread that creates it; reports from elsewhere must arrive queued.
class ProximityDetector : public QObject
{
    Q_OBJECT
public:
    explicit ProximityDetector(QObject* parent = nullptr);
    ~ProximityDetector() override;

    // The strongest averaged tag the white list contains: empty and -127
    // when there is none.
    void getClosestTag(QString& address, qint8& rssi, const QStringList& whiteList) const;

    // One value per tag from its reports within the averaging window; reports
    // outside it (older, or dated after now) are dropped. -127 with none left.
    double filterRSSIaverage(const QString& address, quint64 now);
    qint8 filterRSSImedian(const QString& address, quint64 now);

    QSet<QString> getNextProximity() const { return nextProximity; }
    QSet<QString> getRoomLevelProximity() const { return roomLevelProximity; }

public slots:
    void init();
    void newRSSI(QString MacTag, qulonglong timeStamp, signed char RSSI);
    void newRSSI(QString MacAnchor, QString MacTag, qulonglong timeStamp, signed char RSSI);
    void unknownRSSI(QString MacTag, QString name, qulonglong timeStamp, signed char RSSI);
    void removeUnknown(QString MacTag);
    QList<BluetoothTag*> getCurrentBtTags() const;
    QList<QObject*> getTagListSortedByProximity() const;
    QList<QObject*> getUnknownTags() const;

signals:
    void newNextProximity(QString address);
    void nextProximityGone(QString address);
    void newRoomLevelProximity(QString address);
    void roomLevelProximityGone(QString address);
    void updateTagList();

private slots:
    void update();

private:
    void setAverage(const QString& address, quint64 time, qint8 rssi);
    void populateProximityList();
    quint64 averagingWindow() const;
    void dropOutsideWindow(QMap<quint64, qint8>& reports, quint64 now) const;

    QMap<QString, BluetoothTag*> KnownBtTagMap;
    QMap<QString, BluetoothTag*> UnknownBtTagMap;
    MacTimeRssi RssiRawMap;
    MacTimeRssi RssiMapAverage;
    QTimer* updateTimer = nullptr;
    QSet<QString> nextProximity;
    QSet<QString> roomLevelProximity;
    qint8 thresholdNextProximity = -70;
    qint8 thresholdRoomLevelProximity = -80;
};
