/*
 * Measures how long the same samples take to build in memory, and to write to and read from one
 * file as a streamed map, as two streamed lists and as raw fixed-size records. The constructor
 * settles the sample count and run() does all the timing in one blocking pass. The phases share
 * the file, the timer and the containers, so their order matters: the raw phase takes its record
 * count from the map read back in the first phase. A phase that did not run leaves its times at 0.
 */
#include "Test/TestLoadingTimes.h"

#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"
#include "Test/TestController.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QVector>

namespace {

// The reader counts whole records and ignores their content, so only the size matters. It equals
// one streamed map entry, a 4-byte number plus an 8-byte double, which keeps the three files
// comparable: 1000 samples take 12004 bytes as a map, 12008 as two lists (each container starts
// with a 4-byte count) and 12000 raw.
const char kRecord[12] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};

// Writers and readers must both pass through here, because the stream stores none of these choices
// in the file. A reader with another byte order or precision would turn the same bytes into other
// numbers.
void prepare(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_5_12);
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

} // namespace

TestLoadingTimes::TestLoadingTimes(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    testParts.append(QStringLiteral("Part 1: Create measurement, add track, add samples, store, measure time"));
    // The value is read as decimal text: "5000" gives 5000, while "0", "20000000" and "abc" are
    // logged as ignored and leave the default. The upper bound also keeps the cast to quint32 from
    // losing digits.
    const QVariant lowered = QueltoHelper::getInstance()->getSetting(QString::fromLatin1(sampleCountKey));
    if (lowered.isValid()) {
        bool ok = false;
        const qulonglong count = lowered.toString().trimmed().toULongLong(&ok, 10);
        if (ok && count >= 1 && count <= defaultSampleCount)
            sampleCount = quint32(count);
        else
            qCWarning(quTesting).noquote()
                << "Ignored " + QString::fromLatin1(sampleCountKey) + ": " + lowered.toString();
    }
}

QString TestLoadingTimes::ioTestFilePath()
{
    // run() truncates this file for each storage form and does not delete it, so the raw records
    // of the last form stay on disk.
    return QueltoHelper::getInstance()->getDataPath() + QStringLiteral("/testIOPerformance.dat");
}

bool TestLoadingTimes::checkPreconditions()
{
    // Nothing is checked beforehand; a file that cannot be opened is found in run() and fails the
    // case there.
    startLogPreconditions();
    endLogPreconditions();
    return true;
}

