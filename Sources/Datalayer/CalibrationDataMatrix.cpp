/*
 * Stores, reloads and looks up the ellipsoid values of a calibration. saveToStream and readRecord
 * are a pair without field tags or lengths, so they must keep the same fields in the same order.
 * The file name made by generateFileName is also the search key: recordsOfDevice finds a device's
 * records by the serial in the name, without opening a file. Loading goes through
 * tryLoadFromStream, which announces a record by signal only after it was read whole.
 */
#include "Datalayer/CalibrationDataMatrix.h"

#include "Helper.h"
#include "QueltoHelper.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QStringList>
#include <algorithm>

namespace {

// 17 significant digits are enough to get the identical double back from the text.
QString joined(const double* values, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << QString::number(values[i], 'g', 17);
    return parts.join(",");
}

// N comes from the array itself, so the loop cannot run past its end. It stops at the first failed
// read, and the elements after that one keep their old values.
template <int N>
void readDoubles(QDataStream& stream, double (&values)[N])
{
    for (int i = 0; i < N && stream.status() == QDataStream::Ok; ++i)
        stream >> values[i];
}

} // namespace

CalibrationDataMatrix::CalibrationDataMatrix()
    : Storable(nullptr)
{
}

CalibrationDataMatrix::CalibrationDataMatrix(quint64 MeasurementId, quint64 DeviceSerial,
                                             calibrationMatrixElipsoid matrix)
    : Storable(nullptr)
    , MeasurementId(MeasurementId)
    , DeviceSerial(DeviceSerial)
    , matrix(matrix)
{
}

// The reference to an array of exactly three makes the compiler reject a buffer of another size;
// getRadii and getEigenVecs rely on the same.
void CalibrationDataMatrix::getCenter(double (&center)[3])
{
    std::copy(std::begin(matrix.e_center), std::end(matrix.e_center), center);
}

void CalibrationDataMatrix::getRadii(double (&radii)[3])
{
    std::copy(std::begin(matrix.e_radii), std::end(matrix.e_radii), radii);
}

void CalibrationDataMatrix::getEigenVecs(double (&eigenVecs)[9])
{
    std::copy(std::begin(matrix.e_eigenvecs), std::end(matrix.e_eigenvecs), eigenVecs);
}

void CalibrationDataMatrix::debugPrint()
{
    qDebug().noquote().nospace() << " calibrationDataMatrix Center: " << joined(matrix.e_center, 3);
    qDebug().noquote().nospace() << " calibrationDataMatrix Radii: " << joined(matrix.e_radii, 3);
    qDebug().noquote().nospace() << " calibrationDataMatrix eigenvecs: " << joined(matrix.e_eigenvecs, 9);
}

QString CalibrationDataMatrix::displayName() const
{
    return Name;
}

// Both numbers are written in hex: measurement 255 and serial 4096 give "ff_1000". recordsOfDevice
// depends on the serial standing after the last underscore.
QString CalibrationDataMatrix::generateFileName()
{
    return Helper::SanitizeFileName(QString::number(MeasurementId, 16) + "_" + QString::number(DeviceSerial, 16));
}

QString CalibrationDataMatrix::storagePath()
{
    return QueltoHelper::getInstance()->getCalibrationPath();
}

QString CalibrationDataMatrix::entityName()
{
    return QStringLiteral("CalibrationDataMatrix");
}

QString CalibrationDataMatrix::fileEnding()
{
    return QStringLiteral("nxcdm");
}

// Writes the version, two ids and 3 + 3 + 9 + 9 = 24 doubles. No array length is stored, so
// changing an array size would shift every later field when older records are read.
QDataStream& CalibrationDataMatrix::saveToStream(QDataStream& stream)
{
    stream << qint64(Helper::SerializationVersion()) << MeasurementId << DeviceSerial;
    for (double v : matrix.e_center)
        stream << v;
    for (double v : matrix.e_radii)
        stream << v;
    for (double v : matrix.e_eigenvecs)
        stream << v;
    for (double v : matrix.e_algebraic)
        stream << v;
    return stream;
}

void CalibrationDataMatrix::readRecord(QDataStream& stream)
{
    // Every version holds the same fields; the version is read and not used.
    qint64 version = 0;
    stream >> version;
    if (stream.status() != QDataStream::Ok)
        return;
    stream >> MeasurementId >> DeviceSerial;
    if (stream.status() != QDataStream::Ok)
        return;
    readDoubles(stream, matrix.e_center);
    if (stream.status() != QDataStream::Ok)
        return;
    readDoubles(stream, matrix.e_radii);
    if (stream.status() != QDataStream::Ok)
        return;
    readDoubles(stream, matrix.e_eigenvecs);
    if (stream.status() != QDataStream::Ok)
        return;
    readDoubles(stream, matrix.e_algebraic);
}

// With replaceOwnValues the record is read straight into this object, so a failed read can leave
// it partly overwritten. Otherwise a new object is filled; on success it is handed out through the
// signal and createdStorable, and nothing here deletes it.
bool CalibrationDataMatrix::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** createdStorable)
{
    CalibrationDataMatrix* target = replaceOwnValues ? this : new CalibrationDataMatrix();
    target->setLoadMode(loadMode);
    target->readRecord(stream);
    if (stream.status() != QDataStream::Ok) {
        // A new record that failed to read is never announced: drop it now.
        if (target != this)
            delete target;
        return false;
    }
    checkIfMoveToMainThread(target);
    emit loadedCalibrationDataMatrixFromDisk(target);
    if (createdStorable)
        *createdStorable = target;
    return true;
}

QFileInfoList CalibrationDataMatrix::recordsOfDevice(quint64 DeviceSerial)
{
    const QString serial = QString::number(DeviceSerial, 16);
    // Must stay equal to fileEnding(), which a static method cannot call without an object.
    const QString ending = QStringLiteral("nxcdm");
    const QFileInfoList files = QDir(QueltoHelper::getInstance()->getCalibrationPath())
                                    .entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Time);
    QFileInfoList result;
    for (const QFileInfo& info : files) {
        if (info.suffix() != ending)
            continue;
        const QString stem = info.completeBaseName();
        const int separator = stem.lastIndexOf('_');
        // Without the first test a stem lacking an underscore would be compared whole, since -1 +
        // 1 = 0. For "1f_ab" the separator is at 2 and the compared text is "ab". Serials are
        // compared in lower case, as QString::number writes them.
        if (separator < 0 || stem.mid(separator + 1) != serial)
            continue;
        result << info;
    }
    return result;
}
