// The track catalogue against its table (tests/data/track_catalogue.tsv,
// written and checked by hand), plus the rules that hold over the whole
// catalogue, component ownership and translation.
#include "Datalayer/Track.h"
#include "Datalayer/TrackSettings.h"
#include "Datalayer/VectorIndex.h"

#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

namespace {

// The expected values of one component, read from a "C" line of the table. loadTable() appends it
// to the entry read last, so its position in EntryRow::components is its column number.
struct ComponentRow
{
    int width = 0;
    bool isSigned = false;
    double scale = 0.0;
    QString label;
    QString unit;
    int precision = 0;
};

// The expected record of one track id, read from an "E" line. Its components follow on "C" lines
// of their own, so the entry is complete only once the next "E" line or the end of the table is
// reached.
struct EntryRow
{
    quint32 id = 0;
    QString enumerator;
    QString label;
    // True when the label passes through the translation.
    // translatedLabelsFollowTheLoadedTranslation() then expects the marked text, otherwise the
    // plain one.
    bool translated = false;
    QString varName;
    QString unit;
    TrackType type = Scalar;
    // Stored the other way round from TrackSettings::Signed, so comparisons negate it.
    bool isUnsigned = false;
    double scale = 1.0;
    int precision = -1;
    double minY = 0.0;
    double maxY = 0.0;
    quint32 tolerance = 0;
    bool updates = false;
    // The number the "E" line states, kept apart from components.size(), which counts the "C"
    // lines actually read. entryMatchesTable() compares the catalogue with the first, the
    // translation test with the second, so the two have to agree for both to pass.
    int componentCount = 0;
    QVector<ComponentRow> components;
};

// The parsed table. An empty error means every line was understood; after a bad line the rows read
// so far are still there, so error has to be checked before the rows are relied on, as
// initTestCase() does.
struct CatalogueTable
{
    QVector<EntryRow> entries;
    // Ids that have an enumerator but no record of their own, with the enumerator as second; a
    // lookup of them has to give the default entry.
    QVector<QPair<quint32, QString>> withoutEntry;
    QString error;
};

// Parses the tab-separated table line by line. The first field tells the kind of line: "E" opens
// an entry, "C" adds a component to the entry opened last, "N" names an id without entry. The
// first line that does not fit ends the parsing with error set, so a typing mistake is reported
// instead of quietly dropping a row.
CatalogueTable loadTable()
{
    CatalogueTable table;
    QFile file(quelto::test::dataPath(QStringLiteral("track_catalogue.tsv")));
    if (!file.open(QIODevice::ReadOnly)) {
        table.error = QStringLiteral("cannot open ") + file.fileName();
        return table;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The type names as the table spells them. The lookup doubles as a check: a name that is not a
    // key here makes its line a bad one.
    const QHash<QString, TrackType> types{
        {"Scalar", Scalar}, {"Vector", Vector}, {"DecaBlob", DecaBlob}, {"VariantMap", VariantMap}};
    for (const QString& line : lines) {
        // Besides comments this skips the empty piece that split() leaves behind a final newline.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // split() keeps empty fields by default, so an entry with an empty label or unit still has
        // all its fields and the size checks below hold.
        const QStringList f = line.split(QLatin1Char('\t'));
        // Used as "return bad(), table;": the comma runs the lambda first, which writes the error
        // into table, and only then is table returned.
        const auto bad = [&] { table.error = QStringLiteral("bad line: ") + line; };
        if (f[0] == QLatin1String("E")) {
            // The size is checked first, so f[7] is read only when it exists. Sixteen fields are
            // the kind of line plus the fifteen values taken below.
            if (f.size() != 16 || !types.contains(f[7]))
                return bad(), table;
            EntryRow e;
            // Ids are written in hexadecimal, in all three kinds of line; the other numbers are
            // decimal.
            e.id = f[1].toUInt(nullptr, 16);
            e.enumerator = f[2];
            e.label = f[3];
            e.translated = f[4] == QLatin1String("1");
            e.varName = f[5];
            e.unit = f[6];
            e.type = types.value(f[7]);
            e.isUnsigned = f[8] == QLatin1String("1");
            e.scale = f[9].toDouble();
            e.precision = f[10].toInt();
            e.minY = f[11].toDouble();
            e.maxY = f[12].toDouble();
            e.tolerance = f[13].toUInt();
            e.updates = f[14] == QLatin1String("1");
            e.componentCount = f[15].toInt();
            table.entries.append(e);
        } else if (f[0] == QLatin1String("C")) {
            // A component has to repeat the id of the entry above it and carry the next free
            // column number: with two components already read, only a line with column 2 is
            // accepted. Lines that are lost, doubled or out of order therefore stop the parsing.
            // The empty check comes before last(), which needs at least one entry.
            if (f.size() != 9 || table.entries.isEmpty() || table.entries.last().id != f[1].toUInt(nullptr, 16)
                || f[2].toInt() != table.entries.last().components.size())
                return bad(), table;
            ComponentRow c;
            c.width = f[3].toInt();
            c.isSigned = f[4] == QLatin1String("1");
            c.scale = f[5].toDouble();
            c.label = f[6];
            c.unit = f[7];
            c.precision = f[8].toInt();
            table.entries.last().components.append(c);
        } else if (f[0] == QLatin1String("N")) {
            if (f.size() != 3)
                return bad(), table;
            table.withoutEntry.append({f[1].toUInt(nullptr, 16), f[2]});
        } else {
            // A line of an unknown kind counts as bad too, so a mistyped first letter cannot make
            // a row vanish.
            return bad(), table;
        }
    }
    return table;
}

// Loads the table on the first call and returns the same object from then on. Tests may therefore
// keep references into it and pass plain row indexes between a _data function and its test.
const CatalogueTable& table()
{
    static const CatalogueTable t = loadTable();
    return t;
}

QMetaEnum trackIdsEnum()
{
    return QMetaEnum::fromType<Track::TrackIDs>();
}

// Turns an enumerator's name into its id. An unknown name gives 0xFFFFFFFF, which no enumerator
// can have, as enumeratorsMatchTable() holds them all to 0 through 0xFFFF.
Track::TrackIDs idOf(const char* enumerator)
{
    bool ok = false;
    const int value = trackIdsEnum().keyToValue(enumerator, &ok);
    return ok ? Track::TrackIDs(value) : Track::TrackIDs(0xFFFFFFFFu);
}

// The untranslated label of an id without entry, with the id in decimal: 0x0906 gives "Unknown
// Track (ID=2310)". It matches a looked-up label only while no translation is installed.
QString defaultLabel(quint32 id)
{
    return QStringLiteral("Unknown Track (ID=%1)").arg(id);
}

// Fails the calling test when the record is not the default entry of the id.
void verifyDefaultEntry(const TrackSettings& s, quint32 id)
{
    // A failing QCOMPARE returns from this helper only, not from the test that called it. Callers
    // have to ask QTest::currentTestFailed() before they go on.
    QCOMPARE(quint32(s.TrackId), id);
    QCOMPARE(s.Type, Scalar);
    QCOMPARE(s.precisionScalar, qint8(-1));
    QCOMPARE(s.Signed, true);
    QCOMPARE(s.ScaleFactor, 1.0);
    QCOMPARE(s.Unit, QStringLiteral("-"));
    QCOMPARE(s.Label, defaultLabel(id));
    QCOMPARE(s.VarName, QStringLiteral("UnkownTrack_%1").arg(id));
    QCOMPARE(s.minY, -17.0);
    QCOMPARE(s.maxY, 17.0);
    QVERIFY(s.VectorIndices.isEmpty());
    QCOMPARE(s.VectorLength, quint8(0));
    QCOMPARE(s.doEmitUpdates, false);
    QCOMPARE(s.maxNumberOfSamplesPerChunk, quint32(100000));
    QCOMPARE(s.sampleLookupTolerance, quint32(0xFFFFFFFFu));
}

bool hasOwnEntry(quint32 id)
{
    for (const EntryRow& e : table().entries) {
        if (e.id == id)
            return true;
    }
    return false;
}

// A translation that marks every text of the catalogue's contexts, so any
// text that passes through the translation shows it.
class MarkingTranslator : public QTranslator
{
public:
    // Marks texts of the two contexts "QObject" and "QueltoHelper" and leaves the rest alone. A
    // text that a lookup returns unmarked was either not translated at all or asked for under
    // another context.
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override
    {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        if (qstrcmp(context, "QObject") == 0 || qstrcmp(context, "QueltoHelper") == 0)
            return marked(QString::fromUtf8(sourceText));
        // A null string tells Qt that there is no translation here, so it falls back to the source
        // text.
        return QString();
    }
    // A QTranslator with no loaded file reports itself as empty, and installTranslator() returns
    // false for an empty one. Without this override the QVERIFY around the installation would
    // fail.
    bool isEmpty() const override { return false; }
    // Shared by translate() and the expected values, so both sides build the mark alike: "Walking"
    // becomes "DE<Walking>".
    static QString marked(const QString& text) { return QStringLiteral("DE<") + text + QLatin1Char('>'); }
};

// Flattens the texts and the scale of one freshly looked-up record into a string, so that results
// from different threads can be compared in one step. The components belong to the local record;
// the string takes copies of their texts before the record goes.
QString describeEntry(const quint32& id)
{
    const TrackSettings s = TrackSettings::TrackSettingsFromId(Track::TrackIDs(id));
    QString text = s.Label + '|' + s.VarName + '|' + s.Unit + '|' + QString::number(s.ScaleFactor);
    for (const VectorIndex* c : s.VectorIndices)
        text += '|' + c->Label + '|' + c->Unit;
    return text;
}

// The activity class names that are translated inside component labels. No name here is the ending
// of another, so the order of the search in markedComponentLabel() does not matter.
const QStringList kActivityClassNames{"Inactivity",        "Low Activity",      "Walking", "March With Backpack",
                                      "Material Handling", "Moderate Activity", "Running", "Sport",
                                      "Intense Activity"};

// The English label with its activity class name (if any) marked.
QString markedComponentLabel(const QString& label)
{
    // Only a name at the end of the label counts, and it has to be the whole label or follow a
    // blank. "PAEE sum Inactivity" has 19 characters and the name 10, so the character at 8 is
    // checked and the result is "PAEE sum DE<Inactivity>". The size comparison comes first so that
    // at() is not asked for index -1 when label and name are equal.
    for (const QString& name : kActivityClassNames) {
        if (label.endsWith(name) && (label.size() == name.size() || label.at(label.size() - name.size() - 1) == ' '))
            return label.left(label.size() - name.size()) + MarkingTranslator::marked(name);
    }
    // A label without a class name is expected to come out of the catalogue untranslated.
    return label;
}

} // namespace

// Checks the catalogue from three sides: record by record against the table, by rules and lists
// over every enumerator, and by behaviour (ownership of the components, use from threads,
// translation). Qt Test runs each private slot as a test, and a slot ending in _data supplies the
// rows for the one of the same name. A new track id therefore needs its table line, the changed
// totals and, if it departs from the defaults, a place in the lists below.
class TrackCatalogueTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the other tests, and Qt Test skips them all when it fails, so none of them works
    // on a table that was only partly read.
    void initTestCase()
    {
        QVERIFY2(table().error.isEmpty(), qPrintable(table().error));
        // The two totals add up to the 244 enumerators that enumeratorsMatchTable() counts. They
        // also catch a table that parses without error but has lost lines at its end.
        QCOMPARE(table().entries.size(), 212);
        QCOMPARE(table().withoutEntry.size(), 32);
    }

