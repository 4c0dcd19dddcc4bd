#pragma once

#include "Datalayer/Kit.h"

// The KOLM kit: one athlete, named by attribute 1, with the serials of the
// left-foot and the right-foot sensor as hexadecimal texts. It keeps no
// device objects; its devices are looked up live by serial. It stores the
// plain kit record, and its stored-object id is always the kit id.
class KolmKit : public Kit
{
    Q_OBJECT
public:
    enum KolmKitAttribute {
        ATTR_KIT_STATE = 0,
        ATTR_KIT_NAME = 1,
        ATTR_LEFT_SERIAL = 2,
        ATTR_RIGHT_SERIAL = 3,
        // Declared only: a run's number and description are measurement attributes.
        ATTR_RUN_NUMBER = 4,
        ATTR_RUN_DESCRIPTION = 5
    };
    Q_ENUM(KolmKitAttribute)
    enum KitState {
        STATE_CONFIGURED = 0,
        STATE_RUNNING = 1,
        STATE_STOPPED = 2,
        STATE_UPLOADED = 3,
        STATE_PROCESSED = 4
    };
    Q_ENUM(KitState)

    explicit KolmKit(quint64 kitId = 0);
    // The kit id only, no attributes.
    KolmKit(const KolmKit& other);
    ~KolmKit() override;

    QString displayName() const override;
    QString fileEnding() override;
    QString StorageShortName() override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    QList<quint64> getKitDeviceSerials() const override;

    QString getName() const override;
    quint64 getLeftSerial() const;
    quint64 getRightSerial() const;

    KolmKit* clone();

protected:
    Kit* createEmpty() const override;
};

Q_DECLARE_METATYPE(KolmKit*)
