// The magnetometer calibration record: file name and size, exact round trip,
// damaged files, the loaded signal and the per-device listing.
#include "support/TryTimeouts.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/CalibrationDataMatrix.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <limits>

namespace QUELTO_TEST_FILE {

namespace {

using Ellipsoid = CalibrationDataMatrix::calibrationMatrixElipsoid;

// The loops fill every field first, then four entries are overwritten with values that text
// output, a float conversion or a flush of subnormals would alter. The diagonal test i % 4 == 0
// hits 0, 4 and 8, so the eigenvectors start as an identity matrix with small off-diagonal values.
Ellipsoid sampleEllipsoid()
{
    Ellipsoid m{};
    for (int i = 0; i < 3; ++i) {
        m.e_center[i] = 10.5 * (i + 1);
        m.e_radii[i] = 40.0 + i / 3.0;
    }
    for (int i = 0; i < 9; ++i) {
        m.e_eigenvecs[i] = (i % 4 == 0) ? 1.0 : std::sin(i) / 7.0;
        // At i = 0 the product is -0.0, not 0.0, so the first algebraic value carries a sign bit
        // too.
        m.e_algebraic[i] = -1e-3 * i * M_PI;
    }
    // Values that a lossy path would change.
    m.e_center[1] = -0.0;
    // The smallest positive double, with only the lowest bit set.
    m.e_radii[2] = std::numeric_limits<double>::denorm_min();
    m.e_eigenvecs[8] = -std::numeric_limits<double>::max();
    m.e_algebraic[8] = 4.9e-310; // subnormal
    return m;
}

// Compares bytes, because == would treat -0.0 and 0.0 as equal and hide a lost sign.
bool sameBits(const double* a, const double* b, int n)
{
    return std::memcmp(a, b, sizeof(double) * size_t(n)) == 0;
}

// Builds the expected file bytes without the code under test. The lowest byte goes to index 7 and
// the value then shifts right by 8, so the result doesn't depend on the host's byte order.
QByteArray bigEndianDouble(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    QByteArray out(8, '\0');
    for (int i = 7; i >= 0; --i, bits >>= 8)
        out[i] = char(bits & 0xFF);
    return out;
}

// Receives announced records and owns them: they are deleted with this object, so a test may read
// them until it returns.
struct Collected : QObject
{
    QList<CalibrationDataMatrix*> records;
    QList<QThread*> threads;
    ~Collected() override { qDeleteAll(records); }
    void take(CalibrationDataMatrix* r)
    {
        records << r;
        // Noted on arrival, so that a later move can't change what the test sees.
        threads << r->thread();
    }
};

} // namespace

class CalibrationRecordTest : public QObject
{
    Q_OBJECT
    QString calibration;

private slots:
    // Qt Test runs this before every test function and data row, so no row sees files left by
    // another.
    void init() { calibration = quelto::test::freshSession() + "Calibration/"; }
    // Work still in the global pool ends here, before the next init() sets up another session.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    void recordIsNamedByMeasurementAndDeviceAnd216BytesLong()
    {
        const Ellipsoid m = sampleEllipsoid();
        CalibrationDataMatrix record(0x5A0C1E, 0x1F2E3D4C5B6A, m);
        QCOMPARE(record.entityName(), QString("CalibrationDataMatrix"));
        QCOMPARE(record.fileEnding(), QString("nxcdm"));
        QCOMPARE(record.storagePath(), calibration);
        QCOMPARE(record.generateFileName(), QString("5a0c1e_1f2e3d4c5b6a"));
        // Constructing a record and asking for its names must not touch the disk; the save below
        // has to create the directory.
        QVERIFY(!QDir(calibration).exists());
        QVERIFY(record.saveToDiskImmediate());

        const QByteArray bytes = quelto::test::readFile(calibration + "5a0c1e_1f2e3d4c5b6a.nxcdm");
        // Three 8-byte header fields (version, measurement id, serial) and 24 doubles: 3 * 8 + 24
        // * 8 = 216.
        QCOMPARE(bytes.size(), 216);
        QCOMPARE(bytes.mid(0, 8).toHex(), QByteArray("000000000134139b")); // 20190107
        QCOMPARE(bytes.mid(8, 8).toHex(), QByteArray("00000000005a0c1e"));
        QCOMPARE(bytes.mid(16, 8).toHex(), QByteArray("00001f2e3d4c5b6a"));
        // centre, radii, eigenvectors, algebraic form: 24 big-endian doubles.
        QCOMPARE(bytes.mid(24, 8), bigEndianDouble(m.e_center[0]));
        QCOMPARE(bytes.mid(32, 8).toHex(), QByteArray("8000000000000000")); // -0.0
        // Offsets follow from the 24-byte header: radii at 24 + 3 * 8 = 48, eigenvectors at 48 +
        // 24 = 72, algebraic form at 72 + 72 = 144. Its last value starts at 144 + 8 * 8 = 208 and
        // ends at 216.
        QCOMPARE(bytes.mid(48, 8), bigEndianDouble(m.e_radii[0]));
        QCOMPARE(bytes.mid(72, 8), bigEndianDouble(m.e_eigenvecs[0]));
        QCOMPARE(bytes.mid(144, 8), bigEndianDouble(m.e_algebraic[0]));
        QCOMPARE(bytes.mid(208, 8), bigEndianDouble(m.e_algebraic[8]));
    }

