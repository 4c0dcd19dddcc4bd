#pragma once

#include "Datalayer/Storable.h"

#include <QString>

class Blueman;

// The stored record of one Bluetooth device found by discovery: its address
// and its name. One "nxi" file per name in "Interfaces/"; records with equal
// names share that file.
class InterfaceItem : public Storable
{
    Q_OBJECT
public:
    InterfaceItem();
    InterfaceItem(quint64 BtAdress, QString Name, Blueman* blueman);
    ~InterfaceItem() override;

    QString displayName() const override;
    QString generateFileName() override;
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** createdStorable) override;
    QDataStream& saveToStream(QDataStream& stream) override;

    void init();
    quint64 getBtAddress() const;
    QString getName() const;
    // Asked afresh of the adapter at every call; false without an adapter wrapper.
    bool isPaired() const;
    QString identifier() const;

private:
    quint64 BtAdress = 0;
    QString Name;
    Blueman* blueman = nullptr;
};
