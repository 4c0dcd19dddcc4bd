#pragma once

#include "Datalayer/Storable.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVector3D>
#include <atomic>

class QDataStream;

// The host's record of one sensor device, identified by its serial: what is
// stored across runs (addresses, firmware text, labels, UWB identity, role,
// position, location) in one "nxd" file per device in "Devices/", and what
// only the running program knows (link flags, online flag, state, battery,
// memory level, charging, WiFi quality, feature bits, last calibration).
//
// A record made by clone() or read embedded in a kit, place or measurement
// record is a copy: it signals its changes like any record, but it never
// writes, moves or erases a file in "Devices/" (it is read from old kit,
// place or measurement files and would overwrite the device's own record
// with stale values).
//
// Fields are guarded by a lock of the record: device lookups read label and
// firmware from pool, link and parse threads while the GUI thread changes
// them. Signals are emitted after the lock is released.
class QueltoteDevice : public Storable
{
    Q_OBJECT
public:
    // int base: a device may report any byte, and the value is passed on unchecked.
    enum DeviceState : int {
        STATE_INIT = 0,
        STATE_HW_ERROR = 1,
        STATE_IDLE = 2,
        STATE_WAIT_RECORD = 3,
        STATE_RUNNING = 4,
        STATE_PAUSED = 5,
        STATE_LOW_BATTERY = 6,
        STATE_NOT_CONNECTED = 7
    };
    Q_ENUM(DeviceState)

    enum DecaRole { ROLE_TAG = 0, ROLE_ANCHOR = 1, ROLE_TIMEMASTER = 2 };
    Q_ENUM(DecaRole)

    enum DecaAnchorPosition {
        DECA_ANCHOR_POS_UNDEFINED = 0,
        DECA_ANCHOR_POS_TOP_LEFT = 1,
        DECA_ANCHOR_POS_TOP_CENTER = 2,
        DECA_ANCHOR_POS_TOP_RIGHT = 3,
        DECA_ANCHOR_POS_BOTTOM_LEFT = 4,
        DECA_ANCHOR_POS_BOTTOM_CENTER = 5,
        DECA_ANCHOR_POS_BOTTOM_RIGHT = 6,
        DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER = 7
    };
    Q_ENUM(DecaAnchorPosition)

    enum HumanDevicePosition {
        HUMAN_POS_UNDEFINED = 0,
        HUMAN_POS_LEFT_HAND = 1,
        HUMAN_POS_RIGHT_HAND = 2,
        HUMAN_POS_RIGHT_FOOT = 3,
        HUMAN_POS_LEFT_SHIN = 4,
        HUMAN_POS_RIGHT_SHIN = 5,
        HUMAN_POS_LEFT_FOOT = 6,
        HUMAN_POS_RIGHT_LEG = 7,
        HUMAN_POS_LEFT_LEG = 8
    };
    Q_ENUM(HumanDevicePosition)

    // Format versions after which the fields of the record are present.
    static constexpr quint64 kLabelAfter = 20161025;
    static constexpr quint64 kHeartRateLabelAfter = 20161027;
    static constexpr quint64 kFirmwareAfter = 20161100;
    static constexpr quint64 kHeartRateAddressAfter = 20161101;
    static constexpr quint64 kDecaIdentityAfter = 20161114;
    static constexpr quint64 kPlacementAfter = 20170500;
    static constexpr quint64 kModificationTimeAfter = 20190106;
    // The text the writer puts into the retired field 6.
    static const char* const kRetiredFieldText;

    QueltoteDevice();
    QueltoteDevice(quint64 serial, const QString& btAddress);
    ~QueltoteDevice() override;