    // ---- the table, entry by entry ---------------------------------------

    void entryMatchesTable_data()
    {
        // Only the index travels through the test data; the test takes the entry itself from
        // table(). translatedLabelsFollowTheLoadedTranslation() uses the same rows.
        QTest::addColumn<int>("row");
        for (int i = 0; i < table().entries.size(); ++i)
            QTest::newRow(qPrintable(table().entries[i].enumerator)) << i;
    }

    // Compares every field of one looked-up record with its table row, then each component, and
    // last the two shortcuts of Track, which have to give the same answer as TrackSettings.
    void entryMatchesTable()
    {
        QFETCH(int, row);
        const EntryRow& e = table().entries[row];
        const TrackSettings s = TrackSettings::TrackSettingsFromId(Track::TrackIDs(e.id));
        QCOMPARE(quint32(s.TrackId), e.id);
        QCOMPARE(s.Label, e.label);
        QCOMPARE(s.VarName, e.varName);
        QCOMPARE(s.Unit, e.unit);
        QCOMPARE(s.Type, e.type);
        QCOMPARE(s.Signed, !e.isUnsigned);
        // QCOMPARE compares doubles with a small relative tolerance. The component scales below
        // use == and have to be exactly the double that the table's text reads as.
        QCOMPARE(s.ScaleFactor, e.scale);
        QCOMPARE(int(s.precisionScalar), e.precision);
        QCOMPARE(s.minY, e.minY);
        QCOMPARE(s.maxY, e.maxY);
        QCOMPARE(s.sampleLookupTolerance, e.tolerance);
        QCOMPARE(s.doEmitUpdates, e.updates);
        QCOMPARE(s.maxNumberOfSamplesPerChunk, quint32(100000));
        QCOMPARE(s.VectorIndices.size(), e.componentCount);
        // VectorLength is a quint8, so it can hold the count only modulo 256: 34 stays 34, while
        // 256 would give 0. catalogueInvariants() compares it without the modulo, which limits the
        // enumerators' records to 255 components.
        QCOMPARE(int(s.VectorLength), e.componentCount % 256);
        for (int c = 0; c < e.components.size(); ++c) {
            const ComponentRow& expected = e.components[c];
            const VectorIndex* actual = s.VectorIndices[c];
            QVERIFY(actual);
            // QVERIFY2 prints this with a failure. Without it the message would show the failed
            // expression but not the column it failed in.
            const QByteArray where = e.enumerator.toUtf8() + " column " + QByteArray::number(c);
            QVERIFY2(actual->ByteWidth == expected.width, where);
            QVERIFY2(actual->Signed == expected.isSigned, where);
            QVERIFY2(actual->ScaleFactor == expected.scale, where);
            QVERIFY2(actual->Label == expected.label, where + ": " + actual->Label.toUtf8());
            QVERIFY2(actual->Unit == expected.unit, where + ": " + actual->Unit.toUtf8());
            QVERIFY2(actual->precision == expected.precision, where);
        }
        // Track has lookups of its own for label and settings; they must not drift away from
        // TrackSettings.
        QCOMPARE(Track::LabelFromId(Track::TrackIDs(e.id)), e.label);
        QCOMPARE(Track::TrackSettingsFromId(Track::TrackIDs(e.id)).VarName, e.varName);
    }

