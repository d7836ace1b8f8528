// Floating lexical forms: parsing by the layer's own digit-by-digit method,
// and the comparisons the schema validator needs.
#include "PLang_Float.h"
#include "StringCore.hpp"

#include <math.h>
#include <string.h>

namespace {

// With PLANG_TO_END the text must end in a zero unit. i moves only past units that matched, so it
// never steps over that zero.
struct Reader {
    const PLang_UChar *s;
    uint32_t len;
    uint32_t i = 0;
    uint32_t peek() const { return (len != PLANG_TO_END && i >= len) ? 0 : s[i]; }
    bool digit() const { return peek() >= '0' && peek() <= '9'; }
};

// Mantissa and exponent of a lexical form; *digitsBefore counts the
// integer digits, *fraction the digits after the point.
struct Lexical {
    bool negative = false;
    uint32_t digitsBefore = 0;
    uint32_t fraction = 0;
    int64_t exponent = 0;
    bool overflowExponent = false;
};

// Reads [sign] digits [. digits] [(E|e) [sign] digits]; each mantissa digit
// goes to onDigit(d, isFraction). Any other character after the mantissa
// is 110; a character after the exponent digits ends the number.
template <class OnDigit> DM_Status readLexical(Reader &r, Lexical &lx, bool allowExponent, OnDigit onDigit)
{
    if (r.peek() == '+' || r.peek() == '-') {
        lx.negative = r.peek() == '-';
        ++r.i;
    }
    for (; r.digit(); ++r.i, ++lx.digitsBefore)
        onDigit(r.peek() - '0', false);
    if (r.peek() == '.') {
        ++r.i;
        for (; r.digit(); ++r.i, ++lx.fraction)
            onDigit(r.peek() - '0', true);
    }
    // "5." and ".5" both pass here, while "." or a bare sign does not. parseDoubleForm adds its
    // own stricter rule.
    if (lx.digitsBefore + lx.fraction == 0)
        return PLANG_E_NOT_NUMBER;
    uint32_t c = r.peek();
    if (c == 0)
        return PLANG_OK;
    if (!allowExponent || (c != 'E' && c != 'e'))
        return PLANG_E_NOT_NUMBER;
    ++r.i;
    bool negativeExponent = false;
    if (r.peek() == '+' || r.peek() == '-') {
        negativeExponent = r.peek() == '-';
        ++r.i;
    }
    if (!r.digit())
        return PLANG_E_NOT_NUMBER;
    for (; r.digit(); ++r.i) {
        // Nine significant digits are kept at most, so the exponent stays at or below 999999999; a
        // further digit only sets the flag. Leading zeros do not count towards this.
        if (lx.exponent < 100000000)
            lx.exponent = lx.exponent * 10 + (r.peek() - '0');
        else
            lx.overflowExponent = true;
    }
    if (negativeExponent)
        lx.exponent = -lx.exponent;
    return PLANG_OK;
}

// NaN counts as equal to NaN and greater than anything else, so every pair of values has a defined
// order.
template <class F, class Bits> int32_t compareFloating(F a, F b)
{
    bool nanA = a != a, nanB = b != b;
    if (nanA || nanB)
        return nanA && nanB ? 0 : (nanA ? 1 : -1);
    if (a == b) // also +0 against -0
        return 0;
    return a < b ? -1 : 1;
}

// Returns 1 for equal, where compareFloating returns 0, and NaN equals nothing here, not even
// itself. Bits must be as wide as F, because memcpy fills x and y with the raw pattern.
template <class F, class Bits> int32_t equalsFloating(F a, F b)
{
    if (a != a || b != b)
        return 0;
    // Tested ahead of the bits, since +0 and -0 have different patterns.
    if (a == 0 && b == 0)
        return 1;
    Bits x, y;
    memcpy(&x, &a, sizeof x);
    memcpy(&y, &b, sizeof y);
    return x == y ? 1 : 0;
}

} // namespace

