// Numbers and booleans as a server writes them, against the C library. The
// first byte picks the parser (and the radix of those that take one); the
// rest, up to a zero byte, is the text, given as bytes or widened to UTF-16
// units.
//
// Holds: a text of the exact lexical form in range parses to what
// strtoll/strtoull give; a successful parse read such a text; the floating
// forms agree with strtod/strtof within the rounding of their digit-by-digit
// method; a boolean is TRUE in any case and nothing else.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "PLang_Boolean.h"
#include "PLang_Float.h"
#include "PLang_Integer.h"
#include "PLang_Status.h"

namespace {

// Which leading sign a parser must accept. Any other sign makes the text malformed, so a
// successful parse of it counts as a failure.
enum class Signs { None, Minus, Both, PlusOnly };

// 99 lies above every radix in use (2 to 16), so a character that is no digit fails the same
// comparison as a digit too large for the radix.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// [sign] digits of the radix, nothing else.
bool integerForm(const std::string& t, unsigned radix, Signs signs) {
    size_t i = 0;
    if (!t.empty() && ((t[0] == '-' && (signs == Signs::Minus || signs == Signs::Both)) ||
                       (t[0] == '+' && (signs == Signs::Both || signs == Signs::PlusOnly)))) {
        i = 1;
    }
    // Catches both the empty text and a lone sign.
    if (i == t.size()) return false;
    for (; i < t.size(); ++i) {
        if (digitValue(t[i]) >= static_cast<int>(radix)) return false;
    }
    return true;
}

// The C library's reading of an integer form; false when out of [low, high].
bool reference(const std::string& t, unsigned radix, int64_t low, uint64_t high, bool isSigned, uint64_t* bits) {
    // The C functions set errno on overflow but never clear it, so an old error would otherwise
    // look like a new one.
    errno = 0;
    if (isSigned) {
        const long long v = std::strtoll(t.c_str(), nullptr, static_cast<int>(radix));
        // The upper bound is compared as unsigned, and only for positive values, because a
        // negative one would turn into a huge number. With byte limits, "-129" fails on low and
        // "128" on high.
        if (errno != 0 || v < low || (v > 0 && static_cast<uint64_t>(v) > high)) return false;
        *bits = static_cast<uint64_t>(v);
    } else {
        // strtoull accepts a minus and negates the result, so "-1" would read as the largest
        // value.
        if (t[0] == '-') return false;
        const unsigned long long v = std::strtoull(t.c_str(), nullptr, static_cast<int>(radix));
        if (errno != 0 || v > high) return false;
        *bits = v;
    }
    return true;
}

// What one parser promises: the sign it takes, its inclusive range, and whether it may stop early
// and still succeed.
struct IntCase {
    Signs signs;
    int64_t low;
    uint64_t high;
    bool isSigned;
    bool lenient;  // keeps the digits before a stop
};

// st/count/bits: what the parser answered (count == text size when it
// reports none).
void checkInteger(const std::string& t, unsigned radix, const IntCase& c, DM_Status st, uint32_t count,
                  uint64_t bits) {
    uint64_t want = 0;
    if (integerForm(t, radix, c.signs) && reference(t, radix, c.low, c.high, c.isSigned, &want)) {
        if (st != PLANG_OK || bits != want || count != t.size()) std::abort();
    }
    if (st == PLANG_OK) {
        if (count > t.size() || (!c.lenient && count != t.size())) std::abort();
        const std::string read = t.substr(0, count);
        if (!integerForm(read, radix, c.signs) || !reference(read, radix, c.low, c.high, c.isSigned, &want) ||
            want != bits) {
            std::abort();
        }
    }
}

// Where char is signed, byte 0xE9 would widen to 0xFFE9; the cast brings it back to 0x00E9. The
// added zero terminates the text and is not part of the length callers pass.
std::vector<PLang_UChar> widen(const std::string& t) {
    std::vector<PLang_UChar> u(t.begin(), t.end());
    for (PLang_UChar& x : u) x = static_cast<uint8_t>(x);
    u.push_back(0);
    return u;
}

constexpr int64_t kI64Min = INT64_MIN;
constexpr uint64_t kI64Max = INT64_MAX;

void integers(unsigned pick, unsigned radix, const std::string& t) {
    const std::vector<PLang_UChar> u = widen(t);
    const uint32_t n = static_cast<uint32_t>(t.size());
    // Preset to the full length and set again before each further call, so that one parser's count
    // is not taken for the next one's.
    uint32_t count = n;
    switch (pick) {
    case 0: {
        int32_t v = 0;
        DM_Status st = PLang_Integer_parseIntFromStr(t.c_str(), n, radix, &v, &count);
        checkInteger(t, radix, {Signs::Minus, INT32_MIN, INT32_MAX, true, false}, st, count, static_cast<uint64_t>(int64_t(v)));
        count = n;
        st = PLang_Integer_parseInt(u.data(), n, radix, &v, &count);
        checkInteger(t, radix, {Signs::Minus, INT32_MIN, INT32_MAX, true, false}, st, count, static_cast<uint64_t>(int64_t(v)));
        break;
    }
    case 1: {
        uint32_t v = 0;
        DM_Status st = PLang_Integer_parseUIntFromStr(t.c_str(), n, radix, &v, &count);
        // The only lenient case: the byte form may stop at a foreign character and succeed, the
        // UTF-16 form below may not.
        checkInteger(t, radix, {Signs::None, 0, UINT32_MAX, false, true}, st, count, v);
        count = n;
        st = PLang_Integer_parseUInt(u.data(), n, radix, &v, &count);
        checkInteger(t, radix, {Signs::None, 0, UINT32_MAX, false, false}, st, count, v);
        break;
    }
    case 2: {
        int64_t v = 0;
        DM_Status st = PLang_Long_parseLongFromStr(t.c_str(), n, radix, &v, &count);
        checkInteger(t, radix, {Signs::Both, kI64Min, kI64Max, true, false}, st, count, static_cast<uint64_t>(v));
        count = n;
        st = PLang_Long_parseLong(u.data(), n, radix, &v, &count);
        checkInteger(t, radix, {Signs::Both, kI64Min, kI64Max, true, false}, st, count, static_cast<uint64_t>(v));
        break;
    }
    case 3: {
        uint64_t v = 0;
        DM_Status st = PLang_Long_parseULongFromStr(t.c_str(), n, radix, &v, &count);
        checkInteger(t, radix, {Signs::PlusOnly, 0, UINT64_MAX, false, false}, st, count, v);
        count = n;
        st = PLang_Long_parseULong(u.data(), n, radix, &v, &count);
        checkInteger(t, radix, {Signs::PlusOnly, 0, UINT64_MAX, false, false}, st, count, v);
        // Forced from an error: the digits before the stop still count.
        v = 0;
        count = n;
        st = PLang_Long_parseULongForceFromError(u.data(), n, radix, &v, &count);
        // An error that still reports digits is held to their value: if "12x" in decimal fails
        // with count 2, v must be 12. A prefix that overflows has no reference value and is not
        // compared. Every other outcome follows the strict rule.
        if (st == PLANG_E_NOT_NUMBER && count > 0 && count <= n) {
            const std::string read = t.substr(0, count);
            uint64_t want = 0;
            if (integerForm(read, radix, Signs::PlusOnly) &&
                reference(read, radix, 0, UINT64_MAX, false, &want) && v != want) {
                std::abort();
            }
        } else {
            checkInteger(t, radix, {Signs::PlusOnly, 0, UINT64_MAX, false, false}, st, count, v);
        }
        break;
    }
    default: {
        // The byte and short parsers read decimal whatever radix they get.
        int8_t b = 0;
        uint8_t ub = 0;
        int16_t s = 0;
        uint16_t us = 0;
        checkInteger(t, 10, {Signs::Both, -128, 127, true, false}, PLang_Byte_parseByteFromStr(t.c_str(), n, radix, &b), n,
                     static_cast<uint64_t>(int64_t(b)));
        checkInteger(t, 10, {Signs::Both, -128, 127, true, false}, PLang_Byte_parseByte(u.data(), n, radix, &b), n,
                     static_cast<uint64_t>(int64_t(b)));
        checkInteger(t, 10, {Signs::PlusOnly, 0, 255, false, false}, PLang_Byte_parseUByteFromStr(t.c_str(), n, radix, &ub),
                     n, ub);
        checkInteger(t, 10, {Signs::PlusOnly, 0, 255, false, false}, PLang_Byte_parseUByte(u.data(), n, radix, &ub), n, ub);
        checkInteger(t, 10, {Signs::Both, -32768, 32767, true, false}, PLang_Short_parseShortFromStr(t.c_str(), n, radix, &s),
                     n, static_cast<uint64_t>(int64_t(s)));
        checkInteger(t, 10, {Signs::Both, -32768, 32767, true, false}, PLang_Short_parseShort(u.data(), n, radix, &s), n,
                     static_cast<uint64_t>(int64_t(s)));
        checkInteger(t, 10, {Signs::PlusOnly, 0, 65535, false, false},
                     PLang_Short_parseUShortFromStr(t.c_str(), n, radix, &us), n, us);
        checkInteger(t, 10, {Signs::PlusOnly, 0, 65535, false, false}, PLang_Short_parseUShort(u.data(), n, radix, &us), n,
                     us);
        break;
    }
    }
}

// [sign] digits [. digits] [(e|E) [sign] digits]; mantissa digits and the
// exponent's value come out for the tolerance.
bool floatingForm(const std::string& t, bool exponent, size_t* digits, long* exp, size_t* fraction) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start) return false;
    *digits = i - start;
    *fraction = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        const size_t f = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        *fraction = i - f;
        *digits += *fraction;
    }
    *exp = 0;
    if (i < t.size() && exponent && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
        const size_t e = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            // Stops the growth at 999999 at most, so a long exponent cannot overflow, yet stays
            // far beyond the limits the callers accept.
            if (*exp < 100000) *exp = *exp * 10 + (t[i] - '0');
            ++i;
        }
        if (i == e) return false;
        if (negative) *exp = -*exp;
    }
    return i == t.size();
}

