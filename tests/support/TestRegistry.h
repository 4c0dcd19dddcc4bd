#pragma once

#include <QObject>
#include <functional>

namespace quelto::test {

using TestFactory = std::function<QObject*()>;

// Records a test class of this executable; used through QUELTO_TEST_CLASS.
bool registerTestClass(const char* name, TestFactory factory);

// The name of the test class running now ("" outside a run).
const char* currentTestClass();

} // namespace quelto::test

// Declares a Qt Test class of this executable. Write it at the start of a
// line: the build reads these lines to register each class with ctest.
#define QUELTO_TEST_CLASS(Cls)                                                                                         \
    static const bool quelto_test_registered_##Cls =                                                                   \
        ::quelto::test::registerTestClass(#Cls, [] { return static_cast<QObject*>(new Cls); });
