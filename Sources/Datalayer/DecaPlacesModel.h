#pragma once

#include "Datalayer/KitModel.h"

class DecaPlace;
class Measurement;

// The places (pitches) of the UWB edition for the screens: lists, creates,
// renames, selects and deletes places, edits their anchors, copies the
// selected place into a measurement and loads the copy a measurement keeps.
// The model owns the places it lists and those it removed (the selection may
// still point at one). GUI thread only.
class DecaPlacesModel : public KitModel
{
    Q_OBJECT
public:
    enum DecaPlaceRole {
        PlaceIDRole = Qt::UserRole + 1,
        PlaceNameRole,
        PlaceSizeRole,
        PlaceConfigRole,
        PlaceRoundTimeRole
    };
    Q_ENUM(DecaPlaceRole)

    DecaPlacesModel(DevicesModel* devModel, MeasurementController* measurementController, bool isKitsInMeasurement,
                    QObject* parent = nullptr);
    ~DecaPlacesModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setData(int row, const QVariant& value, int role) override;

    void scanAndAddPlaces(QString folder);
    Q_INVOKABLE quint64 createPlace(QString name);
    void deletePlace(quint64 placeId);
    DecaPlace* getPlaceByID(quint64 placeId) const;
    Q_INVOKABLE int getPlaceIndexByID(QString placeId) const;
    DecaPlace* getSelectedPlace() const;
    quint64 copySelectedPlaceToMeasurement(Measurement* measurement);

public slots:
    void loadPlaceInMeasurement(QString measurementId);
    void addDecaPlace(DecaPlace* place);
    DecaPlace* selectPlace(QString placeId);
    void deselectPlace();
    void addAnchorToPlace(QString placeId, QString deviceSerial, int anchorPosition);
    void removeAnchorFromPlace(QString placeId, QString deviceSerial);
    void setDataByID(QString placeId, QVariant value, int role);
    void reorder() override;

private:
    QList<DecaPlace*> places() const;

    DecaPlace* selectedPlace = nullptr;
    // Places taken out of the list by deletePlace.
    QList<DecaPlace*> removedPlaces;
};
