// Decimal lexical forms: up to 24 significant digits with sign and scale.
#include "PLang_Float.h"
#include "StringCore.hpp"

#include <string>

namespace {

constexpr uint32_t kMaxDigits = 24;
constexpr uint32_t kGroup = 100000000u; // 8 digits

using Wide = unsigned __int128;

Wide numberOf(const PLang_Decimal &d)
{
    return (static_cast<Wide>(d.high) * kGroup + d.middle) * kGroup + d.low;
}

bool isZero(const PLang_Decimal &d) { return d.digitCount == 0 || numberOf(d) == 0; }
int32_t scaleOf(const PLang_Decimal &d) { return d.signScale >> 1; }

// Compares the magnitudes of two non-zero values.
int32_t compareMagnitude(const PLang_Decimal &a, const PLang_Decimal &b)
{
    int32_t intA = static_cast<int32_t>(a.digitCount) - scaleOf(a);
    int32_t intB = static_cast<int32_t>(b.digitCount) - scaleOf(b);
    if (intA != intB)
        return intA < intB ? -1 : 1;
    // Align the scales: the longer-scaled number loses its extra digits.
    Wide x = numberOf(a), y = numberOf(b);
    for (int32_t k = scaleOf(a) - scaleOf(b); k > 0; --k)
        x /= 10;
    for (int32_t k = scaleOf(b) - scaleOf(a); k > 0; --k)
        y /= 10;
    if (x != y)
        return x < y ? -1 : 1;
    // The dropped digits are never all zeros: trailing zeros are not kept.
    if (a.digitCount != b.digitCount)
        return a.digitCount < b.digitCount ? -1 : 1;
    return 0;
}

} // namespace

extern "C" {

static DM_Status parseDecimal(const PLang_UChar *s, uint32_t len, PLang_Decimal *record, uint32_t *scale,
                              uint32_t *digits)
{
    if (s == nullptr || record == nullptr || scale == nullptr || digits == nullptr)
        return PLANG_E_NULL;
    if (len == 0 || (len != PLANG_TO_END && (len & 0x80000000u) != 0))
        return PLANG_E_INVALID;
    uint32_t n = plang::resolve(s, len);
    uint32_t i = 0;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Collect every digit, noting how many follow the point.
    std::string all;
    uint32_t fraction = 0;
    bool point = false;
    for (; i < n; ++i) {
        uint32_t c = s[i];
        if (c == '.') {
            if (point || i + 1 == n)
                return PLANG_E_NOT_NUMBER;
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return PLANG_E_NOT_NUMBER;
        all.push_back(static_cast<char>(c));
        fraction += point ? 1 : 0;
    }
    if (all.empty())
        return PLANG_E_NOT_NUMBER;
    // Trailing zeros of the fraction and leading zeros go.
    while (fraction > 0 && all.back() == '0') {
        all.pop_back();
        --fraction;
    }
    size_t lead = all.find_first_not_of('0');
    std::string kept = lead == std::string::npos ? std::string() : all.substr(lead);
    if (kept.empty())
        fraction = 0;
    if (kept.size() > kMaxDigits || fraction > 127)
        return PLANG_E_RANGE;
    uint32_t keptCount = static_cast<uint32_t>(kept.size());
    Wide number = 0;
    for (uint32_t k = 0; k < keptCount; ++k)
        number = number * 10 + static_cast<uint32_t>(kept[k] - '0');
    PLang_Decimal d{};
    d.low = static_cast<uint32_t>(number % kGroup);
    d.middle = static_cast<uint32_t>((number / kGroup) % kGroup);
    d.high = static_cast<uint32_t>(number / kGroup / kGroup);
    d.signScale = static_cast<uint8_t>((fraction << 1) | (negative ? 1 : 0));
    d.digitCount = static_cast<uint8_t>(keptCount);
    *record = d;
    *scale = fraction;
    *digits = keptCount;
    return PLANG_OK;
}

DM_Status PLang_Decimal_parseDecimal(const PLang_UChar *s, uint32_t len, PLang_Decimal *record, uint32_t *scale,
                                     uint32_t *digits)
{
    try {
        return parseDecimal(s, len, record, scale, digits);
    } catch (...) { // the digit buffer could not grow
        return PLANG_E_NO_MEMORY;
    }
}

int32_t PLang_Decimal_compare(PLang_Decimal a, PLang_Decimal b)
{
    bool zeroA = isZero(a), zeroB = isZero(b);
    bool negA = (a.signScale & 1) && !zeroA, negB = (b.signScale & 1) && !zeroB;
    if (negA != negB)
        return negA ? -1 : 1;
    if (zeroA || zeroB) // -0 counts as 0
        return zeroA && zeroB ? 0 : (zeroA ? (negB ? 1 : -1) : (negA ? -1 : 1));
    int32_t r = compareMagnitude(a, b);
    return negA ? -r : r;
}

} // extern "C"
