#include "Helper.h"

#include "Log/LoggingCategories.h"
#include "Security/SimpleCrypt.h"

#include <QCoreApplication>
#include <QHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGlobalStatic>
#include <QHostAddress>
#include <QLockFile>
#include <QMutex>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <cctype>
#include <climits>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_GLOBAL_STATIC(Helper, helperInstance)

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOthersAndGroup = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                     | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                     | QFileDevice::WriteOther | QFileDevice::ExeOther;

// CRC-16/ARC: polynomial 0x8005 reflected (0xA001), initial 0, no final XOR.
// entries[0] is the byte table; entries[k][x] is the CRC of byte x followed
// by k zero bytes, so that eight bytes are taken in one step.
struct Crc16ArcTable
{
    quint16 entries[8][256];
    constexpr Crc16ArcTable()
        : entries()
    {
        for (int i = 0; i < 256; ++i) {
            quint16 crc = quint16(i);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
            entries[0][i] = crc;
        }
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i)
                entries[k][i] = quint16((entries[k - 1][i] >> 8) ^ entries[0][entries[k - 1][i] & 0xFF]);
    }
};
constexpr Crc16ArcTable kCrc16Arc;

// The installation key lives beside the settings file ("Quelto.ini" ->
// "Quelto.key") so that it is never stored together with the values it
// protects and survives program updates.
QString keyFilePathFor(const QString& settingsFile)
{
    const QFileInfo info(settingsFile);
    return info.absolutePath() + "/" + info.completeBaseName() + ".key";
}

// The settings file holds enciphered secrets and the key file the key to
// them: keep both readable by their owner only. True when it had to tighten.
bool restrictToOwner(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !(info.permissions() & kOthersAndGroup))
        return false;
    return QFile::setPermissions(path, kOwnerOnly);
}

// A key file left open to others (placed by hand, copied, or by an older
// version) would let anyone who reads the settings file decipher its secrets.
void restrictKeyFileToOwner(const QString& path)
{
    if (restrictToOwner(path))
        qWarning().noquote() << QStringLiteral(
                                    "Restricted the installation key file to its owner, it was open to others: ")
                                    + path;
}

enum class KeyRead { Ok, Absent, Unusable };

KeyRead readKeyFile(const QString& path, quint64* key)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return KeyRead::Absent;
    restrictKeyFileToOwner(path);
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        qWarning() << "Installation key file cannot be read, nothing is enciphered:" << path;
        return KeyRead::Unusable;
    }
    const QByteArray text = file.read(64).trimmed();
    bool ok = text.size() == 16;
    for (char c : text)
        ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    const quint64 value = ok ? text.toULongLong(&ok, 16) : 0;
    if (!ok) {
        qWarning() << "Installation key file is malformed (expected 16 hexadecimal digits), nothing is enciphered:"
                   << path;
        return KeyRead::Unusable;
    }
    *key = value;
    return KeyRead::Ok;
}

bool createKeyFile(const QString& path, quint64* key)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Two processes starting together must not each write a key of their own.
    QLockFile lock(path + ".lock");
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(10000)) {
        qWarning() << "Installation key file is locked by another process:" << path;
        return false;
    }
    const KeyRead again = readKeyFile(path, key);
    if (again == KeyRead::Ok)
        return true;
    if (again == KeyRead::Unusable)
        return false;

    const quint64 value = QRandomGenerator::system()->generate64();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "Installation key file cannot be created:" << path << file.errorString();
        return false;
    }
    file.setPermissions(kOwnerOnly);
    file.write(QByteArray::number(value, 16).rightJustified(16, '0') + '\n');
    if (!file.commit()) {
        qWarning() << "Installation key file cannot be written:" << path << file.errorString();
        return false;
    }
    QFile::setPermissions(path, kOwnerOnly);
    *key = value;
    return true;
}

// The key of this installation, created on first use; false when there is
// none to use (the caller then enciphers and deciphers nothing).
bool installationKey(const QString& settingsFile, quint64* key)
{
    static QMutex creation;
    const QString path = keyFilePathFor(settingsFile);
    switch (readKeyFile(path, key)) {
    case KeyRead::Ok:
        return true;
    case KeyRead::Unusable:
        return false;
    case KeyRead::Absent:
        break;
    }
    QMutexLocker locker(&creation);
    return createKeyFile(path, key);
}

