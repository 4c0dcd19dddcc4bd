#pragma once
// Included by every test source with QTRY_* checks (the build refuses one
// that does not; see tests/CMakeLists.txt).
//
// Qt Test's QTRY_* checks give up after five seconds. On a machine that runs
// the whole suite at once, with the address sanitizer and a software GL
// driver, a screen that shows within a second alone has been seen to take
// six to twelve, and steps given twenty seconds up to fifty. A check that
// passes returns as soon as its condition holds, so a longer limit costs
// nothing there and only a failing check waits it out: checks without a
// limit wait 30 s, checks with one three times their own.
#include <QtTest/qtestcase.h>

#define QUELTO_TRY_TIMEOUT_MS 30000
#define QUELTO_TRY_SCALE 3

#undef QTRY_VERIFY_WITH_TIMEOUT
#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout) QUELTO_TRY_VERIFY((expr), QUELTO_TRY_SCALE*(timeout))
#undef QTRY_VERIFY2_WITH_TIMEOUT
#define QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, timeout)                                                    \
    QUELTO_TRY_VERIFY2((expr), (messageExpression), QUELTO_TRY_SCALE*(timeout))
#undef QTRY_COMPARE_WITH_TIMEOUT
#define QTRY_COMPARE_WITH_TIMEOUT(expr, expected, timeout)                                                             \
    QUELTO_TRY_COMPARE((expr), expected, QUELTO_TRY_SCALE*(timeout))

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QUELTO_TRY_VERIFY((expr), QUELTO_TRY_TIMEOUT_MS)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QUELTO_TRY_VERIFY2((expr), (messageExpression), QUELTO_TRY_TIMEOUT_MS)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QUELTO_TRY_COMPARE((expr), expected, QUELTO_TRY_TIMEOUT_MS)

// Qt Test's own forms, with the limit as given.
#define QUELTO_TRY_VERIFY(expr, timeout)                                                                               \
    do {                                                                                                               \
        QTRY_IMPL((expr), timeout);                                                                                    \
        QVERIFY(expr);                                                                                                 \
    } while (false)
#define QUELTO_TRY_VERIFY2(expr, messageExpression, timeout)                                                           \
    do {                                                                                                               \
        QTRY_IMPL((expr), timeout);                                                                                    \
        QVERIFY2(expr, messageExpression);                                                                             \
    } while (false)
#define QUELTO_TRY_COMPARE(expr, expected, timeout)                                                                    \
    do {                                                                                                               \
        QTRY_IMPL(((expr) == (expected)), timeout);                                                                    \
        QCOMPARE((expr), expected);                                                                                    \
    } while (false)
