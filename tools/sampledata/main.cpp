// Makes "sampledata.zip", the sample data the MERLA welcome offers a new
// user: one day of three persons' kits, recorded as the devices store their
// own values (counts and steps per 2-s epoch, belt readings per second) and
// processed by the MERLA processor, so the measurement list and the result
// window show data at once. Every build makes the same content: fixed ids,
// times and values, entries in name order with one fixed time; only the
// save times inside the measurement and kit records are the build's own.
//
//   make_sampledata <output.zip>
#include "DSP/MerlaProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Helper.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <cstdio>
#include <functional>

namespace {

constexpr quint64 kMeasurement = 0x5a3d1e0001ULL;
constexpr quint32 kRate = 64;
constexpr quint32 kEpoch = 128;
// 06:00 to 23:00 of one day.
const QDateTime kStart(QDate(2026, 5, 4), QTime(6, 0, 0), Qt::UTC);
constexpr quint32 kSeconds = 17 * 3600;
// The archive's entries all carry this time: the bytes do not change with
// the hour of the build.
const QDateTime kEntryTime(QDate(2026, 5, 4), QTime(23, 0, 0), Qt::UTC);

struct Person
{
    quint64 kit;
    quint64 hip;
    quint64 backpack;
    const char* name;
    const char* gender;
    int age;
    int weight;
    int height;
    // The hour the person's morning walk starts; the march and the run
    // follow at fixed distances.
    int walkHour;
};

const Person kPersons[] = {
    {0x5a01, 0x5a0011, 0x5a0012, "Sample Person A", "male", 31, 78, 181, 7},
    {0x5a02, 0x5a0021, 0x5a0022, "Sample Person B", "female", 26, 62, 168, 8},
    {0x5a03, 0x5a0031, 0x5a0032, "Sample Person C", "male", 44, 85, 176, 9},
};

enum Activity { Rest, Walking, Marching, Running };

Activity activityAt(const Person& p, int secondOfDay)
{
    const int hour = secondOfDay / 3600;
    if (hour == p.walkHour)
        return Walking;
    if (hour == p.walkHour + 3)
        return Marching;
    const int run = (p.walkHour + 9) * 3600;
    if (secondOfDay >= run && secondOfDay < run + 1800)
        return Running;
    return Rest;
}

double counts(Activity a)
{
    return a == Running ? 300.0 : (a == Rest ? 0.0 : 120.0);
}
double steps(Activity a)
{
    return a == Running ? 6.0 : (a == Rest ? 0.0 : 4.0);
}
double belt(Activity a)
{
    return a == Running ? 168.0 : (a == Rest ? 64.0 : 132.0);
}

// Stores `count` samples every `step` sample numbers from 0, saved and
// released.
bool fill(Measurement* m, quint64 serial, Track::TrackIDs id, quint32 count, quint32 step,
          const std::function<double(quint32)>& value)
{
    Track* track = m->AddTrackFromID(serial, id, 0);
    if (track == nullptr)
        return false;
    Track::SampleRun run;
    track->prepareSampleRun(run);
    for (quint32 i = 0; i < count; ++i) {
        run.numbers.append(i * step);
        run.values.append(value(i * step));
    }
    track->storeSampleRun(run);
    track->saveAndReleaseData();
    return true;
}

bool record(Measurement* m, const Person& p)
{
    m->addDeviceToMeasurement(p.hip);
    m->addDeviceToMeasurement(p.backpack);
    // As after an upload: a kit whose devices are not marked uploaded goes
    // back to "Stopped" when its measurement is opened.
    m->addUploadedDevice(p.hip);
    m->addUploadedDevice(p.backpack);
    const int startSecond = QTime(0, 0).secsTo(kStart.time());
    auto activity = [&p, startSecond](quint32 n) { return activityAt(p, int((n / kRate + startSecond) % 86400)); };
    const quint32 epochs = kSeconds * kRate / kEpoch;
    const Track::TrackIDs axes[3] = {Track::DSP_MERLA_COUNTS_X_TARGET, Track::DSP_MERLA_COUNTS_Y_TARGET,
                                     Track::DSP_MERLA_COUNTS_Z_TARGET};
    bool ok = true;
    for (Track::TrackIDs id : axes) {
        ok &= fill(m, p.hip, id, epochs, kEpoch, [&](quint32 n) { return counts(activity(n)); });
        ok &= fill(m, p.backpack, id, epochs, kEpoch, [&](quint32 n) { return activity(n) == Marching ? 80.0 : 0.0; });
    }
    ok &= fill(m, p.hip, Track::DSP_MERLA_STEPS_TARGET, epochs, kEpoch, [&](quint32 n) { return steps(activity(n)); });
    // The belt is worn for two hours from the walk on: enough for the
    // heart-rate results, and quick to process.
    const quint32 beltFrom = quint32((p.walkHour * 3600 - startSecond)) * kRate;
    const quint32 beltSeconds = 2 * 3600;
    auto beltValue = [&](quint32 n) { return belt(activity(beltFrom + n)); };
    Track* hr = m->AddTrackFromID(p.hip, Track::BLE_HEARTRATE, 0);
    Track* rr = m->AddTrackFromID(p.hip, Track::BLE_RR_INTERVAL, 0);
    if (hr == nullptr || rr == nullptr)
        return false;
    Track::SampleRun hrRun, rrRun;
    hr->prepareSampleRun(hrRun);
    rr->prepareSampleRun(rrRun);
    for (quint32 s = 0; s < beltSeconds; ++s) {
        const double bpm = beltValue(s * kRate);
        hrRun.numbers.append(beltFrom + s * kRate);
        hrRun.values.append(bpm);
        rrRun.numbers.append(beltFrom + s * kRate);
        rrRun.values.append(60000.0 / bpm);
    }
    hr->storeSampleRun(hrRun);
    rr->storeSampleRun(rrRun);
    hr->saveAndReleaseData();
    rr->saveAndReleaseData();
    // One pressure reading a minute, 10 m up during the march.
    ok &= fill(m, p.hip, Track::MS5637_PRESS, kSeconds / 60, 60 * kRate, [&](quint32 n) {
        const int secondOfDay = int((n / kRate + quint32(startSecond)) % 86400);
        const double up = qBound(0.0, (secondOfDay - (p.walkHour + 3) * 3600) / 3600.0, 1.0) * 10.0;
        return 1013.25 - 0.12 * up;
    });

    MerlaKit kit(p.kit);
    kit.setKitAttribute(MerlaKit::ATTR_KIT_NAME, QString::fromLatin1(p.name));
    kit.setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, QString::number(p.hip, 16));
    kit.setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL, QString::number(p.backpack, 16));
    kit.setKitAttribute(MerlaKit::ATTR_GENDER, QString::fromLatin1(p.gender));
    kit.setKitAttribute(MerlaKit::ATTR_WEIGHT, p.weight);
    kit.setKitAttribute(MerlaKit::ATTR_HEIGHT, p.height);
    kit.setKitAttribute(MerlaKit::ATTR_AGE, p.age);
    kit.setKitAttribute(MerlaKit::ATTR_KIT_STATE, int(MerlaKit::STATE_UPLOADED));
    return ok && m->copyKitToMeasurement(&kit) != nullptr;
}

