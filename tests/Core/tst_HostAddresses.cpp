// The host's addresses as the version screen shows them, read in a network
// namespace the test makes with interfaces of known addresses.
#include "Helper.h"
#include "support/NetworkNamespace.h"
#include "support/TestRegistry.h"

#include <QtTest>

namespace QUELTO_TEST_FILE {

using quelto::test::NetworkNamespace;

namespace {
// Set in the environment of the child process; its presence tells the test function which of its
// two roles to play.
constexpr char kChildMarker[] = "QUELTO_NETNS_CHILD";

// Puts the helper's lists into the order in which the rows are written, so the order of the
// interfaces does not matter.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}
} // namespace

// The test starts its own executable again inside a new namespace. The outer run judges the
// child's output; the inner run makes the comparisons.
class HostAddressesTest : public QObject
{
    Q_OBJECT
private slots:
    // Each row runs in a fresh namespace of its own: loopback (127.0.0.1,
    // left out) and the row's interfaces.
    void listsTheInterfacesOfItsNamespace_data()
    {
        QTest::addColumn<QList<NetworkNamespace::Interface>>("interfaces");
        QTest::addColumn<QStringList>("ips");
        QTest::addColumn<QStringList>("macs");
        QTest::addColumn<QStringList>("interfacesAndAddresses");

        QTest::newRow("loopback only") << QList<NetworkNamespace::Interface>() << QStringList() << QStringList()
                                       << QStringList();
        // The first interface has two IPv4 addresses and so gives two lines: MAC, tab, address
        // without its prefix length. MACs are given in lower case and expected in upper case.
        QTest::newRow("two interfaces, IPv6 left out")
            << QList<NetworkNamespace::Interface>{{"qa0",
                                                   "02:00:00:00:00:0a",
                                                   {"10.11.12.13/24", "192.0.2.7/24", "fd00::7/64"}},
                                                  {"qb0", "02:00:00:00:00:0b", {"198.51.100.20/24"}}}
            << QStringList{"10.11.12.13", "192.0.2.7", "198.51.100.20"}
            << QStringList{"02:00:00:00:00:0A", "02:00:00:00:00:0B"}
            << QStringList{"02:00:00:00:00:0A\t10.11.12.13", "02:00:00:00:00:0A\t192.0.2.7",
                           "02:00:00:00:00:0B\t198.51.100.20"};
        // Without an address the MAC is still listed, but there is no pair to form.
        QTest::newRow("an interface without addresses")
            << QList<NetworkNamespace::Interface>{{"qc0", "02:00:00:00:00:0c", {}}} << QStringList()
            << QStringList{"02:00:00:00:00:0C"} << QStringList();
    }
    void listsTheInterfacesOfItsNamespace()
    {
        QFETCH(QList<NetworkNamespace::Interface>, interfaces);
        QFETCH(QStringList, ips);
        QFETCH(QStringList, macs);
        QFETCH(QStringList, interfacesAndAddresses);

        // The inner run ends in this branch, which keeps it from starting a child of its own.
        if (qEnvironmentVariableIsSet(kChildMarker)) {
            Helper* helper = Helper::getInstance();
            QCOMPARE(sorted(helper->getIpAddresses()), ips);
            QCOMPARE(sorted(helper->getMACAddresses()), macs);
            QCOMPARE(sorted(helper->getInterfacesAndAddresses()), interfacesAndAddresses);
            return;
        }

        QUELTO_REQUIRE_NETWORK_NAMESPACE();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildMarker, "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Qt Test takes "function:tag" as the choice of a single row, so the child runs just the
        // row its interfaces were made for.
        const QString function = QString("listsTheInterfacesOfItsNamespace:") + QTest::currentDataTag();
        child.start(NetworkNamespace::wrapperProgram(),
                    NetworkNamespace::wrapperArguments(QCoreApplication::applicationFilePath(),
                                                       {"HostAddressesTest", function}, interfaces));
        QVERIFY(child.waitForFinished(300000));
        const QByteArray output = child.readAll();
        // This exit code means that the interfaces could not be made, a limit of the machine and
        // not a failure of the helper.
        if (child.exitStatus() == QProcess::NormalExit
            && child.exitCode() == NetworkNamespace::kInterfaceFailedExitCode)
            QSKIP(qPrintable("No interface of its own can be made in the namespace: " + output.trimmed()));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // Exit code 0 is not enough, since a child that skipped the row would end with it too. The
        // PASS line with this tag shows that the comparisons ran.
        const QByteArray passed = "PASS   : " + quelto::test::printedTestClassName(this, "HostAddressesTest")
                                  + "::listsTheInterfacesOfItsNamespace(" + QByteArray(QTest::currentDataTag()) + ")";
        QVERIFY2(output.contains(passed), output.constData());
    }
};

QUELTO_TEST_CLASS(HostAddressesTest)

} // namespace QUELTO_TEST_FILE

#include "tst_HostAddresses.moc"
