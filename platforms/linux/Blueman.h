#pragma once

#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QObject>
#include <QString>

#include <memory>

class BluetoothAdapterPort;

// The host's local Bluetooth adapter: powers it on, discovers nearby devices
// whose name marks them as our sensors, answers whether a device is paired
// and asks the adapter to pair. Lives on the interface manager's thread;
// isPaired is also asked from the link worker thread.
class Blueman : public QObject
{
    Q_OBJECT
public:
    // Takes the adapter; without one it uses the program's Bluetooth backend.
    explicit Blueman(QObject* parent = nullptr, BluetoothAdapterPort* adapter = nullptr);
    ~Blueman() override;

    void Init();
    void startScan();
    void ShutdownDiscovery();
    bool scanRunning() const;
    int getNumberOfDevices() const;
    bool isPaired(quint64 address) const;
    void startPairing(quint64 address);
    // The adapter is powered on by Init; links call this before each attempt.
    static void powerOn();

signals:
    void btScanStatusChanged();
    void btInterfaceFound(QString Name, qulonglong Adress);
    void btScanFinished();

private slots:
    void errorHasHappened(QBluetoothLocalDevice::Error error);
    void deviceDiscovered(const QBluetoothDeviceInfo& info);
    void discoveryFinished();
    void discoveryFailed(const QString& errorText);
    void hostModeStateChanged(QBluetoothLocalDevice::HostMode mode);

private:
    std::unique_ptr<BluetoothAdapterPort> localAdapter;
    bool scanIsRunning = false;
};