extern "C" {

DM_Status PLang_Float_parseFloat(const PLang_UChar *s, uint32_t len, float *value, uint32_t *count)
{
    if (s == nullptr || value == nullptr)
        return PLANG_E_NULL;
    Reader r{s, len};
    while (r.peek() == '\t' || r.peek() == ' ' || r.peek() == '\n')
        ++r.i;
    float v = 0;
    Lexical lx;
    // Each digit is taken in double precision and rounded to single.
    DM_Status st = readLexical(r, lx, true, [&](uint32_t d, bool) {
        v = static_cast<float>(static_cast<double>(v) * 10.0 + d);
    });
    // Written before the status is checked, so after a lexical failure it tells where reading
    // stopped.
    if (count != nullptr)
        *count = r.i;
    if (st != PLANG_OK)
        return st;
    // The mantissa was gathered as a whole number, so each fraction digit lowers the exponent by
    // one: 12.5E3 has v = 125 and e = 2, giving 12500.
    int64_t e = lx.exponent - static_cast<int64_t>(lx.fraction);
    if (lx.overflowExponent || e < -307 || e > 308) {
        *value = 0;
        return PLANG_E_TOO_LARGE;
    }
    // Scaled in single precision by powers formed by repeated squaring; a
    // zero mantissa stays zero (no 0 x infinity).
    if (v != 0) {
        float power = 10.0f;
        // Each set bit of n applies one power: e = 5 is binary 101, so 10 and 10^4 are used and
        // 10^2 is skipped. From 10^64 on, power is infinite in single precision; a finite v then
        // ends as 0 for a negative e and as infinity for a positive one.
        for (uint64_t n = static_cast<uint64_t>(e < 0 ? -e : e); n != 0; n >>= 1) {
            if (n & 1)
                v = e < 0 ? v / power : v * power;
            power *= power;
        }
    }
    *value = lx.negative ? -v : v;
    return PLANG_OK;
}

static DM_Status parseDoubleForm(const PLang_UChar *s, uint32_t len, bool allowExponent, double *value,
                                 uint32_t *fractionDigits, uint32_t *count)
{
    if (s == nullptr || value == nullptr)
        return PLANG_E_NULL;
    // Stricter than parseFloat, which has no such length test and also skips leading blanks.
    // *count is not written on this return.
    if (len == 0 || (len != PLANG_TO_END && (len & 0x80000000u) != 0))
        return PLANG_E_INVALID;
    Reader r{s, len};
    double v = 0, place = 1;
    Lexical lx;
    DM_Status st = readLexical(r, lx, allowExponent, [&](uint32_t d, bool fraction) {
        // Fraction digits are added at their place value, 2.25 as 2 + 2 x 0.1 + 5 x 0.01, so the
        // exponent is applied below without taking off lx.fraction.
        if (fraction) {
            place /= 10;
            v += d * place;
        } else {
            v = v * 10 + d;
        }
    });
    if (count != nullptr)
        *count = r.i;
    if (st == PLANG_OK && lx.digitsBefore == 0)
        st = PLANG_E_NOT_NUMBER; // a digit before the point is required
    if (st != PLANG_OK)
        return st;
    if (fractionDigits != nullptr)
        *fractionDigits = lx.fraction;
    // Tells a written zero from an underflow: "0.0" is accepted, while 1E-400 shrinks to 0 and is
    // reported as too small.
    bool wasNonZero = v != 0;
    // Stopping at infinity or zero keeps a huge exponent from running through all its steps.
    for (int64_t e = lx.exponent; e > 0 && !isinf(v) && v != 0; --e)
        v *= 10;
    for (int64_t e = lx.exponent; e < 0 && v != 0; ++e)
        v *= 0.1;
    // The kept exponent lacks digits here, so the result is settled by its sign alone; a zero
    // mantissa stays zero.
    if (lx.overflowExponent && v != 0)
        v = lx.exponent < 0 ? 0 : HUGE_VAL;
    if (wasNonZero && v == 0)
        return PLANG_E_TOO_SMALL;
    if (isinf(v))
        return PLANG_E_TOO_LARGE;
    *value = lx.negative ? -v : v;
    return PLANG_OK;
}

DM_Status PLang_Double_parseDouble(const PLang_UChar *s, uint32_t len, double *value, uint32_t *count)
{
    return parseDoubleForm(s, len, true, value, nullptr, count);
}

// Refuses 'E' and 'e', and reports the fraction digits as written, trailing zeros included: 3 for
// "1.250".
DM_Status PLang_Double_parseDoubleWithoutExp(const PLang_UChar *s, uint32_t len, double *value,
                                             uint32_t *fractionDigits, uint32_t *count)
{
    return parseDoubleForm(s, len, false, value, fractionDigits, count);
}

int32_t PLang_Float_compare(float a, float b) { return compareFloating<float, uint32_t>(a, b); }
int32_t PLang_Double_compare(double a, double b) { return compareFloating<double, uint64_t>(a, b); }
int32_t PLang_Float_equals(float a, float b) { return equalsFloating<float, uint32_t>(a, b); }
int32_t PLang_Double_equals(double a, double b) { return equalsFloating<double, uint64_t>(a, b); }

} // extern "C"
