// The flat sample series of a chunk against an ordered map as reference:
// inserting in and out of order, replacing, removing, taking stored pairs in
// any order, range bounds at the edges, and the stored record bytes.
#include "Datalayer/SampleSeries.h"
#include "support/TestRegistry.h"
#include "tst_TrackFixtures.h"

#include <QDataStream>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace trackfixtures;

namespace {

using Steps = QList<QPair<quint32, double>>;

// A failing QCOMPARE returns from this helper only, and the calling test goes on, marked as
// failed. The size is compared first so that the loop does not ask the series for positions it
// does not have.
void compareWithMap(const SampleSeries<double>& series, const QMap<quint32, double>& reference)
{
    QCOMPARE(series.size(), reference.size());
    int i = 0;
    for (auto it = reference.constBegin(); it != reference.constEnd(); ++it, ++i) {
        QCOMPARE(series.keyAt(i), it.key());
        QCOMPARE(series.valueAt(i), it.value());
    }
    // firstKey and lastKey of a QMap require at least one entry, so an empty series is compared by
    // size alone.
    if (!reference.isEmpty()) {
        QCOMPARE(series.firstKey(), reference.firstKey());
        QCOMPARE(series.lastKey(), reference.lastKey());
    }
}

using VectorMap = QMap<quint32, QList<double>>;
// A step on a vector series: insert the number with the values, or, with
// remove set, remove the number.
struct VectorStep
{
    // A later step with the same number replaces the earlier value, as in a map.
    quint32 key;
    QList<double> value;
    // Defaults to false, so rows that only insert can leave it out. For a removal the values are
    // ignored.
    bool remove = false;
};
using VectorSteps = QList<VectorStep>;

// The same check for samples that are lists. The component count is compared apart from the values
// because the series has to work out each length, and an empty list is still a sample with count
// 0.
void compareWithMap(const VectorSampleSeries& series, const VectorMap& reference)
{
    QCOMPARE(series.size(), reference.size());
    int i = 0;
    for (auto it = reference.constBegin(); it != reference.constEnd(); ++it, ++i) {
        QCOMPARE(series.keyAt(i), it.key());
        QCOMPARE(series.componentCount(i), it.value().size());
        QCOMPARE(series.valueAt(i), it.value());
    }
    if (!reference.isEmpty()) {
        QCOMPARE(series.firstKey(), reference.firstKey());
        QCOMPARE(series.lastKey(), reference.lastKey());
    }
    // A reader's range of every sample: the same lists in the same order.
    QList<quint32> keys{7};
    // Both lists already hold one entry, so the comparison also shows that appendTo adds behind
    // what is there instead of replacing it. mid(1) then skips that entry.
    QList<QList<double>> values{{-7.0}};
    series.appendTo(0, series.size(), keys, values);
    QCOMPARE(keys.mid(1), reference.keys());
    QCOMPARE(values.mid(1), reference.values());
}

// Position of an iterator of the reference, as the series counts them.
int positionOf(const QMap<quint32, double>& reference, QMap<quint32, double>::const_iterator it)
{
    return int(std::distance(reference.constBegin(), it));
}

} // namespace

} // namespace QUELTO_TEST_FILE
// Needs global scope, hence the namespace closed around it. It lets a whole list of steps be one
// test data column.
Q_DECLARE_METATYPE(QUELTO_TEST_FILE::VectorSteps)
namespace QUELTO_TEST_FILE {

class SampleSeriesTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each data row as well. Several rows write a chunk to the same path, and each has
    // to start without the file of the row before.
    void init() { wipeData(); }

