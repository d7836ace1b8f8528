// Decimal lexical forms: up to 24 significant digits with sign and scale.
#include "PLang_Float.h"
#include "StringCore.hpp"

#include <string>

namespace {

constexpr uint32_t kMaxDigits = 24;
constexpr uint32_t kGroup = 100000000u; // 8 digits

// A magnitude of up to 32 decimal digits in base-10^8 limbs, least significant
// first. The record's three groups need about 87 bits, more than the target's
// widest integer type.
class Wide {
public:
    explicit Wide(uint64_t v = 0) : limb_{}
    {
        for (uint32_t &l : limb_) {
            l = static_cast<uint32_t>(v % kGroup);
            v /= kGroup;
        }
    }
    // this * 10 + digit
    void pushDigit(uint32_t digit) { mulAdd(10, digit); }
    // this * factor + addend, for factor and addend below 2^32.
    void mulAdd(uint64_t factor, uint64_t addend)
    {
        uint64_t carry = addend;
        for (uint32_t &l : limb_) {
            uint64_t cur = static_cast<uint64_t>(l) * factor + carry;
            l = static_cast<uint32_t>(cur % kGroup);
            carry = cur / kGroup;
        }
    }
    void divideBy10()
    {
        uint64_t rem = 0;
        for (size_t k = kLimbs; k-- > 0;) {
            uint64_t cur = rem * kGroup + limb_[k];
            limb_[k] = static_cast<uint32_t>(cur / 10);
            rem = cur % 10;
        }
    }
    bool isZero() const
    {
        for (uint32_t l : limb_)
            if (l != 0)
                return false;
        return true;
    }
    int compare(const Wide &o) const
    {
        for (size_t k = kLimbs; k-- > 0;)
            if (limb_[k] != o.limb_[k])
                return limb_[k] < o.limb_[k] ? -1 : 1;
        return 0;
    }
    uint32_t group(size_t k) const { return limb_[k]; }

private:
    static constexpr size_t kLimbs = 4;
    uint32_t limb_[kLimbs];
};

Wide numberOf(const PLang_Decimal &d)
{
    Wide n(d.high);
    n.mulAdd(kGroup, d.middle);
    n.mulAdd(kGroup, d.low);
    return n;
}

bool isZero(const PLang_Decimal &d) { return d.digitCount == 0 || numberOf(d).isZero(); }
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
        x.divideBy10();
    for (int32_t k = scaleOf(b) - scaleOf(a); k > 0; --k)
        y.divideBy10();
    if (int c = x.compare(y))
        return c;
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
    Wide number;
    for (uint32_t k = 0; k < keptCount; ++k)
        number.pushDigit(static_cast<uint32_t>(kept[k] - '0'));
    PLang_Decimal d{};
    // At most 24 digits were kept, so the fourth limb is zero.
    d.low = number.group(0);
    d.middle = number.group(1);
    d.high = number.group(2);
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
