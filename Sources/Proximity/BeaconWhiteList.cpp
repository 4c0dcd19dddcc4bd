/*
 * Keeps a list of address strings in memory and stores it as a JSON array of objects, each with a
 * "MacAddress" field. Construction loads the file; adding or removing an entry changes the list
 * first and then rewrites the whole file. Failures are only logged, so after a failed save the
 * memory holds the newer list.
 */
#include "Proximity/BeaconWhiteList.h"

#include "QueltoHelper.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

BeaconWhiteList::BeaconWhiteList(QObject* parent)
    : QObject(parent)
{
    FileName = QueltoHelper::getInstance()->getBeaconWhiteListFile();
    storageFile = new QFile(FileName, this);
    load();
}

void BeaconWhiteList::load()
{
    // Cleared before the open, so an unreadable file leaves an empty list and not the old entries.
    MacWhiteList.clear();
    if (!storageFile->open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "Failed to open " + FileName + " for reading.";
        return;
    }
    const QByteArray text = storageFile->readAll();
    storageFile->close();
    // Anything but an array (or no JSON at all) reads as an empty list.
    const QJsonArray entries = QJsonDocument::fromJson(text).array();
    for (const QJsonValue& entry : entries)
        MacWhiteList.append(entry.toObject().value(QLatin1String("MacAddress")).toString());
}

void BeaconWhiteList::save()
{
    QJsonArray entries;
    for (const QString& address : qAsConst(MacWhiteList))
        entries.append(QJsonObject{{QStringLiteral("MacAddress"), address}});
    // Written beside the old file and renamed over it, so a failed write
    // leaves the previous list intact.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug().noquote() << "Failed to open " + FileName + " for writing.";
        return;
    }
    file.write(QJsonDocument(entries).toJson(QJsonDocument::Indented));
    // The rename happens in commit(); without it QSaveFile discards what was written.
    if (!file.commit())
        qDebug().noquote() << "Failed to open " + FileName + " for writing.";
}

void BeaconWhiteList::addEntry(const QString& address)
{
    // The comparison is case-sensitive, so one address in two spellings makes two entries.
    if (!MacWhiteList.contains(address))
        MacWhiteList.append(address);
    save();
}

void BeaconWhiteList::removeEntry(const QString& address)
{
    MacWhiteList.removeOne(address);
    save();
}
