#pragma once

#include <QList>
#include <QSortFilterProxyModel>
#include <QString>

class DevicesModel;
class KitModel;
class MeasurementController;

// A filtered view of a devices list model, one per device list of the
// screens: online, offline, offered for a kit, UWB anchors not yet placed on
// a pitch, UWB tags. Every view also hides devices of other editions' types
// unless "ShowAllDeviceTypes" is true (read at every row it tests).
//
// Rows that enter or leave through a changed value (dynamic filtering)
// update the view at once but announce no count: the screens call
// updateFilter before they read Count.
//
// A view may run without kit model and without measurement controller: no
// kit model means "no kit" (nothing is assigned, no place, no KOLM kit), no
// controller means "no devices in the measurement".
class FilteredDevicesModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getModelCount NOTIFY modelCountChanged)
public:
    enum DeviceFilter {
        SHOW_ONLINE = 0,
        SHOW_OFFLINE = 1,
        SHOW_UNASSIGNED = 2,
        SHOW_DECA_UNASSIGNED_ANCHORS = 3,
        SHOW_DECA_TAGS = 4,
        SHOW_UNASSIGNED_IN_KIT = 5
    };
    Q_ENUM(DeviceFilter)

    FilteredDevicesModel(DevicesModel* source, DeviceFilter filter, MeasurementController* controller, KitModel* kits,
                         QObject* parent = nullptr);
    ~FilteredDevicesModel() override;

    int getModelCount() const;
    DeviceFilter filterKind() const { return thisFilter; }
    QList<quint64> devicesToFilter() const { return devsToFilter; }

    Q_INVOKABLE void updateFilter();
    Q_INVOKABLE void setDecaPlaceID(QString placeId);
    Q_INVOKABLE void setKolmKitID(QString kitId);
    Q_INVOKABLE void setMeasurementID(QString measurementId = QString());

    // What the view asks of the UWB kit model and the measurement
    // controller. Until those are built the answers come from the sources
    // set here (tests set them); without a source the answer is "none".
    // Whether a kit lists a device, and a KOLM kit's serials, are asked of
    // the kit model itself.
    struct PlaceAnchor
    {
        quint64 serial = 0;
        int position = 0;
    };
    // True when the kit model is the UWB player kit model and its places
    // model has the place; `anchors` gets the place's anchors.
    using PlaceAnchorsSource = bool (*)(KitModel* kits, quint64 placeId, QList<PlaceAnchor>* anchors);
    // The device serials of the host measurement with that id (empty for none).
    using MeasurementDevicesSource = QList<quint64> (*)(MeasurementController* controller, quint64 measurementId);
    static void setPlaceAnchorsSource(PlaceAnchorsSource source);
    static void setMeasurementDevicesSource(MeasurementDevicesSource source);

signals:
    void modelCountChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool kitListsSerial(const QString& serial) const;

    MeasurementController* measurementController = nullptr;
    KitModel* kitModel = nullptr;
    DeviceFilter thisFilter;
    QList<quint64> devsToFilter;
    QString deviceType;
};
