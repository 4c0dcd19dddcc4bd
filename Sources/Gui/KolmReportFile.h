#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class QImage;

// The image file of a KOLM run report: "Report_KOLM_" + athlete + "_" +
// start time + ".png" in the working folder. The athlete's name is typed by
// a user and goes through Helper::SanitizeFileName, so a name such as
// "../x/y" can neither leave the folder nor make sub-folders.
class KolmReportFile : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The file name (no folder) for a report of that athlete and start; the
    // time is written in `timeFormat` with ':', '.' and '/' as '-'.
    Q_INVOKABLE static QString fileName(const QString& label, const QDateTime& start, const QString& timeFormat);
    // Writes the image of a grab result (its "image" property) into the
    // working folder; the written path, empty on failure.
    Q_INVOKABLE static QString save(QObject* grabResult, const QString& label, const QDateTime& start);
    // The same for an image and a folder; written atomically.
    static QString saveImage(const QImage& image, const QString& folder, const QString& label, const QDateTime& start,
                             const QString& timeFormat);
};

// Makes the singleton "KolmReportFile" 1.0 known to the screens.
void registerKolmReportFile();
