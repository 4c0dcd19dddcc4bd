#pragma once
// Included by every test source with QTRY_* checks (the build refuses one
// that does not; see tests/CMakeLists.txt).
//
// Qt Test's QTRY_* checks give up after five seconds. On a machine that runs
// the whole suite at once, with the address sanitizer and a software GL
// driver, a screen that shows within a second alone has been seen to take
// six to twelve; a check that passes returns as soon as its condition holds,
// so a longer limit costs nothing there and only a failing check waits it
// out. Checks with a limit of their own keep it.
#include <QtTest/qtestcase.h>

#define QUELTO_TRY_TIMEOUT_MS 30000

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT((expr), QUELTO_TRY_TIMEOUT_MS)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression)                                                                          \
    QTRY_VERIFY2_WITH_TIMEOUT((expr), (messageExpression), QUELTO_TRY_TIMEOUT_MS)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT((expr), expected, QUELTO_TRY_TIMEOUT_MS)
