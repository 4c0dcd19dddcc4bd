#pragma once

#include "Datalayer/Kit.h"

#include <QJsonObject>
#include <QMap>

// The kit of edition MERLA: one monitored person's hip and backpack sensors
// (by serial), the heart-rate belt the hip sensor reads, and the person
// values the activity and energy processing needs. Everything lives in the
// kit attributes; the record is the plain kit record, ending "nxk".
class MerlaKit : public Kit
{
    Q_OBJECT
public:
    enum MerlaKitAttribute {
        ATTR_KIT_STATE = 0,
        ATTR_KIT_NAME = 1,
        ATTR_HIP_SERIAL = 2,
        ATTR_BACKPACK_SERIAL = 3,
        ATTR_HR_ADDRESS = 4,
        ATTR_HR_NAME = 5,
        ATTR_HR_TYPE = 6,
        ATTR_RESTING_HR_SYSTEM = 7,
        ATTR_RESTING_HR_USER = 8,
        ATTR_AGE = 9,
        ATTR_GENDER = 10,
        ATTR_WEIGHT = 11,
        ATTR_HEIGHT = 12,
        ATTR_REE = 13,
        ATTR_MAX_HEART_RATE_SYSTEM = 14,
        ATTR_MAX_HEART_RATE_USER = 15
    };
    Q_ENUM(MerlaKitAttribute)

    enum KitState {
        STATE_CONFIGURED = 0,
        STATE_INITIALIZED = 1,
        STATE_RUNNING = 2,
        STATE_STOPPED = 3,
        STATE_UPLOADED = 4,
        STATE_PROCESSED = 5,
        STATE_UPLOADING = 6,
        STATE_PROCESSING = 7
    };
    Q_ENUM(KitState)

    enum SoldierValueSource { VALUE_USER = 0, VALUE_SYSTEM = 1, VALUE_DEFAULT = 2 };
    Q_ENUM(SoldierValueSource)

    enum MERLAUserTags { TAG_SPORTS_START = 0, TAG_SPORTS_END = 1 };
    Q_ENUM(MERLAUserTags)

    explicit MerlaKit(quint64 kitId = 0);
    ~MerlaKit() override;

    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    QList<quint64> getKitDeviceSerials() const override;
    // Whether `state` has come at least as far as `minimum` in the course of
    // a recording (transitional states rank before the state they lead to).
    bool isMinimumKitState(int state, int minimum) const override;

    QString getName() const override;
    quint64 getHipSerial() const;
    quint64 getBpSerial() const;
    double getREE() const;

    // Person values {"source": SoldierValueSource, "value": int}, built anew.
    QJsonObject getRestingHR() const;
    QJsonObject getWeight() const;
    QJsonObject getHeight() const;
    QJsonObject getAge() const;
    QJsonObject getMaxHR() const;

    // A new kit owned by the caller: same id and attributes; processed
    // versions, selection and measurement place start empty.
    MerlaKit* clone();

protected:
    Kit* createEmpty() const override;

private:
    // An attribute read as an integer; false when absent, empty or not a number.
    bool attributeNumber(int attribute, int& value) const;
    quint64 serialAttribute(int attribute) const;

    QMap<int, int> kitStateValues;
};
