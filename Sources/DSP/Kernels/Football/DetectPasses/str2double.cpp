// The number reader of the pass kernel: one real or complex number in
// decimal text, as "1,000.5", " -2e3", "3+4i", "-Inf", "2 - 3*j" or "i".
#include "DSP/Kernels/Football/DetectPasses/DetectPasses.h"
#include "DSP/Kernels/Football/DetectPasses/str2doubleText.h"

#include "DSP/Kernels/Common/KernelCommon.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace {
bool isWhitespace(char c)
{
    return (c >= 9 && c <= 13) || c == 32;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Decimal conversion independent of the process locale (the application
// sets the user's locale, whose decimal separator may be ',').
real_T convertDecimal(const std::string& text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr))
        return rtNaN;
    char* end = nullptr;
    const real_T value = strtod_l(text.c_str(), &end, cLocale);
    if (end == text.c_str() || *end != '\0')
        return rtNaN;
    return value;
}

class Reader
{
public:
    Reader(const char* s, int32_T n)
        : s_(s)
        , n_(n)
    {
    }

    creal_T read()
    {
        const creal_T notANumber = {rtNaN, 0.0};
        Term first;
        if (!readTerm(true, first))
            return notANumber;
        skipWhitespace();
        if (atEnd())
            return first.imaginary ? creal_T{0.0, first.value} : creal_T{first.value, 0.0};
        // A second term must be signed, and exactly one of the two imaginary.
        if (peek() != '+' && peek() != '-')
            return notANumber;
        Term second;
        if (!readTerm(false, second))
            return notANumber;
        skipWhitespace();
        if (!atEnd() || first.imaginary == second.imaginary)
            return notANumber;
        return first.imaginary ? creal_T{second.value, first.value} : creal_T{first.value, second.value};
    }

private:
    struct Term
    {
        real_T value = 0.0;
        bool imaginary = false;
    };

    bool atEnd() const { return i_ >= n_; }
    char peek(int32_T ahead = 0) const { return i_ + ahead < n_ ? s_[i_ + ahead] : '\0'; }
    bool peekIs(int32_T ahead, char c) const { return i_ + ahead < n_ && s_[i_ + ahead] == c; }
    void skipWhitespace()
    {
        while (!atEnd() && isWhitespace(s_[i_]))
            ++i_;
    }
    // "inf" or "nan" in any letter case at the current position.
    bool matchWord(const char* word) const
    {
        for (int32_T k = 0; word[k] != '\0'; ++k) {
            if (i_ + k >= n_ || lower(s_[i_ + k]) != word[k])
                return false;
        }
        return true;
    }
    // An 'i' followed by 'n' starts "Inf", not the imaginary unit.
    bool atImaginaryUnit() const
    {
        if (peekIs(0, 'j'))
            return true;
        return peekIs(0, 'i') && lower(peek(1)) != 'n';
    }

    bool readTerm(bool first, Term& term)
    {
        // Whitespace and any number of signs; each '-' flips the sign.
        bool negative = false;
        bool signSeen = false;
        for (;;) {
            skipWhitespace();
            if (peekIs(0, '+')) {
                signSeen = true;
                ++i_;
            } else if (peekIs(0, '-')) {
                signSeen = true;
                negative = !negative;
                ++i_;
            } else {
                break;
            }
        }
        if (!first && !signSeen)
            return false;
        if (atEnd())
            return false;

        real_T magnitude = 0.0;
        bool unit = false;
        if (matchWord("inf")) {
            magnitude = rtInf;
            i_ += 3;
        } else if (matchWord("nan")) {
            magnitude = rtNaN;
            i_ += 3;
        } else if (atImaginaryUnit()) {
            magnitude = 1.0;
            unit = true;
            ++i_;
        } else if (isDigit(peek()) || peek() == '.') {
            if (!readDecimal(magnitude))
                return false;
        } else {
            return false;
        }

        term.imaginary = unit;
        if (!unit) {
            // Optional imaginary suffix: [whitespace] ['*' [whitespace]] i|j.
            const int32_T mark = i_;
            skipWhitespace();
            if (peekIs(0, '*')) {
                ++i_;
                skipWhitespace();
                if (!atImaginaryUnit())
                    return false;
                ++i_;
                term.imaginary = true;
            } else if (atImaginaryUnit()) {
                ++i_;
                term.imaginary = true;
            } else {
                i_ = mark;
            }
        }
        term.value = negative ? -magnitude : magnitude;
        return true;
    }

    // Digits with at most one '.', ',' skipped once the digits have begun,
    // then an optional exponent with an optional sign and digits.
    bool readDecimal(real_T& value)
    {
        std::string text;
        bool point = false;
        bool digits = false;
        while (!atEnd()) {
            const char c = s_[i_];
            if (isDigit(c)) {
                digits = true;
                text += c;
            } else if (c == '.' && !point) {
                point = true;
                text += c;
            } else if (c == ',' && (digits || point)) {
                // thousands separator
            } else {
                break;
            }
            ++i_;
        }
        if (!digits)
            return false;
        if (peekIs(0, 'e') || peekIs(0, 'E')) {
            ++i_;
            text += 'e';
            if (peekIs(0, '+') || peekIs(0, '-')) {
                text += s_[i_];
                ++i_;
            }
            bool exponentDigits = false;
            while (!atEnd() && isDigit(s_[i_])) {
                exponentDigits = true;
                text += s_[i_];
                ++i_;
            }
            if (!exponentDigits)
                return false;
        }
        value = convertDecimal(text);
        return true;
    }

    const char* s_;
    int32_T n_;
    int32_T i_ = 0;
};
} // namespace

creal_T str2doubleText(const char* s, int32_T n)
{
    return Reader(s, n < 0 ? 0 : n).read();
}

creal_T str2double(const Array_char_TDetectPassesDetectP* s)
{
    const std::int64_t n = kernel_detail::elementCount(s->size, s->numDimensions);
    return str2doubleText(s->data, n > 0 ? static_cast<int32_T>(n) : 0);
}
