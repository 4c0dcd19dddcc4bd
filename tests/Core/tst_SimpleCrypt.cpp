// The settings cipher: format, integrity checks and every failure path a
// damaged or foreign value in the settings file can take.
#include "Security/SimpleCrypt.h"
#include "support/TestRegistry.h"

#include <QtTest>

namespace QUELTO_TEST_FILE {

namespace {

// All eight bytes differ, so using them in the wrong order changes the ciphertext. The known
// vectors below were made with this key and stop matching if it changes.
constexpr quint64 kKey = 0x0123456789ABCDEFull;
constexpr quint64 kOtherKey = 0x0F1E2D3C4B5A6978ull;

// The cipher reseeds the thread's generator from the clock; fixing the seed
// after construction makes a ciphertext repeatable within a test.
void fixRandomByte(uint seed)
{
    // qsrand is deprecated, so the warning is silenced for this one call only; the pop below
    // switches it on again.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(seed);
    QT_WARNING_POP
}

// What happens to a ciphertext between enciphering and deciphering in cases(). Replace throws the
// ciphertext away and deciphers the row's replacement instead.
enum class Tamper { None, FirstByteNotVersion, DropLastByte, Replace };

} // namespace

} // namespace QUELTO_TEST_FILE
// The macro specialises a Qt template and has to stand at global scope, which is why the namespace
// is closed and reopened around it. Without these declarations the types cannot be used as test
// data columns.
Q_DECLARE_METATYPE(QUELTO_TEST_FILE::Tamper)
Q_DECLARE_METATYPE(SimpleCrypt::CompressionMode)
Q_DECLARE_METATYPE(SimpleCrypt::IntegrityProtectionMode)
Q_DECLARE_METATYPE(SimpleCrypt::Error)
namespace QUELTO_TEST_FILE {

// Drives the cipher through its public calls, mostly as a round trip: encipher under a fixed
// random seed, check the header bytes, perhaps damage the result, then decipher and compare both
// the text and lastError(). The table in cases_data() covers the combinations of mode, key and
// damage, while the fixed vectors pin the byte format itself, which a round trip alone would not
// notice changing. The remaining tests take up single rules, such as what happens without a key or
// to input too short to hold a header.
class SimpleCryptTest : public QObject
{
    Q_OBJECT
private slots:
    void cases_data()
    {
        // Each row below must stream its values in exactly this column order and with these types;
        // cases() fetches them by name.
        QTest::addColumn<SimpleCrypt::CompressionMode>("compression");
        QTest::addColumn<SimpleCrypt::IntegrityProtectionMode>("protection");
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<quint64>("encryptKey"); // 0: no key
        QTest::addColumn<quint64>("decryptKey"); // 0: no key
        QTest::addColumn<Tamper>("tamper");
        QTest::addColumn<QByteArray>("replacement");
        QTest::addColumn<int>("expectedFlags"); // -1: not checked
        QTest::addColumn<int>("expectedSize");  // -1: not checked
        QTest::addColumn<QByteArray>("expectedPlain");
        QTest::addColumn<SimpleCrypt::Error>("expectedError");
        QTest::addColumn<QString>("expectedWarning");

        const auto Auto = SimpleCrypt::CompressionAuto;
        const auto Check = SimpleCrypt::ProtectionChecksum;
        const QByteArray none;
        // 16 characters times 64 gives 1024 bytes, repetitive enough for automatic compression to
        // choose the compressed form.
        const QByteArray repetitive = QByteArray("Queltote sensor ").repeated(64);

        // The smallest checksummed value: version byte, flags byte, random byte and two checksum
        // bytes, 2 + 1 + 2 = 5. Flag 0x02 marks the checksum.
        QTest::newRow("empty plaintext is 5 bytes with checksum flag only")
            << Auto << Check << QByteArray("") << kKey << kKey << Tamper::None << none << 0x02 << 5 << QByteArray("")
            << SimpleCrypt::ErrorNoError << QString();
        QTest::newRow("short text is not compressed")
            << Auto << Check << QByteArray("secret") << kKey << kKey << Tamper::None << none << 0x02 << 2 + 1 + 2 + 6
            << QByteArray("secret") << SimpleCrypt::ErrorNoError << QString();
        // Flags 0x03 are compression (0x01) plus checksum (0x02). The size is left unchecked
        // because it depends on the compressor.
        QTest::newRow("long repetitive text is compressed")
            << Auto << Check << repetitive << kKey << kKey << Tamper::None << none << 0x03 << -1 << repetitive
            << SimpleCrypt::ErrorNoError << QString();
        QTest::newRow("always compress") << SimpleCrypt::CompressionAlways << Check << QByteArray("x") << kKey << kKey
                                         << Tamper::None << none << 0x03 << -1 << QByteArray("x")
                                         << SimpleCrypt::ErrorNoError << QString();
        // Flag 0x04 marks the SHA-1 hash, whose 20 bytes take the place of the two checksum bytes:
        // 2 + 1 + 20 + 1024 = 1047.
        QTest::newRow("hash protection") << SimpleCrypt::CompressionNever << SimpleCrypt::ProtectionHash << repetitive
                                         << kKey << kKey << Tamper::None << none << 0x04
                                         << 2 + 1 + 20 + repetitive.size() << repetitive << SimpleCrypt::ErrorNoError
                                         << QString();
        // With no protection only the random byte comes between header and text: 2 + 1 + 3 = 6.
        QTest::newRow("no protection") << SimpleCrypt::CompressionNever << SimpleCrypt::ProtectionNone
                                       << QByteArray("abc") << kKey << kKey << Tamper::None << none << 0x00 << 6
                                       << QByteArray("abc") << SimpleCrypt::ErrorNoError << QString();

        QTest::newRow("another key fails the checksum")
            << Auto << Check << QByteArray("secret") << kKey << kOtherKey << Tamper::None << none << -1 << -1 << none
            << SimpleCrypt::ErrorIntegrityFailed << QString();
        QTest::newRow("another key fails the hash")
            << Auto << SimpleCrypt::ProtectionHash << QByteArray("secret") << kKey << kOtherKey << Tamper::None << none
            << -1 << -1 << none << SimpleCrypt::ErrorIntegrityFailed << QString();
        // Dropping one of the 11 bytes leaves header and checksum whole, so the stored checksum of
        // "secret" is compared with that of "secre".
        QTest::newRow("truncated ciphertext fails the checksum")
            << Auto << Check << QByteArray("secret") << kKey << kKey << Tamper::DropLastByte << none << -1 << -1 << none
            << SimpleCrypt::ErrorIntegrityFailed << QString();
        QTest::newRow("first byte not 0x03")
            << Auto << Check << QByteArray("secret") << kKey << kKey << Tamper::FirstByteNotVersion << none << -1 << -1
            << none << SimpleCrypt::ErrorUnknownVersion << QString("Invalid version or not a cyphertext.");
        // Replace rows still encipher their empty plaintext first, and only then swap in the
        // replacement. Here the first byte is 'h', not 0x03, so the value is refused before any
        // key is applied to it.
        QTest::newRow("value stored in plain")
            << Auto << Check << QByteArray() << kKey << kKey << Tamper::Replace << QByteArray("hunter2") << -1 << -1
            << none << SimpleCrypt::ErrorUnknownVersion << QString("Invalid version or not a cyphertext.");
        // The explicit length keeps the trailing zero byte, which a plain C string would lose. Two
        // bytes would count as too short and set no error at all; the third is taken as the random
        // byte and leaves nothing for the checksum.
        QTest::newRow("checksum flag without room for the checksum")
            << Auto << Check << QByteArray() << kKey << kKey << Tamper::Replace << QByteArray("\x03\x02\x00", 3) << -1
            << -1 << none << SimpleCrypt::ErrorIntegrityFailed << QString();
        // One of the 19 bytes is the random byte, so 18 remain where the hash needs 20.
        QTest::newRow("hash flag with fewer than 20 bytes")
            << Auto << Check << QByteArray() << kKey << kKey << Tamper::Replace
            << QByteArray("\x03\x04", 2) + QByteArray(19, 'x') << -1 << -1 << none << SimpleCrypt::ErrorIntegrityFailed
            << QString();
        QTest::newRow("no key to decipher")
            << Auto << Check << QByteArray("secret") << kKey << quint64(0) << Tamper::None << none << -1 << -1 << none
            << SimpleCrypt::ErrorNoKeySet << QString("No key set.");
    }

