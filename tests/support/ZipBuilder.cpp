/*
 * Creates the archive and adds the entries in list order, stopping at the first one that cannot be
 * opened, and reports success only if every entry and the final close succeed.
 */
#include "support/ZipBuilder.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace quelto::test {

bool writeZip(const QString& archivePath, const QList<ZipEntry>& entries)
{
    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        QuaZipNewInfo info(entry.name);
        // Made on Unix, so readers take the mode from the external attributes.
        info.externalAttr = quint32(entry.symlink ? 0120777 : (entry.executable ? 0100755 : 0100644)) << 16;
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info)) {
            ok = false;
            break;
        }
        file.write(entry.content);
        file.close();
        ok = ok && file.getZipError() == ZIP_OK;
    }
    // Closing writes the archive's central directory, so its error counts too. It also runs after
    // a failed entry.
    zip.close();
    return ok && zip.getZipError() == ZIP_OK;
}

} // namespace quelto::test
