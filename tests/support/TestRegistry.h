#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

// The namespace that holds a test file's own names. A unity batch
// (tests/CMakeLists.txt) defines it apart for each of its files; a file
// compiled alone gets this one. The meta-object compiler sees the name as
// written, so the code it generates is named where the file includes it.
#if !defined(QUELTO_TEST_FILE) && !defined(Q_MOC_RUN)
#define QUELTO_TEST_FILE quelto_test_file
#endif

namespace quelto::test {

using TestFactory = std::function<QObject*()>;

// Records a test class of this executable; used through QUELTO_TEST_CLASS.
bool registerTestClass(const char* name, TestFactory factory);

// The name of the test class running now ("" outside a run).
const char* currentTestClass();

// Records a test class that runs once per edition: ctest runs it as
// "<Name>_<CODE>" for each code name of `editions` and of `isolatedEditions`
// (blank-separated). The latter run only with the whole process inside a
// network namespace of its own (the test main starts the process again in
// one, or skips the class with a message where none can be made).
bool registerEditionTestClass(const char* name, TestFactory factory, const char* editions,
                              const char* isolatedEditions);

// The edition code name ("ORVEL", "MERLA", ...) the running edition test
// class composes; without one on the command line, the build's edition.
QString testEdition();

// The name Qt Test prints for the test class `name` of the same file as
// `sibling` (a test class object of that file): the class's name within the
// file's namespace, as in "PASS   : <printed name>::function()".
QByteArray printedTestClassName(const QObject* sibling, const char* name);

// Runs the class named on the command line, or every class: the test
// executables' main.
int runTests(int argc, char** argv);

} // namespace quelto::test

// Declares a Qt Test class of this executable. Write it at the start of a
// line: the build reads these lines to register each class with ctest.
#define QUELTO_TEST_CLASS(Cls)                                                                                         \
    static const bool quelto_test_registered_##Cls =                                                                   \
        ::quelto::test::registerTestClass(#Cls, [] { return static_cast<QObject*>(new Cls); });

// Declares a test class run once per edition; the two edition lists are
// string literals on the same line (the build reads them from there).
#define QUELTO_EDITION_TEST_CLASS(Cls, editions, isolatedEditions)                                                     \
    static const bool quelto_test_registered_##Cls = ::quelto::test::registerEditionTestClass(                         \
        #Cls, [] { return static_cast<QObject*>(new Cls); }, editions, isolatedEditions);
