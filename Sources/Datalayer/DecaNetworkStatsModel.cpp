/*
 * Keeps a small table of radio and packet reception values, with rows for measures and tags and a
 * column per anchor position. startNetworkStats() fixes the tag rows for a measurement and starts
 * a timer; at each tick updateStatistics() reads the newest sample of the anchors' tracks and
 * hands it to the two setters, which write it through copyStatsData(). The rows must exist before
 * values arrive, so the setters do nothing while the list is shorter than the four fixed rows.
 * Stopping ends the updates but leaves the last values on display.
 */
#include "Datalayer/DecaNetworkStatsModel.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <cmath>
#include <limits>

namespace {
// One label column and six anchor columns.
constexpr int kColumns = 7;
// Rows 0 to 2 hold the radio values and row 3 the time master's rate, so tag rows begin at 4.
// initModel() has to build the rows in this order.
constexpr int kFirstTagRow = 4;

// Truncated towards zero; values no integer holds are clamped.
qint32 truncated(double value)
{
    // NaN would pass both comparisons below as false and reach the cast, whose result is undefined
    // for it.
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    // The limits are checked before the cast because converting a double outside the integer's
    // range is undefined. So 3000000000.0 gives 2147483647, and -2.7 gives -2.
    if (t >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (t <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return qint32(t);
}

// Null without a measurement, without a kit model in it, or when that model belongs to another
// edition; callers treat these cases alike.
DecaKitModel* uwbKitModel(Measurement* measurement)
{
    return measurement ? qobject_cast<DecaKitModel*>(measurement->getKitInMeasurementModel()) : nullptr;
}
} // namespace

DecaNetworkStatsModel::DecaNetworkStatsModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    reportTimer.setInterval(1000);
    connect(&reportTimer, &QTimer::timeout, this, &DecaNetworkStatsModel::updateStatistics);
}

DecaNetworkStatsModel::~DecaNetworkStatsModel() = default;

int DecaNetworkStatsModel::rowCount(const QModelIndex& parent) const
{
    // Zero below a valid parent, as Qt expects of a table whose rows have no children.
    return parent.isValid() ? 0 : deviceStatsList.size();
}

int DecaNetworkStatsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant DecaNetworkStatsModel::data(const QModelIndex& index, int role) const
{
    // The role, not the index's column, selects the anchor value, so any column of a row gives the
    // same answer for the same role.
    if (!index.isValid() || index.model() != this || index.row() < 0 || index.row() >= deviceStatsList.size()
        || index.column() < 0)
        return QVariant();
    const DeviceStats& row = deviceStatsList.at(index.row());
    switch (role) {
    case NumRole:
        return row.Label;
    case A1Role:
        return row.Anchor_1;
    case A2Role:
        return row.Anchor_2;
    case A3Role:
        return row.Anchor_3;
    case A4Role:
        return row.Anchor_4;
    case A5Role:
        return row.Anchor_5;
    case A6Role:
        return row.Anchor_6;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> DecaNetworkStatsModel::roleNames() const
{
    return {{NumRole, "Num"}, {A1Role, "A1"}, {A2Role, "A2"}, {A3Role, "A3"},
            {A4Role, "A4"},   {A5Role, "A5"}, {A6Role, "A6"}};
}

// A null measurement leaves a running table untouched. Otherwise the old addresses are dropped,
// collected anew and sorted before initModel() turns them into rows. The measurement is kept as a
// plain pointer, so it must live until stopNetworkStats() or the next start.
void DecaNetworkStatsModel::startNetworkStats(Measurement* newMeasurement)
{
    if (newMeasurement == nullptr) {
        qCCritical(quData).noquote() << "ERROR: measurement is null";
        return;
    }
    measurement = newMeasurement;
    anchors.clear();
    tagAddresses.clear();
    if (DecaKitModel* kitModel = uwbKitModel(measurement)) {
        if (DecaPlace* place = kitModel->getPlacesModel()->getSelectedPlace())
            anchors = place->getAnchors();
        for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
            auto* kit = qobject_cast<DecaKit*>(kitModel->getKitByID(kitId));
            if (kit == nullptr)
                continue;
            for (QueltoteDevice* tag : kit->getTags()) {
                const quint8 address = tag->getDecaAddress();
                // Tags that share an address get one row between them, since reception rates are
                // stored per address. Without this check the later rows would be shifted against
                // the values.
                if (!tagAddresses.contains(address))
                    tagAddresses << address;
            }
        }
        std::sort(tagAddresses.begin(), tagAddresses.end());
    }
    initModel();
    reportTimer.start(1000);
}

void DecaNetworkStatsModel::stopNetworkStats()
{
    qDebug().noquote() << " STOPPPING NETWORKSTATS";
    // The timer stops before the measurement is forgotten, and updateStatistics() returns early on
    // a null measurement, so a direct call after stopping changes nothing.
    reportTimer.stop();
    qDebug().noquote() << " DONE STOPPPING NETWORKSTATS";
    measurement = nullptr;
}

void DecaNetworkStatsModel::initModel()
{
    beginResetModel();
    deviceStatsList.clear();
    // The order of these labels fixes the row numbers the two setters write to: three radio
    // values, then the time master's rate.
    for (const char* label : {"FPP [dBm]", "RXP [dBm]", "NLEV [uW]", "TM [%]"}) {
        DeviceStats row;
        row.Label = QString::fromLatin1(label);
        deviceStatsList << row;
    }
    for (quint8 address : qAsConst(tagAddresses)) {
        DeviceStats row;
        row.Label = QStringLiteral("T") + QString::number(address) + QStringLiteral(" [%]");
        deviceStatsList << row;
    }
    endResetModel();
}

void DecaNetworkStatsModel::updateStatistics()
{
    DecaKitModel* kitModel = uwbKitModel(measurement);
    if (kitModel == nullptr)
        return;
    // The selected place is asked for again at every refresh, so a change of selection shows
    // without a restart. The tag rows, by contrast, stay as they were at the start.
    DecaPlace* place = kitModel->getPlacesModel()->getSelectedPlace();
    if (place == nullptr)
        return;
    for (QueltoteDevice* anchor : place->getAnchors()) {
        // The time master has another role and is skipped; its packets appear as row 3 in the
        // columns of the anchors that received them.
        if (anchor->getDeviceRole() != QueltoteDevice::ROLE_ANCHOR)
            continue;
        const quint8 position = anchor->getDevicePosition();
        bool exact = false;
        bool inexact = false;
        if (Track* packets = measurement->getDeviceTrack(anchor->getSerial(), Track::DW1000_NETWORK_STATS)) {
            const QList<double> sample =
                packets->getVectorSample(packets->getMaxSampleNumber(), &exact, &inexact, 4294967295u, QList<double>());
            setAnchorPacketStats(position, sample);
        }
        if (Track* radio = measurement->getDeviceTrack(anchor->getSerial(), Track::DW1000_DECA_STATS)) {
            const QList<double> sample =
                radio->getVectorSample(radio->getMaxSampleNumber(), &exact, &inexact, 4294967295u, QList<double>());
            if (sample.isEmpty())
                qDebug().noquote() << "returned empty uwb stats vector";
            else
                setAnchorDecaStats(position, sample);
        }
    }
}

// Values 0 to 2 of the sample go to the rows of the same number, in the column of this anchor. A
// shorter sample updates only the rows it has values for.
void DecaNetworkStatsModel::setAnchorDecaStats(quint8 anchorPosition, const QList<double>& values)
{
    if (values.isEmpty() || deviceStatsList.size() < kFirstTagRow)
        return;
    beginResetModel();
    for (quint8 element = 0; element < 3; ++element)
        copyStatsData(values, deviceStatsList[element], element, anchorPosition);
    endResetModel();
}

void DecaNetworkStatsModel::setAnchorPacketStats(quint8 anchorPosition, const QList<double>& values)
{
    if (values.isEmpty() || deviceStatsList.size() < kFirstTagRow)
        return;
    beginResetModel();
    copyStatsData(values, deviceStatsList[3], 0, anchorPosition);
    // Value 0 went to the time master's row, so tag t takes value t + 1: the sample {98, 75, 60}
    // puts 98 in row 3, 75 in row 4 and 60 in row 5. Tag rows beyond the sample keep their old
    // values. The limit on t keeps t + 1 within quint8; at t = 255 it would wrap to 0.
    for (int t = 0; t + kFirstTagRow < deviceStatsList.size() && t + 1 < values.size() && t < 255; ++t)
        copyStatsData(values, deviceStatsList[kFirstTagRow + t], quint8(t + 1), anchorPosition);
    endResetModel();
}

void DecaNetworkStatsModel::copyStatsData(const QList<double>& values, DeviceStats& row, quint8 element,
                                          quint8 anchorPosition)
{
    // An element past the end leaves the cell as it is, so a missing value does not show as zero.
    if (element >= values.size())
        return;
    const qint32 value = truncated(values.at(element));
    switch (anchorPosition) {
    case QueltoteDevice::DECA_ANCHOR_POS_TOP_LEFT:
        row.Anchor_1 = value;
        break;
    case QueltoteDevice::DECA_ANCHOR_POS_TOP_CENTER:
        row.Anchor_2 = value;
        break;
    case QueltoteDevice::DECA_ANCHOR_POS_TOP_RIGHT:
        row.Anchor_3 = value;
        break;
    case QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_LEFT:
        row.Anchor_4 = value;
        break;
    case QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER:
        row.Anchor_5 = value;
        break;
    case QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_RIGHT:
        row.Anchor_6 = value;
        break;
    default:
        break; // positions 0 and 7 have no column
    }
}