    // ---- Storable --------------------------------------------------------
    QString displayName() const override;
    QString generateFileName() override;
    bool saveToDisk() override;
    bool eraseFromDisk() override;
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    QString StorageShortName() override;
    bool tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** createdStorable) override;
    QDataStream& saveToStream(QDataStream& stream) override;

    // A new record with the copied fields (see the class comment: a copy).
    QueltoteDevice* clone() const;
    bool isCopy() const;
    // Marks a record as a copy (the embedded records of kits and places).
    void markAsCopy();

    // Reads one stored record into this record; nothing changes unless the
    // whole record was read. No signal is emitted.
    bool readFromStream(QDataStream& stream);

    // ---- setters -----------------------------------------------------------
    void setBtAddress(const QString& address);
    void setSerial(quint64 serial);
    void setUsbPort(const QString& port);
    void setDeviceLabel(const QString& label);
    void setDeviceRole(quint8 role);
    void setDevicePosition(quint8 position);
    void setFirmware(const QString& firmware);
    void setDecaNID(quint64 nid);
    void setDecaEUI(quint64 eui);
    void setLastCalibration(const QDateTime& time);
    void setDeviceLocation(float x, float y, float z);
    void setDeviceLocation(const QVector3D& location);
    void setFeatures(quint64 features);
    void setState(QueltoteDevice::DeviceState state);
    void setOnline(bool online);
    void setUsbConnected(bool connected);
    void setBtConnected(bool connected);
    void setWifiConnected(bool connected);
    void setBatVoltage(quint16 millivolts);
    void setMemoryLevel(quint8 level);
    void setIsCharging(bool charging);
    void setChargingCurrent(quint8 current);
    void calcMemoryLevel(quint32 lastAddress);
    // The level calcMemoryLevel derives from a packed flash address.
    static quint8 memoryLevelFromAddress(quint32 lastAddress);

    // ---- getters -----------------------------------------------------------
    quint64 getSerial() const;
    QueltoteDevice::DeviceState getState() const;
    QString getStateString() const;
    QString getFirmware() const;
    quint16 getBatVoltage() const;
    quint8 getMemoryLevel() const;
    quint64 getDecaNID() const;
    quint64 getDecaEUI() const;
    quint8 getDeviceRole() const;
    quint8 getDevicePosition() const;
    QVector3D getDeviceLocation() const;
    quint8 getDecaAddress() const;
    quint64 getDeviceFeatures() const;
    bool isStreaming() const;
    bool getBtConnected() const;
    bool getUsbConnected() const;
    bool getWifiConnected() const;
    qint8 getWifiLinkQuality() const;
    double getPingTime() const;
    QString getBtAddressString() const;
    quint64 getBtAddressQuint64() const;
    QString getBtIdentificationString() const;
    QString getUsbPort() const;
    QString getDeviceLabel() const;
    QString getHeartRateDeviceLabel() const;
    QString getHeartRateBtAddress() const;
    bool getIsCharging() const;
    quint8 getChargingCurrent() const;
    QDateTime getLastCalibration() const;
    bool getOnline() const;
    // Label and firmware in one locked read, for the lookups of other threads.
    void getLabelAndFirmware(QString* label, QString* firmware) const;

    // The label a record of this serial gets: "Queltote " and the last four
    // lower-case hexadecimal digits.
    static QString defaultLabel(quint64 serial);

public slots:
    void newWifiLinkQuality(qint8 quality);
    void newPingTime(double milliseconds);
    void updateLastCalibration();

signals:
    void loadedDeviceFromDisk(QueltoteDevice* device);
    void foundKnownBluetoothAddress(quint64 btAddress, quint64 serial);
    void connected(QueltoteDevice* device);
    void disconnected(QueltoteDevice* device);
    void newDeviceState(QueltoteDevice::DeviceState state);
    void deviceIdle();
    void deviceRunning();

private:
    struct Record;
    static bool readRecord(QDataStream& stream, Record& record);
    void applyRecord(const Record& record);
    Record currentRecord() const;
    // Refuses (with a debug line) what a copy must not do to the device's file.
    bool refuseFileAccess(const char* what) const;
    // Stores a value under the lock; true when it changed.
    template <typename T>
    bool store(T& field, const T& value);

    mutable QMutex fieldMutex;
    bool copy = false;

    bool usbConnected = false;
    bool btConnected = false;
    bool wifiConnected = false;
    QString btAddress = QStringLiteral("-");
    QString usbPort = QStringLiteral("-");
    QString firmwareRevision = QStringLiteral("0");
    QString retiredText;
    QString deviceLabel = QStringLiteral("-");
    QString heartRateDeviceLabel = QStringLiteral("-");
    QString heartRateBtAddress = QStringLiteral("-");
    quint64 decaNID = 0;
    quint64 decaEUI = 0;
    quint8 deviceRole = 0;
    quint64 deviceFeatures = 0;
    quint8 devicePosition = 0;
    float deviceLocation[3] = {0.0f, 0.0f, 0.0f};
    QDateTime lastCalibration;
    DeviceState state = STATE_NOT_CONNECTED;
    // Read without the lock: lookups by serial walk every record of the list.
    std::atomic<quint64> serial{0};
    quint16 batVoltage = 4000;
    quint8 memoryLevel = 0;
    qint8 wifiLinkQuality = 0;
    double pingTime = 0.0;
    bool isCharging = false;
    quint8 chargingCurrent = 0;
    bool online = false;
};

// The stored record of a device (the 16 fields of the current version).
QDataStream& operator<<(QDataStream& stream, QueltoteDevice& device);
QDataStream& operator<<(QDataStream& stream, QueltoteDevice* device);
// Reads a record into an existing device.
QDataStream& operator>>(QDataStream& stream, QueltoteDevice& device);
// Reads a record embedded in a kit, place or measurement record into a new
// device, which is a copy; a record that cannot be read gives null.
QDataStream& operator>>(QDataStream& stream, QueltoteDevice*& device);