    // ---- the enum against the table --------------------------------------

    void enumeratorsMatchTable()
    {
        // Shows that enum and table name the same ids. Equal totals, every key found among the
        // expected names and equal values together leave no room for an enumerator missing on
        // either side.
        const QMetaEnum me = trackIdsEnum();
        QVERIFY(me.isValid());
        QCOMPARE(QByteArray(me.name()), QByteArray("TrackIDs"));
        QCOMPARE(me.keyCount(), 244);

        // Keyed by name, so a name that the table gives twice, as an entry or as an id without
        // one, collapses into one key and the size check below fails.
        QHash<QString, quint32> expected;
        for (const EntryRow& e : table().entries)
            expected.insert(e.enumerator, e.id);
        for (const auto& n : table().withoutEntry)
            expected.insert(n.second, n.first);
        QCOMPARE(expected.size(), 244);

        QSet<int> values;
        for (int i = 0; i < me.keyCount(); ++i) {
            const QString key = QString::fromLatin1(me.key(i));
            QVERIFY2(expected.contains(key), qPrintable(key));
            QCOMPARE(quint32(me.value(i)), expected.value(key));
            // Ids fit in 16 bits, which highByteNamesSource() relies on when it takes the bits
            // above the low byte as the source.
            QVERIFY2(me.value(i) >= 0 && me.value(i) <= 0xFFFF, qPrintable(key));
            values.insert(me.value(i));
        }
        // A set keeps equal values once, so 244 values mean that no two enumerators share an id.
        QCOMPARE(values.size(), 244);
        // The enum is as wide as quint32, so the casts from quint32 to TrackIDs in these tests
        // keep all bits, also for ids beyond the enumerators.
        QCOMPARE(sizeof(Track::TrackIDs), sizeof(quint32));
    }

    // One row for each id that has an enumerator but no entry, and three for ids that are not in
    // the enum at all.
    void idsWithoutEntryGiveDefault_data()
    {
        QTest::addColumn<quint32>("id");
        for (const auto& n : table().withoutEntry)
            QTest::newRow(qPrintable(n.second)) << n.first;
        // Outside the enum: unused ids, and one that matches an entry only in its low 16 bits.
        QTest::newRow("0x1234 outside the enum") << quint32(0x1234);
        QTest::newRow("0xFFFF outside the enum") << quint32(0xFFFF);
        // 0x10110 is 0x10000 + 0x0110. A lookup that cut the id to 16 bits would return the entry
        // of 0x0110, where the default with the full id, 65808 in decimal, is expected.
        QTest::newRow("0x10110 outside the enum") << quint32(0x10110);
    }

