#pragma once
// The settings vocabulary as committed under tests/data: every default key
// with its type and default, and the keys each edition forces. Shared by the
// in-process default tests and the tests that start the program.
#include "Security/SimpleCrypt.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QList>
#include <QMetaType>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace quelto::test {

struct SettingEntry
{
    QString edition; // code name for an edition key, empty for a default
    QString key;
    QString type;              // bool, int, double, text, text,enc
    QString value;             // expanded text of the value; see installation
    bool installation = false; // only the form is fixed

    bool enciphered() const { return type == QLatin1String("text,enc"); }
};

inline QString unquoteSettingValue(const QString& field)
{
    if (field.size() < 2 || !field.startsWith(QLatin1Char('"')) || !field.endsWith(QLatin1Char('"')))
        return field;
    QString out;
    const QString inner = field.mid(1, field.size() - 2);
    for (int i = 0; i < inner.size(); ++i) {
        if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size()) {
            const QChar next = inner.at(++i);
            out += next == QLatin1Char('t') ? QChar('\t') : next == QLatin1Char('n') ? QChar('\n') : next;
        } else {
            out += inner.at(i);
        }
    }
    return out;
}

// Reads one of the two table files; columnCount 3 (defaults) or 4 (editions).
inline QList<SettingEntry> loadSettingTable(const QString& fileName, int columnCount)
{
    QList<SettingEntry> entries;
    const QString text = QString::fromUtf8(readFile(dataPath(fileName)));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != columnCount)
            return {}; // a malformed table fails every comparison
        SettingEntry entry;
        int column = 0;
        if (columnCount == 4)
            entry.edition = fields.at(column++);
        entry.key = fields.at(column++);
        entry.type = fields.at(column++);
        const QString value = fields.at(column);
        entry.installation = value == QLatin1String("@installation");
        entry.value = entry.installation ? QString() : unquoteSettingValue(value);
        entries.append(entry);
    }
    return entries;
}

inline QList<SettingEntry> settingDefaults()
{
    return loadSettingTable(QStringLiteral("setting_defaults.tsv"), 3);
}

inline QList<SettingEntry> editionKeys(const QString& codeName)
{
    QList<SettingEntry> keys;
    for (const SettingEntry& e : loadSettingTable(QStringLiteral("setting_defaults_editions.tsv"), 4))
        if (e.edition == codeName)
            keys.append(e);
    return keys;
}

inline QStringList editionCodeNames()
{
    QStringList names;
    for (const SettingEntry& e : loadSettingTable(QStringLiteral("setting_defaults_editions.tsv"), 4))
        if (!names.contains(e.edition))
            names.append(e.edition);
    return names;
}

// The values a start of the given edition must leave: the defaults with the
// edition's placeholders filled in, the forced keys replacing them. The
// "@log" entries are left out.
inline QList<SettingEntry> expectedSettings(const QString& codeName, const QString& sessionUrl)
{
    QList<SettingEntry> expected;
    const QList<SettingEntry> forced = editionKeys(codeName);
    QSet<QString> forcedKeys;
    for (const SettingEntry& e : forced)
        forcedKeys.insert(e.key);
    for (SettingEntry e : settingDefaults()) {
        if (forcedKeys.contains(e.key))
            continue;
        e.value.replace(QLatin1String("${CODE}"), codeName).replace(QLatin1String("${SESSION_URL}"), sessionUrl);
        expected.append(e);
    }
    for (const SettingEntry& e : forced)
        if (e.key != QLatin1String("@log"))
            expected.append(e);
    return expected;
}

// Compares a settings file as read from disk (readSettingsFile) with the
// expected entries; enciphered values are deciphered with key. Returns one
// text per difference, empty when the file is as expected.
inline QStringList settingDifferences(const QVariantMap& onDisk, const QList<SettingEntry>& expected, quint64 key)
{
    QStringList differences;
    if (expected.isEmpty())
        return {QStringLiteral("the committed settings table could not be read")};
    QSet<QString> expectedKeys;
    for (const SettingEntry& e : expected) {
        expectedKeys.insert(e.key);
        if (!onDisk.contains(e.key)) {
            differences << e.key + QStringLiteral(": missing");
            continue;
        }
        const QVariant stored = onDisk.value(e.key);
        if (e.enciphered()) {
            if (stored.userType() != QMetaType::QByteArray) {
                differences << e.key + QStringLiteral(": not stored as enciphered bytes: ") + stored.toString();
                continue;
            }
            SimpleCrypt crypt(key);
            const QByteArray plain = crypt.decryptToByteArray(stored.toByteArray());
            if (crypt.lastError() != SimpleCrypt::ErrorNoError)
                differences << e.key + QStringLiteral(": cannot be deciphered with the installation key");
            else if (!e.installation && plain != e.value.toUtf8())
                differences << e.key + QStringLiteral(": deciphers to ") + QString::fromUtf8(plain);
            continue;
        }
        if (stored.userType() != QMetaType::QString) {
            differences << e.key + QStringLiteral(": not a single value in the file");
            continue;
        }
        const QString text = stored.toString();
        bool same = false;
        if (e.installation)
            same = !text.isEmpty();
        else if (e.type == QLatin1String("double"))
            same = text.toDouble() == e.value.toDouble();
        else
            same = text == e.value;
        if (!same)
            differences << e.key + QStringLiteral(": is \"") + text + QStringLiteral("\", expected \"") + e.value
                               + QLatin1Char('"');
    }
    for (auto it = onDisk.cbegin(); it != onDisk.cend(); ++it)
        if (!expectedKeys.contains(it.key()))
            differences << it.key() + QStringLiteral(": not a key of the vocabulary");
    return differences;
}

// The variant type a value of the table's type is written with.
inline int settingMetaType(const QString& type)
{
    if (type == QLatin1String("bool"))
        return QMetaType::Bool;
    if (type == QLatin1String("int"))
        return QMetaType::Int;
    if (type == QLatin1String("double"))
        return QMetaType::Double;
    if (type == QLatin1String("text,enc"))
        return QMetaType::QByteArray;
    return QMetaType::QString;
}

// The installation key the program created beside a settings file.
inline quint64 installationKeyBeside(const QString& settingsFile)
{
    QString keyFile = settingsFile;
    keyFile.replace(QRegularExpression(QStringLiteral("\\.ini$")), QStringLiteral(".key"));
    bool ok = false;
    const quint64 key = readFile(keyFile).trimmed().toULongLong(&ok, 16);
    return ok ? key : 0;
}

} // namespace quelto::test
