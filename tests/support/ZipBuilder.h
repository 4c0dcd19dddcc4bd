#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

// Writes ZIP archives entry by entry with names exactly as given (also names
// climbing out of the folder, absolute names and symbolic links), for the
// import tests.
namespace quelto::test {

struct ZipEntry
{
    QString name;
    QByteArray content; // for a link: its target
    bool symlink = false;
    bool executable = false; // mode 0755 instead of 0644
};

bool writeZip(const QString& archivePath, const QList<ZipEntry>& entries);

} // namespace quelto::test

Q_DECLARE_METATYPE(quelto::test::ZipEntry)
