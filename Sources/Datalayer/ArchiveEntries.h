#pragma once

#include <QString>

struct QuaZipFileInfo64;

// Why an entry of an archive from outside must not be extracted, or empty.
// Names climbing out of the target folder, absolute names and symbolic
// links would write outside it.
QString refusedArchiveEntry(const QuaZipFileInfo64& info);

// Extracts the acceptable entries of an archive from outside into
// `targetFolder` (made when missing), each file written atomically. Refused,
// unreadable and damaged entries, and entries whose folder leads outside the
// target through a link, are skipped with a warning in "qu.Data" that starts
// with `what`. Returns the number of files written; -1 when the archive cannot
// be opened.
int extractArchiveChecked(const QString& archive, const QString& targetFolder, const QString& what);