    // The default has to come out the same from the lookup and from the constructor that takes an
    // id, and Track::LabelFromId() has to agree.
    void idsWithoutEntryGiveDefault()
    {
        QFETCH(quint32, id);
        const TrackSettings s = TrackSettings::TrackSettingsFromId(Track::TrackIDs(id));
        verifyDefaultEntry(s, id);
        // The failed comparison returned from verifyDefaultEntry() only; without this the test
        // would run on and report follow-up failures.
        if (QTest::currentTestFailed())
            return;
        verifyDefaultEntry(TrackSettings(Track::TrackIDs(id)), id);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Track::LabelFromId(Track::TrackIDs(id)), defaultLabel(id));
    }

    // ---- rules over the whole catalogue -----------------------------------

    void catalogueInvariants()
    {
        // Walks the enum instead of the table, so these rules also cover the ids without entry.
        // The counts and name lists are checked after the loop.
        const QMetaEnum me = trackIdsEnum();
        int own = 0, vectors = 0;
        QStringList blobs, maps, updates;
        for (int i = 0; i < me.keyCount(); ++i) {
            const quint32 id = quint32(me.value(i));
            const QString key = QString::fromLatin1(me.key(i));
            const TrackSettings s = TrackSettings::TrackSettingsFromId(Track::TrackIDs(id));
            // A record counts as the id's own when its label differs from the default one. The
            // total has to match the 212 entries of the table.
            if (s.Label != defaultLabel(id))
                ++own;
            QCOMPARE(s.maxNumberOfSamplesPerChunk, quint32(100000));
            QCOMPARE(int(s.VectorLength), s.VectorIndices.size());
            // Holds in both directions: a Vector track has at least one component, and a track of
            // any other type has none.
            QCOMPARE(s.Type == Vector, !s.VectorIndices.isEmpty());
            if (s.Type == Vector)
                ++vectors;
            if (s.Type == DecaBlob)
                blobs << key;
            if (s.Type == VariantMap)
                maps << key;
            if (s.doEmitUpdates)
                updates << key;
        }
        QCOMPARE(own, 212);
        QCOMPARE(vectors, 44);
        // The names were collected in the order of the enum, so the expected lists have to follow
        // that order as well.
        QCOMPARE(blobs, QStringList{"DW1000_TOA_PAYLOAD"});
        // The extra parentheses keep the commas of the braced list from being read as separators
        // of macro arguments.
        QCOMPARE(maps, (QStringList{"USER_TAG_ONE", "USER_TAG_ONE_STAT"}));
        QCOMPARE(updates, (QStringList{"DSP_SQUAT_JUMP_TIME", "DSP_SQUAT_JUMP_STATE", "DSP_GROUND_CONTACT_STATE",
                                       "DSP_GROUND_CONTACT_STATE_V2"}));
    }

    // Checks that the upper byte of an id fits the start of its name. 0x0906 >> 8 is 0x09, so its
    // enumerator has to begin with "CC_ECG_". A new source needs a line in the table of prefixes,
    // or its ids fail here.
    void highByteNamesSource()
    {
        // clang-format off
        const QHash<int, QStringList> prefixes{
            {0x01, {"MPU9250_"}}, {0x02, {"MS5637_"}}, {0x03, {"GPIO_"}}, {0x04, {"LIS331DL_"}},
            {0x05, {"DW1000_"}},  {0x06, {"BLE_"}},    {0x07, {"PWL_"}},  {0x08, {"USER_"}},
            {0x09, {"CC_ECG_"}},  {0x0A, {"MOBILE_"}},
            {0x80, {"DSP_", "MAG_", "ACC_", "GYR_", "FOOTBALL_", "RUNNING_"}},
        };
        // clang-format on
        const QMetaEnum me = trackIdsEnum();
        for (int i = 0; i < me.keyCount(); ++i) {
            const QString key = QString::fromLatin1(me.key(i));
            const int high = me.value(i) >> 8;
            // The upper byte 0 is reserved for the single id 0, "Unknown"; any other id below
            // 0x100 fails.
            if (high == 0) {
                QCOMPARE(key, QStringLiteral("Unknown"));
                QCOMPARE(me.value(i), 0);
                continue;
            }
            QVERIFY2(prefixes.contains(high), qPrintable(key));
            bool matches = false;
            // One fitting prefix is enough; 0x80 is shared by several groups of names.
            for (const QString& p : prefixes.value(high))
                matches = matches || key.startsWith(p);
            QVERIFY2(matches, qPrintable(key));
            // The ids of the 0x80 group start at 0x8001, so 0x8000 itself is not to be given out.
            if (high == 0x80)
                QVERIFY2(me.value(i) >= 0x8001, qPrintable(key));
        }
    }

    // The summary of departures from the default entry, checked over every id:
    // exactly the listed ids carry the value.
    void departuresFromDefault_data()
    {
        QTest::addColumn<QString>("field");
        // A QVariant, because the rows carry doubles, a bool, ints and unsigned ints; the field
        // name decides in the test how it is converted back.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("ids");
        // clang-format off
        QTest::newRow("scale 0.15 (magnetometer)")
            << "scale" << QVariant(0.15)
            << QStringList{"MPU9250_MAG_X_RAW", "MPU9250_MAG_Y_RAW", "MPU9250_MAG_Z_RAW", "MPU9250_MAG_XYZ_RAW",
                           "MPU9250_MAG_X_MPL", "MPU9250_MAG_Y_MPL", "MPU9250_MAG_Z_MPL", "MPU9250_MAG_XYZ_MPL",
                           "MAG_X_COMP", "MAG_Y_COMP", "MAG_Z_COMP", "MAG_X_IDEAL", "MAG_Y_IDEAL", "MAG_Z_IDEAL",
                           "MAG_X_EARTH_REF", "MAG_Y_EARTH_REF", "MAG_Z_EARTH_REF", "MOBILE_MAG_X", "MOBILE_MAG_Y",
                           "MOBILE_MAG_Z"};
        QTest::newRow("scale 0.01 (pressure, temperature, altitude)")
            << "scale" << QVariant(0.01)
            << QStringList{"MS5637_PRESS", "MS5637_TEMP", "MS5637_ASL", "MS5637_PRESS_MEDIAN", "MS5637_PRESS_FILT",
                           "DSP_ABOVE_SEA_LEVEL"};
        // 2400/2^23 equals 75/2^18 and has an exact double, so the decimal written here survives
        // the == comparison in the test.
        QTest::newRow("scale 2400/2^23 (ECG)")
            << "scale" << QVariant(0.000286102294921875)
            << QStringList{"CC_ECG_CHANNEL_1", "CC_ECG_CHANNEL_2", "CC_ECG_CHANNEL_3", "CC_ECG_CHANNEL_4",
                           "CC_ECG_CHANNEL_5"};
        QTest::newRow("scale 2^-11") << "scale" << QVariant(0.00048828125) << QStringList{"DSP_CHANNEL2"};
        QTest::newRow("unsigned")
            << "signed" << QVariant(false)
            << QStringList{"BLE_HEARTRATE", "BLE_RR_INTERVAL", "MOBILE_HR", "DSP_MERLA_HEARTRATE_AVG_2s",
                           "DSP_MERLA_HEARTRATE_RESTING_HR", "DSP_MERLA_HEARTRATE_RELATIVE_HR",
                           "DSP_MERLA_HEARTRATE_INTERPOLATION", "DSP_MERLA_SPEED", "DSP_MERLA_DISTANCE_PER_STEP",
                           "DSP_MERLA_DISTANCE_ACCUMULATED", "DSP_MERLA_DISTANCE_PER_2S", "DSP_MERLA_CLASS_2s",
                           "DSP_MERLA_CLASS_60s", "DSP_MERLA_COUNTS_X_TARGET", "DSP_MERLA_COUNTS_Y_TARGET",
                           "DSP_MERLA_COUNTS_Z_TARGET", "DSP_MERLA_COUNTS_RELEVANT"};
        // 0 is a set precision and differs from the default of -1, so an id whose record leaves
        // the precision alone must not appear here.
        QTest::newRow("precision 0")
            << "precision" << QVariant(0)
            << QStringList{"MS5637_PRESS", "MS5637_PRESS_MEDIAN", "MS5637_PRESS_FILT", "GPIO_BATT_VOLT",
                           "GPIO_CHARGE_CURRENT", "GPIO_FRQ_CH0", "GPIO_FRQ_CH1", "GPIO_FRQ_CH2", "BLE_HEARTRATE",
                           "BLE_RR_INTERVAL", "MOBILE_HR", "DW1000_TDOA", "DSP_SQUAT_JUMP_STATE",
                           "DSP_GROUND_CONTACT_TIME", "DSP_GROUND_CONTACT_STATE", "DSP_GROUND_CONTACT_TIME_TIME",
                           "DSP_GROUND_CONTACT_TOE_OFF", "DSP_GROUND_CONTACT_IMPACT", "DSP_GROUND_CONTACT_TIME_LEFT",
                           "DSP_GROUND_CONTACT_TIME_RIGHT", "DSP_GROUND_CONTACT_TIME_V2",
                           "DSP_GROUND_CONTACT_STATE_V2", "DSP_GROUND_CONTACT_TIME_TIME_V2", "DSP_MERLA_STEPS",
                           "DSP_MERLA_STEPS_TARGET", "DSP_MERLA_CLASS_2s", "DSP_MERLA_CLASS_60s",
                           "DSP_MERLA_DAY_CHANGE", "DSP_MERLA_HEARTRATE_INTERPOLATION", "DSP_MERLA_HEIGHTDIFF",
                           "DSP_MERLA_WALKED_INCLINATION", "DSP_MERLA_WALKED_DECLINATION"};
        QTest::newRow("precision 1")
            << "precision" << QVariant(1)
            << QStringList{"DSP_MERLA_HEARTRATE_AVG_2s", "DSP_MERLA_HEARTRATE_RESTING_HR",
                           "DSP_MERLA_HEARTRATE_RELATIVE_HR", "DSP_MERLA_STEPS_AVG"};
        QTest::newRow("precision 4")
            << "precision" << QVariant(4)
            << QStringList{"DW1000_SPEED", "DW1000_SPRINTS", "RUNNING_SPEED_ESTIMATION",
                           "RUNNING_SPEED_ESTIMATION_RAW"};
        QTest::newRow("tolerance 0")
            << "tolerance" << QVariant(0u)
            << QStringList{"FOOTBALL_BALL_CONTACT_INDEX", "FOOTBALL_BALL_CONTACT_UNIFY",
                           "FOOTBALL_BALL_CONTACT_UNIFY_PLAYER", "USER_TAG_ONE", "USER_TAG_ONE_STAT",
                           "PWL_BED_SENSOR_TRACK_RAW", "PWL_BED_SENSOR_TRACK"};
        QTest::newRow("tolerance 50")
            << "tolerance" << QVariant(50u)
            << QStringList{"PWL_POSITION", "PWL_POSITION_MEAN", "PWL_POSITION_VARIANCE", "PWL_TOTAL_FORCE",
                           "PWL_FORCE_MEAN", "PWL_FORCE_VARIANCE"};
        QTest::newRow("tolerance 3000")
            << "tolerance" << QVariant(3000u)
            << QStringList{"PWL_POSITION_MEAN_60s", "PWL_POSITION_VARIANCE_60s", "PWL_FORCE_MEAN_60s",
                           "PWL_FORCE_VARIANCE_60s", "PWL_STATE_GREEN", "PWL_STATE_ORANGE", "PWL_STATE_RED",
                           "PWL_STATE", "PWL_STATE_BED_EMPTY", "PWL_STATE_SYSTEM_ERROR", "PWL_SUMMARY_1s",
                           "PWL_SUMMARY_60s"};
        // clang-format on
    }

    // Collects every enumerator whose field has the value and compares the names with the row. It
    // fails both ways: for a listed id that does not carry the value, and for an id that carries
    // it without being listed.
    void departuresFromDefault()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(QStringList, ids);
        const QMetaEnum me = trackIdsEnum();
        QStringList found;
        for (int i = 0; i < me.keyCount(); ++i) {
            const TrackSettings s = TrackSettings::TrackSettingsFromId(Track::TrackIDs(me.value(i)));
            // Stays false for a field name that the chain below does not know. Nothing is found
            // then, and the comparison with the row's list fails.
            bool has = false;
            if (field == QLatin1String("scale"))
                has = s.ScaleFactor == value.toDouble();
            else if (field == QLatin1String("signed"))
                has = s.Signed == value.toBool();
            else if (field == QLatin1String("precision"))
                has = s.precisionScalar == value.toInt();
            else if (field == QLatin1String("tolerance"))
                has = s.sampleLookupTolerance == value.toUInt();
            if (has)
                found << QString::fromLatin1(me.key(i));
        }
        // The found names come in the order of the enum and the lists are grouped by hand, so both
        // are sorted. QFETCH made ids a copy of its own, which may be changed.
        found.sort();
        ids.sort();
        QCOMPARE(found, ids);
    }

    // The variable names the catalogue chose itself: fit for a file name (the file-name
    // cleaning keeps [A-Za-z0-9_-] and turns blanks into "_"), and unique in
    // the catalogue, so no per-track export file of another id can collide.
    void chosenVariableNames_data()
    {
        // The enumerator is given as text and resolved by idOf() in the test, so a failure can
        // show the same name that the row has.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("varName");
        // clang-format off
        QTest::newRow("PWL_FORCE_MEAN") << "PWL_FORCE_MEAN" << "ForceMean";
        QTest::newRow("PWL_FORCE_VARIANCE") << "PWL_FORCE_VARIANCE" << "ForceVariance";
        QTest::newRow("PWL_FORCE_MEAN_60s") << "PWL_FORCE_MEAN_60s" << "ForceMean60s";
        QTest::newRow("PWL_FORCE_VARIANCE_60s") << "PWL_FORCE_VARIANCE_60s" << "ForceVariance60s";
        QTest::newRow("MAG_X_IDEAL") << "MAG_X_IDEAL" << "MagXideal";
        // clang-format on
    }

    // Checks the name itself, then its characters, then its uniqueness. Uniqueness is asked only
    // of the names listed in the rows; other ids may share one, as the "AccX" rows of
    // namedCases_data() show.
    void chosenVariableNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, varName);
        const TrackSettings s = TrackSettings::TrackSettingsFromId(idOf(qPrintable(id)));
        QCOMPARE(s.VarName, varName);
        // The anchors make the pattern cover the whole name, so a single blank or dot anywhere in
        // it fails.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(varName).hasMatch());
        const QStringList mustDiffer{
            "PWL_POSITION",          "PWL_POSITION_MEAN",         "PWL_POSITION_VARIANCE", "PWL_TOTAL_FORCE",
            "PWL_POSITION_MEAN_60s", "PWL_POSITION_VARIANCE_60s", "MAG_Z_IDEAL",           "MAG_Y_IDEAL"};
        // The count below would notice a clash as well, but this loop says which of the related
        // ids took the name.
        for (const QString& other : mustDiffer)
            QVERIFY2(TrackSettings::TrackSettingsFromId(idOf(qPrintable(other))).VarName != varName, qPrintable(other));
        const QMetaEnum me = trackIdsEnum();
        int users = 0;
        for (int i = 0; i < me.keyCount(); ++i) {
            if (TrackSettings::TrackSettingsFromId(Track::TrackIDs(me.value(i))).VarName == varName)
                ++users;
        }
        // The one user is the id of the row itself; 0 would mean that no enumerator has the name,
        // 2 that two ids share it.
        QCOMPARE(users, 1);
    }

    // This angle needs a range of its own: the default of -17 to 17 would cover only a small part
    // of -360 to 360.
    void chosenDisplayRange()
    {
        const TrackSettings s = TrackSettings::TrackSettingsFromId(Track::MAG_EARTH_ANGLE);
        QCOMPARE(s.minY, -360.0);
        QCOMPARE(s.maxY, 360.0);
    }

    // ---- named cases -----------------------------------------------------

    void namedCases_data()
    {
        // Single facts written out in code, independent of the table file. If the table and the
        // catalogue were changed together by mistake, these rows would still object.
        QTest::addColumn<quint32>("id");
        QTest::addColumn<int>("column"); // -1: a field of the record
        QTest::addColumn<QString>("field");
        // Compared as text in namedCases(), so a row may give a number, a bool or a string without
        // matching the type of the field exactly.
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("Unknown label") << quint32(Track::Unknown) << -1 << "Label" << QVariant("Unknown Track (ID=0)");
        QTest::newRow("Unknown variable name")
            << quint32(Track::Unknown) << -1 << "VarName" << QVariant("UnkownTrack_0");
        // 2310 is 0x0906, the id right after CC_ECG_CHANNEL_5, which does have an entry, as the
        // next row shows.
        QTest::newRow("CC_ECG_CHANNEL_6 label")
            << quint32(Track::CC_ECG_CHANNEL_6) << -1 << "Label" << QVariant("Unknown Track (ID=2310)");
        QTest::newRow("CC_ECG_CHANNEL_5 has its entry")
            << quint32(Track::CC_ECG_CHANNEL_5) << -1 << "Label" << QVariant("ECG Channel5");
        QTest::newRow("DW1000_NETWORK_STATS components")
            << quint32(Track::DW1000_NETWORK_STATS) << -1 << "count" << QVariant(23);
        QTest::newRow("DW1000_NETWORK_STATS VectorLength")
            << quint32(Track::DW1000_NETWORK_STATS) << -1 << "VectorLength" << QVariant(23);
        // Columns count from 0, so 22 is the last of the 23 components.
        QTest::newRow("DW1000_NETWORK_STATS last")
            << quint32(Track::DW1000_NETWORK_STATS) << 22 << "Label" << QVariant("Tag 22 Stats");
        QTest::newRow("DW1000_NETWORK_STATS unit")
            << quint32(Track::DW1000_NETWORK_STATS) << -1 << "Unit" << QVariant(QString(""));
        QTest::newRow("MPU9250_ACC_X_RAW no components")
            << quint32(Track::MPU9250_ACC_X_RAW) << -1 << "count" << QVariant(0);
        // 275 is 0x0113. This id has an entry with components and still keeps the default variable
        // name: having an entry does not mean that every field was set.
        QTest::newRow("MPU9250_ACC_XYZ_RAW variable name")
            << quint32(Track::MPU9250_ACC_XYZ_RAW) << -1 << "VarName" << QVariant("UnkownTrack_275");
        // Three ids share the variable name "AccX" and the unit but not all their labels, so a
        // variable name alone does not identify a track.
        const QList<QPair<Track::TrackIDs, QString>> accX{{Track::MPU9250_ACC_X_RAW, "Acc. X"},
                                                          {Track::MPU9250_ACC_X_MPL, "Acc. X MPL"},
                                                          {Track::MOBILE_ACC_X, "Acc. X"}};
        for (const auto& acc : accX) {
            const QByteArray key = trackIdsEnum().valueToKey(int(acc.first));
            QTest::newRow((key + " AccX").constData()) << quint32(acc.first) << -1 << "VarName" << QVariant("AccX");
            QTest::newRow((key + " g").constData()) << quint32(acc.first) << -1 << "Unit" << QVariant("g");
            QTest::newRow((key + " label").constData()) << quint32(acc.first) << -1 << "Label" << QVariant(acc.second);
        }
        QTest::newRow("DSP_MERLA_DAILY_STAT count")
            << quint32(Track::DSP_MERLA_DAILY_STAT) << -1 << "count" << QVariant(34);
        // This row reaches the column through its enumerator and the next one through the number
        // 20. columnEnumsKnownToMetaObject() ties the two together.
        QTest::newRow("DSP_MERLA_DAILY_STAT column 20 label")
            << quint32(Track::DSP_MERLA_DAILY_STAT) << int(Track::MERLASumPAEEperActivityClass0PerDayColumn) << "Label"
            << QVariant("PAEE sum Inactivity");
        QTest::newRow("DSP_MERLA_DAILY_STAT column 20 unit")
            << quint32(Track::DSP_MERLA_DAILY_STAT) << 20 << "Unit" << QVariant("kJ");
        QTest::newRow("DSP_MERLA_DAILY_STAT label")
            << quint32(Track::DSP_MERLA_DAILY_STAT) << -1 << "Label" << QVariant(QString(""));
        QTest::newRow("DSP_MERLA_60S_STAT label")
            << quint32(Track::DSP_MERLA_60S_STAT) << -1 << "Label" << QVariant(QString(""));
        QTest::newRow("DSP_SPLIT_BASED_AVERAGES variable name")
            << quint32(Track::DSP_SPLIT_BASED_AVERAGES) << -1 << "VarName" << QVariant(QString(""));
        QTest::newRow("DSP_CHANNEL0 unit") << quint32(Track::DSP_CHANNEL0) << -1 << "Unit" << QVariant("?");
        // Two of these units have blanks around the dash and two have not. The comparison is
        // exact, so tidying up the blanks in the catalogue would fail these rows.
        QTest::newRow("gonio QuatShinZCol unit")
            << quint32(Track::DSP_GONIO_VEC) << int(Track::QuatShinZCol) << "Unit" << QVariant(" - ");
        QTest::newRow("gonio QuatUpperLegZCol unit")
            << quint32(Track::DSP_GONIO_VEC) << int(Track::QuatUpperLegZCol) << "Unit" << QVariant(" - ");
        QTest::newRow("gonio QuatShinYCol unit")
            << quint32(Track::DSP_GONIO_VEC) << int(Track::QuatShinYCol) << "Unit" << QVariant("-");
        QTest::newRow("gonio QuatFootZCol unit")
            << quint32(Track::DSP_GONIO_VEC) << int(Track::QuatFootZCol) << "Unit" << QVariant("-");
        // Two ids with 18 rows each: count, unit, and width and sign for each of the 8 components.
        for (Track::TrackIDs bed : {Track::PWL_BED_SENSOR_TRACK_RAW, Track::PWL_BED_SENSOR_TRACK}) {
            const QByteArray key = trackIdsEnum().valueToKey(int(bed));
            QTest::newRow((key + " count").constData()) << quint32(bed) << -1 << "count" << QVariant(8);
            QTest::newRow((key + " unit").constData()) << quint32(bed) << -1 << "Unit" << QVariant(QString(""));
            for (int c = 0; c < 8; ++c) {
                QTest::newRow((key + " Sensor" + QByteArray::number(c) + " width").constData())
                    << quint32(bed) << c << "ByteWidth" << QVariant(3);
                QTest::newRow((key + " Sensor" + QByteArray::number(c) + " signed").constData())
                    << quint32(bed) << c << "Signed" << QVariant(true);
            }
        }
    }

    // Reads the one field that the row names, from a component when column is 0 or higher and from
    // the record itself when it is -1.
    void namedCases()
    {
        QFETCH(quint32, id);
        QFETCH(int, column);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        const TrackSettings s = TrackSettings::TrackSettingsFromId(Track::TrackIDs(id));
        QVariant actual;
        if (column >= 0) {
            // Stops before the index is used, so a component list that became too short fails the
            // row instead of reading past its end.
            QVERIFY(column < s.VectorIndices.size());
            const VectorIndex* c = s.VectorIndices[column];
            if (field == QLatin1String("Label"))
                actual = c->Label;
            else if (field == QLatin1String("Unit"))
                actual = c->Unit;
            else if (field == QLatin1String("ByteWidth"))
                actual = int(c->ByteWidth);
            else if (field == QLatin1String("Signed"))
                actual = c->Signed;
        } else if (field == QLatin1String("Label")) {
            actual = s.Label;
        } else if (field == QLatin1String("VarName")) {
            actual = s.VarName;
        } else if (field == QLatin1String("Unit")) {
            actual = s.Unit;
        } else if (field == QLatin1String("count")) {
            actual = s.VectorIndices.size();
        } else if (field == QLatin1String("VectorLength")) {
            actual = int(s.VectorLength);
        }
        // A field name that no branch knows leaves actual invalid. Without this check its text
        // would be empty and could pass for an expected empty text.
        QVERIFY2(actual.isValid(), qPrintable(field));
        QCOMPARE(actual.toString(), expected.toString());
    }

    // The column enums name the positions in the component lists.
    void columnEnumsNameComponents_data()
    {
        // Several of the rows ask for the last column of a list, such as 33 of 34 in the daily
        // statistics and 16 of 17 in the gonio vector. A component added or dropped anywhere
        // before it would shift the label found there.
        QTest::addColumn<quint32>("id");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("label");
        QTest::newRow("ToaTsColumn") << quint32(Track::DW1000_TOA) << int(Track::ToaTsColumn) << "Anchor RX Timestamp";
        QTest::newRow("ToaSeqColumn") << quint32(Track::DW1000_TOA) << int(Track::ToaSeqColumn) << "Sequence Number";
        QTest::newRow("PositionZColumn") << quint32(Track::DW1000_3DPOSITION) << int(Track::PositionZColumn)
                                         << "TAG POSITION Z";
        QTest::newRow("KOLM_STEP_LENGTH")
            << quint32(Track::DSP_SPLIT_BASED_AVERAGES) << int(Track::KOLM_STEP_LENGTH) << "Step Length";
        QTest::newRow("AlphaDiffShinUpperLeg")
            << quint32(Track::DSP_GONIO_VEC) << int(Track::AlphaDiffShinUpperLeg) << "DiffShinUpperLeg";
        QTest::newRow("QuatUpperLegZCol")
            << quint32(Track::DSP_GONIO_VEC) << int(Track::QuatUpperLegZCol) << "quatUpperLegZ";
        QTest::newRow("MERLAActivityClass8PerDayColumn")
            << quint32(Track::DSP_MERLA_DAILY_STAT) << int(Track::MERLAActivityClass8PerDayColumn)
            << "Intense Activity";
        QTest::newRow("MERLAAvgPAEEperActivityClass0PerDayColumn")
            << quint32(Track::DSP_MERLA_DAILY_STAT) << int(Track::MERLAAvgPAEEperActivityClass0PerDayColumn)
            << "PAEE avg Inactivity";
        QTest::newRow("MERLATotalDeclinationColumn")
            << quint32(Track::DSP_MERLA_DAILY_STAT) << int(Track::MERLATotalDeclinationColumn) << "Walked Declination";
        QTest::newRow("MERLAcountsBpPer60sColumn")
            << quint32(Track::DSP_MERLA_60S_STAT) << int(Track::MERLAcountsBpPer60sColumn)
            << "Counts Backpack Vector Sum";
        QTest::newRow("MERLAdeclinationPer60sColumn")
            << quint32(Track::DSP_MERLA_60S_STAT) << int(Track::MERLAdeclinationPer60sColumn) << "Walked Declination";
        // All 22 columns of the summary, each labelled like its enumerator. They are looked up in
        // PWL_SUMMARY_60s.
        const QList<QPair<Track::PWLSummaryColumns, QString>> pwl{
            {Track::Time, "Time"},
            {Track::BedExitFunctionSetting, "BedExitFunctionSetting"},
            {Track::BedExitAlert, "BedExitAlert"},
            {Track::BedExitCall, "BedExitCall"},
            {Track::BedExitConfirmation, "BedExitConfirmation"},
            {Track::MobilityFunctionEnabled, "MobilityFunctionEnabled"},
            {Track::MobilityFunctionSettings, "MobilityFunctionSettings"},
            {Track::MobilityAlert, "MobilityAlert"},
            {Track::MobilityCall, "MobilityCall"},
            {Track::MobilityUserInput, "MobilityUserInput"},
            {Track::AcousticAlert, "AcousticAlert"},
            {Track::LockStatus, "LockStatus"},
            {Track::ControlSignal, "ControlSignal"},
            {Track::BedEmptySince, "BedEmptySince"},
            {Track::IsRelevantMovement, "IsRelevantMovement"},
            {Track::Displacement, "Displacement"},
            {Track::Variance, "Variance"},
            {Track::LastActivity, "LastActivity"},
            {Track::Position, "Position"},
            {Track::Mass, "Mass"},
            {Track::Error, "Error"},
            {Track::ErrorTimer, "ErrorTimer"},
        };
        for (const auto& p : pwl)
            QTest::newRow(qPrintable("PWL " + p.second)) << quint32(Track::PWL_SUMMARY_60s) << int(p.first) << p.second;
    }

    // Uses the enumerator's value as an index into the component list. Reordering either the enum
    // or the list without the other puts a different label there.
    void columnEnumsNameComponents()
    {
        QFETCH(quint32, id);
        QFETCH(int, column);
        QFETCH(QString, label);
        const TrackSettings s = TrackSettings::TrackSettingsFromId(Track::TrackIDs(id));
        QVERIFY(column < s.VectorIndices.size());
        QCOMPARE(s.VectorIndices[column]->Label, label);
    }

    // The screens address these columns by enumerator name.
    void columnEnumsKnownToMetaObject()
    {
        // keyToValue() gives -1 for a name the meta-object does not know, so each of these
        // comparisons shows both that the name is registered and that it has the right number.
        const QMetaEnum gonio = QMetaEnum::fromType<Track::GonioVectorColumn>();
        QCOMPARE(gonio.keyCount(), 17);
        QCOMPARE(gonio.keyToValue("QuatUpperLegZCol"), 16);
        QCOMPARE(gonio.keyToValue("AlphaDiffShinUpperLeg"), 4);
        const QMetaEnum daily = QMetaEnum::fromType<Track::MERLAvectorColumnDailyStat>();
        QCOMPARE(daily.keyCount(), 34);
        QCOMPARE(daily.keyToValue("MERLAValidCountsDayColumn"), 0);
        QCOMPARE(daily.keyToValue("MERLASumPAEEperActivityClass0PerDayColumn"), 20);
        QCOMPARE(daily.keyToValue("MERLATotalDeclinationColumn"), 33);
        // The values run from 0 upwards without gaps in the order of declaration, which is what
        // lets them serve as indexes into the 34 components.
        for (int i = 0; i < daily.keyCount(); ++i)
            QCOMPARE(daily.value(i), i);
        for (int i = 0; i < gonio.keyCount(); ++i)
            QCOMPARE(gonio.value(i), i);
        // indexOfEnumerator() gives -1 for an enum that is not registered.
        QVERIFY(Track::staticMetaObject.indexOfEnumerator("TrackIDs") >= 0);
    }

    // ---- ownership -----------------------------------------------------------

    void lookupsHaveTheirOwnComponents()
    {
        // Not const, because its components are changed below to see whether the change reaches
        // other records.
        TrackSettings first = TrackSettings::TrackSettingsFromId(Track::MPU9250_ACC_XYZ_RAW);
        const TrackSettings second = TrackSettings::TrackSettingsFromId(Track::MPU9250_ACC_XYZ_RAW);
        QCOMPARE(first.VectorIndices.size(), 3);
        // Compares the pointers, not the contents: each lookup has to create components of its
        // own. If they were shared, the scale set below would show up in every other track of the
        // same id.
        for (int i = 0; i < 3; ++i)
            QVERIFY(first.VectorIndices[i] != second.VectorIndices[i]);
        // What a track does for raw inertial tracks once its sampling mode is known.
        for (VectorIndex* c : first.VectorIndices)
            c->ScaleFactor = 0.00048828125;
        for (const VectorIndex* c : second.VectorIndices)
            QCOMPARE(c->ScaleFactor, 1.0);
        // Looked up after the change, so it also rules out that the catalogue hands out copies of
        // something the first record could still alter.
        const TrackSettings third = TrackSettings::TrackSettingsFromId(Track::MPU9250_ACC_XYZ_RAW);
        QCOMPARE(third.VectorIndices[0]->ScaleFactor, 1.0);
    }

    // Copies, moves, hand-overs and discarded records: the sanitizers report
    // any double free or leak here.
    void copiesMovesAndHandOversOwnTheirComponents()
    {
        TrackSettings original = TrackSettings::TrackSettingsFromId(Track::DSP_MERLA_DAILY_STAT);
        // The copy has to duplicate the components, not the pointers; with shared pointers both
        // destructors would delete the same objects.
        TrackSettings copy(original);
        QCOMPARE(copy.VectorIndices.size(), 34);
        QVERIFY(copy.VectorIndices[0] != original.VectorIndices[0]);
        // Column 20 is changed in the copy only. The original keeps its text, and the untouched
        // neighbour 19 still reads the same in both.
        copy.VectorIndices[20]->Label = QStringLiteral("changed");
        QCOMPARE(original.VectorIndices[20]->Label, QStringLiteral("PAEE sum Inactivity"));
        QCOMPARE(copy.VectorIndices[19]->Label, original.VectorIndices[19]->Label);

        TrackSettings assigned = TrackSettings::TrackSettingsFromId(Track::DW1000_NETWORK_STATS);
        assigned = original; // drops the 23 components it held
        QCOMPARE(assigned.VectorIndices.size(), 34);
        QCOMPARE(assigned.TrackId, Track::DSP_MERLA_DAILY_STAT);
        assigned = assigned; // self-assignment keeps everything
        QCOMPARE(assigned.VectorIndices.size(), 34);

        // Moving hands the components over and leaves the source with an empty list, so that its
        // destructor has nothing left to delete.
        TrackSettings moved(std::move(copy));
        QCOMPARE(moved.VectorIndices.size(), 34);
        QVERIFY(
            copy.VectorIndices.isEmpty()); // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
        // Assigning over a record that holds 34 components has to release them before or while it
        // takes the 4 new ones; otherwise they would show up as a leak.
        moved = TrackSettings::TrackSettingsFromId(Track::MPU9250_FUS_MAD);
        QCOMPARE(moved.VectorIndices.size(), 4);

        // A track takes the list over; the record keeps nothing to delete.
        QVector<VectorIndex*> taken = original.takeVectorIndices();
        QCOMPARE(taken.size(), 34);
        QVERIFY(original.VectorIndices.isEmpty());
        // Taking the list leaves VectorLength as it was, so after a hand-over it no longer tells
        // how many components the record holds.
        QCOMPARE(original.VectorLength, quint8(34));
        // Whoever takes the components owns them; here the test does, so it has to delete them.
        qDeleteAll(taken);

        // Discarded without being applied.
        for (int i = 0; i < 3; ++i)
            (void)TrackSettings::TrackSettingsFromId(Track::PWL_SUMMARY_1s);
        QCOMPARE(TrackSettings::TrackSettingsFromId(Track::PWL_SUMMARY_1s).VectorIndices.size(), 22);
    }

    // Looks up all ids from four threads at once and compares every text with a lookup made
    // afterwards in the test's own thread.
    void lookupsFromSeveralThreadsAgree()
    {
        const QMetaEnum me = trackIdsEnum();
        QVector<quint32> ids;
        // Eight rounds of 244 enumerators make 1952 ids.
        for (int round = 0; round < 8; ++round) {
            for (int i = 0; i < me.keyCount(); ++i)
                ids << quint32(me.value(i));
        }
        // Plain threads, each looking up every id from a start of its own and
        // keeping every fourth, joined before the results are read: a thread
        // sanitizer sees their order (not the toolkit's map-reduce engine's).
        constexpr int kThreads = 4;
        // Sized before the threads start, because they write into it by index. Neither vector may
        // be resized or copied while they run: writing to a shared QVector makes it detach into a
        // new buffer.
        QVector<QString> described(ids.size());
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(QThread::create([&ids, &described, t] {
                for (int k = 0; k < ids.size(); ++k) {
                    // Thread t starts at t * 1952 / 4, that is at 0, 488, 976 and 1464, and wraps
                    // around at the end. 488 is two full rounds of the enum, so each of the four
                    // starts falls on the first enumerator and the threads go through the ids in
                    // the same order.
                    const int i = (k + t * ids.size() / kThreads) % ids.size();
                    const QString text = describeEntry(ids[i]);
                    // Each index belongs to exactly one thread, index 6 for example to thread 2,
                    // so no element is written twice or by two threads. As each thread passes
                    // every index, all elements are filled in the end.
                    if (i % kThreads == t)
                        described[i] = text;
                }
            }));
            threads.back()->start();
        }
        // wait() returns false after two minutes, which turns a hanging lookup into a failure. It
        // also makes everything the thread wrote visible to the reads below.
        for (const auto& thread : threads)
            QVERIFY(thread->wait(120000));
        QCOMPARE(described.size(), ids.size());
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(described[i], describeEntry(ids[i]));
    }

    // ---- translation -----------------------------------------------------

    void translatedLabelsFollowTheLoadedTranslation_data() { entryMatchesTable_data(); }

    // Repeats the table comparison with a translation that marks what it is given. Labels flagged
    // in the table and the activity class names have to come out marked, everything else
    // unchanged.
    void translatedLabelsFollowTheLoadedTranslation()
    {
        QFETCH(int, row);
        const EntryRow& e = table().entries[row];
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // Both labels are taken while the translator is installed, and it is removed before
        // anything is compared, so the lookup at the end of the test sees none.
        const TrackSettings s = TrackSettings::TrackSettingsFromId(Track::TrackIDs(e.id));
        const QString label = Track::LabelFromId(Track::TrackIDs(e.id));
        QCoreApplication::removeTranslator(&translator);

        const QString expected = e.translated ? MarkingTranslator::marked(e.label) : e.label;
        QCOMPARE(s.Label, expected);
        QCOMPARE(label, expected);
        // Variable names and units stay out of the translation, so a name does not depend on the
        // language in use.
        QCOMPARE(s.VarName, e.varName);
        QCOMPARE(s.Unit, e.unit);
        // Counts the "C" lines of the table, where entryMatchesTable() uses the number stated on
        // the "E" line.
        QCOMPARE(s.VectorIndices.size(), e.components.size());
        for (int c = 0; c < e.components.size(); ++c) {
            QCOMPARE(s.VectorIndices[c]->Label, markedComponentLabel(e.components[c].label));
            QCOMPARE(s.VectorIndices[c]->Unit, e.components[c].unit);
        }
        // Built anew on every call: without the translation the texts are English again.
        QCOMPARE(TrackSettings::TrackSettingsFromId(Track::TrackIDs(e.id)).Label, e.label);
    }

    // Only the text before the id goes through the translation and the rest is appended to the
    // result, which gives "DE<Unknown Track (ID=>2310)". With the id inside the translated text,
    // every id would need a translation of its own.
    void defaultLabelTranslatesOnlyItsText()
    {
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        const TrackSettings s = TrackSettings::TrackSettingsFromId(Track::CC_ECG_CHANNEL_6);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(s.Label, MarkingTranslator::marked(QStringLiteral("Unknown Track (ID=")) + QStringLiteral("2310)"));
        QCOMPARE(s.VarName, QStringLiteral("UnkownTrack_2310"));
        QCOMPARE(s.Unit, QStringLiteral("-"));
    }
};

QUELTO_TEST_CLASS(TrackCatalogueTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TrackCatalogue.moc"