void createPrivateFileIfMissing(const QString& path)
{
    if (QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.setPermissions(kOwnerOnly);
        file.close();
    }
}

// What identifies one state of the settings file: a write by this program
// (which replaces the file), by another process or a removal changes at least
// one of these.
struct FileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size
               && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
               && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

FileStamp stampOf(const QByteArray& path)
{
    FileStamp stamp;
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

// Values read from one settings file, kept while the file stays as it was.
// Opening a settings object costs some 10 µs, far too much for values read
// per exported row; one stat of the file tells whether anything changed.
struct StoredSettings
{
    QString fileName;
    QByteArray localPath;
    FileStamp stamp;
    bool stampKnown = false;
    // Bumped on every clear: a read that began before a clear must not
    // keep what it read.
    quint64 generation = 0;
    // Writes of this program under way. The settings library shares a file's
    // values between the settings objects of a process, so a value being
    // written is visible before the file changes: a read overlapping a write
    // may return either value and must not be kept, or a slower read of the
    // older value could overwrite a newer one another reader already saw.
    int writes = 0;
    QHash<QString, QVariant> values;

    void clear()
    {
        values.clear();
        stampKnown = false;
        ++generation;
    }
};

// One store per settings file (company and product name it), shared by every
// helper object; never destroyed, as settings may be read until the end.
struct SettingsStore
{
    QMutex lock;
    QHash<QPair<QString, QString>, StoredSettings> files;

    static SettingsStore& instance()
    {
        static SettingsStore* store = new SettingsStore;
        return *store;
    }
};

} // namespace

Helper::Helper(QObject* parent)
    : QObject(parent)
    , Company(QStringLiteral("Quelto"))
    , Product(QStringLiteral("Quelto"))
{
}

Helper::~Helper() = default;

Helper* Helper::getInstance()
{
    // Whichever thread asks first, the singleton belongs to the main thread,
    // which outlives every worker.
    // Null once the singleton was destroyed at exit, so that a message logged
    // in the last moments of the process never reaches a freed helper.
    Helper* helper = helperInstance();
    if (!helper)
        return nullptr;
    static std::once_flag moved;
    std::call_once(moved, [helper] {
        if (QCoreApplication* app = QCoreApplication::instance())
            helper->moveToThread(app->thread());
    });
    return helper;
}

void Helper::setCompanyAndProduct(const QString& company, const QString& product)
{
    Company = company;
    Product = product;
}

// ---- settings ------------------------------------------------------------

QVariant Helper::getSetting(const QString& name)
{
    return getSetting(name, false, 0);
}

QVariant Helper::getSetting(const QString& name, bool encrypted)
{
    return getSetting(name, encrypted, 0);
}

namespace {

QVariant storedSetting(const QString& company, const QString& product, const QString& name, QString* fileName)
{
    SettingsStore& store = SettingsStore::instance();
    quint64 generation = 0;
    bool writing = false;
    {
        QMutexLocker locker(&store.lock);
        StoredSettings& file = store.files[qMakePair(company, product)];
        if (file.fileName.isEmpty()) {
            file.fileName = QSettings(QSettings::IniFormat, QSettings::UserScope, company, product).fileName();
            file.localPath = QFile::encodeName(file.fileName);
        }
        *fileName = file.fileName;
        // A file written or removed since the last read, by anyone, drops
        // every value kept.
        const FileStamp now = stampOf(file.localPath);
        if (!file.stampKnown || now != file.stamp) {
            file.clear();
            file.stamp = now;
            file.stampKnown = true;
        }
        const auto kept = file.values.constFind(name);
        if (kept != file.values.constEnd())
            return kept.value();
        generation = file.generation;
        writing = file.writes > 0;
    }
    // Read outside the lock: the settings object may log, and a log handler
    // may read settings.
    const QVariant value = QSettings(QSettings::IniFormat, QSettings::UserScope, company, product).value(name);
    QMutexLocker locker(&store.lock);
    StoredSettings& file = store.files[qMakePair(company, product)];
    if (!writing && file.writes == 0 && file.generation == generation)
        file.values.insert(name, value);
    return value;
}

// Brackets a write: every value kept is dropped when it begins and again
// when it ends, and nothing read in between is kept.
void beginSettingsWrite(const QString& company, const QString& product)
{
    SettingsStore& store = SettingsStore::instance();
    QMutexLocker locker(&store.lock);
    StoredSettings& file = store.files[qMakePair(company, product)];
    ++file.writes;
    file.clear();
}

void endSettingsWrite(const QString& company, const QString& product)
{
    SettingsStore& store = SettingsStore::instance();
    QMutexLocker locker(&store.lock);
    StoredSettings& file = store.files[qMakePair(company, product)];
    --file.writes;
    file.clear();
}

} // namespace

