// The shared helpers: protocol CRC, ids, number parsing, text helpers,
// folders, lock counters and the event-processing delay.
#include "Helper.h"
#include "Security/SimpleCrypt.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// CRC-16/ARC bit by bit, as the protocol describes it: the reference the
// table-driven helper must match.
quint16 bitwiseCrc16(const QByteArray& bytes)
{
    // The register starts at 0 and is returned without a final inversion, so zero bytes leave it
    // at 0 and an empty input gives 0.
    quint16 crc = 0;
    for (const char c : bytes) {
        // Bits are taken lowest first, so the byte goes into the low end. The cast keeps a char
        // with its top bit set from being sign-extended into the upper half of the register.
        crc ^= quint8(c);
        // 0xA001 is the polynomial 0x8005 with its bits reversed, to suit the shift to the right.
        // For the single byte 0x01 the register runs through 0xA001, 0xF001, 0xD801, 0xCC01,
        // 0xC601, 0xC301 and 0xC181 to 0xC0C1, the value a row below expects.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// Gives a path below the root path and clears what an earlier run left there. The folder itself is
// not created here, so a test can check what its own calls bring into being. Two tests that share
// a name would erase each other's files.
QString scratch(const QString& name)
{
    const QString path = rootPath() + "/helpers/" + name;
    QDir(path).removeRecursively();
    return path;
}

// Lists folders as well as files, relative to root, so that two trees compare in one step. Hidden
// entries are asked for explicitly; otherwise a hidden file that was copied would go unseen.
QStringList treeListing(const QString& root)
{
    QStringList result;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        result.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order; sorting makes the result comparable with a written list.
    result.sort();
    return result;
}

} // namespace

class GeneralHelpersTest : public QObject
{
    Q_OBJECT
private slots:
    void crc16_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("expected");
        // The customary check value of CRC-16/ARC, taken over the nine ASCII digits.
        QTest::newRow("check value") << QByteArray("123456789") << 0 << 9 << 0xBB3D;
        // Offset 2 skips "<>" and size 9 ends before "!!", so the same digits remain. Were the
        // size counted from the start of the buffer, just seven digits would be taken in.
        QTest::newRow("after an offset") << QByteArray("<>123456789!!") << 2 << 9 << 0xBB3D;
        QTest::newRow("single byte 0x01") << QByteArray("\x01", 1) << 0 << 1 << 0xC0C1;
        QTest::newRow("zeros keep 0") << QByteArray(4, '\0') << 0 << 4 << 0x0000;
        QTest::newRow("size 0") << QByteArray("123456789") << 0 << 0 << 0;
    }
    void crc16()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, offset);
        QFETCH(int, size);
        QFETCH(int, expected);
        // Offset and size are narrowed to 16 bits for the call, so the rows must stay within
        // 65535.
        QCOMPARE(int(Helper::CRC16(bytes.constData(), quint16(offset), quint16(size))), expected);
    }
    // No data stands behind the size of 9, so the helper has to return before it reads a byte.
    void crc16OfNullIsZero() { QCOMPARE(Helper::CRC16(nullptr, 0, 9), quint16(0)); }

    // Random lengths, offsets and bytes (a fixed seed, so a failure repeats).
    void crc16MatchesTheBitwiseFormOverRandomData()
    {
        QRandomGenerator random(0x5eed);
        for (int round = 0; round < 2000; ++round) {
            // The first 1000 rounds give 1 to 64 bytes, the others 1 to 4096. The added 1 keeps
            // out size 0, which has its own row above.
            const int size = int(random.bounded(round < 1000 ? 64u : 4096u)) + 1;
            const int offset = int(random.bounded(8u));
            QByteArray bytes(offset + size, Qt::Uninitialized);
            for (char& c : bytes)
                c = char(random.bounded(256u));
            // The reference gets a copy that begins at the offset, while the helper must skip the
            // same bytes itself.
            const quint16 expected = bitwiseCrc16(bytes.mid(offset));
            QCOMPARE(Helper::CRC16(bytes.constData(), quint16(offset), quint16(size)), expected);
        }
    }

    void idsKeepBits63And31Clear()
    {
        QSet<quint64> seen;
        quint64 highBits = 0;
        for (int i = 0; i < 20000; ++i) {
            const quint64 id = Helper::generateId64Bit();
            // The mask holds the top bit of each 32-bit half. With both clear, either half fits a
            // non-negative signed 32-bit number and the whole id a non-negative signed 64-bit one.
            QCOMPARE(id & 0x8000000080000000ull, quint64(0));
            highBits |= id;
            seen.insert(id);
        }
        // For ids drawn evenly from 62 free bits, the chance of one repeat among 20000 is about 4
        // in 100 billion, so a duplicate here points to the generator.
        QCOMPARE(seen.size(), 20000);
        // both halves are used: every other bit shows up
        QCOMPARE(highBits, quint64(0x7FFFFFFF7FFFFFFFull));
    }

    // Ids name record files and data folders. The thread's generator is
    // seeded from the clock at start and by every settings cipher; ids drawn
    // from it would repeat after the same seed and overwrite existing records.
    void idsRepeatAfterTheSameGeneratorSeedWithoutTheMend()
    {
        // Qt marks qsrand as deprecated. The warning is off for these lines because the test needs
        // this very call to put the thread's generator back to a known state.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        qsrand(123);
        const quint64 first = Helper::generateId64Bit();
        qsrand(123);
        // Drawn right after the same seed as the first, so an id taken from that generator would
        // come out equal.
        const quint64 second = Helper::generateId64Bit();
        QT_WARNING_POP
        QVERIFY(first != second);

        // The same check by way of the cipher: each object is built for the seeding that comes
        // with it, and one id is drawn after each.
        SimpleCrypt one(1);
        const quint64 afterCipher = Helper::generateId64Bit();
        SimpleCrypt two(1);
        QVERIFY(Helper::generateId64Bit() != afterCipher);
    }

    // Failing rows expect the value 0 together with a false flag, so returning the part that could
    // be read, such as 0x12 for "12z", counts as an error.
    void numbersFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<quint64>("expected");
        QTest::addColumn<bool>("ok");
        // Sixteen digits of 4 bits fill 64 bits exactly; the overflow row with seventeen would
        // need 68.
        QTest::newRow("hex max") << QString(16, 'f') << true << quint64(0xFFFFFFFFFFFFFFFFull) << true;
        QTest::newRow("hex mixed case") << "0aBc" << true << quint64(0xABC) << true;
        QTest::newRow("hex id") << "1a2b3c4d5e6f" << true << quint64(0x1a2b3c4d5e6full) << true;
        QTest::newRow("hex junk") << "xyz" << true << quint64(0) << false;
        QTest::newRow("hex trailing junk") << "12z" << true << quint64(0) << false;
        QTest::newRow("hex overflow") << QString(17, 'f') << true << quint64(0) << false;
        QTest::newRow("hex empty") << "" << true << quint64(0) << false;
        QTest::newRow("hex negative") << "-1" << true << quint64(0) << false;
        // This is 2^64 - 1. The overflow row below is greater by one.
        QTest::newRow("dec max") << "18446744073709551615" << false << quint64(0xFFFFFFFFFFFFFFFFull) << true;
        QTest::newRow("dec 0") << "0" << false << quint64(0) << true;
        QTest::newRow("dec overflow") << "18446744073709551616" << false << quint64(0) << false;
        QTest::newRow("dec hex letters") << "12ab" << false << quint64(0) << false;
        QTest::newRow("dec decimal point") << "1.5" << false << quint64(0) << false;
        QTest::newRow("dec empty") << "" << false << quint64(0) << false;
    }
    void numbersFromText()
    {
        QFETCH(QString, text);
        QFETCH(bool, hex);
        QFETCH(quint64, expected);
        QFETCH(bool, ok);
        // Starts as the opposite of the expected flag, so a helper that leaves it untouched fails
        // the comparison below.
        bool converted = !ok;
        const quint64 value = hex ? Helper::quint64FromHexString(text, &converted)
                                  : Helper::quint64FromDecString(text, &converted);
        QCOMPARE(value, expected);
        QCOMPARE(converted, ok);
        // the flag is optional
        QCOMPARE(hex ? Helper::quint64FromHexString(text) : Helper::quint64FromDecString(text), expected);
    }

    void sanitizeFileName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The two blanks turn into "_", while colon, umlaut and slash drop out without a
        // substitute, which joins "Mller" and "B".
        QTest::newRow("blanks, colon, umlaut, slash") << QString::fromUtf8("Run 1: Müller/B") << "Run_1_MllerB";
        // clang-format off
        QTest::newRow("every whitespace") << "a\tb\nc d\u00a0e" << "a_b_c_d_e";
        QTest::newRow("allowed set kept") << "AZaz09_-" << "AZaz09_-";
        // The dot is not kept either, so a file extension has to be added after this step.
        QTest::newRow("path parts removed") << "../../etc/passwd" << "etcpasswd";
        // The result can be empty, which a caller that builds a path from it has to expect.
        QTest::newRow("non-ascii only") << QString::fromUtf8("ÄÖÜ東京😀") << "";
        QTest::newRow("empty") << "" << "";
        // clang-format on
    }
    void sanitizeFileName()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Helper::SanitizeFileName(text), expected);
    }

    // Longer texts lose their end and shorter ones get blanks on the right, so in each row the
    // result is as long as the width.
    void fixedWidthString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cut") << "abcdef" << 4 << "abcd";
        QTest::newRow("padded") << "ab" << 4 << "ab  ";
        QTest::newRow("exact") << "abcd" << 4 << "abcd";
        QTest::newRow("width 0") << "abc" << 0 << "";
        QTest::newRow("empty padded") << "" << 3 << "   ";
    }
    void fixedWidthString()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(QString, expected);
        QCOMPARE(Helper::fixedWidthString(text, quint16(width)), expected);
    }

    void debugCommMessage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("<OK>") << "<OK>";
        QTest::newRow("backslash doubled") << QByteArray("a\\b") << "a\\\\b";
        // The explicit length is needed: built from the literal alone, the array would end at the
        // zero byte. The zero comes out as two characters, a backslash and the digit 0.
        QTest::newRow("zero byte") << QByteArray("a\0b", 3) << "a\\0b";
        // Two bytes become four characters. Since a real backslash is doubled, a zero byte can be
        // told from a backslash followed by the digit 0.
        QTest::newRow("backslash then zero") << QByteArray("\\\0", 2) << "\\\\\\0";
        QTest::newRow("utf-8") << QByteArray("M\xc3\xbcller") << QString::fromUtf8("Müller");
        QTest::newRow("empty") << QByteArray() << "";
    }
    void debugCommMessage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(Helper::debugCommMessage(bytes), expected);
    }

    void parseMemUsageLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("expected");
        // The shape of a line in the status file that Linux offers for a process under /proc.
        QTest::newRow("VmRSS") << QByteArray("VmRSS:\t  123456 kB\n") << 123456;
        // The first run of digits counts: 12 is taken and the later 34 is not appended.
        QTest::newRow("stops at first non-digit") << QByteArray("x 12y34") << 12;
        QTest::newRow("no digit") << QByteArray("VmRSS: kB") << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
        // About 10^20, too large even for 64 bits. The result must stop at INT_MAX rather than
        // wrap around.
        QTest::newRow("too large for an int") << QByteArray("VmRSS: 99999999999999999999 kB") << INT_MAX;
    }
    void parseMemUsageLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, expected);
        QCOMPARE(Helper::parseMemUsageLine(line.constData()), expected);
    }

    // ---- folders -------------------------------------------------------------

    void assureDirectoryExists()
    {
        const QString base = scratch("assure");
        // Not even base exists at this point, so the parents have to be made as well.
        QVERIFY(Helper::AssureDirectoryExists(base + "/a/b/c"));
        QVERIFY(QFileInfo(base + "/a/b/c").isDir());
        QVERIFY(Helper::AssureDirectoryExists(base + "/a/b/c")); // existed before

        QVERIFY(Helper::AssureDirectoryExists("relative/inside"));
        QVERIFY(QFileInfo(workPath() + "/relative/inside").isDir());

        // A file sits where the folder should be. Neither that path nor one below it can become a
        // directory, and the existing entry must not pass for success.
        QVERIFY(writeFile(base + "/taken", "file"));
        QVERIFY(!Helper::AssureDirectoryExists(base + "/taken"));
        QVERIFY(!Helper::AssureDirectoryExists(base + "/taken/below"));
        QVERIFY(!Helper::AssureDirectoryExists(QString()));
    }

    void deleteDirectoryIfExists()
    {
        const QString base = scratch("delete");
        // A folder that is not there counts as success, since the wanted state is already reached.
        QVERIFY(Helper::DeleteDirectoryIfExists(base + "/never-made"));
        QVERIFY(writeFile(base + "/tree/a/b/file.bin", "x"));
        // If the helper passed over hidden entries, this file would keep the folder from being
        // removed.
        QVERIFY(writeFile(base + "/tree/.hidden", "x"));
        QVERIFY(Helper::DeleteDirectoryIfExists(base + "/tree"));
        QVERIFY(!QFileInfo::exists(base + "/tree"));
        QVERIFY(QFileInfo(base).isDir());
    }

    // An empty path names the working directory to the toolkit: removing it
    // would erase whatever the process runs in.
    void emptyPathWouldDeleteTheWorkingDirectoryWithoutTheMend()
    {
        QVERIFY(writeFile(workPath() + "/keep.txt", "keep"));
        // Has to be registered before the call. Qt Test also fails the test when the announced
        // message does not come, so the refusal must be logged in these words.
        QTest::ignoreMessage(QtDebugMsg, "Could not cleanup export Directory.");
        QVERIFY(!Helper::DeleteDirectoryIfExists(QString()));
        QVERIFY(QFileInfo::exists(workPath() + "/keep.txt"));
    }

    void copyFolderCopiesLevelByLevelAndNeverOverwrites()
    {
        const QString base = scratch("copy");
        const QString src = base + "/src";
        const QString dst = base + "/deep/dst";
        QVERIFY(writeFile(src + "/top.txt", "top"));
        QVERIFY(writeFile(src + "/same.txt", "from source"));
        QVERIFY(writeFile(src + "/level1/one.bin", "1"));
        QVERIFY(writeFile(src + "/level1/level2/two.bin", "2"));
        QVERIFY(QDir().mkpath(src + "/empty"));
        QVERIFY(writeFile(src + "/.hidden", "h"));
        QVERIFY(writeFile(src + "/.hiddendir/x", "h"));
        // This also makes the target exist before the copy, so the case covers merging into a
        // folder that already holds files.
        QVERIFY(writeFile(dst + "/same.txt", "already there"));

        Helper::copyFolder(src, dst);

        // The listing includes hidden entries, so the absence of ".hidden" and ".hiddendir" shows
        // that the copy leaves them out, while the empty folder is carried over.
        QCOMPARE(treeListing(dst), (QStringList{"empty", "level1", "level1/level2", "level1/level2/two.bin",
                                                "level1/one.bin", "same.txt", "top.txt"}));
        QCOMPARE(readFile(dst + "/same.txt"), QByteArray("already there"));
        QCOMPARE(readFile(dst + "/level1/level2/two.bin"), QByteArray("2"));
        QCOMPARE(readFile(src + "/same.txt"), QByteArray("from source"));
    }

    void copyFolderFromMissingSourceCreatesNothing()
    {
        const QString base = scratch("copymissing");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ Source dir does not exist: .*nothing"));
        Helper::copyFolder(base + "/nothing", base + "/dst");
        QVERIFY(!QFileInfo::exists(base + "/dst"));
    }

    // ---- counters and delay -----------------------------------------------------

    void lockCountersCountPerResource()
    {
        Helper helper;
        helper.logLock("Tracklist");
        helper.logLock("Tracklist");
        helper.logUnLock("Tracklist");
        helper.logUnLock("Chunk");
        // The pair holds locks first, then unlocks: two of the one and one of the other give (2,
        // 1).
        QCOMPARE(helper.lockCreationCount.value("Tracklist"), qMakePair(quint32(2), quint32(1)));
        // An unlock without a lock before it still makes an entry, so an imbalance shows up in the
        // counts.
        QCOMPARE(helper.lockCreationCount.value("Chunk"), qMakePair(quint32(0), quint32(1)));
        QVERIFY(!helper.lockCreationCount.contains("Other"));
    }

    // The wait is measured on a monotonic clock: a time-of-day clock would end
    // it early or never when midnight falls inside it.
    void delayWaitsTheFullTimeAndKeepsProcessingEvents()
    {
        int fired = 0;
        // Both timers need events to be processed on this thread. They fall due at 20 and 600 ms,
        // so handling events just at the start of the one-second wait would miss them.
        QTimer::singleShot(20, [&fired] { ++fired; });
        QTimer::singleShot(600, [&fired] { ++fired; });
        QElapsedTimer clock;
        clock.start();
        Helper::delayProcessEvents(1);
        QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(fired, 2);

        clock.restart();
        // Zero and negative values must not wait. Taking -3 as 3, or as a huge unsigned number,
        // would break the limit below.
        Helper::delayProcessEvents(0);
        Helper::delayProcessEvents(-3);
        QVERIFY(clock.elapsed() < 1000);
    }
};

QUELTO_TEST_CLASS(GeneralHelpersTest)

} // namespace QUELTO_TEST_FILE

#include "tst_GeneralHelpers.moc"
