// Component records and component lists as they are stored inside track
// records: the byte form, the version rule for the unit, and damaged input.
#include "Datalayer/Track.h"
#include "Datalayer/TrackSettings.h"
#include "Datalayer/VectorIndex.h"

#include "support/TestRegistry.h"

#include <QDataStream>
#include <QtEndian>
#include <QtTest>

namespace QUELTO_TEST_FILE {

namespace {

// Builds record bytes by hand, big-endian, as the stream form lays them out.
class Bytes
{
public:
    // Each writer swaps its value to big-endian and returns the builder, so a record is written as
    // one chain in stream order. The fixed width of the parameter type decides how many bytes are
    // appended.
    Bytes& i64(qint64 v) { return raw(qToBigEndian(v)); }
    Bytes& u32(quint32 v) { return raw(qToBigEndian(v)); }
    Bytes& u8(quint8 v) { return raw(v); }
    Bytes& f64(double v)
    {
        // The bits move into an integer through memcpy, so the byte swap works on a plain 64-bit
        // value; 1.0 becomes 3FF0000000000000.
        quint64 bits;
        memcpy(&bits, &v, sizeof bits);
        return raw(qToBigEndian(bits));
    }
    // QString: byte length, then UTF-16 big-endian; 0xFFFFFFFF for a null text.
    Bytes& str(const QString& s)
    {
        if (s.isNull())
            return u32(0xFFFFFFFFu);
        // The length counts bytes, not characters: "dBm" gives 00000006 and then three two-byte
        // units. An empty but non-null text gives just a zero length.
        u32(quint32(s.size() * 2));
        for (QChar c : s)
            raw(qToBigEndian(c.unicode()));
        return *this;
    }
    // Ends after the label, because old records have no unit; callers that want one append it with
    // str(). The part before the label length is 8 + 1 + 1 + 8 = 18 bytes.
    Bytes& record(qint64 version, quint8 width, bool isSigned, double scale, const QString& label)
    {
        return i64(version).u8(width).u8(isSigned ? 1 : 0).f64(scale).str(label);
    }
    QByteArray data;

private:
    // Appends the value's memory as it lies, so a caller has to swap multi-byte values first.
    template <typename T>
    Bytes& raw(T v)
    {
        data.append(reinterpret_cast<const char*>(&v), int(sizeof v));
        return *this;
    }
};

// Runs the callback on a stream over a fresh array. The stream version is the one the readers
// below set; the two must agree, since Qt's encoding of some types depends on it.
QByteArray written(const std::function<void(QDataStream&)>& write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_12);
    write(out);
    return bytes;
}

// Gives a list that already owns heap components, so a test can see whether a list read replaces
// old entries or merely appends to them. Whoever holds the list has to delete what is left in it.
QVector<VectorIndex*> twoComponents()
{
    return {new VectorIndex(QStringLiteral("old a"), 1, true, 1.0, QStringLiteral("-"), 1),
            new VectorIndex(QStringLiteral("old b"), 1, true, 1.0, QStringLiteral("-"), 1)};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. A failed QCOMPARE or QVERIFY returns from the slot at once, which is why single
// components read through a pointer get a scoped owner before the first check.
class VectorComponentsTest : public QObject
{
    Q_OBJECT

private slots:
    void constructorStoresItsSixValues()
    {
        const VectorIndex c(QStringLiteral("RX Power"), 2, true, 0.01, QStringLiteral("dBm"), 1);
        QCOMPARE(c.Label, QStringLiteral("RX Power"));
        QCOMPARE(c.ByteWidth, quint8(2));
        QCOMPARE(c.Signed, true);
        QCOMPARE(c.ScaleFactor, 0.01);
        QCOMPARE(c.Unit, QStringLiteral("dBm"));
        QCOMPARE(c.precision, qint16(1));
    }

    // Compares against hand-built bytes, so an error made alike in writer and reader cannot hide
    // as it could in a round trip. The record here is 18 + 4 + 16 + 4 + 6 = 48 bytes; the
    // constructor's precision has no place in it.
    void recordHasTheStreamForm()
    {
        const VectorIndex c(QStringLiteral("RX Power"), 2, true, 0.01, QStringLiteral("dBm"), 1);
        const QByteArray expected =
            Bytes().record(20190107, 2, true, 0.01, QStringLiteral("RX Power")).str(QStringLiteral("dBm")).data;
        QCOMPARE(written([&](QDataStream& s) { s << c; }).toHex(), expected.toHex());
        // Lists hold pointers, so the pointer form must write the same record, with no null marker
        // or address around it.
        VectorIndex* pointer = const_cast<VectorIndex*>(&c);
        QCOMPARE(written([&](QDataStream& s) { s << pointer; }).toHex(), expected.toHex());
    }

    void recordRoundTrip_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("isSigned");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("precision");
        QTest::newRow("deca stats") << "RX Power" << 2 << true << 0.01 << "dBm" << 1;
        QTest::newRow("empty unit") << "Tag 22 Stats" << 1 << false << 1.0 << "" << -1;
        // A null label has its own length marker and must come back null, not just empty; the
        // blanks around the unit must not be trimmed.
        QTest::newRow("null label, blanks in unit") << QString() << 8 << true << -2.5 << " - " << 3;
        // 1e-300 lies far below the range of a float, so this row fails if the scale is ever
        // narrowed to single precision.
        QTest::newRow("non-ASCII texts") << QString::fromUtf8("Wärme \u2211") << 5 << false << 1e-300
                                         << QString::fromUtf8("\u00B0C") << 0;
        // 255 is the largest width the one-byte field can hold.
        QTest::newRow("widest byte") << "w" << 255 << false << 0.000286102294921875 << "mv" << -1;
    }

    void recordRoundTrip()
    {
        QFETCH(QString, label);
        QFETCH(int, width);
        QFETCH(bool, isSigned);
        QFETCH(double, scale);
        QFETCH(QString, unit);
        QFETCH(int, precision);
        const VectorIndex original(label, quint8(width), isSigned, scale, unit, qint16(precision));
        const QByteArray bytes = written([&](QDataStream& s) { s << original; });

        // Into a new component: precision is not stored.
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_5_12);
        VectorIndex* read = nullptr;
        in >> read;
        // Takes ownership before the checks, so a failing comparison does not leak the component.
        QScopedPointer<VectorIndex> owner(read);
        QCOMPARE(in.status(), QDataStream::Ok);
        // The reader must use up exactly one record, as the next bytes in a track record belong to
        // something else.
        QVERIFY(in.atEnd());
        QCOMPARE(read->Label, label);
        // QCOMPARE treats a null and an empty QString as equal, so nullness needs its own check.
        QCOMPARE(read->Label.isNull(), label.isNull());
        QCOMPARE(int(read->ByteWidth), width);
        QCOMPARE(read->Signed, isSigned);
        // Exact comparison on purpose: QCOMPARE on doubles is fuzzy and would accept small losses.
        QVERIFY(read->ScaleFactor == scale);
        QCOMPARE(read->Unit, unit);
        QCOMPARE(read->precision, qint16(-1));

        // Into an existing component: its precision stays.
        VectorIndex existing(QStringLiteral("x"), 0, false, 0.0, QStringLiteral("x"), 7);
        QDataStream again(bytes);
        again.setVersion(QDataStream::Qt_5_12);
        again >> existing;
        QCOMPARE(again.status(), QDataStream::Ok);
        QCOMPARE(existing.Label, label);
        QCOMPARE(int(existing.ByteWidth), width);
        QCOMPARE(existing.Unit, unit);
        QCOMPARE(existing.precision, qint16(7));
    }

