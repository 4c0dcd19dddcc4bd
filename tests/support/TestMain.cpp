// Entry point of every test executable: isolates the process, then runs one
// named test class (as ctest does) or all classes of the executable.
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QtTest>
#include <cstring>
#include <map>
#include <string>

namespace quelto::test {
void prepareProcessEnvironment();
void finishProcessEnvironment();

static std::map<std::string, TestFactory>& registry()
{
    static std::map<std::string, TestFactory> r;
    return r;
}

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
    registry()[name] = std::move(factory);
    return true;
}
} // namespace quelto::test

int main(int argc, char** argv)
{
    using namespace quelto::test;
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
        if (!only.isEmpty() && registry().find(only.toStdString()) == registry().end()) {
            fprintf(stderr, "No test class named %s\n", qPrintable(only));
            status = 2;
        } else {
            for (auto& [name, factory] : registry()) {
                if (!only.isEmpty() && only.toStdString() != name)
                    continue;
                runningClass() = name;
                QScopedPointer<QObject> obj(factory());
                status |= QTest::qExec(obj.data(), args);
                runningClass().clear();
            }
        }
    }
    finishProcessEnvironment();
    return status;
}
