/*
 * Sets up the process a fuzz target runs in and moves raw input bytes into the code under test.
 * The prepare functions run first and keep function-local statics, so repeated calls do their
 * setup once. After that, the run functions hand each input to a callback as a byte array, and the
 * record functions convert between byte arrays and Storable streams.
 */
#include "FuzzEnvironment.h"

#include "Datalayer/Storable.h"
#include "Helper.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QThread>
#include <QUrl>
#include <cstdlib>
#include <string>

namespace quelto::fuzz {

void prepareOnce(int* argc, char*** argv)
{
    static bool done = false;
    if (done)
        return;
    done = true;

    // Removed again when the process ends normally.
    static std::string root = QDir::tempPath().toStdString() + "/quelto-fuzz-XXXXXX";
    // mkdtemp replaces the X characters inside root itself, so the later uses of root see the
    // folder's real name.
    if (mkdtemp(root.data()) != nullptr) {
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        // Exit handlers run in reverse order: registered after root and before app are
        // constructed, this one runs once app is destroyed and while root still exists.
        std::atexit([] { QDir(QString::fromStdString(root)).removeRecursively(); });
    }
    QLoggingCategory::setFilterRules(QStringLiteral("qu.*=false\nqt.*=false"));
    // QCoreApplication keeps a reference to argc, so the caller's argc and argv must outlive it.
    static QCoreApplication app(*argc, *argv);
    // A session folder in the private home: records a target writes land
    // there, not relative to the working folder.
    const QString session = QString::fromStdString(root) + QStringLiteral("/session");
    QDir().mkpath(session);
    Helper::getInstance()->setSetting(QStringLiteral("sessions"), QStringList{QUrl::fromLocalFile(session).toString()});
    Helper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
}

void prepareHelper()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QueltoHelper::getInstance();
    // Registered after the application object was made, so it runs before
    // that object is destroyed. A thread told to quit before its loop starts
    // does not start it.
    std::atexit([] {
        QThread* thread = QueltoHelper::getInstance()->getInterfacesThread();
        thread->quit();
        thread->wait();
    });
}

void prepareDeviceDataTarget(int* argc, char*** argv)
{
    prepareOnce(argc, argv);
    // Setting filter rules replaces the earlier set, so the two rules from prepareOnce are
    // repeated here.
    QLoggingCategory::setFilterRules(QStringLiteral("qu.*=false\nqt.*=false\ndefault.debug=false"));
    prepareHelper();
}

int runBytesInput(const uint8_t* bytes, size_t size, size_t maxBytes, void (*check)(const QByteArray&))
{
    // An input of exactly maxBytes still runs; maxBytes must fit in an int for the cast below.
    if (size > maxBytes)
        return 0;
    check(QByteArray(reinterpret_cast<const char*>(bytes), int(size)));
    return 0;
}

int runDeviceDataInput(const uint8_t* bytes, size_t size, size_t maxBytes, void (*run)(const QByteArray&))
{
    runBytesInput(bytes, size, maxBytes, run);
    // No event loop runs between inputs, so posted events would otherwise pile up into later ones.
    QCoreApplication::sendPostedEvents();
    return 0;
}

void readRecordBytes(const QByteArray& data, const std::function<void(QDataStream&)>& read)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    Storable::prepareStream(in);
    read(in);
}

QByteArray writtenRecord(Storable& object)
{
    QByteArray bytes;
    // The buffer writes straight into bytes, which is declared first and so outlives it.
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    QDataStream stream(&out);
    Storable::prepareStream(stream);
    object.saveToStream(stream);
    return bytes;
}

} // namespace quelto::fuzz
