#pragma once

#include <QString>

// Orders texts the way people expect: numbers by their value, white space
// and leading zeros only when all else is equal.
class QNaturalSort
{
public:
    // Negative when s1 comes first, positive when it comes after, 0 when equal.
    static int naturalCompare(const QString& s1, const QString& s2,
                              Qt::CaseSensitivity caseSensitivity = Qt::CaseSensitive);
};