    // Records up to 20161211 end after the label: what follows belongs to the
    // enclosing record.
    void unitOnlyAfterVersion20161211_data()
    {
        QTest::addColumn<qint64>("version");
        QTest::addColumn<bool>("hasUnit");
        // The boundary itself counts as old: 20161211 has no unit, 20161212 has one.
        QTest::newRow("20161211") << qint64(20161211) << false;
        QTest::newRow("20161212") << qint64(20161212) << true;
        QTest::newRow("0") << qint64(0) << false;
        QTest::newRow("current") << qint64(20190107) << true;
        // As an unsigned number -1 is the largest 64-bit value, so it falls on the newer side and
        // a unit is expected. A signed comparison would leave the unit unread.
        QTest::newRow("-1 compared unsigned") << qint64(-1) << true;
    }

    void unitOnlyAfterVersion20161211()
    {
        QFETCH(qint64, version);
        QFETCH(bool, hasUnit);
        // Stands for the enclosing record's next field. A reader that skips the unit of a new
        // record would find the length of "ms", 4, here; one that expects a unit in an old record
        // would take the marker as a text length.
        const quint32 marker = 0x5A5AA5A5u;
        Bytes bytes;
        bytes.record(version, 4, false, 2.0, QStringLiteral("SDNN"));
        if (hasUnit)
            bytes.str(QStringLiteral("ms"));
        bytes.u32(marker);

        QDataStream in(bytes.data);
        in.setVersion(QDataStream::Qt_5_12);
        VectorIndex* read = nullptr;
        in >> read;
        QScopedPointer<VectorIndex> owner(read);
        quint32 next = 0;
        in >> next;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(next, marker);
        QVERIFY(in.atEnd());
        QCOMPARE(read->Label, QStringLiteral("SDNN"));
        // For an old record the new component keeps the "-" it was created with.
        QCOMPARE(read->Unit, hasUnit ? QStringLiteral("ms") : QStringLiteral("-"));
        QCOMPARE(read->precision, qint16(-1));

        // An existing component keeps its unit for an old record.
        VectorIndex existing(QStringLiteral("x"), 0, false, 0.0, QStringLiteral("kept"), 1);
        QDataStream again(bytes.data);
        again.setVersion(QDataStream::Qt_5_12);
        again >> existing;
        QCOMPARE(existing.Unit, hasUnit ? QStringLiteral("ms") : QStringLiteral("kept"));
    }