    void doublesRoundTripBitForBit()
    {
        const Ellipsoid m = sampleEllipsoid();
        CalibrationDataMatrix written(0x1, 0xAB, m);
        QVERIFY(written.saveToDiskImmediate());
        const QString file = written.getAbsoluteFileName();
        const QByteArray before = quelto::test::readFile(file);

        CalibrationDataMatrix read;
        QVERIFY(read.loadManualFromDisk(file));
        double center[3], radii[3], eigen[9];
        read.getCenter(center);
        read.getRadii(radii);
        read.getEigenVecs(eigen);
        QVERIFY(sameBits(center, m.e_center, 3));
        QVERIFY(sameBits(radii, m.e_radii, 3));
        QVERIFY(sameBits(eigen, m.e_eigenvecs, 9));
        // Tests the sign by itself, since a comparison with 0.0 could not show it.
        QVERIFY(std::signbit(center[1]));
        QCOMPARE(read.generateFileName(), QString("1_ab"));

        // The algebraic part has no getter: writing the read record again must
        // give the same bytes.
        QVERIFY(QFile::remove(file));
        QVERIFY(read.saveToDiskImmediate());
        QCOMPARE(quelto::test::readFile(file), before);
    }

    void emptyRecordIsAllZeros()
    {
        CalibrationDataMatrix empty;
        // The arrays start as ones, so a getter that writes nothing fails the comparison with
        // zeros.
        double center[3] = {1, 1, 1}, radii[3] = {1, 1, 1}, eigen[9];
        std::fill(std::begin(eigen), std::end(eigen), 1.0);
        empty.getCenter(center);
        empty.getRadii(radii);
        empty.getEigenVecs(eigen);
        const double zeros[9] = {};
        QVERIFY(sameBits(center, zeros, 3));
        QVERIFY(sameBits(radii, zeros, 3));
        QVERIFY(sameBits(eigen, zeros, 9));
        QCOMPARE(empty.displayName(), QString());
        QCOMPARE(empty.generateFileName(), QString("0_0"));

        QVERIFY(empty.saveToDiskImmediate());
        const QByteArray bytes = quelto::test::readFile(calibration + "0_0.nxcdm");
        QCOMPARE(bytes.size(), 216);
        // Skips the 8-byte version, which is not zero; the other 216 - 8 = 208 bytes must be.
        QCOMPARE(bytes.mid(8), QByteArray(208, '\0'));
    }

    // Qt Test calls this before init(), so the path comes from the record itself and not from the
    // calibration member. One valid file is written, read back and removed, and the rows are
    // prefixes of it.
    void damagedRecordLoadsFalse_data()
    {
        QTest::addColumn<QByteArray>("content");
        QByteArray full;
        {
            CalibrationDataMatrix r(0x1, 0x2, sampleEllipsoid());
            QVERIFY(r.saveToDiskImmediate());
            full = quelto::test::readFile(r.getAbsoluteFileName());
            QVERIFY(QFile::remove(r.getAbsoluteFileName()));
        }
        QTest::newRow("empty") << QByteArray();
        // The cuts fall both inside fields and on their borders, as a reader may check one and
        // miss the other. For example, 36 = 24 + 12 ends halfway through the second centre value.
        QTest::newRow("in the version") << full.left(5);
        QTest::newRow("after the version") << full.left(8);
        QTest::newRow("in the measurement id") << full.left(12);
        QTest::newRow("after the measurement id") << full.left(16);
        QTest::newRow("after the serial") << full.left(24);
        QTest::newRow("in the centre") << full.left(36);
        QTest::newRow("after the centre") << full.left(48);
        QTest::newRow("after the radii") << full.left(72);
        QTest::newRow("after the eigenvectors") << full.left(144);
        QTest::newRow("one byte short") << full.left(215);
        // The explicit length of 31 ends one byte before the first centre value is complete (24 +
        // 8 = 32).
        QTest::newRow("garbage") << QByteArray("\xff\xfe garbage that is far too short", 31);
    }
    void damagedRecordLoadsFalse()
    {
        QFETCH(QByteArray, content);
        const QString file = calibration + "1_2.nxcdm";
        QVERIFY(quelto::test::writeFile(file, content));

        CalibrationDataMatrix self;
        // Must be set before the load. Qt Test also fails the test if the message never appears,
        // so this checks the log line as well.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(" Failed to load data file: " + file));
        QVERIFY(!self.loadManualFromDisk(file));
        QVERIFY(!self.isLoaded());

        // A scan makes a new record for the file; it is dropped, not announced.
        CalibrationDataMatrix scanner;
        QSignalSpy announced(&scanner, &CalibrationDataMatrix::loadedCalibrationDataMatrixFromDisk);
        // Each call covers one message, so the second failed load needs its own.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(" Failed to load data file: " + file));
        scanner.scanForFilesAndLoad();
        // No event loop runs after the scan, so the spy counts signals emitted during the call
        // itself.
        QCOMPARE(announced.count(), 0);
    }

