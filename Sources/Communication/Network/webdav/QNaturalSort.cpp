/*
 * Walks both texts side by side, skipping white space, comparing digit runs as numbers and other
 * characters by the locale's collation. When the walk finds no difference, a plain comparison of
 * the whole texts decides between pairs such as "a1" and "a01".
 */
#include "Communication/Network/webdav/QNaturalSort.h"

namespace {
// A position at the end of a text reads NUL.
inline QChar charAt(const QString& s, int p)
{
    return p < s.size() ? s.at(p) : QChar(0);
}
} // namespace

int QNaturalSort::naturalCompare(const QString& s1, const QString& s2, Qt::CaseSensitivity caseSensitivity)
{
    int p1 = 0;
    int p2 = 0;
    const int len1 = s1.size();
    const int len2 = s2.size();
    // The bound includes the end position, so that a text that has run out still compares its NUL
    // with the other's next character.
    while (p1 <= len1 && p2 <= len2) {
        while (charAt(s1, p1).isSpace())
            ++p1;
        while (charAt(s2, p2).isSpace())
            ++p2;
        QChar c1 = charAt(s1, p1);
        QChar c2 = charAt(s2, p2);

        if (c1.isDigit() && c2.isDigit()) {
            // "007" is compared from its "7" on. A run of zeros alone vanishes, so "0" counts as
            // shorter than "1" below.
            while (charAt(s1, p1).isDigit() && charAt(s1, p1).digitValue() == 0)
                ++p1;
            while (charAt(s2, p2).isDigit() && charAt(s2, p2).digitValue() == 0)
                ++p2;
            c1 = charAt(s1, p1);
            c2 = charAt(s2, p2);

            int w1 = p1;
            int w2 = p2;
            // Holds the order of the first differing digits, which counts only for runs of equal
            // length: "12" against "9" sets -1 here, yet returns 1 because its run is longer.
            int r = 0;
            while (true) {
                const QChar d1 = charAt(s1, w1);
                const QChar d2 = charAt(s2, w2);
                if (!d1.isDigit())
                    break;
                if (!d2.isDigit())
                    return 1; // the run of s1 is longer
                if (r == 0 && d1 != d2)
                    r = d1.unicode() < d2.unicode() ? -1 : 1;
                ++w1;
                ++w2;
            }
            if (charAt(s2, w2).isDigit())
                return -1; // the run of s2 is longer
            if (r != 0)
                return r;
        }

        if (caseSensitivity == Qt::CaseInsensitive) {
            c1 = c1.toLower();
            c2 = c2.toLower();
        }
        // Equal characters collate equal in every locale; only differing
        // ones need the (slow) collation.
        if (c1 != c2) {
            const int order = QString::localeAwareCompare(QString(c1), QString(c2));
            if (order < 0)
                return -1;
            if (order > 0)
                return 1;
        }
        ++p1;
        ++p2;
    }
    const int plain = QString::compare(s1, s2, caseSensitivity);
    return plain < 0 ? -1 : (plain > 0 ? 1 : 0);
}
