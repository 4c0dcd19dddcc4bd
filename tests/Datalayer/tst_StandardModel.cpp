// The table-model base: its own and attached lists, insertion, removal with
// the object's file, emptying, sorting by display name, change reports and
// the row lookup by a role's value.
#include "support/TryTimeouts.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/StandardModel.h"
#include "Datalayer/Storable.h"

#include <QAbstractItemModelTester>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// A stored object with a name of its own and a record file in "Items/".
class Item : public Storable
{
public:
    // The value is optional because most lookups and sorts here go by name alone. An item without
    // one carries a null QString.
    explicit Item(const QString& itemName, const QString& itemValue = QString())
        : name(itemName)
        , value(itemValue)
    {
    }
    QString displayName() const override { return name; }
    // The object's address in hexadecimal goes into the name. Two live items therefore differ in
    // file name even when their display names are equal, and the name holds for the object's whole
    // life.
    QString generateFileName() override { return QStringLiteral("item_") + QString::number(quintptr(this), 16); }
    QString storagePath() override { return sessionPath() + QStringLiteral("Items/"); }
    QString entityName() override { return QStringLiteral("Item"); }
    QString fileEnding() override { return QStringLiteral("nxi"); }
    // Reads nothing and reports failure. The tests of this model write records and look for their
    // files, but do not load them back.
    bool tryLoadFromStream(QDataStream&, bool, Storable**) override { return false; }
    QDataStream& saveToStream(QDataStream& stream) override { return stream << name; }
    void announce() { emit persistentChanged(this); }
    void announceVolatile() { emit volatileChanged(this); }

    QString name;
    QString value;
};

// Two roles: "Name" (257) and "Value" (258); role 0 answers the value too.
class ItemModel : public StandardModel
{
public:
    explicit ItemModel(bool ownList = true)
        : StandardModel(nullptr, ownList)
    {
    }
    // An invalid index is turned away before its row is used, which also covers negative rows. Any
    // other index needs a list to be attached, because dataList is dereferenced without a test.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= dataList->size())
            return QVariant();
        // The cast is not checked at run time, so a list attached to this model may hold nothing
        // but Item objects.
        auto* item = static_cast<Item*>(dataList->at(index.row()));
        switch (role) {
        case Qt::UserRole + 1:
            return item->name;
        case Qt::UserRole + 2:
        // Role 0 falls through to the value so that a lookup with an unknown role name has
        // something to compare. The "NoSuchRole" row of indexOfValue_data relies on it.
        case 0:
            return item->value;
        default:
            return QVariant();
        }
    }
    QHash<int, QByteArray> roleNames() const override
    {
        // getIndexOfValue is given these names. The keys have to match the cases in data(), or a
        // lookup by name would compare against an invalid QVariant.
        return {{Qt::UserRole + 1, "Name"}, {Qt::UserRole + 2, "Value"}};
    }
};

