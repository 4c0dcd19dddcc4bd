#pragma once

#include <QDateTime>
#include <QList>

class Measurement;
class MerlaKit;

// A MERLA kit's week for the result screens, recorded at the rate the
// devices compute their own values (counts and steps per 2-s epoch, belt
// readings per second) instead of raw 64-Hz acceleration, then processed by
// the MERLA processor. Each day the person walks 07:00-08:00, marches
// 10:00-11:00, runs 17:00-17:30 and rests otherwise; the belt is worn
// 06:00-08:00 (the heart-rate steps of the processing grow fast with the
// readings: a belt worn 16 hours a day makes a week take minutes) except on
// the days listed without heart rate.
namespace quelto::test {

class MerlaWeek
{
public:
    static constexpr quint64 kKit = 0x2c;
    static constexpr quint64 kHip = 0x5a1;
    static constexpr quint64 kBackpack = 0x5a2;

    struct Options
    {
        QDateTime start = QDateTime(QDate(2026, 5, 4), QTime(6, 0, 0));
        int days = 7;
        // Day indices (0 = the first day) on which no belt was worn.
        QList<int> daysWithoutHeartRate{3};
        bool pressure = true;
        // Hours of the day between which the belt is worn.
        int beltFrom = 6;
        int beltTo = 8;
    };

    // Fills the measurement (MERLA type, start set, stop at 23:00 of the
    // last day) with the two devices, their tracks and a kit copy (the
    // measurement does not own it: the caller deletes it after the
    // measurement is gone).
    static MerlaKit* record(Measurement* measurement, const Options& options);
    // Runs the MERLA processing of the kit; false when it did not end within
    // the time-out or left the kit unprocessed.
    static bool process(Measurement* measurement, int timeoutMs = 600000);

    // What the person does at a second of the day.
    enum Activity { Rest, Walking, Marching, Running };
    static Activity activityAt(int secondOfDay);
};

} // namespace quelto::test
