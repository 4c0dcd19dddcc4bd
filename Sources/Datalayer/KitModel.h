#pragma once

#include "Datalayer/DevicesModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/StandardModel.h"

#include <QStringList>
#include <QVector>

class DeviceManager;
class Kit;
class Measurement;
class MeasurementController;

// The list model of the running edition's kits and the base of the edition
// kit models. One instance lists the kit folder, another the kit copies of
// the measurement a screen shows. It works out from the devices model how
// many of a kit's devices are online, in a state or charged, keeps seven
// counts over the selected kits for the screens, scans the kit folder, and
// exports and imports the kit folder as a ZIP archive.
//
// Without a devices model (the instance the screens create for the enum
// names) every status is KIT_NONE; without a measurement controller the
// measurement look-ups answer none. GUI thread only.
class KitModel : public StandardModel
{
    Q_OBJECT
    Q_PROPERTY(quint8 MemoryLevel READ getMemoryLevel NOTIFY selectedKitsMemoryChanged)
    Q_PROPERTY(int SelectedKitsReady READ getSelectedKitsReady NOTIFY selectedKitsReadyChanged)
    Q_PROPERTY(int SelectedKitsOnline READ getSelectedKitsOnline NOTIFY selectedKitsOnlineChanged)
    Q_PROPERTY(int SelectedKitsCharged READ getSelectedKitsCharged NOTIFY selectedKitsChargedChanged)
    Q_PROPERTY(int SelectedKitsRunning READ getSelectedKitsRunning NOTIFY selectedKitsRunningChanged)
    Q_PROPERTY(int SelectedKitsNumber READ getSelectedKitsNumber NOTIFY selectedKitsNumberChanged)
    Q_PROPERTY(int SelectedKitsRunningOtherMeasurement READ getSelectedKitsRunningOtherMeasurement NOTIFY
                   selectedKitsRunningOtherMeasurementChanged)
public:
    enum KitStateStatus { KIT_NONE = 0, KIT_PARTLY = 1, KIT_FULLY = 2 };
    Q_ENUM(KitStateStatus)

    explicit KitModel(DevicesModel* devModel = nullptr, MeasurementController* measurementController = nullptr,
                      bool isKitsInMeasurement = false, QObject* parent = nullptr);
    ~KitModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // ---- edition hooks ---------------------------------------------------------
    Q_INVOKABLE virtual QString kitStateToString(int state) const;
    virtual void addSelectedKitsToMeasurement(QString measurementID);
    virtual void addAllOnlineKitsToMeasurement(quint64 measurementID);
    virtual bool isKitAvailable(Kit* kit) const;
    virtual void checkIfStateRevert(Measurement* measurement);
    virtual bool isKitActive(Kit* kit) const;
    virtual void setData(int row, const QVariant& value, int role);
    virtual void updateKitState(Kit* kit) const;
    virtual void setKitUploaded(Kit* kit) const;

    void registerDevManager(DeviceManager* manager);
    bool getIsKitsInMeasurement() const;
    Measurement* getCurrentMeasurement() const;

    // ---- look-ups ------------------------------------------------------------------
    Kit* getKitByIndex(int index) const;
    int getKitIndexByID(quint64 id) const;
    Q_INVOKABLE int getKitIndexByIdQML(QString kitID);
    Kit* getKitByID(quint64 kitID) const;
    Q_INVOKABLE Kit* getKitByIdString(QString id);
    Q_INVOKABLE QVariant getDataByID(QString kitID, int roleName);
    QString getKitAttribute(quint64 kitID, int kitAttribute) const;
    Q_INVOKABLE QString getKitAttributeQML(QString kitIdStr, int kitAttribute);
    void setKitAttribute(quint64 kitID, int kitAttribute, QString value);
    Q_INVOKABLE void setKitAttributeQML(QString kitIdStr, int kitAttribute, QString value);
    Q_INVOKABLE quint8 getKitNumberInState(int stateAttribute, int targetState) const;
    Q_INVOKABLE bool contains(QString device);
    Q_INVOKABLE bool hasDataForTrack(QString kitID, int trackID);