QVariant Helper::getSetting(const QString& name, bool encrypted, quint64 key)
{
    QString fileName;
    const QVariant stored = storedSetting(Company, Product, name, &fileName);
    if (!encrypted)
        return stored;

    SimpleCrypt crypt;
    quint64 useKey = key;
    if (useKey != 0 || installationKey(fileName, &useKey))
        crypt.setKey(useKey);
    return QVariant(crypt.decryptToByteArray(stored.toByteArray()));
}

void Helper::setSetting(const QString& name, const QVariant& value)
{
    setSetting(name, value, false, 0);
}

void Helper::setSetting(const QString& name, const QVariant& value, bool encrypted)
{
    setSetting(name, value, encrypted, 0);
}

void Helper::setSetting(const QString& name, const QVariant& value, bool encrypted, quint64 key)
{
    QString fileName;
    beginSettingsWrite(Company, Product);
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, Company, Product);
        fileName = settings.fileName();
        createPrivateFileIfMissing(fileName);
        if (!encrypted) {
            settings.setValue(name, value);
        } else {
            SimpleCrypt crypt;
            quint64 useKey = key;
            if (useKey != 0 || installationKey(fileName, &useKey))
                crypt.setKey(useKey);
            const QByteArray cypher = crypt.encryptToByteArray(value.toByteArray());
            // Without a key nothing can be enciphered; keep what is stored
            // rather than replacing a secret with an empty value.
            if (crypt.lastError() == SimpleCrypt::ErrorNoError)
                settings.setValue(name, cypher);
        }
        settings.sync();
    }
    // After the write: a read that starts now sees the new value.
    endSettingsWrite(Company, Product);
    restrictToOwner(fileName);
    restrictKeyFileToOwner(keyFilePathFor(fileName));
}

void Helper::setDefaultSetting(const QString& name, const QVariant& value, bool encrypted, quint64 key)
{
    if (!settingExists(name))
        setSetting(name, value, encrypted, key);
}

bool Helper::settingExists(const QString& name)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, Company, Product);
    return settings.allKeys().contains(name, Qt::CaseSensitive);
}

QStringList Helper::getSessionSetting()
{
    QStringList sessions = getSetting(QStringLiteral("sessions")).toStringList();
    if (sessions.size() == 1 && sessions.first().isEmpty())
        sessions.clear();
    return sessions;
}