    // Even an empty stream yields a component with default values, not a null pointer. Callers
    // must therefore look at the stream status to notice the failure, and must delete the object
    // all the same.
    void pointerReaderStartsFromBlankComponent()
    {
        QByteArray nothing;
        QDataStream in(nothing);
        in.setVersion(QDataStream::Qt_5_12);
        VectorIndex* read = nullptr;
        in >> read;
        QScopedPointer<VectorIndex> owner(read);
        QVERIFY(read);
        QCOMPARE(in.status(), QDataStream::ReadPastEnd);
        QVERIFY(read->Label.isEmpty());
        QCOMPARE(read->ByteWidth, quint8(0));
        QCOMPARE(read->Signed, false);
        QCOMPARE(read->ScaleFactor, 0.0);
        QCOMPARE(read->Unit, QStringLiteral("-"));
        QCOMPARE(read->precision, qint16(-1));
    }

    void listRoundTrip_data()
    {
        QTest::addColumn<quint32>("id");
        QTest::newRow("no components") << quint32(Track::MPU9250_ACC_X_RAW);
        QTest::newRow("DW1000_NETWORK_STATS") << quint32(Track::DW1000_NETWORK_STATS);
        QTest::newRow("DSP_GONIO_VEC") << quint32(Track::DSP_GONIO_VEC);
        QTest::newRow("DSP_MERLA_DAILY_STAT") << quint32(Track::DSP_MERLA_DAILY_STAT);
    }

