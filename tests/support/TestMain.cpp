// What every test executable runs (its main is support/entry/TestEntry.cpp):
// isolates the process, then runs one named test class (as ctest does) or
// all classes of the executable. An
// edition test class is named with its edition: "<Name>_<CODE>".
#include "support/NetworkNamespace.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>
#include <cstdio>
#include <map>
#include <string>

namespace quelto::test {
void prepareProcessEnvironment();
void finishProcessEnvironment();

namespace {
struct RegisteredClass
{
    TestFactory factory;
    bool perEdition = false;
    QStringList editions;
    QStringList isolatedEditions;
};

std::map<std::string, RegisteredClass>& registry()
{
    static std::map<std::string, RegisteredClass> r;
    return r;
}

QString& chosenEdition()
{
    static QString edition;
    return edition;
}

// Set in the environment of a process the test main started again inside a
// network namespace of its own.
const char kInsideOwnNamespace[] = "QUELTO_TEST_INSIDE_OWN_NETWORK_NAMESPACE";

QStringList words(const char* text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Runs this executable again with the same arguments inside a fresh network
// namespace; its output goes straight to ours. A class that may run only
// there is left out with a message where no namespace can be made.
int runInOwnNamespace(const QString& name)
{
    QString reason;
    if (!NetworkNamespace::available(&reason)) {
        std::printf("Not run: %s: no network namespace can be made here: %s\n", qPrintable(name), qPrintable(reason));
        return 0;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideOwnNamespace), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(NetworkNamespace::wrapperProgram(),
                NetworkNamespace::wrapperArguments(QCoreApplication::applicationFilePath(),
                                                   QCoreApplication::arguments().mid(1)));
    if (!child.waitForStarted(-1) || !child.waitForFinished(-1))
        return 1;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}
} // namespace

static std::string& runningClass()
{
    static std::string name;
    return name;
}

const char* currentTestClass()
{
    return runningClass().c_str();
}

bool registerTestClass(const char* name, TestFactory factory)
{
    registry()[name] = RegisteredClass{std::move(factory)};
    return true;
}

bool registerEditionTestClass(const char* name, TestFactory factory, const char* editions, const char* isolatedEditions)
{
    registry()[name] = RegisteredClass{std::move(factory), true, words(editions), words(isolatedEditions)};
    return true;
}

QString testEdition()
{
    return chosenEdition().isEmpty() ? QStringLiteral(QUELTO_EDITION_CODE_NAME) : chosenEdition();
}

QByteArray printedTestClassName(const QObject* sibling, const char* name)
{
    const QByteArray own = sibling->metaObject()->className();
    const int scope = own.lastIndexOf("::");
    return (scope < 0 ? QByteArray() : own.left(scope + 2)) + name;
}

int runTests(int argc, char** argv)
{
    prepareProcessEnvironment();
    int status = 0;
    {
        QApplication app(argc, argv);
        freshSession();

        QStringList args = app.arguments();
        QString only;
        if (args.size() > 1 && !args.at(1).startsWith('-')) {
            only = args.at(1);
            args.removeAt(1);
        }
        // "<Name>_<CODE>": an edition test class and the edition it composes.
        if (!only.isEmpty() && registry().find(only.toStdString()) == registry().end()) {
            const int cut = only.lastIndexOf(QLatin1Char('_'));
            const auto found = cut > 0 ? registry().find(only.left(cut).toStdString()) : registry().end();
            const QString edition = cut > 0 ? only.mid(cut + 1) : QString();
            if (found != registry().end() && found->second.perEdition
                && (found->second.editions.contains(edition) || found->second.isolatedEditions.contains(edition))) {
                chosenEdition() = edition;
                only = only.left(cut);
            }
        }
        const auto chosen = registry().find(only.toStdString());
        if (!only.isEmpty() && chosen == registry().end()) {
            fprintf(stderr, "No test class named %s\n", qPrintable(app.arguments().at(1)));
            status = 2;
        } else {
            const bool inside = !qEnvironmentVariableIsEmpty(kInsideOwnNamespace);
            for (auto& [name, entry] : registry()) {
                if (!only.isEmpty() && only.toStdString() != name)
                    continue;
                const QString label = QString::fromStdString(name) + QLatin1Char('_') + testEdition();
                if (entry.perEdition && !entry.editions.contains(testEdition())) {
                    if (!entry.isolatedEditions.contains(testEdition())) {
                        std::printf("Not run: %s: not one of the class's editions\n", qPrintable(label));
                        continue;
                    }
                    if (!inside) {
                        // Everything else of an all-classes run stays out of the namespace.
                        status |= only.isEmpty() ? 0 : runInOwnNamespace(label);
                        if (only.isEmpty())
                            std::printf("Not run: %s: runs only on its own, inside a network namespace\n",
                                        qPrintable(label));
                        continue;
                    }
                }
                runningClass() = name;
                QScopedPointer<QObject> obj(entry.factory());
                status |= QTest::qExec(obj.data(), args);
                runningClass().clear();
                obj.reset();
                // What was retired with a deferred delete after the class's
                // last event loop goes now: the declarative engine's proxy for
                // a signal sent from another thread deletes itself that way,
                // and the application's end drops such requests without
                // deleting the object (read as leaks at exit).
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        }
    }
    finishProcessEnvironment();
    return status;
}

} // namespace quelto::test