bool process(Measurement* m, const Person& p)
{
    MerlaProcessor processor;
    processor.reset();
    processor.setInputMeasurement(m);
    QEventLoop loop;
    QObject::connect(&processor, &Processor::AllProcessingsDone, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // A bound for a machine that stalls, far above the seconds it takes.
    QTimer::singleShot(600000, &loop, [&loop] { loop.exit(1); });
    processor.startProcessKit(false, QString::number(p.kit, 16));
    const bool ended = loop.exec() == 0;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    Kit* kit = m->getKit(p.kit);
    return ended && kit != nullptr
           && kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt() == int(MerlaKit::STATE_PROCESSED);
}

// Runs a call on the thread's event loop and waits for it: what was queued
// there before is done.
void flush(QObject* context)
{
    QMetaObject::invokeMethod(
        context, [] {}, Qt::BlockingQueuedConnection);
}

// Entries in name order with one fixed time: the archive's bytes depend
// only on the files' contents.
bool zipFolder(const QString& folder, const QString& archive)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    const QString temporary = archive + QStringLiteral(".part");
    QFile::remove(temporary);
    {
        QuaZip zip(temporary);
        if (!zip.open(QuaZip::mdCreate))
            return false;
        for (const QString& name : qAsConst(files)) {
            QFile in(folder + QLatin1Char('/') + name);
            if (!in.open(QIODevice::ReadOnly))
                return false;
            QuaZipNewInfo info(name);
            info.dateTime = kEntryTime;
            info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                | QFileDevice::ReadOther);
            QuaZipFile out(&zip);
            if (!out.open(QIODevice::WriteOnly, info) || out.write(in.readAll()) != in.size())
                return false;
            out.close();
            if (out.getZipError() != 0)
                return false;
        }
        zip.close();
        if (zip.getZipError() != 0)
            return false;
    }
    QFile::remove(archive);
    return QFile::rename(temporary, archive);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sampledata <output.zip>\n");
        return 2;
    }
    const QString output = QFile::decodeName(argv[1]);
    // Settings and session of its own: the builder's settings are never
    // read or written.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    qputenv("TZ", "UTC");
    QCoreApplication app(argc, argv);
    // A build prints what failed, not the storage's and processing's steps.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const QString session = home.path() + QStringLiteral("/session");
    QDir().mkpath(session);
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quelto"),
                           QStringLiteral("Quelto"));
        settings.setValue(QStringLiteral("selectedApp"), int(QueltoHelper::MERLA));
        settings.setValue(QStringLiteral("sessions"), QStringList{QUrl::fromLocalFile(session).toString()});
        settings.setValue(QStringLiteral("selectedSession"), 0);
        // The sample is made from the values the devices compute themselves.
        settings.setValue(QStringLiteral("MERLA/PreferTargetValues"), true);
        settings.sync();
    }

    QThread trackThread;
    QueltoFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();
    QThread registryThread;
    TrackChunkRegistry::getInstance()->registerWorkerThread(&registryThread, QStringLiteral("TrackChunkRegistry"));
    registryThread.start();
    QObject trackContext, registryContext;
    trackContext.moveToThread(&trackThread);
    registryContext.moveToThread(&registryThread);

    bool ok = true;
    const QString data = QueltoHelper::getInstance()->getDataPath();
    {
        auto* m = new Measurement(nullptr, kMeasurement);
        m->setMeasurementType(QueltoHelper::MERLA);
        m->setSamplingRate(kRate);
        m->setLabel(QStringLiteral("Sample measurement"));
        m->setStartTime(kStart);
        m->setStopTime(kStart.addSecs(kSeconds));
        for (const Person& p : kPersons)
            ok = ok && record(m, p);
        ok = ok && m->saveToDisk();
        for (const Person& p : kPersons) {
            if (ok && !process(m, p)) {
                std::fprintf(stderr, "make_sampledata: kit %s was not processed\n", p.name);
                ok = false;
            }
        }
        ok = ok && m->saveToDisk();
        // Its kit copies go with it.
        delete m;
    }
    // Every queued write and deletion done before the folder is read.
    for (int round = 0; round < 3; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        flush(&trackContext);
        flush(&registryContext);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    trackThread.quit();
    registryThread.quit();
    trackThread.wait();
    registryThread.wait();
    QueltoFactory::instance()->registerWorkerThread(nullptr, QString());

    if (!ok) {
        std::fprintf(stderr, "make_sampledata: the sample measurement could not be made\n");
        return 1;
    }
    if (!zipFolder(data, output)) {
        std::fprintf(stderr, "make_sampledata: %s could not be written\n", qPrintable(output));
        return 1;
    }
    return 0;
}
