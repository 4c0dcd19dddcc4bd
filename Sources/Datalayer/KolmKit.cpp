/*
 * Keeps a kit's name and its two sensor serials as entries of the inherited attribute map and
 * converts them on each request, so no parsed value is cached here. Storing and loading run
 * through the base class.
 */
#include "Datalayer/KolmKit.h"

#include "Helper.h"

KolmKit::KolmKit(quint64 kitId)
    : Kit(kitId)
{
    StorableId = kitId;
}

KolmKit::KolmKit(const KolmKit& other)
    : Kit(other.getID())
{
    StorableId = other.getID();
}

KolmKit::~KolmKit() = default;

QString KolmKit::displayName() const
{
    return getName();
}

QString KolmKit::fileEnding()
{
    return QStringLiteral("klk");
}

QString KolmKit::StorageShortName()
{
    return QStringLiteral("Kits/");
}

QString KolmKit::getName() const
{
    return getKitAttribute(ATTR_KIT_NAME).toString();
}

quint64 KolmKit::getLeftSerial() const
{
    return Helper::quint64FromHexString(getKitAttribute(ATTR_LEFT_SERIAL).toString());
}

quint64 KolmKit::getRightSerial() const
{
    return Helper::quint64FromHexString(getKitAttribute(ATTR_RIGHT_SERIAL).toString());
}

QList<quint64> KolmKit::getKitDeviceSerials() const
{
    QList<quint64> serials;
    // A serial of 0 counts as no sensor and is left out. The list therefore has at most two
    // entries, the left one first.
    if (const quint64 left = getLeftSerial())
        serials << left;
    if (const quint64 right = getRightSerial())
        serials << right;
    return serials;
}

Kit* KolmKit::createEmpty() const
{
    return new KolmKit(0);
}

KolmKit* KolmKit::clone()
{
    auto* copy = new KolmKit(0);
    const quint64 id = getID();
    // The lambda's locker lets go of this kit's mutex on return, before the copy's mutex is taken
    // below, so clone() itself never holds both.
    const QVariantMap attributes = [this]() {
        OrderedLocker locker(&const_cast<KolmKit*>(this)->ModifyMutex);
        return AttributeMap;
    }();
    copy->setID(id);
    OrderedLocker locker(&copy->ModifyMutex);
    copy->StorableId = id;
    copy->AttributeMap = attributes;
    return copy;
}

bool KolmKit::tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    // The base reader sets the stored-object id to the kit id it reads.
    return loadKitFromStream(loadStream, replaceOwnValues, createdStorable);
}