    // ---- device status of a kit -----------------------------------------------------
    QVariant getDeviceData(quint64 serial, DevicesModel::DeviceRoles dataRole) const;
    KitStateStatus isKitOnline(Kit* kit) const;
    KitStateStatus isKitOnline(quint64 kitID) const;
    Q_INVOKABLE KitStateStatus isKitOnlineQML(QString kitID);
    KitStateStatus isKitInDeviceState(Kit* kit, QueltoteDevice::DeviceState state) const;
    Q_INVOKABLE KitStateStatus isKitInDeviceStateQML(Kit* kit, int deviceState);
    KitStateStatus areKitDevicesCharged(Kit* kit) const;
    bool isKitAvailable(quint64 kitID) const;
    quint8 getFullestKitMemory(Kit* kit);

    // ---- counts ----------------------------------------------------------------------
    void resetSelectedKitsNumbers();
    quint8 getMemoryLevel() const;
    int getSelectedKitsReady() const;
    int getSelectedKitsOnline() const;
    int getSelectedKitsCharged() const;
    int getSelectedKitsRunning() const;
    int getSelectedKitsNumber() const;
    int getSelectedKitsRunningOtherMeasurement() const;

    void setNewKitState(Kit* kit, int stateAttribute, int stateValue) const;

public slots:
    void reloadStorables();
    void forceUpdate();
    void reorder() override;
    void addKit(Kit* kit);
    void setDataByID(QString kitID, QVariant value, int roleName);
    bool loadKitsForMeasurement(Measurement* measurement);
    void deleteKitByIdQML(QString kitID);
    void exportKitsTo(QString targetPath);
    void importKitsFrom(QString zipFile);
    void clearKitsInMeasurementList();
    void setAllKitsSelected(bool selected);
    void setAvailableKitsSelected(Measurement* measurement);
    void setKitSelected(Kit* kit, bool selected);
    void updateAllKitStates();
    void setAllKitsNotInMeasurementSelected(Measurement* measurement);

protected slots:
    // The device-change handler.
    virtual void update(QModelIndex indexStart, QModelIndex indexEnd, QVector<int> roles);

private slots:
    void deviceUploaded(qulonglong deviceSerial, Measurement* measurement);

protected:
    Q_INVOKABLE QStringList getKitIDs();
    QList<Kit*> kits() const;

signals:
    void stopKit(Kit* kit);
    void startUploadKit(qulonglong measurementID, Kit* kit);
    void startProcessKit(qulonglong measurementID, Kit* kit, int processorID);
    void kitStateChanged();
    void selectedKitsMemoryChanged();
    void selectedKitsReadyChanged();
    void selectedKitsOnlineChanged();
    void selectedKitsRunningChanged();
    void selectedKitsChargedChanged();
    void selectedKitsNumberChanged();
    void selectedKitsRunningOtherMeasurementChanged();

protected:
    DeviceManager* devManager = nullptr;
    DevicesModel* devModel = nullptr;
    MeasurementController* measurementController = nullptr;
    Measurement* currentMeasurement = nullptr;
    bool isKitsInMeasurement = false;
    int selectedKitsReady = 0;
    int selectedKitsOnline = 0;
    int selectedKitsCharged = 0;
    int selectedKitsRunning = 0;
    int selectedKitsNumber = 0;
    int selectedKitsRunningOtherMeasurement = 0;
    quint8 selectedKitsFullestMemory = 0;

private:
    // How many of the kit's devices meet the condition.
    template <typename Condition>
    KitStateStatus countDevices(Kit* kit, Condition condition) const;
    QList<quint64> kitIdsIn(Measurement* measurement) const;
    // Row of a device by serial text: through the handler's row table while
    // a handler run lasts (the devices model's rows do not change during a
    // run, which runs on the GUI thread), otherwise by the model's search.
    int deviceRow(const QString& serialText) const;
    const QHash<QString, int>* handlerRows = nullptr;
};