    void parallelScanAnnouncesRecordsInTheStartingThread()
    {
        CalibrationDataMatrix a(0x1, 0xAB, sampleEllipsoid());
        CalibrationDataMatrix b(0x2, 0xCD, Ellipsoid{});
        QVERIFY(a.saveToDiskImmediate());
        QVERIFY(b.saveToDiskImmediate());

        // The pointer turns null when the scanner is destroyed, which is how the test sees that
        // the scan started with true ends in its deletion.
        QPointer<CalibrationDataMatrix> scanner = new CalibrationDataMatrix();
        Collected got;
        connect(scanner.data(), &CalibrationDataMatrix::loadedCalibrationDataMatrixFromDisk, &got, &Collected::take);
        // Counted on this thread: the scan may end before any wait starts.
        int finished = 0;
        connect(scanner.data(), &Storable::scanFinished, this, [&finished] { ++finished; });
        scanner->scanForFilesAndLoadParallel(true);
        // Waiting this way keeps the event loop running, which queued signals to this thread need.
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
        QTRY_VERIFY(scanner.isNull());
        // Read after the scanner is gone: the records must outlive it, as the receiver owns them.
        QCOMPARE(got.records.size(), 2);
        QStringList names;
        for (int i = 0; i < got.records.size(); ++i) {
            names << got.records[i]->generateFileName();
            QCOMPARE(got.threads[i], QThread::currentThread());
            QVERIFY(got.records[i]->isLoaded());
        }
        // Parallel loading gives no fixed order of arrival.
        names.sort();
        QCOMPARE(names, (QStringList{"1_ab", "2_cd"}));
    }

    void serialSuffixOfAnotherDeviceIsNotMatched()
    {
        // Serial ab against 1ab: a name-suffix match would hand ab the record of 1ab.
        CalibrationDataMatrix older(0x10, 0xAB, Ellipsoid{});
        CalibrationDataMatrix newer(0x11, 0xAB, Ellipsoid{});
        CalibrationDataMatrix other(0x12, 0x1AB, Ellipsoid{});
        QVERIFY(older.saveToDiskImmediate());
        QVERIFY(newer.saveToDiskImmediate());
        QVERIFY(other.saveToDiskImmediate());
        const QDateTime now = QDateTime::currentDateTime();
        // Explicit ages avoid ties between files saved in quick succession. The other device's
        // file is the newest, so a wrong match would come first in the list.
        for (auto [r, age] : {std::pair<CalibrationDataMatrix*, int>{&older, 300}, {&newer, 200}, {&other, 10}}) {
            // Qt can set a file time only on an open file.
            QFile f(r->getAbsoluteFileName());
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(now.addSecs(-age), QFileDevice::FileModificationTime));
        }
        // These three are written last and so are newer than both real records; each breaks the
        // name pattern in a different way.
        QVERIFY(quelto::test::writeFile(calibration + "13_ab.NXCDM", "wrong ending"));
        QVERIFY(quelto::test::writeFile(calibration + "14_ab.nxcdm.bak", "wrong ending"));
        QVERIFY(quelto::test::writeFile(calibration + "ab.nxcdm", "no serial field"));

        QStringList ab;
        for (const QFileInfo& info : CalibrationDataMatrix::recordsOfDevice(0xAB))
            ab << info.fileName();
        // Newest first: measurement 11 is 200 seconds old, measurement 10 is 300.
        QCOMPARE(ab, (QStringList{"11_ab.nxcdm", "10_ab.nxcdm"}));

        QStringList oneAb;
        for (const QFileInfo& info : CalibrationDataMatrix::recordsOfDevice(0x1AB))
            oneAb << info.fileName();
        QCOMPARE(oneAb, QStringList{"12_1ab.nxcdm"});
        // The digit b ends both ab and 1ab, so an empty list shows that the whole serial is
        // compared.
        QVERIFY(CalibrationDataMatrix::recordsOfDevice(0xB).isEmpty());
    }

    void debugPrintLogsCentreRadiiAndEigenvectors()
    {
        Ellipsoid m{};
        m.e_center[0] = 1.5;
        m.e_center[1] = -2;
        m.e_center[2] = 0.25;
        m.e_radii[0] = m.e_radii[1] = m.e_radii[2] = 40;
        for (int i = 0; i < 9; ++i)
            m.e_eigenvecs[i] = i;
        CalibrationDataMatrix record(1, 2, m);
        // The texts must match exactly, including the number format: -2 is printed without
        // decimals.
        QTest::ignoreMessage(QtDebugMsg, " calibrationDataMatrix Center: 1.5,-2,0.25");
        QTest::ignoreMessage(QtDebugMsg, " calibrationDataMatrix Radii: 40,40,40");
        QTest::ignoreMessage(QtDebugMsg, " calibrationDataMatrix eigenvecs: 0,1,2,3,4,5,6,7,8");
        record.debugPrint();
    }
};

QUELTO_TEST_CLASS(CalibrationRecordTest)

} // namespace QUELTO_TEST_FILE

#include "tst_CalibrationDataMatrix.moc"
