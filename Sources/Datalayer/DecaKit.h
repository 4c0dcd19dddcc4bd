#pragma once

#include "Datalayer/Kit.h"

#include <QImage>
#include <QList>
#include <QMutex>
#include <QSizeF>
#include <QVector3D>
#include <memory>

class DevicesModel;
class GradientPalette;
class HeatMapper;
class Measurement;
class QueltoteDevice;

// One football player of the UWB edition: person attributes, the shin
// sensor serials and the UWB tags worn (copies of device records with their
// body position). While the program runs it also holds the player's location
// on the pitch, a ball possession value and, during UWB processing, the heat
// map of the player's positions.
//
// The positioning draws the heat map and reads the tags on its own thread
// while the screens read both: the tag list and the heat map each have a
// lock of the kit, and the screens receive copies.
class DecaKit : public Kit
{
    Q_OBJECT
public:
    enum DecaKitAttribute {
        ATTR_KIT_STATE = 0,
        ATTR_KIT_NAME = 1,
        ATTR_SHIN_LEFT_SERIAL = 2,
        ATTR_SHIN_RIGHT_SERIAL = 3,
        ATTR_AGE = 4,
        ATTR_TEAM = 5,
        ATTR_WEIGHT = 6,
        ATTR_HEIGHT = 7,
        ATTR_PLAYER_NUMBER = 8
    };
    Q_ENUM(DecaKitAttribute)

    enum KitState {
        STATE_CONFIGURED = 0,
        STATE_RUNNING = 1,
        STATE_STOPPED = 2,
        STATE_UPLOADED = 3,
        STATE_PROCESSED = 4
    };
    Q_ENUM(KitState)

    explicit DecaKit(quint64 kitId = 0);
    ~DecaKit() override;

    QString displayName() const override;
    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    QDataStream& saveToStream(QDataStream& saveStream) override;

    QList<QueltoteDevice*> getTags() const;
    QueltoteDevice* getTag(quint64 serial) const;
    bool hasTag(quint64 serial) const;
    bool isOnline() const;
    void addTag(QueltoteDevice* device, quint8 bodyPosition);
    void removeTag(quint8 bodyPosition);
    QList<quint64> getTagSerials() const;
    QString getPlayerName() const;

    QVector3D getPlayerLocation() const;
    void setPlayerLocation(QVector3D location);
    quint8 getBallPossession() const;
    void setBallPossession(quint8 value);

    // The picture has as many pixels per metre as fit kHeatmapPixels (200
    // where the pitch allows); points are scaled by the same factor. The
    // processing holds one heat map per player at once: with the mapper's
    // canvas and counts a kit needs 12 bytes per pixel, 24 MB at most.
    static constexpr qint64 kHeatmapPixels = 2000000;
    void initHeatmap(QSizeF pitchSize);
    void addPlayerHeatmapPoint(QPointF pointInMetres);
    void saveHeatmap();
    QImage getHeatmap() const;
    int getHeatmapFactor() const;
    // The heat map picture's file: the kit's storage path + "/heatmap_<id>.png".
    QString heatmapFileName();
    // The count of one 1-based pixel of the heat map (0 without one).
    int heatmapCount(int x, int y) const;

    // Same id, own copies of the tags, a copy of the attributes.
    DecaKit* clone();

    // The serial of the tag with that UWB address among the measurement's
    // player kits, or 0.
    static quint64 tagSerialForAddress(Measurement* measurement, quint8 address);

public slots:
    DevicesModel* getDevicesModel();

protected:
    Kit* createEmpty() const override;

private:
    bool readPlayerRecord(QDataStream& stream);

    mutable QMutex tagMutex;
    QList<QueltoteDevice*> TagList;
    // Copies taken out of the list; a reader elsewhere may still hold them.
    QList<QueltoteDevice*> droppedTags;

    QVector3D playerLocation{1.0f, 2.0f, 3.0f};
    quint8 ballPossession = 0;

    mutable QMutex heatmapMutex;
    std::unique_ptr<GradientPalette> palette;
    std::unique_ptr<QImage> heatmapImage;
    std::unique_ptr<HeatMapper> mapper;
    int heatmapFactor = 200;
};
