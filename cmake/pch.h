#pragma once
// Precompiled toolkit headers shared by the library and the tests.
#include <QtCore>
#include <QtNetwork>
#ifdef __cplusplus
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>
#endif