    void cases()
    {
        QFETCH(SimpleCrypt::CompressionMode, compression);
        QFETCH(SimpleCrypt::IntegrityProtectionMode, protection);
        QFETCH(QByteArray, plaintext);
        QFETCH(quint64, encryptKey);
        QFETCH(quint64, decryptKey);
        QFETCH(Tamper, tamper);
        QFETCH(QByteArray, replacement);
        QFETCH(int, expectedFlags);
        QFETCH(int, expectedSize);
        QFETCH(QByteArray, expectedPlain);
        QFETCH(SimpleCrypt::Error, expectedError);
        QFETCH(QString, expectedWarning);

        SimpleCrypt encrypter(encryptKey);
        encrypter.setCompressionMode(compression);
        encrypter.setIntegrityProtectionMode(protection);
        // Must come after the constructor, which would otherwise replace this seed with one from
        // the clock.
        fixRandomByte(7);
        QByteArray cypher = encrypter.encryptToByteArray(plaintext);
        // Enciphering has to succeed in every row; the failures under test belong to deciphering.
        QCOMPARE(encrypter.lastError(), SimpleCrypt::ErrorNoError);
        QCOMPARE(cypher.at(0), char(0x03));
        if (expectedFlags >= 0)
            QCOMPARE(int(quint8(cypher.at(1))), expectedFlags);
        if (expectedSize >= 0)
            QCOMPARE(cypher.size(), expectedSize);

        switch (tamper) {
        case Tamper::None:
            break;
        case Tamper::FirstByteNotVersion:
            cypher[0] = 0x02;
            break;
        case Tamper::DropLastByte:
            cypher.chop(1);
            break;
        case Tamper::Replace:
            cypher = replacement;
            break;
        }

        // A fresh object that is told neither the compression nor the protection mode, so
        // deciphering has to learn both from the flags byte.
        SimpleCrypt decrypter;
        if (decryptKey != 0)
            decrypter.setKey(decryptKey);
        // Has to be announced before the call that logs it. It also works as a check, since the
        // test fails if the warning never comes.
        if (!expectedWarning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(expectedWarning));
        const QByteArray plain = decrypter.decryptToByteArray(cypher);
        QCOMPARE(plain, expectedPlain);
        QCOMPARE(decrypter.lastError(), expectedError);
    }

