// Pass table and the number reader of the pass kernel.
#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/Football/DetectPasses/DetectPasses.h"
#include "KernelRecords.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>
#include <limits>

namespace QUELTO_TEST_FILE {

using kerneltest::Record;
using kerneltest::tableOf;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Contact table as the football processor builds it: row r is
// (sample number, code, 5 + 3r, 3r - 5).
QVector<double> contactRows(const QVector<double>& codes)
{
    // The sample number and the last two columns differ from row to row, so a comparison shows
    // which rows survived and not just how many. Row 2 is (1002, code, 11, 1).
    QVector<double> rows;
    for (int r = 0; r < codes.size(); ++r)
        rows << 1000.0 + r << codes[r] << 5.0 + 3 * r << 3.0 * r - 5.0;
    return rows;
}

creal_T numberOf(const QByteArray& text)
{
    // The wrapper needs writable characters, and data() gives the copy its own buffer, so the
    // caller's text stays as it is. The copy must outlive the record, which points into it. The
    // length comes from size(), not from a terminator, so a NUL inside the text reaches the
    // reader.
    QByteArray copy = text;
    Array_char_TDetectPassesDetectP* row = emxCreateWrapper<char_T>(copy.data(), 1, copy.size());
    const creal_T value = str2double(row);
    emxDestroy(row);
    return value;
}
} // namespace