namespace {

// The file-system root and the folders of the system right below it: a
// session there would spread the data folders among the system's own files.
const char* const kSystemFolders[] = {"/",       "/bin", "/boot", "/dev", "/etc",  "/home", "/lib", "/lib32", "/lib64",
                                      "/libx32", "/opt", "/proc", "/run", "/sbin", "/srv",  "/sys", "/usr",   "/var"};

bool isSystemFolderPath(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    for (const char* folder : kSystemFolders)
        if (clean == QLatin1String(folder))
            return true;
    return false;
}

// Whether info (of a path, links followed) is one of the system folders,
// also when reached through a link or another mount of it.
bool isSystemFolder(const struct stat& info)
{
    static const QVector<QPair<dev_t, ino_t>> identities = [] {
        QVector<QPair<dev_t, ino_t>> found;
        for (const char* folder : kSystemFolders) {
            struct stat s;
            if (::stat(folder, &s) == 0)
                found.append(qMakePair(s.st_dev, s.st_ino));
        }
        return found;
    }();
    return identities.contains(qMakePair(info.st_dev, info.st_ino));
}

// Whether this process may create files in an existing folder, judged with
// the permissions that apply to it now (faccessat's effective ids; plain
// access() would ask for the real ids and root's full capabilities).
bool isWritableFolder(const QByteArray& path)
{
    return ::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Why a session entry cannot be opened; empty when it can. The folder of
// the default entry may be missing: the start creates it. An existing
// default folder that is not writable is kept: the storage checks name it.
QString sessionEntryProblem(const QString& entry, bool mustExist)
{
    if (entry.isEmpty())
        return QStringLiteral("empty entry");
    // Written by another system's settings; never a folder of this one.
    if (entry.contains(QLatin1Char('\\')))
        return QStringLiteral("path with \"\\\"");
    const QUrl url(entry, QUrl::TolerantMode);
    // Anything but a local folder would put the data tree under the root.
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return QStringLiteral("not a local folder");
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    struct stat info;
    const bool exists = ::stat(path.constData(), &info) == 0;
    if (isSystemFolderPath(url.toLocalFile()) || (exists && isSystemFolder(info)))
        return QStringLiteral("system folder");
    if (mustExist && !(exists && S_ISDIR(info.st_mode)))
        return QStringLiteral("folder missing");
    if (mustExist && !isWritableFolder(path))
        return QStringLiteral("folder not writable");
    return QString();
}

} // namespace

QString Helper::getBasePath()
{
    Helper* helper = getInstance();
    const QStringList sessions = helper->getSessionSetting();
    if (sessions.isEmpty())
        return QString();
    // An absent index is the default session.
    const QString indexText = helper->getSetting(QStringLiteral("selectedSession")).toString();
    bool numeric = indexText.isEmpty();
    const int selected = numeric ? 0 : indexText.toInt(&numeric);
    QString problem;
    if (!numeric || selected < 0 || selected >= sessions.size())
        problem =
            QStringLiteral("no session ") + indexText + QStringLiteral(" among ") + QString::number(sessions.size());
    else if (selected > 0 && !(problem = sessionEntryProblem(sessions.at(selected), true)).isEmpty())
        problem += QStringLiteral(": ") + sessions.at(selected);
    int index = selected;
    if (!problem.isEmpty()) {
        // A settings file edited by hand or left by another version: the
        // default session opens rather than none or the wrong one.
        qCWarning(quData).noquote() << QStringLiteral("Selected session not usable (") + problem
                                           + QStringLiteral("), opening the default session");
        index = 0;
    }
    if (index == 0) {
        const QString defaultProblem = sessionEntryProblem(sessions.first(), false);
        if (!defaultProblem.isEmpty()) {
            qCWarning(quData).noquote() << QStringLiteral("Default session not usable (") + defaultProblem
                                               + QStringLiteral("), no session selected: ") + sessions.first();
            return QString();
        }
    }
    return QUrl(sessions.at(index), QUrl::TolerantMode).toLocalFile() + "/";
}

QString Helper::getSessionName()
{
    return QDir(getBasePath()).dirName();
}

QString Helper::getAppLogPath()
{
    return getInstance()->getBasePath() + "ApplicationLog/";
}

// ---- general helpers -------------------------------------------------------

quint16 Helper::CRC16(const void* data, quint16 offset, quint16 size)
{
    if (data == nullptr || size == 0)
        return 0;
    const auto* bytes = static_cast<const quint8*>(data) + offset;
    const auto& t = kCrc16Arc.entries;
    quint16 crc = 0;
    int left = size;
    for (; left >= 8; left -= 8, bytes += 8) {
        crc = quint16(t[7][(crc ^ bytes[0]) & 0xFF] ^ t[6][((crc >> 8) ^ bytes[1]) & 0xFF] ^ t[5][bytes[2]]
                      ^ t[4][bytes[3]] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]]);
    }
    for (; left > 0; --left, ++bytes)
        crc = quint16((crc >> 8) ^ t[0][(crc ^ *bytes) & 0xFF]);
    return crc;
}

quint64 Helper::SerializationVersion()
{
    return 20190107;
}

quint64 Helper::generateId64Bit()
{
    // Two 31-bit halves from the system generator: ids name record files and
    // data folders, so they must not follow from a time-based seed.
    QRandomGenerator* generator = QRandomGenerator::system();
    const quint64 high = generator->generate() & 0x7FFFFFFFu;
    const quint64 low = generator->generate() & 0x7FFFFFFFu;
    return (high << 32) | low;
}