    // Values enciphered by an installation must stay readable: fixed vectors
    // of the byte format (key bytes least significant first, chained XOR,
    // big-endian CRC-16/X-25, SHA-1 over the compressed payload).
    void decipheringKnownVectors_data()
    {
        QTest::addColumn<QByteArray>("cypher");
        QTest::addColumn<QByteArray>("plain");
        // The third byte shows the scheme: 0xB5 XOR the lowest key byte 0xEF gives the random byte
        // 0x5A. Later bytes are also XORed with the ciphertext byte before them: 0xBA ^ 0x89 ^
        // 0x62 = 0x51, the 'Q'.
        QTest::newRow("checksum") << QByteArray::fromHex("0302b5a362baa888c7b232") << QByteArray("Quelto");
        // Flags 0x05 are hash plus compression. The 48 bytes are 2 of header, 1 random, 20 of hash
        // and 25 of compressed payload, which unpack to 320 bytes because the umlaut takes two
        // bytes in UTF-8.
        QTest::newRow("hash and compression") << QByteArray::fromHex(
            "03054a3d316a76e36edb55dd6ce53c639bffaf87acc4a5e0c3c36cd9a8d2887175539be3004858898c06"
            "ef2237f80f73") << QString("Müller ").repeated(40).toUtf8();
    }
    void decipheringKnownVectors()
    {
        QFETCH(QByteArray, cypher);
        QFETCH(QByteArray, plain);
        SimpleCrypt crypt(kKey);
        QCOMPARE(crypt.decryptToByteArray(cypher), plain);
        QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoError);
    }

    void encipheringMatchesKnownVector()
    {
        // The same vector from the other side: only the random byte is free,
        // so walk the seeds until it is the vector's 0x5A.
        const QByteArray expected = QByteArray::fromHex("0302b5a362baa888c7b232");
        SimpleCrypt crypt(kKey);
        // Keeps the flags at 0x02 and the result independent of the compressor.
        crypt.setCompressionMode(SimpleCrypt::CompressionNever);
        bool found = false;
        // If the random byte is spread evenly, about one seed in 256 matches, so 4999 seeds leave
        // ample room. The seed is set anew before each call so that every attempt depends on its
        // own seed alone.
        for (uint seed = 1; seed < 5000 && !found; ++seed) {
            fixRandomByte(seed);
            found = crypt.encryptToByteArray(QByteArray("Quelto")) == expected;
        }
        QVERIFY2(found, "no random byte gives the known ciphertext");
    }

