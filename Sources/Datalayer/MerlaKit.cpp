/*
 * Reads the loosely typed attributes of one kit as serials, numbers and person values, and ranks
 * its states. The person getters share attributeNumber to parse and personValue to pack the answer
 * with its source, falling back to a default when no usable number is stored. getMaxHR builds on
 * getAge, so a change to the age rule also moves the maximum heart rate. Nothing is cached: each
 * getter reads its attributes anew.
 */
#include "Datalayer/MerlaKit.h"

#include "Helper.h"
#include "QueltoHelper.h"

#include <QtGlobal>
#include <cmath>
#include <limits>

namespace {

QJsonObject personValue(int source, int value)
{
    return QJsonObject{{QStringLiteral("source"), source}, {QStringLiteral("value"), value}};
}

} // namespace

// Ranks start at 1 because isMinimumKitState gives 0 to a state missing from this map. The enum
// numbers do not follow the course: STATE_UPLOADING is 6, STATE_UPLOADED 4.
MerlaKit::MerlaKit(quint64 kitId)
    : Kit(kitId)
{
    // The course of a recording: uploading before uploaded, processing
    // before processed.
    kitStateValues = {{STATE_CONFIGURED, 1}, {STATE_INITIALIZED, 2}, {STATE_RUNNING, 3},    {STATE_STOPPED, 4},
                      {STATE_UPLOADING, 5},  {STATE_UPLOADED, 6},    {STATE_PROCESSING, 7}, {STATE_PROCESSED, 8}};
}

MerlaKit::~MerlaKit() = default;

QString MerlaKit::fileEnding()
{
    return QStringLiteral("nxk");
}

Kit* MerlaKit::createEmpty() const
{
    return new MerlaKit(0);
}

bool MerlaKit::tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    return loadKitFromStream(loadStream, replaceOwnValues, createdStorable);
}

quint64 MerlaKit::serialAttribute(int attribute) const
{
    return Helper::quint64FromHexString(getKitAttribute(attribute).toString());
}

QString MerlaKit::getName() const
{
    return getKitAttribute(ATTR_KIT_NAME).toString();
}

quint64 MerlaKit::getHipSerial() const
{
    return serialAttribute(ATTR_HIP_SERIAL);
}

quint64 MerlaKit::getBpSerial() const
{
    return serialAttribute(ATTR_BACKPACK_SERIAL);
}

double MerlaKit::getREE() const
{
    bool ok = false;
    const double ree = getKitAttribute(ATTR_REE).toDouble(&ok);
    return ok ? ree : 0.0;
}

QList<quint64> MerlaKit::getKitDeviceSerials() const
{
    // Serial 0 means no device, so a kit with only a backpack sensor gives a list of one.
    QList<quint64> serials;
    if (const quint64 hip = getHipSerial())
        serials << hip;
    if (const quint64 backpack = getBpSerial())
        serials << backpack;
    return serials;
}

// Compares ranks, not enum numbers: uploading against a minimum of uploaded is 5 >= 6, so false.
// An unknown state ranks 0, below the known ones.
bool MerlaKit::isMinimumKitState(int state, int minimum) const
{
    return kitStateValues.value(state, 0) >= kitStateValues.value(minimum, 0);
}

// Use `value` only after true: a failed conversion may have set it to 0.
bool MerlaKit::attributeNumber(int attribute, int& value) const
{
    const QVariant stored = getKitAttribute(attribute);
    bool ok = false;
    switch (stored.userType()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = stored.toDouble();
        // NaN would pass the range test, so it needs its own check. The range is tested before
        // rounding because an int cannot hold more; 71.6 becomes 72.
        if (!std::isfinite(number) || std::fabs(number) > 2147483647.0)
            return false;
        value = qRound(number);
        return true;
    }
    default:
        break;
    }
    value = stored.toInt(&ok);
    if (ok)
        return true;
    // A stored text with decimals is a number too, rounded as a stored float.
    const double number = stored.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number) || std::fabs(number) > 2147483647.0)
        return false;
    value = qRound(number);
    return true;
}

QJsonObject MerlaKit::getRestingHR() const
{
    int user = 0;
    int system = 0;
    if (attributeNumber(ATTR_RESTING_HR_USER, user) && user > 0)
        return personValue(VALUE_USER, user);
    if (attributeNumber(ATTR_RESTING_HR_SYSTEM, system) && system > 0)
        return personValue(VALUE_SYSTEM, system);
    return personValue(VALUE_DEFAULT, QueltoHelper::DEFAULT_SOLDIER_RESTING_HR);
}

QJsonObject MerlaKit::getWeight() const
{
    int weight = 0;
    if (attributeNumber(ATTR_WEIGHT, weight) && weight > 0)
        return personValue(VALUE_USER, weight);
    return personValue(VALUE_DEFAULT, QueltoHelper::DEFAULT_SOLDIER_WEIGHT);
}

QJsonObject MerlaKit::getHeight() const
{
    int height = 0;
    if (attributeNumber(ATTR_HEIGHT, height) && height > 0)
        return personValue(VALUE_USER, height);
    return personValue(VALUE_DEFAULT, QueltoHelper::DEFAULT_SOLDIER_HEIGHT);
}

QJsonObject MerlaKit::getAge() const
{
    int age = 0;
    // Any age that is a number counts, 0 and below included.
    if (attributeNumber(ATTR_AGE, age))
        return personValue(VALUE_USER, age);
    return personValue(VALUE_DEFAULT, QueltoHelper::DEFAULT_SOLDIER_AGE);
}

// A system value counts only above the age formula: at age 30 the limit is 190, so 195 is returned
// as a system value, while 185 yields 190 as the default.
QJsonObject MerlaKit::getMaxHR() const
{
    int user = 0;
    if (attributeNumber(ATTR_MAX_HEART_RATE_USER, user) && user > 0)
        return personValue(VALUE_USER, user);
    // 64 bits keep 220 - age from overflowing when the stored age is hugely negative.
    const qint64 age = getAge().value(QStringLiteral("value")).toInt();
    // The age formula, never below 0: the processing takes max(0, 220 - age),
    // and a negative maximum must not reach it or the exports.
    const int limit = int(qBound<qint64>(0, 220 - age, std::numeric_limits<int>::max()));
    int system = 0;
    if (attributeNumber(ATTR_MAX_HEART_RATE_SYSTEM, system) && system > limit)
        return personValue(VALUE_SYSTEM, system);
    return personValue(VALUE_DEFAULT, limit);
}

MerlaKit* MerlaKit::clone()
{
    auto* copy = new MerlaKit(getID());
    QVariantMap attributes;
    {
        // The inner block releases this lock before the copy's mutex is taken, so the two are not
        // held together.
        OrderedLocker locker(&ModifyMutex);
        attributes = AttributeMap;
    }
    OrderedLocker locker(&copy->ModifyMutex);
    copy->AttributeMap = attributes;
    return copy;
}
