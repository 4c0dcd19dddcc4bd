#pragma once

#include "Datalayer/Kit.h"

#include <QList>
#include <QSizeF>
#include <QString>

class DevicesModel;
class QueltoteDevice;

// One pitch of the UWB edition: its name, size in metres, radio set-up and
// the anchors ringed around it, each a copy of a device record with its
// anchor position and UWB role. Stored like a kit (attribute map) but in a
// record of its own ("dpl") in "Places/", or in a measurement's folder for
// the copy a measurement keeps.
//
// The positioning reads the anchors and sets their locations on its own
// thread while the screens read them: the list is copied under the anchors
// view's list lock, and every location is read and written under the device
// record's own lock.
class DecaPlace : public Kit
{
    Q_OBJECT
    Q_PROPERTY(QSizeF PlaceSize READ getDecaPlaceSize WRITE setDecaPlaceSize NOTIFY placeSizeChanged)
    Q_PROPERTY(QString PlaceName READ getDecaPlaceName WRITE setDecaPlaceName NOTIFY placeNameChanged)
    Q_PROPERTY(QString PlaceConfig READ getDecaPlaceConfig WRITE setPlaceConfig NOTIFY placeConfigChanged)
    Q_PROPERTY(QString PlaceRoundTime READ getDecaPlaceRoundTime WRITE setPlaceRoundTime NOTIFY placeRoundTimeChanged)
    Q_PROPERTY(
        bool PlaceRecordUWBStats READ getRecordUWBStats WRITE setRecordUWBStats NOTIFY placeRecordUWBStatsChanged)
    Q_PROPERTY(QString PlacePayload READ getPlacePalyoadConfig WRITE setPlacePalyoadConfig NOTIFY placePayloadChanged)
public:
    enum DecaPlaceAttribute {
        ATTR_PLACE_NAME = 0,
        ATTR_PLACE_SIZE = 1,
        ATTR_PLACE_CONFIG = 2,
        ATTR_PLACE_ROUNDTIME = 3,
        ATTR_PLACE_RECORD_UWB_STATS = 4,
        ATTR_PAYLOAD_CONFIG = 5
    };
    Q_ENUM(DecaPlaceAttribute)

    explicit DecaPlace(quint64 placeId = 0);
    ~DecaPlace() override;

    // ---- Storable / Kit ------------------------------------------------------
    QString displayName() const override;
    QString generateFileName() override;
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    QDataStream& saveToStream(QDataStream& saveStream) override;

    Q_INVOKABLE DevicesModel* getAnchorsModel();
    QList<QueltoteDevice*> getAnchors() const;
    void addAnchor(QueltoteDevice* device, quint8 position);
    void removeAnchor(quint64 serial);
    bool hasAnchorPosition(quint8 position) const;
    void calculateAnchorLocations();

    QString getDecaPlaceName() const;
    QSizeF getDecaPlaceSize() const;
    QString getDecaPlaceConfig() const;
    QString getDecaPlaceRoundTime() const;
    bool getRecordUWBStats() const;
    QString getPlacePalyoadConfig() const;

    void setDecaPlaceName(QString name);
    void setDecaPlaceSize(QSizeF size);
    void setPlaceConfig(QString config);
    void setPlaceRoundTime(QString roundTime);
    void setRecordUWBStats(bool record);
    void setPlacePalyoadConfig(QString payload);

    // A new place (new id) with the same anchor copies and attributes;
    // neither saved nor marked as a measurement's copy.
    DecaPlace* clone();

signals:
    void loadedDecaPlaceFromDisk(DecaPlace* loadedDecaPlace);
    void placeSizeChanged();
    void placeNameChanged();
    void placeConfigChanged();
    void placeRoundTimeChanged();
    void placeRecordUWBStatsChanged();
    void placePayloadChanged();

protected:
    Kit* createEmpty() const override;

private:
    // Reads a place record into this place; false changes nothing.
    bool readPlaceRecord(QDataStream& stream);
    bool setTextAttribute(int attribute, const QString& value);

    class AnchorsView;
    AnchorsView* anchorsInPlaceModel = nullptr;
    QList<Storable*> AnchorList;
    // A clone lists the original's copies without owning them.
    bool sharesAnchors = false;
    // Copies taken out of the list; a reader elsewhere may still hold them.
    QList<Storable*> droppedAnchors;
};
