#pragma once

#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/KitEditions.h"
#include "Datalayer/KitModel.h"

class DecaKit;
class DecaPlace;
class DecaPlacesModel;

// The player kits of the UWB edition for the screens, over all kits or the
// kits of one measurement. Owns the places model, assigns the shin tags by
// serial, adds the selected kits and the selected place to a measurement,
// keeps tag and anchor copies in step with the device registry and sets the
// players' locations from the positions stored in a measurement.
class DecaKitModel : public KitModel
{
    Q_OBJECT
    Q_PROPERTY(QObject* Places READ getPlacesModelQML NOTIFY placesModelChanged)
public:
    enum DecaKitRole {
        KitIDRole = Qt::UserRole + 1,
        KitShinLeftSerial,
        KitShinRightSerial,
        KitShinLeftOnline,
        KitShinRightOnline,
        KitNameRole,
        KitTeamRole,
        KitSelectedRole,
        KitLocation,
        KitBallPossession,
        KitOnline,
        KitPlayerNumber,
        KitTags,
        KitHeatmap
    };
    Q_ENUM(DecaKitRole)

    DecaKitModel(DevicesModel* devModel, MeasurementController* measurementController, bool isKitsInMeasurement,
                 QObject* parent = nullptr);
    ~DecaKitModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setData(int row, const QVariant& value, int role) override;
    void setKitUploaded(Kit* kit) const override;

    DecaPlacesModel* getPlacesModel() const;
    QObject* getPlacesModelQML() const;
    quint64 createKit();
    Q_INVOKABLE QString createKitQML();
    quint64 createPlace(QString name);
    Q_INVOKABLE QString createPlaceQML(QString name);
    void setupKitTag(DecaKit* kit, QString serial, quint8 bodyPosition);
    Q_INVOKABLE QString addKitToMeasurement(QString kitId, QString measurementId);
    void updateDevice(QueltoteDevice* source, QueltoteDevice* target);
    Q_INVOKABLE QString getMeasurementPlace() const;

    // The row of the edition's per-edition kit table.
    static KitEditions::KitClass editionKitClass();

    // The anchors of a place of the UWB kit model, for the devices filter.
    static bool placeAnchors(KitModel* kits, quint64 placeId, QList<FilteredDevicesModel::PlaceAnchor>* anchors);

public slots:
    void addSelectedKitsToMeasurement(QString measurementID) override;
    void deletePlaceQML(QString placeId);
    void updatePlaceDevices(DecaPlace* place);
    void setPlayerLocation(Measurement* measurement, quint32 sampleNumber);
    QString getFirstPlaceId() const;
    void reorder() override;

signals:
    void placesModelChanged();

protected slots:
    void update(QModelIndex indexStart, QModelIndex indexEnd, QVector<int> roles) override;

private:
    DecaKit* kitAt(int row) const;
    QString tagsText(DecaKit* kit) const;

    DecaPlacesModel* placesModel = nullptr;
};