// The tolerance is relative, so a wanted zero must be met exactly. A NaN result is never close, as
// its comparison is false.
bool close(double got, double want, double tolerance) {
    return std::fabs(got - want) <= tolerance * std::fabs(want);
}

// Every text is parsed, but only well-formed ones within the limits are compared; a success on a
// malformed text is not checked here.
void floating(unsigned pick, const std::string& t) {
    const std::vector<PLang_UChar> u = widen(t);
    const uint32_t n = static_cast<uint32_t>(t.size());
    size_t digits = 0, fraction = 0;
    long exp = 0;
    uint32_t count = 0;
    switch (pick % 3) {
    case 0: {
        double v = 0;
        const DM_Status st = PLang_Double_parseDouble(u.data(), n, &v, &count);
        if (floatingForm(t, true, &digits, &exp, &fraction) && digits <= 200 && std::labs(exp) <= 200) {
            const double want = std::strtod(t.c_str(), nullptr);
            // Stays clear of the ends of the double range, which also leaves zero out. The
            // tolerance grows with the number of digit and scaling steps: "1.5e3" has 2 digits and
            // exponent 3, so 9e-12 of 1500 is allowed.
            if (std::fabs(want) >= 1e-280 && std::fabs(want) <= 1e280 &&
                (st != PLANG_OK || count != n || !close(v, want, 1e-12 * double(digits + std::labs(exp) + 4)))) {
                std::abort();
            }
        }
        break;
    }
    case 1: {
        double v = 0;
        uint32_t fractionDigits = 0;
        const DM_Status st = PLang_Double_parseDoubleWithoutExp(u.data(), n, &v, &fractionDigits, &count);
        if (floatingForm(t, false, &digits, &exp, &fraction) && digits <= 200) {
            const double want = std::strtod(t.c_str(), nullptr);
            // Zero is compared here, unlike in the exponent form, and the reported number of
            // fraction digits must match as well.
            if (want == 0 || (std::fabs(want) >= 1e-280 && std::fabs(want) <= 1e280)) {
                if (st != PLANG_OK || count != n || fractionDigits != fraction ||
                    !close(v, want, 1e-12 * double(digits + 4))) {
                    std::abort();
                }
            }
        }
        break;
    }
    default: {
        float v = 0;
        const DM_Status st = PLang_Float_parseFloat(u.data(), n, &v, &count);
        // The limit applies to the power of ten left once the point is dropped: "1.25e10" is 125
        // times ten to the 8th, so 8 counts.
        if (floatingForm(t, true, &digits, &exp, &fraction) && digits <= 30 &&
            std::labs(exp - long(fraction)) <= 30) {
            const float want = std::strtof(t.c_str(), nullptr);
            if (std::fabs(want) >= 1e-30f && std::fabs(want) <= 1e30f &&
                (st != PLANG_OK || count != n || !close(v, want, 1e-4))) {
                std::abort();
            }
        }
        break;
    }
    }
}

