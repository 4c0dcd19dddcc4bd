#pragma once

#include "Datalayer/KitEditions.h"
#include "Datalayer/KitModel.h"

#include <QJsonObject>

class KolmKit;

// The kit model of edition KOLM: one row per athlete with the name, the
// state, both foot sensors' serials and their live online flag, battery and
// memory; creates kits, copies a kit into a run's measurement, moves kit
// states on from the device states and builds the two split tables of the
// run report. Rows are sorted by the lower-cased athlete name. GUI thread only.
class KolmKitModel : public KitModel
{
    Q_OBJECT
public:
    enum KolmKitRole {
        KitIDRole = Qt::UserRole + 1,
        KitNameRole,
        KitStateRole,
        KitLeftDeviceRole,
        KitRightDeviceRole,
        KitLeftOnlineRole,
        KitRightOnlineRole,
        KitLeftBatteryRole,
        KitRightBatteryRole,
        KitLeftMemoryRole,
        KitRightMemoryRole,
        KitSelectedRole
    };
    Q_ENUM(KolmKitRole)

    KolmKitModel(DevicesModel* devModel = nullptr, MeasurementController* measurementController = nullptr,
                 bool isKitsInMeasurement = false, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setData(int row, const QVariant& value, int roleName) override;
    void updateKitState(Kit* kit) const override;
    void setKitUploaded(Kit* kit) const override;

    quint64 createKit(QString kitName, QString sensorLeft, QString sensorRight);
    Q_INVOKABLE QString createKitQML(QString kitName, QString sensorLeft, QString sensorRight);
    Q_INVOKABLE QString addKitToMeasurement(Measurement* measurement, QString kitID);
    Q_INVOKABLE QJsonObject getSplitBasedModels(Measurement* measurement, QString kitIDString);

    // The row of the edition's per-edition kit table.
    static KitEditions::KitClass editionKitClass();

public slots:
    void reorder() override;
    void checkIfStateRevert(Measurement* measurement) override;
};

// Orders two kits by the lower-cased athlete name, ascending.
bool orderKolmKitsOperatorCaseInsensitive(Storable* a, Storable* b);
