// Detached signatures in the minisign format: files made by Debian's
// minisign verify, every damaged, foreign or mismatching signature is
// refused with its own outcome, and only the built-in keys count unless a
// test adds its own.
#include "Update/Signing/Minisign.h"
#include "Update/Signing/ReleaseKeys.h"

#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/TestSigningKey.h"

#include <QTemporaryDir>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;
using minisign::Outcome;

namespace {

QByteArray fixture(const QString& name)
{
    return readFile(dataPath(QStringLiteral("update/minisign/") + name));
}

minisign::PublicKey keyOf(const QByteArray& text)
{
    minisign::PublicKey key;
    minisign::parsePublicKey(text, &key);
    return key;
}

// Replaces line `index` of a signature file.
QByteArray withLine(const QByteArray& signature, int index, const QByteArray& line)
{
    // Index 0 is the untrusted comment, 1 the signature, 2 the trusted comment and 3 the signature
    // over that comment. Splitting and joining at the same character keeps a final newline, as an
    // empty last element.
    QList<QByteArray> lines = signature.split('\n');
    lines[index] = line;
    return lines.join('\n');
}

} // namespace

class MinisignTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and each data row, also after a failed check, so a key trusted
    // in one does not count in the next.
    void cleanup() { ReleaseKeys::forgetTestKeys(); }

    // Made with "minisign -S" (prehashed, its default) and "minisign -S -l".
    void filesOfTheMinisignProgramVerify_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("prehashed") << "prehashed.txt";
        QTest::newRow("legacy") << "legacy.txt";
    }
    void filesOfTheMinisignProgramVerify()
    {
        QFETCH(QString, file);
        const QByteArray pub = fixture("fixture.pub");
        minisign::PublicKey key;
        QString why;
        QVERIFY2(minisign::parsePublicKey(pub, &key, &why), qPrintable(why));
        // The id minisign printed in the key file's comment (without
        // leading zeros).
        const QByteArray prefix = "untrusted comment: minisign public key ";
        QVERIFY(pub.startsWith(prefix));
        // The id is what lies between the prefix and the line end: the prefix has 39 characters,
        // so the length is the newline's position minus 39.
        const QByteArray printed = pub.mid(prefix.size(), pub.indexOf('\n') - prefix.size());
        // Compared as numbers, because idText() keeps the leading zeros: a printed 1A and
        // 000000000000001A are both 26. The width is therefore checked by itself afterwards.
        QCOMPARE(printed.toULongLong(nullptr, 16), key.idText().toULongLong(nullptr, 16));
        QCOMPARE(key.idText().size(), 16);

        const QByteArray signature = fixture(file + ".minisig");
        minisign::Verification v = minisign::verifyData(fixture(file), signature, {key});
        QVERIFY2(v.ok(), qPrintable(v.reason));
        QCOMPARE(v.keyId, key.idText());
        v = minisign::verifyFile(dataPath("update/minisign/" + file), signature, {key});
        QVERIFY2(v.ok(), qPrintable(v.reason));

        // One byte more in the file and the same signature fails.
        QCOMPARE(minisign::verifyData(fixture(file) + "x", signature, {key}).outcome, Outcome::Mismatch);
    }

    void refusesWhatDoesNotMatch_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<int>("outcome");
        const TestSigningKey key;
        const TestSigningKey other;
        const QByteArray data = "firmware image bytes";
        const QByteArray good = key.sign(data);
        const QList<QByteArray> lines = good.split('\n');
        // The decoded line holds 2 bytes of algorithm, 8 of key id and 64 of signature. Index 20
        // therefore falls into the signature, at its byte 10, and the flip leaves algorithm and
        // key id intact, which is what makes the outcome Mismatch.
        QByteArray flipped = QByteArray::fromBase64(lines.at(1));
        flipped[20] = char(flipped.at(20) ^ 1);
        // The false asks for a legacy signature, made over the data itself. Relabelled from Ed to
        // ED it is checked against the hash of the data, so it has the right form but cannot
        // match.
        QByteArray legacyAsPrehashed = QByteArray::fromBase64(key.sign(data, false).split('\n').at(1));
        legacyAsPrehashed[1] = 'D';
        QByteArray unknownAlgorithm = QByteArray::fromBase64(lines.at(1));
        unknownAlgorithm[1] = 'x';
        // clang-format off
        QTest::newRow("good, prehashed")       << data << good << int(Outcome::Verified);
        QTest::newRow("good, legacy")          << data << key.sign(data, false) << int(Outcome::Verified);
        QTest::newRow("CR LF line ends")       << data << QByteArray(good).replace("\n", "\r\n") << int(Outcome::Verified);
        QTest::newRow("tampered data")         << data + "!" << good << int(Outcome::Mismatch);
        QTest::newRow("empty data")            << QByteArray() << good << int(Outcome::Mismatch);
        QTest::newRow("another key")           << data << other.sign(data) << int(Outcome::UnknownKey);
        QTest::newRow("flipped signature bit") << data << withLine(good, 1, flipped.toBase64()) << int(Outcome::Mismatch);
        // The fourth line signs the trusted comment together with the signature, so a comment put
        // in its place fails although the data is untouched.
        QTest::newRow("swapped trusted comment") << data << withLine(good, 2, "trusted comment: timestamp:9") << int(Outcome::Mismatch);
        QTest::newRow("legacy relabelled ED")  << data << withLine(good, 1, legacyAsPrehashed.toBase64()) << int(Outcome::Mismatch);
        QTest::newRow("unknown algorithm")     << data << withLine(good, 1, unknownAlgorithm.toBase64()) << int(Outcome::Malformed);
        QTest::newRow("empty file")            << data << QByteArray() << int(Outcome::Malformed);
        QTest::newRow("three lines")           << data << lines.mid(0, 3).join('\n') << int(Outcome::Malformed);
        // 60 base64 characters decode to 45 bytes where 74 are needed; for the comment signature
        // below, 80 characters give 60 bytes instead of 64.
        QTest::newRow("truncated signature")   << data << withLine(good, 1, lines.at(1).left(60)) << int(Outcome::Malformed);
        QTest::newRow("truncated comment signature") << data << withLine(good, 3, lines.at(3).left(80)) << int(Outcome::Malformed);
        // As long as a real signature line (74 bytes make 100 characters), so only the characters
        // are wrong.
        QTest::newRow("not base64")            << data << withLine(good, 1, QByteArray(100, '*')) << int(Outcome::Malformed);
        QTest::newRow("no untrusted comment")  << data << withLine(good, 0, "hello") << int(Outcome::Malformed);
        QTest::newRow("no trusted comment")    << data << withLine(good, 2, "hello") << int(Outcome::Malformed);
        QTest::newRow("a public key instead")  << data << key.publicKeyFile() << int(Outcome::Malformed);
        // Judged by its signature this would be a Mismatch, like the swapped comment; expecting
        // Malformed demands that the length is refused before that.
        QTest::newRow("huge comment")          << data << withLine(good, 2, "trusted comment: " + QByteArray(9000, 'c')) << int(Outcome::Malformed);
        // clang-format on
        trustedKey = keyOf(key.publicKeyFile());
    }
    void refusesWhatDoesNotMatch()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, signature);
        QFETCH(int, outcome);
        const minisign::Verification v = minisign::verifyData(data, signature, {trustedKey});
        QCOMPARE(int(v.outcome), outcome);
        QCOMPARE(v.ok(), outcome == int(Outcome::Verified));
        QCOMPARE(v.reason.isEmpty(), v.ok());
        // The file route decides alike.
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        QVERIFY(writeFile(path, data));
        QCOMPARE(int(minisign::verifyFile(path, signature, {trustedKey}).outcome), outcome);
        // A malformed signature is reported even with no file there. For the other rows the
        // missing file takes precedence: "another key" turns from UnknownKey into Unreadable.
        QCOMPARE(int(minisign::verifyFile(dir.filePath("missing"), signature, {trustedKey}).outcome),
                 outcome == int(Outcome::Malformed) ? int(Outcome::Malformed) : int(Outcome::Unreadable));
    }

    void publicKeyForms_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        const TestSigningKey key;
        const QByteArray line = key.publicKeyLine();
        // A key is 42 bytes: the letters Ed, 8 bytes of id and 32 of key. Changing the first
        // letter leaves the length right.
        QByteArray notEd = QByteArray::fromBase64(line);
        notEd[0] = 'X';
        // clang-format off
        QTest::newRow("key file")         << key.publicKeyFile() << true;
        QTest::newRow("bare line")        << line << true;
        QTest::newRow("bare line, CR LF") << line + "\r\n" << true;
        // Four characters less are three bytes less, 39 of 42, and still valid base64.
        QTest::newRow("truncated")        << line.left(line.size() - 4) << false;
        // 41 bytes with padding also encode to 56 characters, the length of a real key, so only
        // the decoded length gives this one away.
        QTest::newRow("one byte short")   << QByteArray::fromBase64(line).left(41).toBase64() << false;
        QTest::newRow("not Ed")           << notEd.toBase64() << false;
        QTest::newRow("comment only")     << QByteArray("untrusted comment: x\n") << false;
        QTest::newRow("two keys")         << line + "\n" + line << false;
        QTest::newRow("empty")            << QByteArray() << false;
        // clang-format on
    }
    void publicKeyForms()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        minisign::PublicKey key;
        QString why;
        QCOMPARE(minisign::parsePublicKey(text, &key, &why), ok);
        QCOMPARE(why.isEmpty(), ok);
        if (ok) {
            QCOMPARE(key.keyId.size(), minisign::kKeyIdBytes);
            QCOMPARE(key.key.size(), minisign::kPublicKeyBytes);
        }
    }

    // The compiled-in list is the key of the repository's key file (the
    // default of the build setting), and a test's key counts only after the
    // test has added it.
    void onlyBuiltInKeysCountByDefault()
    {
        const QList<minisign::PublicKey> builtIn = ReleaseKeys::builtIn();
        QCOMPARE(builtIn.size(), 1);
        const minisign::PublicKey placeholder = keyOf(readFile(QUELTO_TEST_DATA_DIR "/../../keys/quelto-release.pub"));
        QCOMPARE(builtIn.first().key, placeholder.key);
        QCOMPARE(builtIn.first().keyId, placeholder.keyId);
        // trusted() also counts keys added by tests, so 1 means that none is left from an earlier
        // test.
        QCOMPARE(ReleaseKeys::trusted().size(), 1);

        QTemporaryDir dir;
        const QString path = dir.filePath("image.bin");
        QVERIFY(writeFile(path, "image"));
        const TestSigningKey key;
        QVERIFY(key.signFile(path));
        QCOMPARE(ReleaseKeys::verify(path, path + ".minisig").outcome, Outcome::UnknownKey);
        {
            // Trusts the key until the end of this block; the same call after it must refuse the
            // file again, before cleanup() has run.
            ScopedTrustedKey trusted(key);
            QVERIFY(trusted.ok());
            const minisign::Verification v = ReleaseKeys::verify(path, path + ".minisig");
            QVERIFY2(v.ok(), qPrintable(v.reason));
            QCOMPARE(v.keyId, key.idText());
        }
        QCOMPARE(ReleaseKeys::verify(path, path + ".minisig").outcome, Outcome::UnknownKey);
        QCOMPARE(ReleaseKeys::verify(path, path + ".missing").outcome, Outcome::Unreadable);
        QVERIFY(!ReleaseKeys::trustForTesting("not a key"));
    }

private:
    // Filled by refusesWhatDoesNotMatch_data(), which Qt Test runs on the same object before the
    // rows. The signing key lives only while the rows are made, so its public half has to be kept
    // here.
    minisign::PublicKey trustedKey;
};

QUELTO_TEST_CLASS(MinisignTest)

} // namespace QUELTO_TEST_FILE

#include "tst_Minisign.moc"
