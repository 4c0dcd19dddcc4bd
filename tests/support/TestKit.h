#pragma once

#include "Datalayer/Kit.h"
#include "Datalayer/KitEditions.h"
#include "Datalayer/KitModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QVariantMap>

// A kit class for the kit tests, standing for an edition kit: stores the
// plain kit record under the ending "tkt"; its device serials are attribute
// 2, a comma-separated list of hexadecimal serials.
namespace quelto::test {

class TestKit : public Kit
{
    Q_OBJECT
public:
    enum { ATTR_DEVICES = 2 };
    explicit TestKit(quint64 id = 0);

    QString fileEnding() override;
    QList<quint64> getKitDeviceSerials() const override;
    void setDevices(const QList<quint64>& serials);
    TestKit* clone();

protected:
    Kit* createEmpty() const override;
};

// Enters TestKit as the kit class of one edition; the destructor puts the
// edition's own class back.
class TestKitEdition
{
public:
    explicit TestKitEdition(int edition);
    ~TestKitEdition();

private:
    int edition;
    KitEditions::KitClass previous;
};

// A kit model with one role per row (the kit id as hexadecimal text), as
// every edition model has roles of its own.
class TestKitModel : public KitModel
{
    Q_OBJECT
public:
    enum { IdRole = Qt::UserRole + 1, SelectedRole };
    using KitModel::KitModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int uploadedCalls = 0;
    int stateRevertCalls = 0;
    void setKitUploaded(Kit* kit) const override;
    void checkIfStateRevert(Measurement* measurement) override;
};

// Kit record bytes, field by field as a reader of `version` expects them.
struct KitRecordFields
{
    qint64 version = 20190107;
    quint64 id = 0;
    QVariantMap attributes;          // the stored-object attribute map
    QMap<quint16, double> processed; // after 20180225
    QDateTime modified;              // after 20190106
};
// `fieldEnds` receives the offset after each written field.
QByteArray kitRecordBytes(const KitRecordFields& fields, QList<int>* fieldEnds = nullptr);

} // namespace quelto::test
