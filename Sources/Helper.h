/*
 * Declares one QObject through which callers read and write settings by name, and which also
 * carries shared utilities. The settings and path methods need an instance, which getInstance()
 * hands out, while many of the utilities are static and need none. Methods marked Q_INVOKABLE can
 * also be called by name through Qt's meta-object system, so renaming one can break callers that
 * the C++ compiler does not check.
 */
#pragma once

#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

// The one way to the per-user settings file, plus the small utilities every
// subsystem shares (protocol CRC, ids, number parsing, file names, folders,
// host addresses, lock counters).
class Helper : public QObject
{
    Q_OBJECT
public:
    explicit Helper(QObject* parent = nullptr);
    ~Helper() override;

    // Callers must be ready for null: the logging code tests the result before it reads a setting.
    static Helper* getInstance();

    void setCompanyAndProduct(const QString& company, const QString& product);

    // ---- settings -------------------------------------------------------
    Q_INVOKABLE QVariant getSetting(const QString& name);
    Q_INVOKABLE QVariant getSetting(const QString& name, bool encrypted);
    Q_INVOKABLE QVariant getSetting(const QString& name, bool encrypted, quint64 key);
    Q_INVOKABLE void setSetting(const QString& name, const QVariant& value);
    Q_INVOKABLE void setSetting(const QString& name, const QVariant& value, bool encrypted);
    Q_INVOKABLE void setSetting(const QString& name, const QVariant& value, bool encrypted, quint64 key);
    // Not invokable, unlike the setters above, so only C++ code can call it.
    void setDefaultSetting(const QString& name, const QVariant& value, bool encrypted = false, quint64 key = 0);
    bool settingExists(const QString& name);

    Q_INVOKABLE QStringList getSessionSetting();
    Q_INVOKABLE QString getBasePath();
    Q_INVOKABLE QString getSessionName();
    QString getAppLogPath();

    // ---- general helpers ------------------------------------------------
    static quint16 CRC16(const void* data, quint16 offset, quint16 size);
    static quint64 SerializationVersion();
    static quint64 generateId64Bit();
    static quint64 quint64FromHexString(const QString& text, bool* ok = nullptr);
    static quint64 quint64FromDecString(const QString& text, bool* ok = nullptr);
    static QString SanitizeFileName(const QString& text);
    // The width has 16 bits, so a larger integer wraps: 65537 arrives as 1.
    static QString fixedWidthString(const QString& text, quint16 width);
    static QString debugCommMessage(const QByteArray& bytes);
    Q_INVOKABLE static bool AssureDirectoryExists(const QString& path);
    static bool DeleteDirectoryIfExists(const QString& path);
    static void copyFolder(const QString& sourceFolder, const QString& destFolder);
    Q_INVOKABLE QStringList getIpAddresses();
    Q_INVOKABLE QStringList getMACAddresses();
    Q_INVOKABLE QStringList getInterfacesAndAddresses();
    static int parseMemUsageLine(const char* line);
    static void delayProcessEvents(int seconds);
    void logLock(const QString& resource);
    void logUnLock(const QString& resource);

    // Reading a missing key with operator[] inserts a pair of zeros; value() looks it up without
    // changing the map.
    QMap<QString, QPair<quint32, quint32>> lockCreationCount;

protected:
    QString Company;
    QString Product;
};
