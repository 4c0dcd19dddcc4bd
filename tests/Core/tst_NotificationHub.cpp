// The notification hub: singleton life cycle, clamping, the upload slots and
// the sorted processing list.
#include "support/TryTimeouts.h"
#include "NotificationHub.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>
#include <cmath>
#include <limits>

namespace QUELTO_TEST_FILE {

namespace {

// The values index both the row-name table in clamp_data() and the signal table in clamp(), and
// the loop there runs from Record to IO. Reordering or inserting a value means changing both
// tables and the switch as well.
enum ClampedKind { Record, Config, Connection, IO };

// Reads the names through the property system, so it needs no cast to the entry type. An object
// without the property adds an empty string, which keeps its place in the list and so shows up in
// a comparison.
QStringList kitNames(const QList<QObject*>& states)
{
    QStringList names;
    for (QObject* o : states)
        names << o->property("KitName").toString();
    return names;
}

} // namespace

// The tests share one process-wide hub and watch it through its signals. A spy or connection
// belongs to the hub that was current when it was made, so each test fetches the hub first and
// attaches to that one.
class NotificationHubTest : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this after each test function and each data row, so the next one starts with a
    // newly built hub and no leftover connections or entries.
    void cleanup() { NotificationHub::drop(); }

    void instanceAndDrop()
    {
        NotificationHub* first = NotificationHub::instance();
        QVERIFY(first);
        QCOMPARE(NotificationHub::instance(), first);
        // The guarded pointer turns null when the hub is destroyed, which proves the deletion.
        // Comparing the addresses of the first and second hub would not, since the allocator may
        // hand out the same address again.
        QPointer<NotificationHub> watch(first);
        NotificationHub::drop();
        QVERIFY(watch.isNull());
        NotificationHub* second = NotificationHub::instance();
        QVERIFY(second);
        QCOMPARE(NotificationHub::instance(), second);
        NotificationHub::drop();
        NotificationHub::drop(); // a second drop finds nothing to delete
    }

    void concurrentFirstUseCreatesOneHub()
    {
        // Each round removes the hub first, so the eight tasks all compete to be the first user.
        // One round could pass by lucky timing; twenty make a race more likely to show.
        for (int round = 0; round < 20; ++round) {
            NotificationHub::drop();
            QList<QFuture<NotificationHub*>> seen;
            for (int i = 0; i < 8; ++i)
                seen << QtConcurrent::run([] { return NotificationHub::instance(); });
            // result() blocks until its task is done, so after this loop no task of the round is
            // still inside instance() when the next round drops the hub.
            for (QFuture<NotificationHub*>& f : seen)
                QCOMPARE(f.result(), seen.first().result());
        }
    }

