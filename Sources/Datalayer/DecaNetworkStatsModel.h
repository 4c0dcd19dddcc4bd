#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QTimer>

class Measurement;
class QueltoteDevice;

// Row record of the UWB statistics table: a label and the value at each of
// the six anchor positions.
struct DeviceStats
{
    QString Label;
    qint32 Anchor_1 = 0;
    qint32 Anchor_2 = 0;
    qint32 Anchor_3 = 0;
    qint32 Anchor_4 = 0;
    qint32 Anchor_5 = 0;
    qint32 Anchor_6 = 0;
};

// The live table of the UWB network's health: per anchor the radio values
// (first path power, receive power, noise level) and the share of the time
// master's and every tag's packets it received. Once a second it copies the
// latest samples of each anchor's statistics tracks into its rows.
//
// The tag rows are ordered by ascending UWB short address, one row per
// address, which is the order the positioning writes the reception rates in;
// the addresses are taken at start.
class DecaNetworkStatsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum StatsRole { NumRole = Qt::UserRole, A1Role, A2Role, A3Role, A4Role, A5Role, A6Role };

    explicit DecaNetworkStatsModel(QObject* parent = nullptr);
    ~DecaNetworkStatsModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void initModel();
    void setAnchorDecaStats(quint8 anchorPosition, const QList<double>& values);
    void setAnchorPacketStats(quint8 anchorPosition, const QList<double>& values);
    void copyStatsData(const QList<double>& values, DeviceStats& row, quint8 element, quint8 anchorPosition);

    // For tests: the refresh timer.
    QTimer* timer() { return &reportTimer; }

public slots:
    void startNetworkStats(Measurement* measurement);
    void stopNetworkStats();
    // Run by the timer; public so that a caller can refresh without waiting.
    void updateStatistics();

private:
    QList<DeviceStats> deviceStatsList;
    quint16 lastSequenceNumber = 0;
    Measurement* measurement = nullptr;
    QTimer reportTimer;
    QList<QueltoteDevice*> anchors;
    // The UWB short addresses of the tag rows, ascending.
    QList<quint8> tagAddresses;
};