    void insertingBehavesAsAnOrderedMap_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::newRow("empty") << Steps{};
        QTest::newRow("ascending") << Steps{{1, 1.0}, {2, 2.0}, {5, 5.0}, {9, 9.0}};
        QTest::newRow("descending") << Steps{{9, 9.0}, {5, 5.0}, {2, 2.0}, {1, 1.0}};
        QTest::newRow("one late sample in the middle") << Steps{{1, 1.0}, {3, 3.0}, {4, 4.0}, {2, 2.0}, {5, 5.0}};
        QTest::newRow("late sample before the first") << Steps{{10, 1.0}, {11, 2.0}, {0, 3.0}};
        QTest::newRow("duplicate of the last replaces it") << Steps{{1, 1.0}, {2, 2.0}, {2, 20.0}, {3, 3.0}};
        QTest::newRow("duplicate of the first replaces it") << Steps{{1, 1.0}, {2, 2.0}, {1, 10.0}};
        QTest::newRow("duplicate in the middle replaces it") << Steps{{1, 1.0}, {2, 2.0}, {3, 3.0}, {2, -2.0}};
        // 0x80000000 and 0xFFFFFFFF would be negative as signed numbers and sort before 0. The
        // last step replaces the value of 0, which by then is at the front.
        QTest::newRow("extreme numbers") << Steps{{0xFFFFFFFFu, 1.0}, {0, 2.0}, {0x80000000u, 3.0}, {0, 4.0}};
    }
    void insertingBehavesAsAnOrderedMap()
    {
        QFETCH(Steps, steps);
        SampleSeries<double> series;
        QMap<quint32, double> reference;
        for (const auto& step : steps) {
            series.insert(step.first, step.second);
            reference.insert(step.first, step.second);
            // Compared after each step, so a failure points at the insertion that broke the order
            // and not just at the end result.
            compareWithMap(series, reference);
        }
        // Removing each number (and one that is not there) keeps them alike.
        QVERIFY(!series.remove(7777));
        // A copy of the numbers, since the loop removes from the map while it walks. It takes
        // every second one from the end: of 1, 2, 5, 9 it removes 9 and then 2, which covers both
        // the last place and the middle and leaves 1 and 5.
        const QList<quint32> keys = reference.keys();
        for (int i = keys.size() - 1; i >= 0; i -= 2) {
            QVERIFY(series.remove(keys.at(i)));
            reference.remove(keys.at(i));
            compareWithMap(series, reference);
            QCOMPARE(series.indexOf(keys.at(i)), -1);
        }
    }

    // Numbers on, just beside and far outside the stored ones. The reference map supplies the
    // expected positions, so the rows need only the number.
    void boundsAtTheEdges_data()
    {
        QTest::addColumn<quint32>("key");
        // The series holds 10, 20, 30.
        for (const quint32 key : {0u, 9u, 10u, 11u, 19u, 20u, 21u, 30u, 31u, 0xFFFFFFFFu})
            QTest::addRow("%u", key) << key;
    }
    void boundsAtTheEdges()
    {
        QFETCH(quint32, key);
        SampleSeries<double> series;
        QMap<quint32, double> reference;
        // Inserted out of order, so the bounds are searched in a series that had to sort its
        // samples itself.
        for (const quint32 n : {30u, 10u, 20u}) {
            series.insert(n, n);
            reference.insert(n, n);
        }
        // For 20 the lower bound is 1 and the upper bound 2. For 21 both are 2, as nothing equal
        // lies between them, and for 31 both are 3, the size.
        QCOMPARE(series.lowerBound(key), positionOf(reference, reference.lowerBound(key)));
        QCOMPARE(series.upperBound(key), positionOf(reference, reference.upperBound(key)));
        // Unlike the bounds, indexOf does not offer the nearest place: a number that is not stored
        // gives -1.
        QCOMPARE(series.indexOf(key), reference.contains(key) ? positionOf(reference, reference.find(key)) : -1);
    }

    // The rows cover an order that can be taken as it is, one that only needs reversing, and ones
    // that need sorting, each with and without equal numbers where that matters.
    void takingStoredPairsInAnyOrder_data()
    {
        QTest::addColumn<QList<quint32>>("keys");
        QTest::newRow("none") << QList<quint32>{};
        QTest::newRow("one") << QList<quint32>{4};
        QTest::newRow("ascending") << QList<quint32>{1, 2, 3, 8};
        QTest::newRow("descending as stored") << QList<quint32>{8, 3, 2, 1};
        QTest::newRow("mixed") << QList<quint32>{3, 1, 8, 2};
        QTest::newRow("descending with equal numbers") << QList<quint32>{8, 3, 3, 1};
        QTest::newRow("mixed with equal numbers") << QList<quint32>{3, 1, 3, 8, 1, 3};
        QTest::newRow("all equal") << QList<quint32>{5, 5, 5};
    }
    void takingStoredPairsInAnyOrder()
    {
        QFETCH(QList<quint32>, keys);
        QVector<quint32> k;
        QVector<double> v;
        QMap<quint32, double> reference;
        for (int i = 0; i < keys.size(); ++i) {
            k << keys.at(i);
            // The value is the place in the list, so it tells which of several equal numbers
            // survived. For 3, 1, 3, 8, 1, 3 the result has to be 1 with 4.0, 3 with 5.0 and 8
            // with 3.0.
            v << double(i);
            // Of equal numbers, the one listed last stays.
            reference.insert(keys.at(i), double(i));
        }
        SampleSeries<double> series;
        series.insert(99, 99.0); // replaced entirely
        // The arrays are moved in and must not be used after this. The expected content is already
        // in the reference map.
        series.assign(std::move(k), std::move(v));
        compareWithMap(series, reference);
    }

    // Components of all samples live in one array: a replaced, inserted or
    // removed sample of another length must move every sample behind it.
    void vectorSeriesBehavesAsAnOrderedMapOfLists_data()
    {
        QTest::addColumn<VectorSteps>("steps");
        QTest::newRow("ascending") << VectorSteps{{1, {1, 2, 3}}, {2, {4, 5, 6}}, {5, {7, 8, 9}}};
        // The last step stores a sample without components. It still has a number and a position
        // and has to be counted.
        QTest::newRow("descending") << VectorSteps{{9, {9}}, {5, {5, 5}}, {2, {2, 2, 2}}, {1, {}}};
        QTest::newRow("late sample in the middle")
            << VectorSteps{{1, {1, 1}}, {3, {3, 3}}, {4, {4, 4}}, {2, {2, 2, 2, 2}}, {5, {5}}};
        QTest::newRow("replaced by a longer value") << VectorSteps{{1, {1}}, {2, {2}}, {3, {3}}, {2, {20, 21, 22}}};
        QTest::newRow("replaced by a shorter value")
            << VectorSteps{{1, {1, 1, 1}}, {2, {2, 2, 2}}, {3, {3, 3, 3}}, {1, {10}}};
        // Replacing by an empty list is not a removal: number 2 stays as a sample of length 0, and
        // 3 is added right behind it.
        QTest::newRow("replaced by an empty value") << VectorSteps{{1, {1, 1}}, {2, {2, 2}}, {2, {}}, {3, {3}}};
        // Removing 4, the last sample, right before 5 is added shows that the end of the component
        // array moves back too. What remains is 3 with three components and 5 with two.
        QTest::newRow("removed first, middle and last") << VectorSteps{
            {1, {1}}, {2, {2, 2}}, {3, {3, 3, 3}}, {4, {4}}, {2, {}, true}, {1, {}, true}, {4, {}, true}, {5, {5, 5}}};
        QTest::newRow("removing a missing number changes nothing") << VectorSteps{{1, {1}}, {8, {}, true}};
        QTest::newRow("extreme numbers") << VectorSteps{{0xFFFFFFFFu, {1}}, {0, {2, 2}}, {0x80000000u, {3}}, {0, {4}}};
    }
    void vectorSeriesBehavesAsAnOrderedMapOfLists()
    {
        QFETCH(VectorSteps, steps);
        VectorSampleSeries series;
        VectorMap reference;
        for (const VectorStep& step : steps) {
            if (step.remove) {
                // QMap returns how many entries it removed, the series whether it removed one. The
                // comparison carries out the removal on both sides, so it must not be repeated
                // elsewhere.
                QCOMPARE(series.remove(step.key), reference.remove(step.key) > 0);
            } else {
                // The series takes a pointer and a length. This array is gone when the comparison
                // below runs, so the series has to have copied the components by then.
                const QVector<double> flat = step.value.toVector();
                series.insert(step.key, flat.constData(), flat.size());
                reference.insert(step.key, step.value);
            }
            compareWithMap(series, reference);
        }
        for (const quint32 key : {0u, 2u, 3u, 6u, 0xFFFFFFFFu}) {
            // The const reference selects the const lowerBound, whose iterator has the same type
            // as constBegin. std::distance needs both of one type.
            const VectorMap& ordered = reference;
            const auto it = ordered.lowerBound(key);
            QCOMPARE(series.lowerBound(key), int(std::distance(reference.constBegin(), it)));
            QCOMPARE(series.indexOf(key), reference.contains(key) ? series.lowerBound(key) : -1);
        }
        // After clearing, size and range reading are checked once more against an empty map, where
        // appendTo must add nothing.
        series.clear();
        compareWithMap(series, VectorMap());
    }

    // A stored record lists its samples in any order, with repeats: the last
    // listed of a number stays, whatever the lengths.
    void vectorSeriesTakesStoredSamplesInAnyOrder_data()
    {
        QTest::addColumn<QList<quint32>>("keys");
        QTest::newRow("ascending") << QList<quint32>{1, 2, 3, 10};
        QTest::newRow("descending, as files list them") << QList<quint32>{10, 3, 2, 1};
        // Equal numbers come with different lengths here: 3 is listed with four components and
        // then with one, and 5 with one and at the very end with two, 54.5 and 55.5. Only the
        // later list may remain, without components of the earlier one.
        QTest::newRow("mixed with repeats") << QList<quint32>{5, 1, 9, 3, 3, 7, 0, 9, 2, 5};
        QTest::newRow("one") << QList<quint32>{4};
        QTest::newRow("none") << QList<quint32>{};
    }
    void vectorSeriesTakesStoredSamplesInAnyOrder()
    {
        QFETCH(QList<quint32>, keys);
        QVector<quint32> k;
        // One entry more than there are samples: sample i occupies the components from begins[i]
        // up to, but not including, begins[i + 1]. The keys 10, 3, 2, 1 get lengths 1 to 4, so
        // this becomes 0, 1, 3, 6, 10.
        QVector<int> begins{0};
        QVector<double> components;
        VectorMap reference;
        for (int i = 0; i < keys.size(); ++i) {
            QList<double> value;
            for (int c = 0; c <= i % 4; ++c)
                value << keys.at(i) * 10.0 + c + i * 0.5;
            k << keys.at(i);
            for (const double v : value)
                components << v;
            begins << components.size();
            reference.insert(keys.at(i), value);
        }
        VectorSampleSeries series;
        const double old[] = {1.0, 2.0};
        // A sample with components of its own, so that assign has to discard the old component
        // array along with the old number.
        series.insert(99, old, 2); // replaced entirely
        series.assign(std::move(k), std::move(begins), std::move(components));
        compareWithMap(series, reference);
    }

    // A reader's list grows by whole blocks: every value in its place around
    // the block size, after what the list held, from any start.
    void appendRunKeepsEveryValueInOrder_data()
    {
        // "held" is what the list contains beforehand, "from" the place in the source where the
        // run starts.
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("count");
        for (const int held : {0, 3}) {
            // One below, at and one above 2048, two blocks and one value, and a longer run whose
            // last block is only partly filled. A run of 0 values must leave the list as it was.
            for (const int count : {0, 1, 2047, 2048, 2049, 4097, 10000})
                QTest::addRow("%d held, %d values", held, count) << held << 0 << count;
            QTest::addRow("%d held, 5000 values from 17", held) << held << 17 << 5000;
        }
    }
    void appendRunKeepsEveryValueInOrder()
    {
        QFETCH(int, held);
        QFETCH(int, from);
        QFETCH(int, count);
        QVector<quint32> numbers;
        QVector<double> values;
        for (int i = 0; i < from + count; ++i) {
            // All entries differ, so a block that is skipped, doubled or out of place cannot go
            // unnoticed.
            numbers << quint32(3 * i + 1);
            values << i * -0.5;
        }
        QList<quint32> gotNumbers;
        QList<double> gotValues;
        QList<quint32> expectedNumbers;
        QList<double> expectedValues;
        for (int i = 0; i < held; ++i) {
            gotNumbers << quint32(900 + i);
            gotValues << 900.0 + i;
        }
        // The expected lists start from the held entries and grow one value at a time, which gives
        // the plain result the block-wise version has to match.
        expectedNumbers = gotNumbers;
        expectedValues = gotValues;
        for (int i = from; i < from + count; ++i) {
            expectedNumbers << numbers.at(i);
            expectedValues << values.at(i);
        }
        appendRun(gotNumbers, numbers.constData() + from, count);
        appendRun(gotValues, values.constData() + from, count);
        QCOMPARE(gotNumbers, expectedNumbers);
        QCOMPARE(gotValues, expectedValues);
        // The lists are the reader's own: changing them leaves a second run alike.
        if (!gotValues.isEmpty())
            gotValues[0] = 42.0;
        // Read again from the same source after the first list was changed. The expected values
        // without the held entries must come out, so the change did not reach the source array.
        QList<double> again;
        appendRun(again, values.constData() + from, count);
        QCOMPARE(again, expectedValues.mid(held));
    }

    // A scalar chunk file lists its pairs from the highest number down; read
    // in one pass. Any other order still reads as an ordered map, the last
    // listed of a number winning.
    void scalarChunkFileInAnyOrderReadsAsAnOrderedMap_data()
    {
        QTest::addColumn<QList<quint32>>("keys");
        QTest::newRow("descending, as written") << QList<quint32>{40, 30, 20, 10};
        QTest::newRow("ascending") << QList<quint32>{10, 20, 30, 40};
        QTest::newRow("mixed with repeats") << QList<quint32>{30, 10, 40, 10, 20, 30};
        QTest::newRow("descending with a repeat") << QList<quint32>{40, 30, 30, 10};
        QTest::newRow("one") << QList<quint32>{7};
        QTest::newRow("none") << QList<quint32>{};
    }
    // The file is put together by hand because a QMap streams its entries in its own order and
    // holds each number once, so it could not produce the mixed and repeated rows.
    void scalarChunkFileInAnyOrderReadsAsAnOrderedMap()
    {
        QFETCH(QList<quint32>, keys);
        QMap<quint32, double> reference;
        ChunkRecord record;
        // Counts the pairs as listed, repeats included: the mixed row says 6 although only four
        // numbers remain after reading.
        record.count = quint32(keys.size());
        const QByteArray pairs = streamBytes([&](QDataStream& out) {
            out << quint32(keys.size());
            for (int i = 0; i < keys.size(); ++i) {
                // The place in the list is part of the value, so repeats differ: 30 is written as
                // 45 at the front and as 50 at the end, and 50 has to win.
                out << keys.at(i) << keys.at(i) * 1.5 + i;
                reference.insert(keys.at(i), keys.at(i) * 1.5 + i);
            }
            // The scalar pairs are followed by an empty vector map, an empty key/value map and the
            // capacity, in the order a chunk record has them.
            out << QMap<quint32, QList<double>>() << QMap<quint32, QVariantMap>() << qint32(100000);
        });
        // An empty map has no first or last number, so the header then keeps the limits the record
        // starts with.
        if (!reference.isEmpty()) {
            record.minSample = reference.firstKey();
            record.maxSample = reference.lastKey();
        }
        QVERIFY(writeFileMakingFolder(chunkPath(Track::MS5637_PRESS, 0), record.header() + pairs));
        TrackChunk chunk(nullptr, kMeasurement, kDevice, Track::MS5637_PRESS, Scalar, 0, 0, false, false);
        const auto read = chunk.getScalarSamplePairs(0, 100);
        QCOMPARE(read.first, reference.keys());
        QCOMPARE(read.second, reference.values());
    }

    // The vector field is read in one block; what follows it (key/value-map
    // samples, the capacity) is read from exactly behind it.
    void vectorFieldReadInOneBlockLeavesTheRestInPlace()
    {
        // The vectors have 4, 0, 1 and 2 components in the order of their numbers, so a block read
        // has to go by each stored length and cannot assume a common one.
        ChunkRecord record;
        record.type = Vector;
        record.vectors.insert(3, QList<double>{1.5});
        record.vectors.insert(1, QList<double>{-1, 2, 3.25, 4});
        record.vectors.insert(2, QList<double>{});
        record.vectors.insert(9, QList<double>{7, 8});
        record.maps.insert(5, QVariantMap{{QStringLiteral("k"), 5}});
        record.maps.insert(6, QVariantMap{{QStringLiteral("t"), QStringLiteral("six")}});
        // Count and limits describe the vector samples alone: four of them, from 1 to 9. The two
        // key/value maps at 5 and 6 are not counted.
        record.count = 4;
        record.minSample = 1;
        record.maxSample = 9;
        record.capacity = 77;
        QVERIFY(writeFileMakingFolder(chunkPath(Track::MS5637_PRESS, 0), record.bytes()));
        TrackChunk chunk(nullptr, kMeasurement, kDevice, Track::MS5637_PRESS, Vector, 0, 0, false, false);
        const auto vectors = chunk.getVectorSamplePairs(0, 100);
        QCOMPARE(vectors.first, record.vectors.keys());
        QCOMPARE(vectors.second, record.vectors.values());
        const auto maps = chunk.getVariantMapSamplePairs(0, 100);
        QCOMPARE(maps.first, record.maps.keys());
        QCOMPARE(maps.second, record.maps.values());
        // The capacity is the last field of the record. Reading 77 means that everything before it
        // was consumed to the exact byte.
        QCOMPARE(chunk.getMaxChunkSamples(), 77u);
    }

    // A chunk written from samples given out of order and with repeats
    // stores exactly what ordered maps of its samples stream as.
    void storedRecordEqualsTheOrderedMapBytes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QList<quint32>>("numbers");
        const QList<quint32> mixed{5, 1, 9, 3, 3, 7, 0, 9, 2};
        const QList<quint32> ascending{0, 1, 2, 3, 4, 5};
        QTest::newRow("scalar ascending") << int(Scalar) << ascending;
        QTest::newRow("scalar mixed") << int(Scalar) << mixed;
        QTest::newRow("vector ascending") << int(Vector) << ascending;
        QTest::newRow("vector mixed") << int(Vector) << mixed;
        // The added 100 is a marker known to this test only. The test turns it back into Vector
        // before it builds the chunk.
        QTest::newRow("vector mixed, lengths differ") << int(Vector + 100) << mixed;
        QTest::newRow("map mixed") << int(VariantMap) << mixed;
        QTest::newRow("empty") << int(Scalar) << QList<quint32>{};
    }
    void storedRecordEqualsTheOrderedMapBytes()
    {
        QFETCH(int, type);
        QFETCH(QList<quint32>, numbers);
        // Vector samples of one to four components.
        const bool lengthsDiffer = type == Vector + 100;
        if (lengthsDiffer)
            type = Vector;
        TrackChunk chunk(nullptr, 0xabc, 0x12, 0x210, TrackType(type), 3, 0, false, true);
        QMap<quint32, double> scalars;
        QMap<quint32, QList<double>> vectors;
        QMap<quint32, QVariantMap> maps;
        for (int i = 0; i < numbers.size(); ++i) {
            const quint32 n = numbers.at(i);
            // Adding the place makes repeats distinguishable: 3 is given first as 7.5 and then as
            // 8.5, and the map and the chunk both have to keep 8.5.
            const double value = n * 1.5 + i;
            switch (type) {
            case Scalar:
                chunk.AddScalarSample(n, value);
                scalars.insert(n, value);
                break;
            case Vector: {
                // Three components, and the odd places get a fourth below. With differing lengths
                // the list is first cut to one to three, so the places 0 to 5 end up with 1, 3, 3,
                // 2, 2 and 4 components.
                QList<double> vector{value, -value, double(i)};
                if (lengthsDiffer)
                    vector = vector.mid(0, 1 + i % 3);
                if (i % 2)
                    vector << 0.25;
                chunk.AddVectorSample(n, vector);
                vectors.insert(n, vector);
                break;
            }
            default:
                chunk.AddVariantMapSampleNew(n, QVariantMap{{QStringLiteral("v"), value}});
                maps.insert(n, QVariantMap{{QStringLiteral("v"), value}});
                break;
            }
        }
        QByteArray written;
        {
            QDataStream out(&written, QIODevice::WriteOnly);
            // Both streams need the same version, since it decides how Qt encodes its types and
            // the results are compared byte by byte.
            out.setVersion(QDataStream::Qt_5_12);
            chunk.saveToStream(out);
        }
        QByteArray expected;
        {
            QDataStream out(&expected, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_12);
            // All three kinds are written whichever one the chunk holds; a kind without samples is
            // just an empty map. The capacity is asked from the chunk, so the test does not depend
            // on its value.
            out << scalars << vectors << maps << qint32(chunk.getMaxChunkSamples());
        }
        // Fields 1 to 11 are the chunk's header; the samples follow.
        constexpr int kHeaderBytes = 8 + 8 + 8 + 4 + 4 + 4 + 4 + 8 + 8 + 4 + 1;
        // The header takes 61 bytes and is left out, as the expected bytes contain only samples
        // and capacity. In hex a failed comparison can be read.
        QCOMPARE(written.mid(kHeaderBytes).toHex(), expected.toHex());

        // Saved and read back from its file, the chunk holds the same samples.
        QVERIFY(chunk.saveToDisk());
        // Built with the same identity as the chunk that was saved, so it finds that file. The two
        // kinds that were not written have to come back as empty lists.
        TrackChunk reread(nullptr, 0xabc, 0x12, 0x210, TrackType(type), 3, 0, false, false);
        QCOMPARE(reread.getScalarSamplePairs(0, 100).first, scalars.keys());
        QCOMPARE(reread.getScalarSamplePairs(0, 100).second, scalars.values());
        QCOMPARE(reread.getVectorSamplePairs(0, 100).first, vectors.keys());
        QCOMPARE(reread.getVectorSamplePairs(0, 100).second, vectors.values());
        QCOMPARE(reread.getVariantMapSamplePairs(0, 100).first, maps.keys());
        QCOMPARE(reread.getVariantMapSamplePairs(0, 100).second, maps.values());
    }
};

QUELTO_TEST_CLASS(SampleSeriesTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SampleSeries.moc"