// Covers two parts of the pass kernel that are tested separately. DetectPasses removes the
// contacts with code 0 from the table it is given, in place and in order, and sizes a pass table
// of twelve columns, which it fills with a running number. str2double turns a character row into a
// complex number and answers NaN for text it can't read completely. Each test builds its own
// records, and initTestCase initializes the kernel before the first of them.
class PassDetectionKernelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { DetectPasses_initialize(); }

    void contactsAndTableSize_data()
    {
        // keptRows lists the 0-based input rows that must remain. In these rows passRows equals
        // their number but is at least 4 once there is a contact: three contacts give 4 rows, five
        // give 5, none give 0.
        QTest::addColumn<QVector<double>>("codes");
        QTest::addColumn<QVector<int>>("keptRows");
        QTest::addColumn<int>("passRows");

        QTest::newRow("10 contacts") << QVector<double>(10, 3.0) << QVector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 10;
        QTest::newRow("7 of 10 without a code")
            << QVector<double>{0, 1, 0, 0, 2, 0, 0, 0, 1, 0} << QVector<int>{1, 4, 8} << 4;
        QTest::newRow("no codes at all") << QVector<double>(10, 0.0) << QVector<int>{} << 0;
        QTest::newRow("one contact") << QVector<double>{0, 0, 2} << QVector<int>{2} << 4;
        QTest::newRow("five contacts") << QVector<double>{1, 2, 0, 1, 2, 1} << QVector<int>{0, 1, 3, 4, 5} << 5;
        // Negative codes count as contacts too; a row is dropped for the code 0 alone.
        QTest::newRow("12 contacts") << QVector<double>(12, -1.0) << QVector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}
                                     << 12;
        // NaN compares unequal to 0, so its row stays.
        QTest::newRow("a NaN code is not 0") << QVector<double>{0, kNaN} << QVector<int>{1} << 4;
        QTest::newRow("empty contact table") << QVector<double>{} << QVector<int>{} << 0;
    }

    void contactsAndTableSize()
    {
        QFETCH(QVector<double>, codes);
        QFETCH(QVector<int>, keptRows);
        QFETCH(int, passRows);

        // Kept apart from the record because DetectPasses shrinks bc itself, and the surviving
        // rows are compared with the original ones.
        const QVector<double> rows = contactRows(codes);
        Record bc(tableOf(codes.size(), 4, rows));
        Record teams(tableOf(2, 2, {11, 0, 12, 13}));
        Record passes(kerneltest::emptyOutput(2));
        DetectPasses(bc, teams, 0.0, passes);

        QCOMPARE(bc.rows(), keptRows.size());
        QCOMPARE(bc.columns(), 4);
        // Row keptRows[i] starts at four times its index in the flat list, four values per
        // contact.
        for (int i = 0; i < keptRows.size(); ++i)
            KERNEL_COMPARE_VALUES(bc.row(i), rows.mid(keptRows[i] * 4, 4));
        QCOMPARE(passes.rows(), passRows);
        QCOMPARE(passes.columns(), 12);
    }

    // The numbering runs over ten rows of twelve, whatever the table holds.
    void fixedNumbering_data()
    {
        // With ten or more rows, row r and column c hold 12r + c, so row 3 runs from 36 to 47.
        QTest::addColumn<int>("contacts");
        QTest::addColumn<int>("row");
        QTest::addColumn<QVector<double>>("expected");

        QTest::newRow("10 rows, row 3") << 10 << 3 << QVector<double>{36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47};
        QTest::newRow("10 rows, row 9") << 10 << 9
                                        << QVector<double>{108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119};
        // The numbering ends with row 9 at 119, so the rows a longer table has beyond that keep 0.
        QTest::newRow("12 rows, row 10 stays 0") << 12 << 10 << QVector<double>(12, 0.0);
        // Four rows: position i + 4j is visited by rows i, i + 4, i + 8 of the
        // numbering; the last visit stands.
        QTest::newRow("4 rows, row 0") << 2 << 0
                                       << QVector<double>{0, 48, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105};
        // Element 3 + 4j belongs to this row. Column 1 is element 7, last visited by row 7, column
        // 0: 12 * 7 = 84. Column 2 is element 11, last visited by row 7, column 1: 85. Row 3 gets
        // no third visit, since row 11 is past the numbering.
        QTest::newRow("4 rows, row 3") << 1 << 3 << QVector<double>{36, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94};
    }

    void fixedNumbering()
    {
        QFETCH(int, contacts);
        QFETCH(int, row);
        QFETCH(QVector<double>, expected);

        Record bc(tableOf(contacts, 4, contactRows(QVector<double>(contacts, 1.0))));
        Record teams(tableOf(1, 2, {5, 6}));
        Record passes(kerneltest::emptyOutput(2));
        DetectPasses(bc, teams, 0.0, passes);
        KERNEL_COMPARE_VALUES(passes.row(row), expected);
    }

    // A one-column table has no codes; reading column 2 would run past it.
    void contactTableWithoutCodeColumn_data()
    {
        QTest::addColumn<int>("columns");
        QTest::newRow("3 x 1 read past its end (mended)") << 1;
        QTest::newRow("3 x 0 (mended)") << 0;
    }

    void contactTableWithoutCodeColumn()
    {
        QFETCH(int, columns);
        Record bc(tableOf(3, columns, QVector<double>(3 * columns, 2.0)));
        Record teams(tableOf(1, 2, {5, 6}));
        // The output starts out filled, so the test shows that old passes are cleared even when
        // the contacts can't be used. The twelve columns remain.
        Record passes(tableOf(2, 12, QVector<double>(24, 9.0)));
        DetectPasses(bc, teams, 0.0, passes);
        // Without a code column no row can be judged, so the contact table must come back
        // unchanged.
        QCOMPARE(bc.rows(), 3);
        QCOMPARE(bc.columns(), columns);
        KERNEL_COMPARE_VALUES(bc.values(), QVector<double>(3 * columns, 2.0));
        QCOMPARE(passes.rows(), 0);
        QCOMPARE(passes.columns(), 12);
    }

    // Team ids become text of any length; odd ids change nothing in the table.
    void teamIdsOfAnyValue()
    {
        // The third contact has code 0, which leaves four contacts and a pass table of four rows.
        Record bc(tableOf(5, 4, contactRows({1, 1, 0, 2, 2})));
        Record teams(tableOf(4, 2, {1e300, -7, kNaN, kInf, 12.5, 0, 1.7976931348623157e308, 3}));
        Record passes(kerneltest::emptyOutput(2));
        DetectPasses(bc, teams, 0.0, passes);
        QCOMPARE(bc.rows(), 4);
        QCOMPARE(passes.rows(), 4);
        // The same value as in the four-row case of fixedNumbering: element 4 is written last by
        // row 4, column 0, as 12 * 4.
        QCOMPARE(passes.at(0, 1), 48.0);
    }

    void readNumber_data()
    {
        // A text that can't be read gives NaN in the real part and 0 in the imaginary part, so the
        // failing rows expect both.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("re");
        QTest::addColumn<double>("im");

        // Commas between digits are skipped, even after the point, so 1.2,5 reads as 1.25. One in
        // front of the first digit makes the text invalid.
        QTest::newRow("thousands separators") << QByteArray("1,000.5") << 1000.5 << 0.0;
        QTest::newRow("blank and exponent") << QByteArray(" -2e3") << -2000.0 << 0.0;
        QTest::newRow("complex") << QByteArray("3+4i") << 3.0 << 4.0;
        QTest::newRow("lone i") << QByteArray("i") << 0.0 << 1.0;
        QTest::newRow("letters") << QByteArray("abc") << kNaN << 0.0;
        QTest::newRow("player code") << QByteArray("4201") << 4201.0 << 0.0;
        QTest::newRow("leading zeros") << QByteArray("01") << 1.0 << 0.0;
        // Each minus flips the sign and a plus leaves it. Three minus signs make the result
        // negative.
        QTest::newRow("signs flip") << QByteArray("\t+--+-7.25\r\n") << -7.25 << 0.0;
        QTest::newRow("whitespace 9 to 13 and 32") << QByteArray("\x0b\x0c 5 \x0b") << 5.0 << 0.0;
        QTest::newRow("fraction only") << QByteArray(".5") << 0.5 << 0.0;
        QTest::newRow("point last") << QByteArray("5.") << 5.0 << 0.0;
        QTest::newRow("exponent sign") << QByteArray("5E-3") << 0.005 << 0.0;
        QTest::newRow("comma after point") << QByteArray("1.2,5") << 1.25 << 0.0;
        QTest::newRow("Inf any case") << QByteArray("-iNf") << -kInf << 0.0;
        QTest::newRow("NaN any case") << QByteArray("nAn") << kNaN << 0.0;
        // The terms may come in either order; the unit i or j decides which part a term goes to. A
        // unit without a number counts as 1.
        QTest::newRow("imaginary first") << QByteArray("4i + 3") << 3.0 << 4.0;
        QTest::newRow("star j") << QByteArray("2 - 3 * j") << 2.0 << -3.0;
        QTest::newRow("minus j") << QByteArray("-j") << 0.0 << -1.0;
        QTest::newRow("real plus unit") << QByteArray("3-i") << 3.0 << -1.0;
        // The first three letters are the infinity and the last i is the unit.
        QTest::newRow("imaginary infinity") << QByteArray("1+Infi") << 1.0 << kInf;
        QTest::newRow("imaginary alone") << QByteArray("2.5j") << 0.0 << 2.5;
        // A number out of range is still a valid text: too large gives infinity, too small gives
        // 0, neither gives NaN.
        QTest::newRow("overflow") << QByteArray("1e400") << kInf << 0.0;
        QTest::newRow("underflow") << QByteArray("1e-400") << 0.0 << 0.0;
        // Many digits alone are no overflow: this is 1e300, still within the range of a double.
        QTest::newRow("301 digits") << QByteArray("1") + QByteArray(300, '0') << 1e300 << 0.0;
        // Two terms must be one real and one imaginary, and the second needs a sign of its own; a
        // third term is refused.
        QTest::newRow("two reals") << QByteArray("3+4") << kNaN << 0.0;
        QTest::newRow("two imaginaries") << QByteArray("3i+4i") << kNaN << 0.0;
        QTest::newRow("unsigned second term") << QByteArray("3 4i") << kNaN << 0.0;
        QTest::newRow("three terms") << QByteArray("1+2i+3") << kNaN << 0.0;
        QTest::newRow("two points") << QByteArray("1.2.3") << kNaN << 0.0;
        QTest::newRow("exponent without digits") << QByteArray("1e") << kNaN << 0.0;
        QTest::newRow("point in exponent") << QByteArray("1e2.5") << kNaN << 0.0;
        QTest::newRow("leading comma") << QByteArray(",5") << kNaN << 0.0;
        // Inf is read as a word of three letters, and whatever remains after it makes the text
        // invalid.
        QTest::newRow("Infinity") << QByteArray("Infinity") << kNaN << 0.0;
        QTest::newRow("in") << QByteArray("in") << kNaN << 0.0;
        QTest::newRow("hexadecimal") << QByteArray("0x10") << kNaN << 0.0;
        QTest::newRow("empty") << QByteArray("") << kNaN << 0.0;
        QTest::newRow("blanks only") << QByteArray("   ") << kNaN << 0.0;
        QTest::newRow("sign only") << QByteArray("-") << kNaN << 0.0;
        QTest::newRow("star without unit") << QByteArray("3*") << kNaN << 0.0;
        // clang-format off
        QTest::newRow("embedded NUL") << QByteArray("12\0" "3", 4) << kNaN << 0.0;
        // clang-format on
        QTest::newRow("capital I is no unit") << QByteArray("3+4I") << kNaN << 0.0;
    }

    void readNumber()
    {
        QFETCH(QByteArray, text);
        QFETCH(double, re);
        QFETCH(double, im);

        // Both parts are compared, so a number that ends up in the wrong part fails even if its
        // value is right.
        const creal_T value = numberOf(text);
        KERNEL_COMPARE_VALUES(QVector<double>({value.re, value.im}), QVector<double>({re, im}));
    }

    // Texts of any length are read in place, never copied into a fixed buffer.
    void readLongTexts()
    {
        const QByteArray digits(100000, '7');
        // 100000 digits are far beyond the largest double, about 1.8e308, so the value is
        // infinity. The same digits behind a point stay in range and round to the double nearest
        // 7/9.
        QCOMPARE(numberOf(digits).re, kInf);
        QCOMPARE(numberOf("0." + digits).re, 0.7777777777777778);
        // The bad character comes after the digits have already overflowed, so the reader has to
        // go through to the end before it may answer infinity.
        QVERIFY(std::isnan(numberOf(digits + "x").re));
        // Blanks on either side are skipped however many there are, and the number between them is
        // still found.
        QCOMPARE(numberOf(QByteArray(50000, ' ') + "42" + QByteArray(50000, '\t')).re, 42.0);
    }
};

QUELTO_TEST_CLASS(PassDetectionKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_PassDetectionKernel.moc"
