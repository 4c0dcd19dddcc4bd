#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QFile;

// The addresses of the beacon tags this receiver cares about, kept in
// "BeaconWhiteList.json" of the JSON storage folder.
class BeaconWhiteList : public QObject
{
    Q_OBJECT
public:
    explicit BeaconWhiteList(QObject* parent = nullptr);

    QStringList getMacWhiteList() const { return MacWhiteList; }

public slots:
    void load();
    void save();
    void addEntry(const QString& address);
    void removeEntry(const QString& address);

private:
    QFile* storageFile = nullptr;
    QStringList MacWhiteList;
    QString FileName;
};
