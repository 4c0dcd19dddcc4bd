#pragma once

#include <QString>

struct QuaZipFileInfo64;

// Why an entry of an archive from outside must not be extracted, or empty.
// Names climbing out of the target folder, absolute names and symbolic
// links would write outside it.
QString refusedArchiveEntry(const QuaZipFileInfo64& info);
