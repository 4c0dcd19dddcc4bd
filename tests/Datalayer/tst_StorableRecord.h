/*
 * Saving writes a number, the id, the double and the payload to the stream, and loading reads them
 * back in that same order, so the two methods must change together. Loading fills either this
 * object or a new one and hands the result out through createdStorable and a signal. The public
 * fields feed the overridden name and state getters, so a test sets them before it saves or
 * stages.
 */
#pragma once
// A small stored class for the tests of the persistent object base: a record
// of id, a double and a payload, with hooks to count writes, fail mid-record
// and rename its folder, stem, entity and cloud category.

#include "Datalayer/Storable.h"

#include <QDataStream>
#include <QThread>

class TestRecord : public Storable
{
    Q_OBJECT
public:
    explicit TestRecord(quint64 id = 0, const QString& folder = QString())
        : folder(folder)
    {
        StorableId = id;
    }

    using Storable::LastModification;
    using Storable::loadedAllData;
    using Storable::loadedMeta;
    using Storable::mainThread;
    using Storable::useLazySave;

    QString displayName() const override { return label; }
    // Without a stem the name is the id in lower-case hex: 0x1A2B gives "1a2b".
    QString generateFileName() override { return stem.isEmpty() ? QString::number(StorableId, 16) : stem; }
    QString storagePath() override { return folder; }
    QString entityName() override { return entity; }
    QString fileEnding() override { return ending; }
    QString StorageShortName() override { return shortName; }
    quint8 getStorableState() const override { return state; }

    bool tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** createdStorable) override
    {
        // A new object gets the same folder, so its storagePath matches this one's.
        TestRecord* target = replaceOwnValues ? this : new TestRecord(0, folder);
        target->setLoadMode(loadMode);
        qint64 version = 0;
        stream >> version >> target->StorableId >> target->value;
        if (stream.status() == QDataStream::Ok)
            Storable::readBoundedByteArray(stream, target->payload);
        if (stream.status() != QDataStream::Ok) {
            // Only an object created here is deleted; a failed load into this one can leave it
            // partly overwritten. createdStorable is not touched on failure.
            if (target != this)
                delete target;
            return false;
        }
        ++target->reads;
        checkIfMoveToMainThread(target);
        emit loadedTestRecordFromDisk(target);
        *createdStorable = target;
        return true;
    }

    QDataStream& saveToStream(QDataStream& stream) override
    {
        ++writes;
        writerThread = QThread::currentThread();
        stream << qint64(20190107) << StorableId << value;
        if (failMidWrite) {
            // Half of the payload goes out raw, without the length that the normal path writes
            // first, before the stream is marked as failed.
            stream.writeRawData(payload.constData(), payload.size() / 2);
            stream.setStatus(QDataStream::WriteFailed);
            return stream;
        }
        stream << payload;
        return stream;
    }

    QString folder;
    QString stem;
    QString shortName;
    QString label = QStringLiteral("test record");
    QString entity = QStringLiteral("TestRecord");
    QString ending = QStringLiteral("tst");
    quint8 state = 0;
    double value = 0.0;
    QByteArray payload;
    bool failMidWrite = false;
    int writes = 0;
    int reads = 0;
    QThread* writerThread = nullptr;

signals:
    void loadedTestRecordFromDisk(TestRecord* record);
};