void booleans(const std::string& t) {
    const std::vector<PLang_UChar> u = widen(t);
    const uint32_t n = static_cast<uint32_t>(t.size());
    // Only the four letters count: "tRuE" is 1, while "true " and the empty text are 0.
    const int32_t want = t.size() == 4 && strncasecmp(t.c_str(), "true", 4) == 0 ? 1 : 0;
    // Neither valid answer is -1, so a parser that reports success without writing its output is
    // caught.
    int32_t v = -1;
    if (PLang_Boolean_parseBooleanFromStr(t.c_str(), n, &v) != PLANG_OK || v != want) std::abort();
    v = -1;
    if (PLang_Boolean_parseBoolean(u.data(), n, &v) != PLANG_OK || v != want) std::abort();
    PLang_Char* text = nullptr;
    uint32_t len = 0;
    // The text written for either value must read back as that value. The caller frees it.
    if (PLang_Boolean_toASCIIString(want, &text, &len) != PLANG_OK ||
        PLang_Boolean_parseBooleanFromStr(text, len, &v) != PLANG_OK || v != want) {
        std::abort();
    }
    std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 512) return 0;
    // Cutting at the first zero byte makes the string's size equal its C length, so the C library
    // and the parsers see the same text. The bound keeps strnlen inside the input; a one-byte
    // input gives an empty text.
    const std::string t(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    const unsigned pick = data[0] % 8;
    // Byte 67 gives pick 3 and radix 2 + 8 = 10, the unsigned 64-bit parsers in decimal. For the
    // floating parsers the same upper bits choose the form instead: byte 13 has pick 5 and passes
    // 1, the form without exponent.
    const unsigned radix = 2 + (data[0] / 8) % 15;
    if (pick < 5)
        integers(pick, radix, t);
    else if (pick < 7)
        floating(data[0] / 8 + (pick - 5), t);
    else
        booleans(t);
    return 0;
}
