// The host's addresses as the version screen shows them. Only read: no
// interface is changed, except loopback inside a namespace made for the test.
#include "Helper.h"
#include "support/TestRegistry.h"

#include <QtTest>

namespace {
constexpr char kChildMarker[] = "QUELTO_NETNS_CHILD";
}

class HostAddressesTest : public QObject
{
    Q_OBJECT
private slots:
    void listsMatchTheHostsInterfaces()
    {
        Helper* helper = Helper::getInstance();
        const QStringList ips = helper->getIpAddresses();
        QStringList expectedIps;
        for (const QHostAddress& a : QNetworkInterface::allAddresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol && a.toString() != "127.0.0.1")
                expectedIps.append(a.toString());
        QCOMPARE(ips, expectedIps);
        for (const QString& ip : ips)
            QCOMPARE(QHostAddress(ip).protocol(), QAbstractSocket::IPv4Protocol);

        int nonLoopback = 0;
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
            nonLoopback += (i.flags() & QNetworkInterface::IsLoopBack) ? 0 : 1;
        QCOMPARE(helper->getMACAddresses().size(), nonLoopback);

        QSet<QString> covered;
        for (const QString& entry : helper->getInterfacesAndAddresses()) {
            const QStringList parts = entry.split('\t');
            QCOMPARE(parts.size(), 2);
            QVERIFY2(ips.contains(parts.at(1)), qPrintable(entry));
            covered.insert(parts.at(1));
        }
        QCOMPARE(covered, QSet<QString>(ips.begin(), ips.end()));
    }

    void onlyLoopbackGivesThreeEmptyLists()
    {
        if (qEnvironmentVariableIsSet(kChildMarker)) {
            // Inside a fresh network namespace: bring loopback up so that
            // 127.0.0.1 is there to be left out.
            QProcess::execute("ip", {"link", "set", "lo", "up"});
            for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
                QVERIFY2(i.flags() & QNetworkInterface::IsLoopBack, qPrintable(i.name()));
            Helper* helper = Helper::getInstance();
            QCOMPARE(helper->getIpAddresses(), QStringList());
            QCOMPARE(helper->getMACAddresses(), QStringList());
            QCOMPARE(helper->getInterfacesAndAddresses(), QStringList());
            return;
        }

        QProcess probe;
        probe.start("unshare", {"-n", "true"});
        if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP("network namespaces cannot be made here (unshare -n failed)");

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildMarker, "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start("unshare", {"-n", "--", QCoreApplication::applicationFilePath(), "HostAddressesTest",
                                "onlyLoopbackGivesThreeEmptyLists"});
        QVERIFY(child.waitForFinished(300000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : HostAddressesTest::onlyLoopbackGivesThreeEmptyLists()"), output.constData());
    }
};

QUELTO_TEST_CLASS(HostAddressesTest)
#include "tst_HostAddresses.moc"
