// The sample-time rule of a measurement: effective rate per edition, sample
// numbers to times, the live sample number and the calendar-day bounds.
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/Measurement.h"
#include "QueltoHelper.h"

#include <QtTest>

namespace QUELTO_TEST_FILE {

namespace {

// The clock handed to QueltoHelper is a plain function with no state of its own, so the moment it
// returns is kept here. A test sets it before the measurement asks for the time.
QDateTime fakeNow;
QDateTime fakeClock()
{
    return fakeNow;
}

// ignoreMessage compares the whole text, so this must match the logged message to the letter.
const QString kRateError = QStringLiteral("ERROR: returning sampling rate of 1 !!!");

} // namespace

class SampleTimeTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { quelto::test::freshSession(); }
    // Runs after a failed row too, since a failing QCOMPARE returns from the test at once, so the
    // fake clock does not stay in place for the next row.
    void cleanup() { QueltoHelper::setDateTimeSource(nullptr); }

    void effectiveRateFollowsTheEdition_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("rate");
        // Edition 1 gives 64 whatever is stored, and edition 2 gives 20. The other editions here
        // give the stored value, with 1 in place of a stored 0.
        QTest::newRow("MERLA 1000") << 1 << 1000 << 64;
        QTest::newRow("MERLA 0") << 1 << 0 << 64;
        QTest::newRow("FALDRIN 100") << 2 << 100 << 20;
        QTest::newRow("ORVEL 100") << 0 << 100 << 100;
        QTest::newRow("ORVEL 0") << 0 << 0 << 1;
        QTest::newRow("KOLM 500") << 3 << 500 << 500;
        QTest::newRow("DUNEL 0") << 5 << 0 << 1;
        QTest::newRow("LUPENTA 250") << 6 << 250 << 250;
        // The largest quint16: read through the property as an int it must stay 65535 and not turn
        // into -1.
        QTest::newRow("unknown edition 65535") << 261 << 65535 << 65535;
    }
    void effectiveRateFollowsTheEdition()
    {
        QFETCH(int, edition);
        QFETCH(int, stored);
        QFETCH(int, rate);
        Measurement m(nullptr, 0x7);
        m.setMeasurementType(edition);
        m.setSamplingRate(quint16(stored));
        // In the table a rate of 1 is expected just where 0 is stored and the edition has no fixed
        // rate, so it marks the rows that log. Each of the three reads below, the property's
        // included, needs its own expected message; one that does not come fails the row.
        if (rate == 1) {
            // Logged at every call, not once.
            QTest::ignoreMessage(QtDebugMsg, qPrintable(kRateError));
            QTest::ignoreMessage(QtDebugMsg, qPrintable(kRateError));
            QTest::ignoreMessage(QtDebugMsg, qPrintable(kRateError));
        }
        QCOMPARE(m.getSamplingRate(), quint16(rate));
        QCOMPARE(m.getSamplingRate(), quint16(rate));
        QCOMPARE(m.property("SamplingRate").toInt(), rate);
    }

    void sampleNumbersBecomeTimes_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("sample");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<qint64>("offsetMs");
        QTest::newRow("MERLA 128") << 1 << 1000 << 128 << false << qint64(2000);
        QTest::newRow("3 Hz, 1 truncates") << 0 << 3 << 1 << false << qint64(333);
        // -1000 / 3 is -333.3 and is cut to -333; rounding down would give -334.
        QTest::newRow("3 Hz, -1 truncates toward zero") << 0 << 3 << -1 << false << qint64(-333);
        QTest::newRow("64 Hz, -64 relative") << 3 << 64 << -64 << true << qint64(-1000);
        QTest::newRow("64 Hz, 0 relative") << 3 << 64 << 0 << true << qint64(0);
        // The product 2147483647000 needs 64 bits, hence the cast before the multiplication.
        // Divided by 20 it gives 107374182350 ms.
        QTest::newRow("FALDRIN 2^31-1") << 2 << 0 << 2147483647 << false << qint64(2147483647) * 1000 / 20;
        QTest::newRow("rate 0 counts as 1") << 0 << 0 << 5 << false << qint64(5000);
    }
    void sampleNumbersBecomeTimes()
    {
        QFETCH(int, edition);
        QFETCH(int, stored);
        QFETCH(int, sample);
        QFETCH(bool, relative);
        QFETCH(qint64, offsetMs);
        Measurement m(nullptr, 0x8);
        m.setMeasurementType(edition);
        m.setSamplingRate(quint16(stored));
        const QDateTime start(QDate(2019, 5, 6), QTime(10, 0, 0, 500));
        m.setStartTime(start);
        // The edition 2 row stores 0 as well but has its fixed rate, so no message comes there and
        // expecting one would fail it.
        if (stored == 0 && edition == 0)
            QTest::ignoreMessage(QtDebugMsg, qPrintable(kRateError));
        const QDateTime t = m.getSampleDateTime(sample, relative);
        // A relative time counts from the epoch, so the start set above must not enter it: sample
        // -64 at 64 Hz is -1000 ms.
        QCOMPARE(t.toMSecsSinceEpoch(), (relative ? 0 : start.toMSecsSinceEpoch()) + offsetMs);
    }

    void timeStampsInUnsignedArithmetic()
    {
        Measurement m(nullptr, 0x9);
        m.setSamplingRate(64);
        const QDateTime start(QDate(2019, 5, 6), QTime(10, 0, 0));
        m.setStartTime(start);
        const quint64 startMs = quint64(start.toMSecsSinceEpoch());
        QCOMPARE(m.getTimeStampFromSampleNumber(0), startMs);
        // 63 * 1000 / 64 is 984.375, truncated to 984.
        QCOMPARE(m.getTimeStampFromSampleNumber(63), startMs + 984);
        // A sample number past 32 bits; times 1000 it is about 1.1e15, which still fits a quint64.
        QCOMPARE(m.getTimeStampFromSampleNumber(quint64(1) << 40), startMs + (quint64(1) << 40) * 1000 / 64);
        QCOMPARE(m.getTimeStampFromSampleNumber(4294967295u), startMs + quint64(4294967295u) * 1000 / 64);
    }

    void liveSampleNumberFollowsTheClock_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<int>("rate");
        QTest::addColumn<quint32>("sample");
        QTest::newRow("10.5 s at 64 Hz") << qint64(10500) << 64 << quint32(672);
        // 333 * 3 / 1000 is 0.999 and gives 0, while one millisecond more makes 1.002 and gives 1.
        QTest::newRow("333 ms at 3 Hz truncates") << qint64(333) << 3 << quint32(0);
        QTest::newRow("334 ms at 3 Hz") << qint64(334) << 3 << quint32(1);
        QTest::newRow("a day at 100 Hz") << qint64(86400000) << 100 << quint32(8640000);
        // Mended: the start still ahead, or a count past 32 bits, stays in range.
        QTest::newRow("start ahead gives 0") << qint64(-5000) << 64 << quint32(0);
        // Three years are 94608000 s, or 6054912000 samples at 64 Hz, more than a quint32 holds.
        // The first factor is a qint64 because the milliseconds already overflow an int.
        QTest::newRow("beyond 32 bits gives the largest") << qint64(3) * 365 * 86400000 << 64 << quint32(4294967295u);
    }
    void liveSampleNumberFollowsTheClock()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(int, rate);
        QFETCH(quint32, sample);
        Measurement m(nullptr, 0xa);
        m.setSamplingRate(quint16(rate));
        const QDateTime start(QDate(2020, 2, 3), QTime(4, 5, 6));
        m.setStartTime(start);
        fakeNow = start.addMSecs(elapsedMs);
        QueltoHelper::setDateTimeSource(&fakeClock);
        QCOMPARE(m.getAbsoluteSampleNumber(), sample);
        QCOMPARE(m.property("SampleNumberLive").toUInt(), sample);
    }

    void calendarDayBoundsFromOneSecondAfterMidnight_data()
    {
        // Start 2019-03-04 10:00:00, stop 2019-03-06 12:00:00, 64 Hz.
        QTest::addColumn<QDateTime>("day");
        QTest::addColumn<quint32>("first");
        QTest::addColumn<quint32>("last");
        // From 10:00:00 to 00:00:01 are 50401 s, or 3225664 samples.
        const quint32 toFirstMidnight = (14 * 3600 + 1) * 64; // to 03-05 00:00:01
        const quint32 day = 86400 * 64;
        QTest::newRow("start day") << QDateTime(QDate(2019, 3, 4), QTime(23, 0)) << quint32(0) << toFirstMidnight;
        QTest::newRow("a day before the start")
            << QDateTime(QDate(2019, 3, 1), QTime(0, 0)) << quint32(0) << toFirstMidnight;
        // The last number of one day is also the first of the next, so neighbouring days share
        // their bound.
        QTest::newRow("following full day")
            << QDateTime(QDate(2019, 3, 5), QTime(0, 0)) << toFirstMidnight << toFirstMidnight + day;
        // The stop lies 50 hours after the start, at sample 11520000, well before the day's own
        // end.
        QTest::newRow("stop day ends at the stop") << QDateTime(QDate(2019, 3, 6), QTime(8, 0)) << toFirstMidnight + day
                                                   << quint32((2 * 86400 + 2 * 3600) * 64);
    }
    void calendarDayBoundsFromOneSecondAfterMidnight()
    {
        QFETCH(QDateTime, day);
        QFETCH(quint32, first);
        QFETCH(quint32, last);
        Measurement m(nullptr, 0xb);
        m.setMeasurementType(1); // MERLA: 64 Hz whatever is stored
        m.setStartTime(QDateTime(QDate(2019, 3, 4), QTime(10, 0, 0)));
        m.setStopTime(QDateTime(QDate(2019, 3, 6), QTime(12, 0, 0)));
        // The parentheses keep the macro from taking the comma inside the braces as the end of an
        // argument.
        QCOMPARE(m.getMinMaxSampleNumbersForDay(day), (QList<quint32>{first, last}));
    }
};

QUELTO_TEST_CLASS(SampleTimeTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementSampleTime.moc"