    // Four kinds times eleven values give 44 rows. The expected rule: below 0 becomes 0 and above
    // 1 becomes 1, except that exactly -1, exactly 2 and NaN pass unchanged. So 1.5 gives 1, and
    // -1.0000001 gives 0 because only -1 itself is let through.
    void clamp_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // clang-format off
        const struct {
            double in, out;
            const char* name;
        } values[] = {{1.5, 1.0, "1.5"},   {-0.2, 0.0, "-0.2"}, {-1.0, -1.0, "-1"},  {2.0, 2.0, "2"},
                      {0.37, 0.37, "0.37"}, {0.0, 0.0, "0"},     {1.0, 1.0, "1"},    {-5.0, 0.0, "-5"},
                      {1e300, 1.0, "huge"}, {nan, nan, "nan"},   {-1.0000001, 0.0, "just below -1"}};
        // clang-format on
        const char* kinds[] = {"record", "config", "connection", "io"};
        for (int k = Record; k <= IO; ++k)
            for (const auto& v : values)
                QTest::addRow("%s %s", kinds[k], v.name) << k << v.in << v.out;
    }
    void clamp()
    {
        QFETCH(int, kind);
        QFETCH(double, in);
        QFETCH(double, out);
        NotificationHub* hub = NotificationHub::instance();
        // The string form of the signals lets four different members sit in one array, indexed by
        // kind. The text must match the declared parameter types, or the spy is invalid and
        // records nothing.
        const char* signal[] = {SIGNAL(progressRecord(QString, double)), SIGNAL(progressConfig(QString, double)),
                                SIGNAL(progressConnection(QString, double)), SIGNAL(progressIO(QString, double))};
        QSignalSpy spy(hub, signal[kind]);
        switch (kind) {
        case Record:
            hub->sendProgressRecord("info", in);
            break;
        case Config:
            hub->sendProgressConfig("info", in);
            break;
        case Connection:
            hub->sendProgressConnection("info", in);
            break;
        default:
            hub->sendProgressIO("info", in);
            break;
        }
        QCOMPARE(spy.count(), 1); // emitted directly, once
        QCOMPARE(spy.at(0).at(0).toString(), QString("info"));
        const double emitted = spy.at(0).at(1).toDouble();
        // NaN is not equal to itself under ==, so that row is checked by its kind and not by its
        // value.
        if (std::isnan(out))
            QVERIFY(std::isnan(emitted));
        else
            QCOMPARE(emitted, out);
    }

    void uploadProcessAndFirmwareAreNotClamped()
    {
        NotificationHub* hub = NotificationHub::instance();
        QSignalSpy upload(hub, &NotificationHub::progressUpload);
        QSignalSpy process(hub, &NotificationHub::progressProcess);
        QSignalSpy fw(hub, &NotificationHub::progressFwUpdate);
        QSignalSpy devices(hub, &NotificationHub::updatableDevices);

        // The expected message must be announced before the call that logs it, and the test fails
        // if it never arrives.
        QTest::ignoreMessage(QtDebugMsg, "notif: progress upload: -3");
        hub->sendProgressUpload("up", -3.0, 12.5);
        // The log text is rounded to six significant digits, while the signal must still carry
        // 0.1234567, as checked below.
        QTest::ignoreMessage(QtDebugMsg, "notif: progress upload: 0.123457");
        hub->sendProgressUpload("up", 0.1234567, 0.0);
        QTest::ignoreMessage(QtDebugMsg, "notif: progress process: 1.5");
        hub->sendProgressProcess("proc", 1.5);
        hub->sendProgressFwUpdate("fw", 0.5f, 3.0f);
        hub->sendUpdatableDevices(4, "190411090851");

        QCOMPARE(upload.count(), 2);
        QCOMPARE(upload.at(0), QVariantList({"up", -3.0, 12.5}));
        QCOMPARE(upload.at(1).at(1).toDouble(), 0.1234567);
        QCOMPARE(process.count(), 1);
        QCOMPARE(process.at(0), QVariantList({"proc", 1.5}));
        QCOMPARE(fw.count(), 1);
        // The arguments go in as float, but the signal must deliver double. 0.5 and 3.0 are exact
        // in both types, so widening cannot disturb the comparisons.
        QCOMPARE(fw.at(0).at(1).userType(), int(QMetaType::Double));
        QCOMPARE(fw.at(0).at(1).toDouble(), 0.5);
        QCOMPARE(fw.at(0).at(2).toDouble(), 3.0);
        QCOMPARE(devices.count(), 1);
        QCOMPARE(devices.at(0), QVariantList({4, "190411090851"}));
    }

    void uploadSlots()
    {
        NotificationHub* hub = NotificationHub::instance();
        QSignalSpy upload(hub, &NotificationHub::progressUpload);
        QTest::ignoreMessage(QtDebugMsg, "notif: progress upload: -1");
        // Calling by name checks that the method is known to the meta-object system; a wrong name
        // or signature makes invokeMethod return false. Hub and caller share a thread, so the call
        // runs at once and the spy can be read straight after.
        QVERIFY(
            QMetaObject::invokeMethod(hub, "sendProgressMERLAUploadIncomplete", Q_ARG(QString, "Hip device missing")));
        QTest::ignoreMessage(QtDebugMsg, "notif: progress upload: -2");
        QVERIFY(QMetaObject::invokeMethod(hub, "sendProgressMeasurementNotFound"));
        QCOMPARE(upload.count(), 2);
        QCOMPARE(upload.at(0), QVariantList({"Hip device missing", -1.0, 0.0}));
        QCOMPARE(upload.at(1),
                 QVariantList({"No data to upload. Measurement not found or all devices offline.", -2.0, 0.0}));
    }

    void sendsFromAnotherThreadReachTheMainThreadQueued()
    {
        NotificationHub* hub = NotificationHub::instance();
        // Needs no lock: the queued connection with this as context runs the lambda in the test's
        // thread, never in the worker.
        QList<double> received;
        connect(
            hub, &NotificationHub::progressIO, this, [&received](const QString&, double p) { received << p; },
            Qt::QueuedConnection);
        QThread* worker = QThread::create([hub] { hub->sendProgressIO("io", 0.25); });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
        // wait() above blocks without running the event loop, so the queued value is still pending
        // here. This macro processes events until it arrives.
        QTRY_COMPARE(received, QList<double>{0.25});
    }

    void processingList_data()
    {
        QTest::addColumn<QVariantMap>("progress");
        QTest::addColumn<QStringList>("order");
        // As text, "40" would come before "7". "x" is no number and is expected ahead of both.
        QTest::newRow("numeric order, not text order")
            << QVariantMap{{"Kit A", "40"}, {"Kit B", "7"}, {"Kit C", "x"}} << QStringList{"Kit C", "Kit B", "Kit A"};
        QTest::newRow("already ordered") << QVariantMap{{"a", "1"}, {"b", "2"}, {"c", "100"}}
                                         << QStringList{"a", "b", "c"};
        // The blank entry is expected between -3 and 5, the place a value of 0 would take.
        QTest::newRow("negative and blank")
            << QVariantMap{{"a", "5"}, {"b", "-3"}, {"c", ""}} << QStringList{"b", "c", "a"};
        QTest::newRow("empty") << QVariantMap{} << QStringList{};
    }
    void processingList()
    {
        QFETCH(QVariantMap, progress);
        QFETCH(QStringList, order);
        QMap<QString, QString> map;
        for (auto it = progress.cbegin(); it != progress.cend(); ++it)
            map.insert(it.key(), it.value().toString());

        NotificationHub* hub = NotificationHub::instance();
        QSignalSpy spy(hub, &NotificationHub::newProcessingState);
        hub->sendNewProcessingState(3, 9, map);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 3);
        QCOMPARE(spy.at(0).at(1).toInt(), 9);
        const QList<QObject*> states = spy.at(0).at(2).value<QList<QObject*>>();
        QCOMPARE(kitNames(states), order);
        for (QObject* o : states) {
            // The hub is the parent, so it owns the entries and receivers must not delete them.
            QCOMPARE(o->parent(), hub);
            QCOMPARE(o->property("KitProcess").toString(), map.value(o->property("KitName").toString()));
            auto* state = qobject_cast<ProcessingState*>(o);
            QVERIFY(state);
            QCOMPARE(state->getKitProcess(), map.value(state->getKitName()));
        }
    }

    // The comparison must be strict: an entry is not lower than itself, as sorting algorithms
    // require. "9" against "10" tells numeric from text order, and "ten" ranks below 9.
    void lowerProgressThan()
    {
        ProcessingState a(nullptr, "a", "9");
        ProcessingState b(nullptr, "b", "10");
        ProcessingState junk(nullptr, "c", "ten");
        QVERIFY(ProcessingState::lowerProgressThan(&a, &b));
        QVERIFY(!ProcessingState::lowerProgressThan(&b, &a));
        QVERIFY(ProcessingState::lowerProgressThan(&junk, &a));
        QVERIFY(!ProcessingState::lowerProgressThan(&a, &a));
    }

    // Without the mend every report's entries stayed children of the hub until
    // it was deleted, so memory grew with every report of a long run.
    void processingEntriesNoLongerPileUpAcrossReports()
    {
        NotificationHub* hub = NotificationHub::instance();
        QSignalSpy spy(hub, &NotificationHub::newProcessingState);
        QList<QPointer<QObject>> earlier;
        constexpr int kReports = 300;
        for (int i = 0; i < kReports; ++i) {
            QMap<QString, QString> map{{"Kit A", QString::number(i % 100)}, {"Kit B", "50"}, {"Kit C", "x"}};
            hub->sendNewProcessingState(i, kReports, map);
            // The last report is left out because its entries must stay alive. That leaves 299
            // reports of three entries, 897 guarded pointers expected to be null at the end.
            if (i < kReports - 1)
                for (QObject* o : spy.last().at(2).value<QList<QObject*>>())
                    earlier << o;
        }
        const QList<QObject*> latest = spy.last().at(2).value<QList<QObject*>>();
        // The newest list is intact at the moment it is emitted and after.
        QCOMPARE(latest.size(), 3);
        // Objects given to deleteLater() go only when their deferred-delete event is delivered, so
        // the test delivers those events itself. Afterwards the spy's older records hold dangling
        // pointers; only the guarded copies may be examined.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        const QList<ProcessingState*> alive =
            hub->findChildren<ProcessingState*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(alive.size(), 3);
        for (QObject* o : latest)
            QVERIFY(alive.contains(qobject_cast<ProcessingState*>(o)));
        for (const QPointer<QObject>& p : earlier)
            QVERIFY(p.isNull());
        // The last report has i = 299, so Kit A stands at 99, above Kit B's 50, and comes last.
        QCOMPARE(kitNames(latest), QStringList({"Kit C", "Kit B", "Kit A"}));
    }

    void entriesOfTheLatestListSurviveUntilTheNextReport()
    {
        NotificationHub* hub = NotificationHub::instance();
        QSignalSpy spy(hub, &NotificationHub::newProcessingState);
        hub->sendNewProcessingState(0, 1, {{"Kit", "10"}});
        QPointer<QObject> entry = spy.last().at(2).value<QList<QObject*>>().first();
        // Flushing the deferred deletions here shows that a report does not schedule its own
        // entries for deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!entry.isNull());
        hub->sendNewProcessingState(1, 1, {{"Kit", "100"}});
        QVERIFY(!entry.isNull()); // released only after the new list went out, deferred
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(entry.isNull());
    }
};

QUELTO_TEST_CLASS(NotificationHubTest)

} // namespace QUELTO_TEST_FILE

#include "tst_NotificationHub.moc"