quint64 Helper::quint64FromHexString(const QString& text, bool* ok)
{
    bool converted = false;
    const quint64 value = text.toULongLong(&converted, 16);
    if (ok)
        *ok = converted;
    return converted ? value : 0;
}

quint64 Helper::quint64FromDecString(const QString& text, bool* ok)
{
    bool converted = false;
    const quint64 value = text.toULongLong(&converted, 10);
    if (ok)
        *ok = converted;
    return converted ? value : 0;
}

QString Helper::SanitizeFileName(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace()) {
            result.append(QLatin1Char('_'));
            continue;
        }
        const ushort u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-')
            result.append(c);
    }
    return result;
}

QString Helper::fixedWidthString(const QString& text, quint16 width)
{
    return text.left(width).leftJustified(width, QLatin1Char(' '));
}

QString Helper::debugCommMessage(const QByteArray& bytes)
{
    QByteArray shown = bytes;
    shown.replace("\\", "\\\\");
    shown.replace(QByteArray(1, '\0'), "\\0");
    return QString::fromUtf8(shown);
}

bool Helper::AssureDirectoryExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    QDir().mkpath(path);
    return QFileInfo(path).isDir();
}

bool Helper::DeleteDirectoryIfExists(const QString& path)
{
    // An empty path would name the working directory.
    if (path.isEmpty()) {
        qDebug() << "Could not cleanup export Directory.";
        return false;
    }
    QDir dir(path);
    if (!dir.exists())
        return true;
    if (!dir.removeRecursively()) {
        qDebug() << "Could not cleanup export Directory.";
        return false;
    }
    return true;
}

void Helper::copyFolder(const QString& sourceFolder, const QString& destFolder)
{
    QList<QPair<QString, QString>> work;
    work.append(qMakePair(sourceFolder, destFolder));
    while (!work.isEmpty()) {
        const QPair<QString, QString> pair = work.takeFirst();
        const QDir source(pair.first);
        if (!source.exists()) {
            qDebug() << " Source dir does not exist: " << pair.first;
            continue;
        }
        if (!QDir(pair.second).exists())
            QDir().mkpath(pair.second);

        const QStringList files = source.entryList(QDir::Files, QDir::Unsorted);
        for (const QString& name : files)
            QFile::copy(pair.first + "/" + name, pair.second + "/" + name);

        const QStringList folders = source.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString& name : folders)
            work.append(qMakePair(pair.first + "/" + name, pair.second + "/" + name));
    }
}

QStringList Helper::getIpAddresses()
{
    QStringList result;
    const QHostAddress localhost(QHostAddress::LocalHost);
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address != localhost)
            result.append(address.toString());
    }
    return result;
}

QStringList Helper::getMACAddresses()
{
    QStringList result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        if (!(iface.flags() & QNetworkInterface::IsLoopBack))
            result.append(iface.hardwareAddress());
    }
    return result;
}

QStringList Helper::getInterfacesAndAddresses()
{
    QStringList result;
    const QStringList ips = getIpAddresses();
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QString ip = entry.ip().toString();
            if (ips.contains(ip))
                result.append(iface.hardwareAddress() + "\t" + ip);
        }
    }
    return result;
}

int Helper::parseMemUsageLine(const char* line)
{
    if (line == nullptr)
        return 0;
    const char* p = line;
    while (*p != '\0' && (*p < '0' || *p > '9'))
        ++p;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return INT_MAX; // not a real figure; never overflow
    }
    return int(value);
}

void Helper::delayProcessEvents(int seconds)
{
    // A monotonic clock: the wait does not depend on the time of day.
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 total = qint64(seconds) * 1000;
    while (elapsed.elapsed() < total) {
        const int slice = int(qMin<qint64>(100, total - elapsed.elapsed()));
        QEventLoop loop;
        QTimer::singleShot(qMax(slice, 1), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void Helper::logLock(const QString& resource)
{
    lockCreationCount[resource].first += 1;
}

void Helper::logUnLock(const QString& resource)
{
    lockCreationCount[resource].second += 1;
}