// Keeps the list's order and repeats an object listed twice, so a comparison shows both position
// and duplicates. The pointers must be non-null and alive.
QStringList names(const QList<Storable*>& list)
{
    QStringList out;
    for (Storable* s : list)
        out << s->displayName();
    return out;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in "_data" fills the table for
// the slot of the same name without that ending, which then runs once for each row.
class StandardModelTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and again for each data row, so record files left by one run are not
    // met by the next.
    void init() { freshSession(); }

    void constructionAndFlags()
    {
        ItemModel model;
        QVERIFY(model.getDataList());
        QVERIFY(model.getDataList()->isEmpty());
        QCOMPARE(model.parent(), static_cast<QObject*>(nullptr));
        QCOMPARE(model.property("Count").toInt(), 0);
        QCOMPARE(model.columnCount(), 2);
        QCOMPARE(model.getIndexOfValue("x", "Name"), -1);

        // Without a list of its own the model starts with a null list pointer, and it must be
        // possible to destroy it in that state, here through the base class.
        StandardModel* parentless = new ItemModel(false);
        QVERIFY(parentless->getDataList() == nullptr);
        delete parentless;
    }

    void sorting_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("sorted");
        // The order is descending by character code and respects case: b is 98, a is 97 and B is
        // 66, which gives b, a, B. An order that ignored case would put both b's first.
        QTest::newRow("b, B, a") << QStringList{"b", "B", "a"} << QStringList{"b", "a", "B"};
        QTest::newRow("z before a") << QStringList{"apple", "zebra", "mango"} << QStringList{"zebra", "mango", "apple"};
        // Sorting nothing still has to give one reset and both log lines, since sorting() checks
        // these for each row.
        QTest::newRow("empty list") << QStringList() << QStringList();
    }

    void sorting()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, sorted);
        // Declared before the model, so the model is destroyed first and its list does not outlive
        // the items it points to.
        std::vector<std::unique_ptr<Item>> items;
        ItemModel model;
        for (const QString& n : input) {
            items.emplace_back(new Item(n));
            // Appending straight to the list keeps the input order and emits no row signals.
            // prependItem would reverse the input.
            model.getDataList()->append(items.back().get());
        }
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        LogCapture capture;
        model.reorder();
        QCOMPARE(names(*model.getDataList()), sorted);
        // The whole sort is told to views as a single reset, not as a series of row moves.
        QCOMPARE(reset.count(), 1);
        const QStringList lines = capture.lines().filter(QStringLiteral("Standard Model"));
        QCOMPARE(lines,
                 (QStringList{"qu.Data:  Before ordering Standard Model", "qu.Data:  After ordering Standard Model"}));
        QCOMPARE(capture.count(" Before ordering Standard Model", QtInfoMsg), 1);
    }

    // True means that the first argument belongs before the second, and the greater name goes
    // first: (b, a) is true, (a, b) is false. A null on either side gives false.
    void orderOperator()
    {
        Item a("a"), b("b");
        QVERIFY(orderStorableOperator(&a, &b) == false);
        QVERIFY(orderStorableOperator(&b, &a));
        QVERIFY(!orderStorableOperator(nullptr, &a));
        QVERIFY(!orderStorableOperator(&a, nullptr));
    }

    void oneObjectPrependedTwice()
    {
        ItemModel model;
        // The tester checks the model's consistency whenever it signals a change, and in this mode
        // a violation counts as a failure of the running test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Item other("other"), twice("twice");
        QSignalSpy count(&model, &StandardModel::modelCountChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.prependItem(&twice);
        model.prependItem(&other);
        // The same object may be listed more than once. It now stands at rows 0 and 2, with
        // "other" between them.
        model.prependItem(&twice);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.property("Count").toInt(), 3);
        QCOMPARE(count.count(), 3);
        QCOMPARE(inserted.count(), 3);
        QCOMPARE(names(*model.getDataList()), (QStringList{"twice", "other", "twice"}));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        twice.announce();
        twice.announceVolatile();
        // Two reports come from two signals, although the object is listed twice. A second
        // subscription made by the second prepend would have given four.
        QCOMPARE(changed.count(), 2); // one subscription per signal
        for (const QList<QVariant>& args : changed) {
            // Both corners are the first row where the object is found; its second place at row 2
            // gets no report of its own.
            QCOMPARE(args.at(0).toModelIndex(), model.index(0, 0));
            QCOMPARE(args.at(1).toModelIndex(), model.index(0, 0));
            // An empty role list is Qt's way of saying that all roles may have changed.
            QVERIFY(args.at(2).value<QVector<int>>().isEmpty());
        }
    }

    void changeReportsFromAnotherThreadArriveQueued()
    {
        ItemModel model;
        Item item("i");
        model.prependItem(&item);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QThread worker;
        QObject onWorker;
        onWorker.moveToThread(&worker);
        worker.start();
        // The call blocks until announce() has returned on the worker, so the signal has certainly
        // been emitted before the count is checked. The worker must be running, or this would wait
        // for good.
        QMetaObject::invokeMethod(
            &onWorker, [&item] { item.announce(); }, Qt::BlockingQueuedConnection);
        worker.quit();
        // A QThread must have finished before it is destroyed, and this one is a local variable.
        worker.wait();
        QCOMPARE(changed.count(), 0); // not yet delivered: queued to the model's thread
        // The retrying macro runs the event loop, which is what delivers the queued report.
        QTRY_COMPARE(changed.count(), 1);
    }

    void removeItemErasesAlsoAnObjectItDoesNotList()
    {
        ItemModel model;
        Item listed("listed"), absent("absent");
        // Both files must exist first, or the later checks that they are gone would pass without
        // any erasing.
        QVERIFY(listed.saveToDiskImmediate() && absent.saveToDiskImmediate());
        model.prependItem(&listed);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy count(&model, &StandardModel::modelCountChanged);
        // An object missing from the list still loses its file, and the model still signals one
        // reset and one count change, while the row count stays at 1.
        model.removeItem(&absent);
        QVERIFY(!QFile::exists(absent.getAbsoluteFileName()));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(count.count(), 1);
        QCOMPARE(model.rowCount(), 1);

        model.removeItem(&listed);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!QFile::exists(listed.getAbsoluteFileName()));

        // Erasing off: the file stays.
        Item kept("kept");
        QVERIFY(kept.saveToDiskImmediate());
        // Erasing is on by default, as the two removals above show, so it has to be switched off
        // explicitly.
        model.setEraseFileOnRemove(false);
        model.prependItem(&kept);
        model.removeItem(&kept);
        QVERIFY(QFile::exists(kept.getAbsoluteFileName()));
    }

    void removeRowErasesTheRowsFile()
    {
        ItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Item a("a"), b("b");
        QVERIFY(a.saveToDiskImmediate() && b.saveToDiskImmediate());
        model.prependItem(&a);
        model.prependItem(&b);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        // Prepending put b at row 0 and a at row 1, so this takes out a and must leave b's file
        // alone.
        QVERIFY(model.removeRow(1));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(names(*model.getDataList()), QStringList{"b"});
        QVERIFY(!QFile::exists(a.getAbsoluteFileName()));
        QVERIFY(QFile::exists(b.getAbsoluteFileName()));
    }

    // Answered true before: a caller removing a device believed it gone.
    void rowOutsideTheListWasReportedAsRemoved_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("-1") << -1;
        // With one item listed the valid row is 0, so 1 is the first row past the end.
        QTest::newRow("Count") << 1;
    }

    void rowOutsideTheListWasReportedAsRemoved()
    {
        QFETCH(int, row);
        ItemModel model;
        Item a("a");
        QVERIFY(a.saveToDiskImmediate());
        model.prependItem(&a);
        QSignalSpy count(&model, &StandardModel::modelCountChanged);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QVERIFY(!model.removeRow(row));
        QVERIFY(!model.removeRow(row, QModelIndex()));
        // Each of the two refused calls still emits the count signal once, though no row is
        // removed and the file stays.
        QCOMPARE(count.count(), 2);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(QFile::exists(a.getAbsoluteFileName()));
    }

    void clearEmptiesTheOwnersList()
    {
        Item a("a"), b("b");
        QVERIFY(a.saveToDiskImmediate());
        QList<Storable*> owners{&a, &b};
        ItemModel model(false);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy count(&model, &StandardModel::modelCountChanged);
        model.setDataList(&owners);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(count.count(), 1);
        QCOMPARE(model.rowCount(), 2);
        // The model works on the caller's list itself and not on a copy, which is why clear()
        // below empties owners.
        QCOMPARE(model.getDataList(), &owners);

        // Attached objects are subscribed.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        b.announce();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);

        model.clear();
        QVERIFY(owners.isEmpty());
        QCOMPARE(reset.count(), 2);
        QCOMPARE(count.count(), 2);
        // Unlike removeItem and removeRow, clear() leaves the record files in place even with
        // erasing at its default.
        QVERIFY(QFile::exists(a.getAbsoluteFileName())); // nothing erased
    }

    void indexOfValue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("row");
        // clang-format off
        QTest::newRow("last of two matches") << "same" << "Value" << 2;
        QTest::newRow("single match") << "n1" << "Name" << 1;
        QTest::newRow("case matters") << "SAME" << "Value" << -1;
        QTest::newRow("no match") << "none" << "Name" << -1;
        QTest::newRow("unknown role name means role 0") << "same" << "NoSuchRole" << 2;
        // clang-format on
    }

    void indexOfValue()
    {
        QFETCH(QString, value);
        QFETCH(QString, role);
        QFETCH(int, row);
        ItemModel model;
        Item a("n0", "same"), b("n1", "other"), c("n2", "same");
        // Prepending in reverse gives n0, n1, n2 at rows 0, 1, 2. "same" is the value of rows 0
        // and 2, and the lookup answers 2, the last match.
        model.prependItem(&c);
        model.prependItem(&b);
        model.prependItem(&a);
        QCOMPARE(model.getIndexOfValue(value, role), row);
    }

    void reorderAfterEveryChangeReport()
    {
        ItemModel model;
        Item a("a"), b("b"), outside("zz");
        model.prependItem(&b);
        model.prependItem(&a);
        model.setReorder();
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        outside.announce(); // not listed, not subscribed: nothing
        QCOMPARE(reset.count(), 0);
        // Calling the handler directly skips the subscription, so this shows that sorting does not
        // depend on finding the object in the list.
        model.ItemChanged(&outside); // a report of an object not in the list still sorts
        QCOMPARE(reset.count(), 1);
        QCOMPARE(names(*model.getDataList()), (QStringList{"b", "a"}));
        model.resetReorder();
        // As "c" the item would now sort ahead of "b". The reset count staying at 1 shows that no
        // sort follows once reordering is off.
        a.name = "c";
        a.announce();
        QCOMPARE(reset.count(), 1);
    }

    void updateOnDiskFollowsItsFlag()
    {
        ItemModel model;
        Item a("a");
        model.setUpdateFileOnChange(false);
        model.updateOnDisk(&a);
        QVERIFY(!QFile::exists(a.getAbsoluteFileName()));
        model.setUpdateFileOnChange(true);
        // The same call as before now writes the file, so the flag alone makes the difference.
        model.updateOnDisk(&a);
        QVERIFY(QFile::exists(a.getAbsoluteFileName()));
    }

    void modelTesterOverEveryOperation()
    {
        ItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Item a("a", "1"), b("b", "2"), c("c", "3");
        model.prependItem(&a);
        model.prependItem(&b);
        model.prependItem(&c);
        model.reorder();
        a.announce();
        // The rows are c, b, a here, so c goes. No item was saved, which means a removal has to
        // succeed even when there is no file to erase.
        QVERIFY(model.removeRow(0));
        model.removeItem(&b);
        QList<Storable*> other{&a, &b, &c};
        model.setDataList(&other);
        model.clear();
        QCOMPARE(model.rowCount(), 0);
    }
};

QUELTO_TEST_CLASS(StandardModelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_StandardModel.moc"
