#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Runs a program in a network namespace of its own, where only loopback
// exists (brought up first). Tests that start the program with network
// services switched on use it, so nothing they send can leave the machine.
// Where a namespace cannot be made such a test is skipped, never run on the
// real network.
namespace quelto::test {

class NetworkNamespace
{
public:
    // Whether a fresh namespace with only loopback, up, can be made here;
    // reason says why not. Probed once per process.
    static bool available(QString* reason = nullptr);

    // The command line that runs program with arguments inside a fresh
    // namespace: "unshare" replaces itself with a shell that brings loopback
    // up and then replaces itself with the program, so the started process
    // id is the program's. Ends with exit code 97 when loopback cannot be
    // brought up.
    static QString wrapperProgram();
    static QStringList wrapperArguments(const QString& program, const QStringList& arguments);

    // An interface of the namespace's own, made before the program starts:
    // a dummy interface (an intermediate functional block where the kernel
    // lacks the dummy type: also a sink with carrier), up, with the hardware
    // address and the addresses (with prefix length, IPv4 or IPv6) given.
    // Nothing sent to it leaves the namespace.
    struct Interface
    {
        QString name;
        QString hardwareAddress;
        QStringList addresses;
    };
    // The same, with the interfaces made first; ends with exit code 98 when
    // one cannot be made.
    static QStringList wrapperArguments(const QString& program, const QStringList& arguments,
                                        const QList<Interface>& interfaces);

    // Moves this process into a fresh namespace with only loopback, up.
    // Only the calling thread and the threads it starts later move, so it
    // is called before the process starts any thread (from a static
    // initialiser of the test program); reason says why it failed.
    static bool enterFreshNamespace(QString* reason = nullptr);
    // The outcome of the last enterFreshNamespace of this process (false,
    // "not asked for" when it was never called).
    static bool inFreshNamespace(QString* reason = nullptr);

    static constexpr int kLoopbackFailedExitCode = 97;
    static constexpr int kInterfaceFailedExitCode = 98;
};

} // namespace quelto::test

// Skips the current test with a message when no network namespace can be made.
#define QUELTO_REQUIRE_NETWORK_NAMESPACE()                                                                             \
    do {                                                                                                               \
        QString quelto_ns_reason;                                                                                      \
        if (!::quelto::test::NetworkNamespace::available(&quelto_ns_reason))                                           \
            QSKIP(qPrintable(QStringLiteral("No network namespace can be made here: ") + quelto_ns_reason));           \
    } while (false)

// Skips the current test with a message unless this process runs in a fresh
// network namespace of its own.
#define QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE()                                                                         \
    do {                                                                                                               \
        QString quelto_ns_reason;                                                                                      \
        if (!::quelto::test::NetworkNamespace::inFreshNamespace(&quelto_ns_reason))                                    \
            QSKIP(                                                                                                     \
                qPrintable(QStringLiteral("This process has no network namespace of its own: ") + quelto_ns_reason));  \
    } while (false)

#include <QMetaType>
Q_DECLARE_METATYPE(quelto::test::NetworkNamespace::Interface)
