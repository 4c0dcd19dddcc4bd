/*
 * Turns a grabbed screen image into a PNG report on disk. save() takes the image out of the grab
 * result and supplies the current folder and the configured time format, saveImage() writes the
 * file, and fileName() builds its name.
 */
#include "Gui/KolmReportFile.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDir>
#include <QImage>
#include <QSaveFile>
#include <QtQml>

QString KolmReportFile::fileName(const QString& label, const QDateTime& start, const QString& timeFormat)
{
    QString time = start.toString(timeFormat);
    // With the format "dd.MM.yyyy hh:mm", "05.03.2024 14:07" becomes "05-03-2024 14-07" before the
    // sanitizing.
    for (const QChar c : {QLatin1Char(':'), QLatin1Char('.'), QLatin1Char('/')})
        time.replace(c, QLatin1Char('-'));
    return QStringLiteral("Report_KOLM_") + Helper::SanitizeFileName(label) + QLatin1Char('_')
           + Helper::SanitizeFileName(time) + QStringLiteral(".png");
}

QString KolmReportFile::saveImage(const QImage& image, const QString& folder, const QString& label,
                                  const QDateTime& start, const QString& timeFormat)
{
    if (image.isNull()) {
        qCWarning(quData).noquote() << "Report image not written: nothing was grabbed";
        return QString();
    }
    const QString path = QDir(folder).filePath(fileName(label, start, timeFormat));
    QSaveFile file(path);
    // The order counts: QSaveFile writes to a temporary file and only commit() puts it in place,
    // so a failed step leaves an earlier report intact.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        qCWarning(quData).noquote() << "Report image not written: " + path;
        return QString();
    }
    qCInfo(quData).noquote() << "Report image written: " + path;
    return path;
}

QString KolmReportFile::save(QObject* grabResult, const QString& label, const QDateTime& start)
{
    // A null object or one without an image property yields a null image, which saveImage rejects.
    const QImage image = grabResult ? grabResult->property("image").value<QImage>() : QImage();
    return saveImage(image, QDir::currentPath(), label, start, QueltoHelper::getInstance()->getTimeFormat());
}

void registerKolmReportFile()
{
    // The engine owns the returned instance.
    qmlRegisterSingletonType<KolmReportFile>("KolmReportFile", 1, 0, "KolmReportFile",
                                             [](QQmlEngine*, QJSEngine*) -> QObject* { return new KolmReportFile; });
}