    void listRoundTrip()
    {
        QFETCH(quint32, id);
        const TrackSettings settings = TrackSettings::TrackSettingsFromId(Track::TrackIDs(id));
        const QByteArray bytes = written([&](QDataStream& s) { s << settings.VectorIndices; });
        // The list starts with a 32-bit count, followed by the records without separators; an
        // empty list is these four bytes alone.
        QCOMPARE(bytes.left(4).toHex(), Bytes().u32(quint32(settings.VectorIndices.size())).data.toHex());
        if (settings.VectorIndices.isEmpty())
            QCOMPARE(bytes.size(), 4);

        // The list held components before: reading replaces (and deletes) them.
        QVector<VectorIndex*> read = twoComponents();
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_5_12);
        in >> read;
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(in.atEnd());
        // The size check comes before the loop, which indexes both lists with the same i; it also
        // shows that the two old entries are gone.
        QCOMPARE(read.size(), settings.VectorIndices.size());
        for (int i = 0; i < read.size(); ++i) {
            const VectorIndex* a = read[i];
            const VectorIndex* b = settings.VectorIndices[i];
            QCOMPARE(a->Label, b->Label);
            QCOMPARE(a->Unit, b->Unit);
            QCOMPARE(a->ByteWidth, b->ByteWidth);
            QCOMPARE(a->Signed, b->Signed);
            QCOMPARE(a->ScaleFactor, b->ScaleFactor);
            // Precision is not part of the record, so it reads as -1 whatever the settings hold.
            QCOMPARE(a->precision, qint16(-1));
        }
        qDeleteAll(read);
    }

    // A list cut anywhere ends empty with a failed stream; whatever was read
    // or held is deleted (the leak checker watches).
    void truncatedListEndsEmpty()
    {
        const TrackSettings settings = TrackSettings::TrackSettingsFromId(Track::DW1000_DECA_STATS);
        const QByteArray bytes = written([&](QDataStream& s) { s << settings.VectorIndices; });
        // The loop stops one byte short of the full list, so each length tried is incomplete, from
        // no bytes at all to a last record lacking one byte. The messages name the cut that
        // failed.
        for (int cut = 0; cut < bytes.size(); ++cut) {
            // A new filled list for each cut, because the failed read before it deleted the old
            // entries.
            QVector<VectorIndex*> read = twoComponents();
            QDataStream in(bytes.left(cut));
            in.setVersion(QDataStream::Qt_5_12);
            in >> read;
            QVERIFY2(in.status() != QDataStream::Ok, qPrintable(QString::number(cut)));
            QVERIFY2(read.isEmpty(), qPrintable(QString::number(cut)));
        }
    }

    // Without the bound the reader reserves room for a damaged count, or for a
    // damaged text length, and reads on before it finds the record short. With
    // it the read stops right after the damaged number.
    void hostileCountOrLengthRefusedBeforeAllocating_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("stopsAt");
        // The return type is deduced as Bytes by value, so the builder is copied before the
        // temporary behind the chain is gone.
        const auto good = [] {
            return Bytes().record(20190107, 2, true, 1.0, QStringLiteral("X")).str(QStringLiteral("g"));
        };
        const int countEnd = 4;
        // Counts the four bytes of the list count, the 18 fixed bytes of the record and the label
        // length: 4 + 18 + 4 = 26.
        const int labelLengthEnd = countEnd + 8 + 1 + 1 + 8 + 4;
        QTest::newRow("count 0xFFFFFFFF") << Bytes().u32(0xFFFFFFFFu).data << countEnd;
        QTest::newRow("count 0x7FFFFFFF, one record") << Bytes().u32(0x7FFFFFFFu).data + good().data << countEnd;
        // Even a record with no label text and no unit takes 18 + 4 = 22 bytes, so two need 44,
        // while the record here has 30. The count alone shows the shortage, and no record is read.
        QTest::newRow("count 2, one record") << Bytes().u32(2).data + good().data << countEnd;
        QTest::newRow("label length 0x7FFFFFFE")
            << Bytes().u32(1).i64(20190107).u8(2).u8(1).f64(1.0).u32(0x7FFFFFFEu).u32(0).data << labelLengthEnd;
        // One below the null marker, so it must be treated as a length; in a signed 32-bit number
        // it would turn into -2.
        QTest::newRow("label length 0xFFFFFFFE")
            << Bytes().u32(1).i64(20190107).u8(2).u8(1).f64(1.0).u32(0xFFFFFFFEu).u32(0).data << labelLengthEnd;
        // Ten bytes follow, more than the three asked for, so the refusal can rest only on the odd
        // length, which cannot hold whole two-byte characters.
        QTest::newRow("label length odd")
            << Bytes().u32(1).i64(20190107).u8(2).u8(1).f64(1.0).u32(3).u32(0x00410042u).str("g").data
            << labelLengthEnd;
        // The one-character label is read normally, so the stop lies 2 bytes of text and 4 bytes
        // of unit length further on, at 26 + 2 + 4 = 32.
        QTest::newRow("unit length 0x7FFFFFFE")
            << Bytes().u32(1).record(20190107, 2, true, 1.0, QStringLiteral("X")).u32(0x7FFFFFFEu).u32(0).data
            << labelLengthEnd + 2 + 4;
    }

    void hostileCountOrLengthRefusedBeforeAllocating()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, stopsAt);
        QVector<VectorIndex*> read = twoComponents();
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_5_12);
        in >> read;
        QVERIFY(in.status() != QDataStream::Ok);
        QVERIFY(read.isEmpty());
        // The position tells an early refusal from a late one: a reader that tried to fetch the
        // text or the records would have moved past this point.
        QCOMPARE(in.device()->pos(), qint64(stopsAt));
    }

    // The scale 3.0 is read correctly before the label length is refused, yet the component keeps
    // 1.0. Fields may be stored only once the texts have been read, or a failed read would leave a
    // mix of old and new values.
    void hostileLengthLeavesExistingComponentAlone()
    {
        const QByteArray bytes = Bytes().i64(20190107).u8(2).u8(1).f64(3.0).u32(0x7FFFFFFEu).data;
        VectorIndex existing(QStringLiteral("kept"), 1, false, 1.0, QStringLiteral("u"), 2);
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_5_12);
        in >> existing;
        QVERIFY(in.status() != QDataStream::Ok);
        QCOMPARE(existing.Label, QStringLiteral("kept"));
        QCOMPARE(existing.ScaleFactor, 1.0);
    }
};

QUELTO_TEST_CLASS(VectorComponentsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_VectorComponents.moc"
