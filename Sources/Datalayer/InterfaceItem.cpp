/*
 * Stores the name and address of one discovered Bluetooth device and answers whether it is paired.
 * Only the version, name and address go into the record; the pairing state is asked of the adapter
 * wrapper, a pointer that exists in memory only. Loading therefore hands the loader's wrapper on
 * to each newly made item.
 */
#include "Datalayer/InterfaceItem.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"
#include "platforms/linux/Blueman.h"

#include <QDataStream>
#include <QDebug>

InterfaceItem::InterfaceItem()
{
    init();
}

InterfaceItem::InterfaceItem(quint64 address, QString name, Blueman* wrapper)
    : BtAdress(address)
    , Name(std::move(name))
    , blueman(wrapper)
{
}

InterfaceItem::~InterfaceItem() = default;

void InterfaceItem::init()
{
    BtAdress = 0;
}

QString InterfaceItem::displayName() const
{
    return Name;
}

QString InterfaceItem::identifier() const
{
    return Name;
}

QString InterfaceItem::generateFileName()
{
    // The name comes from a nearby device: only its file-safe form reaches the disk.
    return Helper::SanitizeFileName(Name);
}

QString InterfaceItem::storagePath()
{
    return QueltoHelper::getInstance()->getInterfacesPath();
}

QString InterfaceItem::entityName()
{
    return QStringLiteral("InterfaceItem");
}

QString InterfaceItem::fileEnding()
{
    return QStringLiteral("nxi");
}

quint64 InterfaceItem::getBtAddress() const
{
    return BtAdress;
}

QString InterfaceItem::getName() const
{
    return Name;
}

bool InterfaceItem::isPaired() const
{
    return blueman != nullptr && blueman->isPaired(BtAdress);
}

QDataStream& InterfaceItem::saveToStream(QDataStream& stream)
{
    Storable::prepareStream(stream);
    // tryLoadFromStream reads these three in the same order; a change here needs the same change
    // there.
    stream << quint64(Helper::SerializationVersion()) << Name << BtAdress;
    return stream;
}

bool InterfaceItem::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** createdStorable)
{
    // Read whole before anything changes: a cut record leaves the target as it was.
    quint64 version = 0;
    QString name;
    quint64 address = 0;
    stream >> version;
    // Each step runs only if the one before succeeded. The comma expression reads the address and
    // then tests the stream, so a record cut inside the address also fails.
    const bool read = stream.status() == QDataStream::Ok && Storable::readBoundedString(stream, name)
                      && (stream >> address, stream.status() == QDataStream::Ok);
    if (!read) {
        qCDebug(quData).noquote() << " Failed to read link record, stream status" << stream.status();
        return false;
    }
    // Made only after the whole record was read, so the failure path above has nothing to free.
    InterfaceItem* target = replaceOwnValues ? this : new InterfaceItem();
    target->setLoadMode(loadMode);
    target->Name = name;
    target->BtAdress = address;
    // Without the wrapper, isPaired would answer false for a freshly loaded item.
    if (target != this)
        target->blueman = blueman;
    checkIfMoveToMainThread(target);
    if (createdStorable)
        *createdStorable = target;
    return true;
}
