#pragma once

#include "Datalayer/KitModel.h"

#include <QJsonObject>
#include <QStringList>

class MerlaKit;

// The kit model of edition MERLA: the 17 roles of a kit row, kit creation,
// adding kits to a measurement, person values by kit id, belt assignment and
// the kit state machine. In the model of a measurement's kits every device
// change of a kit runs the kit's state check; in automatic mode
// ("MERLA/AutomaticMode", read once) the check stops the kit once the
// measurement's stop time has passed, asks for its upload and then for its
// processing. GUI thread only.
class MerlaKitModel : public KitModel
{
    Q_OBJECT
    Q_PROPERTY(quint8 KitsProcessed READ getKitsProcessed NOTIFY kitStateChanged)
public:
    enum MerlaKitRole {
        KitIDRole = 257,
        KitNameRole = 258,
        KitStateRole = 259,
        HipDeviceRole = 260,
        BackpackDeviceRole = 261,
        HrAddressRole = 262,
        HrNameRole = 263,
        HrTypeRole = 264,
        BackpackOnlineRole = 265,
        HipOnlineRole = 266,
        HipBatteryRole = 267,
        BackpackBatteryRole = 268,
        HipChargingRole = 269,
        BackpackChargingRole = 270,
        SelectedRole = 271,
        RestingEnergyRole = 272,
        KitStatsRole = 273
    };
    Q_ENUM(MerlaKitRole)

    MerlaKitModel(DevicesModel* devModel, MeasurementController* measurementController, bool isKitsInMeasurement,
                  QObject* parent = nullptr);
    ~MerlaKitModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QString kitStateToString(int state) const override;
    Q_INVOKABLE void addSelectedKitsToMeasurement(QString measurementID) override;
    void addAllOnlineKitsToMeasurement(quint64 measurementID) override;
    bool isKitAvailable(Kit* kit) const override;
    bool isKitActive(Kit* kit) const override;
    void setData(int row, const QVariant& value, int role) override;
    void updateKitState(Kit* kit) const override;
    void setKitUploaded(Kit* kit) const override;
    using KitModel::isKitAvailable;

    Q_INVOKABLE QString createKitQML(QString name, QString hipSerial, QString backpackSerial, QString hrAddress,
                                     QString hrName, QString hrType);
    quint64 createKit(QString name, QString hipSerial, QString backpackSerial, QString hrAddress, QString hrName,
                      QString hrType);

    Q_INVOKABLE QJsonObject getRestingHR(QString kitID);
    Q_INVOKABLE QJsonObject getMaxHR(QString kitID);
    Q_INVOKABLE QJsonObject getHeight(QString kitID);
    Q_INVOKABLE QJsonObject getWeight(QString kitID);
    Q_INVOKABLE QJsonObject getAge(QString kitID);
    Q_INVOKABLE double getREE(QString kitID);

    // ---- dashboard queries (MerlaDashboard.cpp): read-only, GUI thread ----
    Q_INVOKABLE QJsonObject getHrHistogram(Measurement* measurement, QString deviceSerial, quint32 from, quint32 to);
    Q_INVOKABLE QStringList getHrHistogramCategories();
    quint8 getHrHistogramBinWidth() const { return 5; }
    Q_INVOKABLE QJsonObject getHrZonesHistogram(Measurement* measurement, QString kitID, quint32 from, quint32 to);
    Q_INVOKABLE QJsonObject getDistanceHours(Measurement* measurement, QString deviceSerial, int dayNumber);
    Q_INVOKABLE QJsonObject getActivitiesSummary(Measurement* measurement, QString kitID);

    // Whether any kit holds that belt address text in attribute 4.
    bool isHrAssigned(const QString& hrAddress) const;
    quint8 getKitsProcessed() const;
    QStringList getKitStats(MerlaKit* kit) const;
    void populateDevicesUploadedLegacy(Measurement* measurement);
    bool getAutoMode() const;

public slots:
    void reorder() override;
    void checkIfStateRevert(Measurement* measurement) override;
    void resetKitProcessed(QString kitID);

private:
    MerlaKit* merlaKit(Kit* kit) const;
    MerlaKit* merlaKitById(const QString& kitID);
    int kitState(Kit* kit) const;
    bool noDeviceBusy(Kit* kit) const;
    bool stopTimePassed() const;
    void requestProcessing(Kit* kit) const;
    void addCopy(Measurement* measurement, Kit* kit);

    int kitsProcessed = 0;
    bool autoMode = false;
    // Resets of this model under way (the base reorders inside its own reset).
    int resetDepth = 0;
    // Set while old records have their uploads filled in: those reports are
    // bookkeeping, not uploads, and must not move kit states.
    bool fillingLegacyUploads = false;
};