void TestLoadingTimes::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    TestCase* log = logger->log();
    QElapsedTimer timer;

    timer.start();
    QMap<quint32, double> map;
    for (quint32 n = 0; n < sampleCount; ++n)
        map.insert(n, double(n));
    log->logAndDebug(QStringLiteral("creating samples in a map took: ") + QString::number(timer.elapsed()));
    log->endLine();
    // Filling the lists is not timed. They are made here so that the list phase below measures
    // streaming alone.
    QVector<double> values;
    QVector<quint32> sampleNumbers;
    values.reserve(int(sampleCount));
    sampleNumbers.reserve(int(sampleCount));
    for (quint32 n = 0; n < sampleCount; ++n) {
        values.append(double(n));
        sampleNumbers.append(n);
    }

    qint64 writeMap = 0, readMap = 0, writeLists = 0, readLists = 0, writeBytes = 0, readBytes = 0;
    const QString path = ioTestFilePath();
    QFile file(path);
    bool fileUsable = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!fileUsable) {
        log->logAndDebug(QStringLiteral(" could not open io test file ") + path);
        log->endLine();
    } else {
        timer.start();
        {
            QDataStream out(&file);
            prepare(out);
            out << map;
        }
        // The file is flushed and closed before the clock is read, so data still held in its
        // buffer counts towards the write time.
        file.flush();
        file.close();
        writeMap = timer.elapsed();
        log->logAndDebug(QStringLiteral("Streaming samples from a map took: ") + QString::number(writeMap));
        log->endLine();

        // Emptied before the timer starts, so that freeing the old entries is not counted as
        // reading time.
        map.clear();
        timer.start();
        // Starts as an error, so a file that cannot be reopened logs a bad status instead of the 0
        // that stands for Ok.
        int status = QDataStream::ReadCorruptData;
        if (file.open(QIODevice::ReadOnly)) {
            QDataStream in(&file);
            prepare(in);
            in >> map;
            status = in.status();
        }
        readMap = timer.elapsed();
        log->logAndDebug(QStringLiteral("Streaming samples in a map took: ") + QString::number(readMap));
        log->endLine();
        // No line end: the next line follows on the same line.
        log->logAndDebug(QStringLiteral("stream status: ") + QString::number(status));
        file.close();

        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            timer.start();
            {
                QDataStream out(&file);
                prepare(out);
                out << sampleNumbers << values;
            }
            file.close();
            writeLists = timer.elapsed();
        }
        log->logAndDebug(QStringLiteral("Streaming samples from lists took: ") + QString::number(writeLists));
        log->endLine();

        values.clear();
        sampleNumbers.clear();
        timer.start();
        status = QDataStream::ReadCorruptData;
        if (file.open(QIODevice::ReadOnly)) {
            QDataStream in(&file);
            prepare(in);
            in >> sampleNumbers >> values;
            status = in.status();
        }
        readLists = timer.elapsed();
        log->logAndDebug(QStringLiteral("Streaming samples in lists took: ") + QString::number(readLists));
        log->endLine();
        log->logAndDebug(QStringLiteral("stream status: ") + QString::number(status));
        log->endLine();
        file.close();
        // Fresh vectors replace the filled ones to give their memory back before the raw phase is
        // timed.
        values = QVector<double>();
        sampleNumbers = QVector<quint32>();

        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            timer.start();
            {
                QDataStream out(&file);
                prepare(out);
                // The map still holds what the first phase read back, so its size gives the number
                // of records; clearing it earlier would write an empty file.
                for (int i = 0, n = map.size(); i < n; ++i)
                    out.writeRawData(kRecord, sizeof kRecord);
            }
            file.flush();
            file.close();
            writeBytes = timer.elapsed();
        }
        log->logAndDebug(QStringLiteral("Writing samples from ByteArray took: ") + QString::number(writeBytes));
        log->endLine();
        map.clear();

        timer.start();
        quint64 linesRead = 0;
        status = QDataStream::ReadCorruptData;
        if (file.open(QIODevice::ReadOnly)) {
            QDataStream in(&file);
            prepare(in);
            char record[sizeof kRecord];
            // A short read at the end stops the loop without being counted, so linesRead covers
            // complete records only: 12000 bytes give 1000.
            while (!in.atEnd()) {
                if (in.readRawData(record, sizeof record) == int(sizeof record))
                    ++linesRead;
                else
                    break;
            }
            status = in.status();
        }
        readBytes = timer.elapsed();
        log->logAndDebug(QStringLiteral("Read back samples to byteArray took: ") + QString::number(readBytes)
                         + QStringLiteral(" lines read: ") + QString::number(linesRead));
        log->endLine();
        log->logAndDebug(QStringLiteral("stream status: ") + QString::number(status));
        log->endLine();
        file.close();
    }

    const QString sep = QStringLiteral(",\t");
    // The columns are map, lists and raw records, in that order for both lines. With an unusable
    // file they are all 0.
    log->logAndDebug(QStringLiteral(" write: ") + QString::number(writeMap) + sep + QString::number(writeLists) + sep
                     + QString::number(writeBytes));
    log->endLine();
    log->logAndDebug(QStringLiteral(" read: ") + QString::number(readMap) + sep + QString::number(readLists) + sep
                     + QString::number(readBytes));
    log->endLine();
    log->logAndDebug(QStringLiteral("================="));
    log->endLine();

    log->endLine();
    log->logAndDebug(QStringLiteral("=============================="));
    // A storage test that could not store anything has not shown that
    // storage works: it fails rather than passing with zero times.
    if (!fileUsable)
        overallResult = RESULT_FAIL;
    else if (!testController || testController->getFail() == 0)
        overallResult = RESULT_PASS;
    testEnd();
}
