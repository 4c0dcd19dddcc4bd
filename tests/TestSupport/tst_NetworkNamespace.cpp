// The network-namespace fixture: what runs in it sees loopback alone, up,
// and nothing of the host's interfaces.
#include "support/NetworkNamespace.h"
#include "support/TestRegistry.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// Returns the standard output alone and puts the shell's exit code in exitCode, or -1 when the
// shell crashed or had to be killed. The sbin folders are appended to PATH because ip is often
// installed there and an ordinary user's PATH may lack them.
QString runInNamespace(const QString& script, int* exitCode)
{
    QProcess process;
    process.start(NetworkNamespace::wrapperProgram(),
                  NetworkNamespace::wrapperArguments("/bin/sh", {"-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; " + script}));
    if (!process.waitForFinished(30000)) {
        // The second wait lets the killed process finish, so that its exit status is known before
        // it is read below.
        process.kill();
        process.waitForFinished();
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}
} // namespace

class NetworkNamespaceTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the tests, since each of them starts its program through the wrapper.
    void initTestCase() { QUELTO_REQUIRE_NETWORK_NAMESPACE(); }

    void onlyLoopbackExistsAndIsUp()
    {
        int exitCode = -1;
        const QString links = runInNamespace("ip -o link show", &exitCode);
        QCOMPARE(exitCode, 0);
        const QStringList lines = links.split('\n', Qt::SkipEmptyParts);
        // With -o, ip prints one line per interface, so the line count is the interface count.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(": lo:") && lines.first().contains("UP"), qPrintable(links));

        const QString addresses = runInNamespace("ip -o addr show", &exitCode);
        QCOMPARE(exitCode, 0);
        QVERIFY2(addresses.contains("inet 127.0.0.1/8"), qPrintable(addresses));
        // There may be several addresses, such as an IPv6 one, but each line has to belong to lo.
        for (const QString& line : addresses.split('\n', Qt::SkipEmptyParts))
            QVERIFY2(line.contains(" lo "), qPrintable(line));
    }

    void theNamespaceIsNotTheTestsOwn()
    {
        int exitCode = -1;
        const QString inside = runInNamespace("readlink /proc/self/ns/net", &exitCode).trimmed();
        QCOMPARE(exitCode, 0);
        const QString outside = QFileInfo("/proc/self/ns/net").symLinkTarget();
        QVERIFY(!inside.isEmpty());
        QVERIFY2(inside != outside, qPrintable(inside));
    }

    void programArgumentsPassUnchanged()
    {
        int exitCode = -1;
        QProcess process;
        // printf repeats its format for each argument, so every argument ends in a bar. The empty
        // one shows as two bars in a row, and $HOME stays as it is because no shell may expand it
        // on the way.
        process.start(NetworkNamespace::wrapperProgram(),
                      NetworkNamespace::wrapperArguments("printf", {"%s|", "a b", "$HOME", "", "--x"}));
        QVERIFY(process.waitForFinished(30000));
        exitCode = process.exitCode();
        QCOMPARE(exitCode, 0);
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()), QString("a b|$HOME||--x|"));
    }
};

QUELTO_TEST_CLASS(NetworkNamespaceTest)

} // namespace QUELTO_TEST_FILE

#include "tst_NetworkNamespace.moc"
