#pragma once

#include "Datalayer/KitEditions.h"
#include "Datalayer/KitModel.h"

class OrvelKit;

// The kit model of edition ORVEL: its roles, the kit state following the
// states of the kit's devices, and the device copies inside its kits kept up
// to date with the live records of the device registry. It sorts its rows by
// the kit id text. GUI thread only.
class OrvelKitModel : public KitModel
{
    Q_OBJECT
    Q_PROPERTY(int DevicesCount READ getDevicesCount NOTIFY deviceCountChanged)
public:
    enum OrvelKitRole { KitIDRole = Qt::UserRole + 1, SelectedRole, RangeConfig };
    Q_ENUM(OrvelKitRole)

    OrvelKitModel(DevicesModel* devModel = nullptr, MeasurementController* measurementController = nullptr,
                  bool isKitsInMeasurement = false, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setData(int row, const QVariant& value, int roleName) override;
    void updateKitState(Kit* kit) const override;
    void setKitUploaded(Kit* kit) const override;

    void updateDevice(quint64 deviceSerial) const;
    int getDevicesCount() const;
    Q_INVOKABLE QString getFirstKitID();
    Q_INVOKABLE QString addKitToMeasurement(QString kitID, QString measurementID);

    // The row of the edition's per-edition kit table.
    static KitEditions::KitClass editionKitClass();

public slots:
    void reorder() override;
    void updateAllDevices();

protected slots:
    void update(QModelIndex indexStart, QModelIndex indexEnd, QVector<int> roles) override;

signals:
    // Declared for the property; the count is read when the screens ask.
    void deviceCountChanged();
};

// Orders two kits by the lower-cased kit id text, ascending.
bool orderOrvelKitsOperatorCaseInsensitive(Storable* a, Storable* b);