    // Input under three bytes gives an empty result and does not touch lastError(), so a caller
    // cannot recognise this case by the error. A known error is provoked first, because an
    // untouched ErrorNoError would look the same as a reset one.
    void shortCiphertextLeavesTheLastErrorAsItWas()
    {
        SimpleCrypt crypt(kKey);
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
        // Three bytes are just enough to reach the version check, where 'x' is refused.
        crypt.decryptToByteArray(QByteArray("xyz"));
        QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorUnknownVersion);
        for (const QByteArray& tooShort : {QByteArray(), QByteArray("\x03"), QByteArray("\x03\x02")}) {
            QCOMPARE(crypt.decryptToByteArray(tooShort), QByteArray());
            QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorUnknownVersion);
        }
    }

    void encipheringWithoutKeyGivesNothing()
    {
        SimpleCrypt crypt;
        QTest::ignoreMessage(QtWarningMsg, "No key set.");
        QCOMPARE(crypt.encryptToByteArray(QByteArray("secret")), QByteArray());
        QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoKeySet);
    }

    // The random byte is the only difference between the two. Chaining carries it into every later
    // byte, and since it travels inside the ciphertext, deciphering needs no knowledge of the
    // seed.
    void equalPlaintextsGiveDifferentCiphertexts()
    {
        SimpleCrypt crypt(kKey);
        fixRandomByte(1);
        const QByteArray first = crypt.encryptToByteArray(QByteArray("secret"));
        fixRandomByte(2);
        const QByteArray second = crypt.encryptToByteArray(QByteArray("secret"));
        QVERIFY(first != second);
        QCOMPARE(crypt.decryptToByteArray(first), QByteArray("secret"));
        QCOMPARE(crypt.decryptToByteArray(second), QByteArray("secret"));
    }

    // A compression flag over a payload that is no compressed data (only a
    // value made with the key can get here) must give an empty result, not a crash.
    void compressionFlagOverGarbagePayloadGivesEmpty()
    {
        SimpleCrypt crypt(kKey);
        crypt.setCompressionMode(SimpleCrypt::CompressionNever);
        // The first four bytes are where qUncompress expects the unpacked size, here 5, and the
        // rest is no zlib data. The explicit length, 4 + 7 = 11, is needed because the text starts
        // with zero bytes.
        QByteArray cypher = crypt.encryptToByteArray(QByteArray("\x00\x00\x00\x05garbage", 11));
        // The checksum covers the payload and not the flags, so setting this bit afterwards still
        // passes the integrity check and the garbage reaches the decompressor.
        cypher[1] = char(cypher.at(1) | SimpleCrypt::CryptoFlagCompression);
        // The expected warning proves that qUncompress was reached; an earlier rejection would
        // also return an empty result.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("qUncompress"));
        QCOMPARE(crypt.decryptToByteArray(cypher), QByteArray());
    }

    void base64FormsInvertEachOther_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QString("cloud password");
        QTest::newRow("non-ascii") << QString::fromUtf8("Grüße, 東京 ✓");
        QTest::newRow("long") << QString("wifi;").repeated(200);
    }
    void base64FormsInvertEachOther()
    {
        QFETCH(QString, text);
        SimpleCrypt crypt(kKey);
        const QString cypher = crypt.encryptToString(text);
        // Even the empty text gives a non-empty string, as header, random byte and checksum are
        // there in any case.
        QVERIFY(!QByteArray::fromBase64(cypher.toLatin1()).isEmpty());
        // fromBase64 skips characters outside its alphabet, so the check above would not notice
        // stray ones.
        QVERIFY(QRegularExpression("^[A-Za-z0-9+/]+=*$").match(cypher).hasMatch());
        QCOMPARE(crypt.decryptToString(cypher), text);
        // The same text through the byte array overloads, without Base64 in between.
        QCOMPARE(crypt.decryptToString(crypt.encryptToByteArray(text)), text);
        QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoError);
    }
};

QUELTO_TEST_CLASS(SimpleCryptTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SimpleCrypt.moc"
