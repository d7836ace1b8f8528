// Integers to text and back, byte arrays, and the integer key functions.
#include "PLang_Integer.h"
#include "PLang_UString.h"
#include "PMem.h"
#include "StringCore.hpp"

namespace {

// Digits of magnitude in radix, with '-' in front when negative.
template <class U>
DM_Status toText(bool negative, uint64_t magnitude, uint32_t radix, bool reportNeeded, U **out, uint32_t *len)
{
    // *len is read as well as written: it brings the capacity in and takes the length out, so the
    // caller must set it before the call.
    if (out == nullptr || len == nullptr)
        return PLANG_E_NULL;
    if (radix < 2 || radix > 16)
        return PLANG_E_BAD_RADIX;
    // The longest text is 64 binary digits and a '-', which is 65 characters.
    char digits[66];
    uint32_t n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[magnitude % radix];
        magnitude /= radix;
    } while (magnitude != 0);
    // The text is built back to front, so the sign goes in last to come out first.
    if (negative)
        digits[n++] = '-';
    uint32_t capacity = *len;
    // The signed forms check the room of a given buffer only, and tell how
    // much is needed; the unsigned forms check any stated capacity.
    bool checked = reportNeeded ? *out != nullptr : true;
    // With room for 3, the signed value -1234 fails and sets *len to 5, while an unsigned value
    // leaves *len as it was. The unsigned forms apply the check even when *out is null, so there
    // *len must be large enough or PLANG_TO_END.
    if (checked && capacity != PLANG_TO_END && capacity < n) {
        if (reportNeeded)
            *len = n;
        return PLANG_E_RANGE;
    }
    U *dst = *out;
    // A null *out asks for a new buffer, which passes to the caller. A buffer given by the caller
    // gets the characters only, with no terminator behind them.
    if (dst == nullptr) {
        dst = plang::allocUnits<U>(n);
        if (dst == nullptr)
            return PLANG_E_NO_MEMORY;
    }
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = static_cast<U>(digits[n - 1 - i]);
    *out = dst;
    *len = n;
    return PLANG_OK;
}

template <class U> DM_Status signedText(int64_t v, uint32_t radix, U **out, uint32_t *len)
{
    // The subtraction is done unsigned, so INT64_MIN gives the magnitude 2^63 without signed
    // overflow.
    uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return toText(v < 0, magnitude, radix, true, out, len);
}

template <class U> DM_Status unsignedText(uint64_t v, uint32_t radix, U **out, uint32_t *len)
{
    return toText(false, v, radix, false, out, len);
}

// Which leading signs parse steps over. A sign that is not admitted is left to the digit test,
// unless minusIsSmall answers first.
enum class Sign { None, Minus, Both };

// The rules that set one parse function apart from another. The bounds are magnitudes, as parse
// works on an unsigned value and keeps the sign separately.
struct Limits {
    Sign sign;         // which signs may lead
    bool minusIsSmall; // a '-' on an unsigned parse answers 113
    uint64_t maxPositive;
    uint64_t maxNegative; // magnitude of the lowest value
    bool keepOnStop;      // a non-digit ends the number: keep what came before
    bool forceKeep;       // a non-digit keeps the value but still answers 110
};

constexpr uint64_t kU32 = 0xFFFFFFFFull;
constexpr uint64_t kI32 = 0x7FFFFFFFull;
constexpr uint64_t kI64 = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kU64 = ~0ull;

// The common parser: sign, leading zeros, digits of the radix.
template <class U>
DM_Status parse(const U *s, uint32_t len, uint32_t radix, const Limits &lim, bool byteLengths, bool *negativeOut,
                uint64_t *magnitudeOut, uint32_t *count)
{
    if (s == nullptr || magnitudeOut == nullptr)
        return PLANG_E_NULL;
    if (radix < 2 || radix > 16)
        return PLANG_E_BAD_RADIX;
    // Byte text refuses an empty length and one with the top bit set, apart from PLANG_TO_END.
    // UTF-16 text of length 0 goes on and fails below for want of digits.
    if (byteLengths && (len == 0 || (len != PLANG_TO_END && (len & 0x80000000u) != 0)))
        return PLANG_E_INVALID;
    // Past the stated length this reads as 0, so a counted text and a terminated one end the loop
    // the same way. The length is tested first, so s is not read beyond it, and a 0 inside the
    // text ends the number early.
    auto at = [&](uint32_t i) -> uint32_t {
        if (len != PLANG_TO_END && i >= len)
            return 0;
        return static_cast<uint32_t>(s[i]);
    };
    uint32_t i = 0;
    bool negative = false;
    uint32_t c = at(0);
    if (c == '-' && lim.sign != Sign::None) {
        // Even "-0" is refused for such an unsigned parse, and *count is not written on this way
        // out.
        if (lim.minusIsSmall)
            return PLANG_E_TOO_SMALL;
        negative = true;
        ++i;
    } else if (c == '+' && lim.sign == Sign::Both) {
        ++i;
    } else if (c == '-' && lim.minusIsSmall) {
        return PLANG_E_TOO_SMALL;
    }
    // Remembered to tell a number from a lone sign: if i never gets past this point, there were no
    // digits.
    uint32_t firstDigit = i;
    uint64_t value = 0;
    bool over = false;
    uint64_t limit = negative ? lim.maxNegative : lim.maxPositive;
    DM_Status st = PLANG_OK;
    // The loop goes on after an overflow, so that *count still tells where the digits end.
    for (;; ++i) {
        c = at(i);
        if (c == 0)
            break;
        uint32_t d = 0;
        if (plang::digitOf(c, radix, &d) != PLANG_OK) {
            // With keepOnStop, "12px" in radix 10 ends as 12 with a count of 2; "px" still fails,
            // because at least one digit must come first.
            if (lim.keepOnStop && i > firstDigit)
                break;
            st = PLANG_E_NOT_NUMBER;
            break;
        }
        // The same test as value * radix + d > limit, but free of overflow. For the limit
        // 2147483647 and value 214748364, a next digit 7 gives the bound 214748364 and passes,
        // while 8 gives 214748363 and is over.
        if (value > (limit - d) / radix)
            over = true;
        else
            value = value * radix + d;
    }
    // The number of units passed, sign included. It is set before the errors below, so a failed
    // parse also reports where it stopped.
    if (count != nullptr)
        *count = i;
    if (i == firstDigit)
        return PLANG_E_NOT_NUMBER; // a sign, or nothing, without digits
    // Being out of range outranks a stray character: with a 32-bit limit, "99999999999x" answers
    // too large, not PLANG_E_NOT_NUMBER.
    if (over)
        return negative ? PLANG_E_TOO_SMALL : PLANG_E_TOO_LARGE;
    // With forceKeep the value is stored and the error is still returned, so the caller gets both.
    if (st != PLANG_OK && !lim.forceKeep)
        return st;
    *negativeOut = negative;
    *magnitudeOut = value;
    return st;
}

// Parses into a sign and a magnitude and joins them only on success; on failure *value keeps its
// old content.
template <class U, class T>
DM_Status parseSigned(const U *s, uint32_t len, uint32_t radix, uint64_t maxPos, Sign sign, bool byteLengths, T *value,
                      uint32_t *count)
{
    if (value == nullptr)
        return PLANG_E_NULL;
    // The lowest value lies one further from zero than the highest: for 32 bits the magnitudes are
    // 2147483648 and 2147483647.
    Limits lim{sign, false, maxPos, maxPos + 1, false, false};
    bool negative = false;
    uint64_t magnitude = 0;
    DM_Status st = parse(s, len, radix, lim, byteLengths, &negative, &magnitude, count);
    // Negating while still unsigned lets the lowest value through: 2147483648 becomes -2147483648
    // without signed overflow.
    if (st == PLANG_OK)
        *value = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    return st;
}

template <class U, class T>
DM_Status parseUnsigned(const U *s, uint32_t len, uint32_t radix, const Limits &lim, bool byteLengths, T *value,
                        uint32_t *count)
{
    if (value == nullptr)
        return PLANG_E_NULL;
    bool negative = false;
    uint64_t magnitude = 0;
    DM_Status st = parse(s, len, radix, lim, byteLengths, &negative, &magnitude, count);
    // Under forceKeep a text without digits also stores its magnitude, which is then 0. A value
    // out of range is not stored, whatever the rules.
    if (st == PLANG_OK || (st == PLANG_E_NOT_NUMBER && lim.forceKeep))
        *value = static_cast<T>(magnitude);
    return st;
}

// high is unsigned to hold the top of every kind; for signed kinds parseGeneric turns it back into
// an int64_t.
struct KindRange {
    bool isSigned;
    int64_t low;
    uint64_t high;
};
// The kind number is the index, so the order is fixed: the byte and short functions below pass 0
// to 3 as literals. Kind 5 admits only negative values and kind 8 only zero and below.
constexpr KindRange kKinds[10] = {
    {true, -32768, 32767},          {true, -128, 127},   {false, 0, 65535},      {false, 0, 255},
    {false, 0, kU32},               {true, INT32_MIN, static_cast<uint64_t>(-1)}, {false, 0, kU32},
    {false, 0, kU32},               {true, INT32_MIN, 0}, {true, INT32_MIN, kI32},
};

// Parses decimal text at full 64-bit width first and then compares with the range of the kind. For
// kind 0, "40000" is a good number that fails the second step with PLANG_E_TOO_LARGE.
template <class U> DM_Status parseGeneric(const U *s, uint32_t len, uint32_t kind, bool byteLengths, int64_t *value)
{
    if (s == nullptr || value == nullptr)
        return PLANG_E_NULL;
    if (kind > 9)
        return PLANG_E_INVALID;
    const KindRange &k = kKinds[kind];
    if (k.isSigned) {
        int64_t v = 0;
        DM_Status st = parseSigned(s, len, 10, kI64, Sign::Both, byteLengths, &v, nullptr);
        if (st != PLANG_OK)
            return st;
        // Kind 5's top is -1, stored as all ones.
        int64_t high = static_cast<int64_t>(k.high);
        // For kind 5 even "0" is too large, since 0 > -1.
        if (v > high)
            return PLANG_E_TOO_LARGE;
        if (v < k.low)
            return PLANG_E_TOO_SMALL;
        *value = v;
        return PLANG_OK;
    }
    uint64_t v = 0;
    // A '+' is accepted, but a '-' answers PLANG_E_TOO_SMALL before any digit is read.
    Limits lim{Sign::Both, true, kU64, 0, false, false};
    DM_Status st = parseUnsigned(s, len, 10, lim, byteLengths, &v, nullptr);
    if (st != PLANG_OK)
        return st;
    if (v > k.high)
        return PLANG_E_TOO_LARGE;
    *value = static_cast<int64_t>(v);
    return PLANG_OK;
}

// The cast at the end loses nothing as long as the range of kind fits T, so kind and T must be
// changed together.
template <class U, class T> DM_Status parseNarrow(const U *s, uint32_t len, uint32_t kind, bool bytes, T *value)
{
    if (value == nullptr)
        return PLANG_E_NULL;
    int64_t v = 0;
    DM_Status st = parseGeneric(s, len, kind, bytes, &v);
    if (st == PLANG_OK)
        *value = static_cast<T>(v);
    return st;
}

// The first two differ only in keepOnStop: byte text parsed to uint32_t may have other characters
// behind the number, UTF-16 text may not.
const Limits kU32Lenient{Sign::None, false, kU32, 0, true, false};
const Limits kU32Strict{Sign::None, false, kU32, 0, false, false};
const Limits kU64Strict{Sign::Both, true, kU64, 0, false, false};
// Like kU64Strict, but a non-digit leaves the value read so far with the caller next to the error.
const Limits kU64Force{Sign::Both, true, kU64, 0, false, true};
const Limits kHexDigits{Sign::None, false, kU64, 0, false, false};

} // namespace

extern "C" {

// There is nothing to set up or tear down, so these succeed at once and may be called in any
// order.
DM_Status PLang_Integer_initInteger(void) { return PLANG_OK; }
DM_Status PLang_Integer_uninitInteger(void) { return PLANG_OK; }
DM_Status PLang_Long_initLong(void) { return PLANG_OK; }
DM_Status PLang_Long_uninitLong(void) { return PLANG_OK; }

// The toString functions from here on only pick the signed or unsigned path and the unit type.
// Signed values are written as a minus and a magnitude, not as a bit pattern: -128 in radix 16 is
// "-80".
DM_Status PLang_Integer_toASCIIString(int32_t v, uint32_t radix, PLang_Char **out, uint32_t *len)
{
    return signedText(v, radix, out, len);
}
DM_Status PLang_Integer_uintToASCIIString(uint32_t v, uint32_t radix, PLang_Char **out, uint32_t *len)
{
    return unsignedText(v, radix, out, len);
}
DM_Status PLang_Integer_toString(int32_t v, uint32_t radix, PLang_UChar **out, uint32_t *len)
{
    return signedText(v, radix, out, len);
}
DM_Status PLang_Integer_uintToString(uint32_t v, uint32_t radix, PLang_UChar **out, uint32_t *len)
{
    return unsignedText(v, radix, out, len);
}
DM_Status PLang_Long_toASCIIString(int64_t v, uint32_t radix, PLang_Char **out, uint32_t *len)
{
    return signedText(v, radix, out, len);
}
DM_Status PLang_Long_ulongToASCIIString(uint64_t v, uint32_t radix, PLang_Char **out, uint32_t *len)
{
    return unsignedText(v, radix, out, len);
}
DM_Status PLang_Long_toString(int64_t v, uint32_t radix, PLang_UChar **out, uint32_t *len)
{
    return signedText(v, radix, out, len);
}
DM_Status PLang_Long_ulongToString(uint64_t v, uint32_t radix, PLang_UChar **out, uint32_t *len)
{
    return unsignedText(v, radix, out, len);
}
DM_Status PLang_Byte_toASCIIString(int8_t v, uint32_t radix, PLang_Char **out, uint32_t *len)
{
    return signedText(v, radix, out, len);
}
// Unsigned values are widened without a sign, so 255 in radix 16 is "FF".
DM_Status PLang_Byte_ubyteToASCIIString(uint8_t v, uint32_t radix, PLang_Char **out, uint32_t *len)
{
    return unsignedText(v, radix, out, len);
}
DM_Status PLang_Byte_toString(int8_t v, uint32_t radix, PLang_UChar **out, uint32_t *len)
{
    return signedText(v, radix, out, len);
}
DM_Status PLang_Byte_ubyteToString(uint8_t v, uint32_t radix, PLang_UChar **out, uint32_t *len)
{
    return unsignedText(v, radix, out, len);
}
DM_Status PLang_Short_toASCIIString(int16_t v, uint32_t radix, PLang_Char **out, uint32_t *len)
{
    return signedText(v, radix, out, len);
}
DM_Status PLang_Short_uShortToASCIIString(uint16_t v, uint32_t radix, PLang_Char **out, uint32_t *len)
{
    return unsignedText(v, radix, out, len);
}
DM_Status PLang_Short_toString(int16_t v, uint32_t radix, PLang_UChar **out, uint32_t *len)
{
    return signedText(v, radix, out, len);
}
DM_Status PLang_Short_uShortToString(uint16_t v, uint32_t radix, PLang_UChar **out, uint32_t *len)
{
    return unsignedText(v, radix, out, len);
}

// Of the two signs only '-' may lead here, whereas the 64-bit signed parse also takes '+'.
DM_Status PLang_Integer_parseIntFromStr(const PLang_Char *s, uint32_t len, uint32_t radix, int32_t *value,
                                        uint32_t *count)
{
    return parseSigned(s, len, radix, kI32, Sign::Minus, true, value, count);
}
// Stops quietly at the first non-digit: "12px" in radix 10 gives 12 and PLANG_OK, with *count
// telling where the rest begins.
DM_Status PLang_Integer_parseUIntFromStr(const PLang_Char *s, uint32_t len, uint32_t radix, uint32_t *value,
                                         uint32_t *count)
{
    return parseUnsigned(s, len, radix, kU32Lenient, true, value, count);
}
DM_Status PLang_Integer_parseInt(const PLang_UChar *s, uint32_t len, uint32_t radix, int32_t *value, uint32_t *count)
{
    return parseSigned(s, len, radix, kI32, Sign::Minus, false, value, count);
}
// Unlike the byte form, "12px" fails here with PLANG_E_NOT_NUMBER and leaves *value alone, though
// *count is 2.
DM_Status PLang_Integer_parseUInt(const PLang_UChar *s, uint32_t len, uint32_t radix, uint32_t *value,
                                  uint32_t *count)
{
    return parseUnsigned(s, len, radix, kU32Strict, false, value, count);
}
DM_Status PLang_Long_parseLongFromStr(const PLang_Char *s, uint32_t len, uint32_t radix, int64_t *value,
                                      uint32_t *count)
{
    return parseSigned(s, len, radix, kI64, Sign::Both, true, value, count);
}
DM_Status PLang_Long_parseULongFromStr(const PLang_Char *s, uint32_t len, uint32_t radix, uint64_t *value,
                                       uint32_t *count)
{
    return parseUnsigned(s, len, radix, kU64Strict, true, value, count);
}
DM_Status PLang_Long_parseLong(const PLang_UChar *s, uint32_t len, uint32_t radix, int64_t *value, uint32_t *count)
{
    return parseSigned(s, len, radix, kI64, Sign::Both, false, value, count);
}
DM_Status PLang_Long_parseULong(const PLang_UChar *s, uint32_t len, uint32_t radix, uint64_t *value,
                                uint32_t *count)
{
    return parseUnsigned(s, len, radix, kU64Strict, false, value, count);
}
// For "12px" in radix 10 this stores 12 and still answers PLANG_E_NOT_NUMBER, so a caller that
// wants the value must look past that code.
DM_Status PLang_Long_parseULongForceFromError(const PLang_UChar *s, uint32_t len, uint32_t radix, uint64_t *value,
                                              uint32_t *count)
{
    return parseUnsigned(s, len, radix, kU64Force, false, value, count);
}

DM_Status PLang_Integer_parseHexBin(const PLang_UChar *s, uint32_t len, uint64_t *value, uint32_t *count)
{
    if (s == nullptr || value == nullptr)
        return PLANG_E_NULL;
    if (len == 0)
        return PLANG_E_INVALID;
    uint32_t skip = 0;
    uint32_t total = plang::resolve(s, len);
    // The length is tested first, so neither unit is read from a shorter text. The prefix is
    // optional.
    if (total >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        skip = 2;
    uint32_t used = 0;
    // For "0x" alone nothing is left to parse, so the answer is PLANG_E_NOT_NUMBER. No sign is
    // accepted, before the prefix or after it.
    DM_Status st = parseUnsigned(s + skip, total - skip, 16, kHexDigits, false, value, &used);
    // The count covers the prefix too: "0x1F" gives 4.
    if (count != nullptr)
        *count = skip + used;
    return st;
}

DM_Status PLang_Integer_parseIntegerGeneric(const PLang_UChar *s, uint32_t len, uint32_t kind, int64_t *value)
{
    return parseGeneric(s, len, kind, false, value);
}
DM_Status PLang_Integer_parseIntegerGenericFromStr(const PLang_Char *s, uint32_t len, uint32_t kind, int64_t *value)
{
    return parseGeneric(s, len, kind, true, value);
}

// The text is decimal whatever the radix says.
DM_Status PLang_Byte_parseByte(const PLang_UChar *s, uint32_t len, uint32_t, int8_t *v)
{
    // The literal picks a row of kKinds: 1 is -128 to 127, which matches int8_t. The functions
    // below pair their kinds and types in the same way.
    return parseNarrow(s, len, 1, false, v);
}
DM_Status PLang_Byte_parseUByte(const PLang_UChar *s, uint32_t len, uint32_t, uint8_t *v)
{
    return parseNarrow(s, len, 3, false, v);
}
DM_Status PLang_Short_parseShort(const PLang_UChar *s, uint32_t len, uint32_t, int16_t *v)
{
    return parseNarrow(s, len, 0, false, v);
}
DM_Status PLang_Short_parseUShort(const PLang_UChar *s, uint32_t len, uint32_t, uint16_t *v)
{
    return parseNarrow(s, len, 2, false, v);
}
DM_Status PLang_Byte_parseByteFromStr(const PLang_Char *s, uint32_t len, uint32_t, int8_t *v)
{
    return parseNarrow(s, len, 1, true, v);
}
DM_Status PLang_Byte_parseUByteFromStr(const PLang_Char *s, uint32_t len, uint32_t, uint8_t *v)
{
    return parseNarrow(s, len, 3, true, v);
}
DM_Status PLang_Short_parseShortFromStr(const PLang_Char *s, uint32_t len, uint32_t, int16_t *v)
{
    return parseNarrow(s, len, 0, true, v);
}
DM_Status PLang_Short_parseUShortFromStr(const PLang_Char *s, uint32_t len, uint32_t, uint16_t *v)
{
    return parseNarrow(s, len, 2, true, v);
}

// Compares the pointers themselves, not what they point to. Null equals nothing, not even another
// null.
int32_t PLang_Integer_voidEquals(const void *a, const void *b) { return a != nullptr && a == b ? 1 : 0; }

// The hash is the low 32 bits of the address, so equal pointers hash alike; pointers that differ
// only in higher bits share a hash. The key is not dereferenced and may be null.
DM_Status PLang_Integer_voidGetHashcode(const void *key, uint32_t *hash)
{
    if (hash == nullptr)
        return PLANG_E_NULL;
    *hash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
    return PLANG_OK;
}

// The sign of the first difference orders the arrays, with bytes taken as unsigned: 0x10 against
// 0xF0 gives -224. A null array answers 0, the same as equal content.
int32_t PLang_Byte_compareTo(const uint8_t *a, uint32_t n, const uint8_t *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
    return 0;
}

// Finds the first match. When there is none, also for n == 0, *index is left unchanged.
DM_Status PLang_Byte_indexOf(const uint8_t *bytes, uint32_t n, uint8_t value, uint32_t *index)
{
    if (bytes == nullptr || index == nullptr)
        return PLANG_E_NULL;
    for (uint32_t i = 0; i < n; ++i)
        if (bytes[i] == value) {
            *index = i;
            return PLANG_OK;
        }
    return PLANG_E_NOT_FOUND;
}

DM_Status PLang_Byte_setByte(uint8_t *buffer, uint32_t n, uint8_t value) { return PMemset(buffer, value, n); }

// A null *out asks for a new zeroed buffer of n + extra bytes, which the caller must free. A
// buffer passed in must hold n bytes; extra does not apply to it.
static DM_Status copyBytes(const uint8_t *source, uint32_t n, uint8_t **out, size_t extra)
{
    if (source == nullptr || out == nullptr)
        return PLANG_E_NULL;
    if (*out == nullptr) {
        *out = static_cast<uint8_t *>(calloc(static_cast<size_t>(n) + extra, 1));
        if (*out == nullptr)
            return PLANG_E_NO_MEMORY;
    }
    // Only n bytes are written, so the extra byte of a new buffer keeps the zero from calloc.
    memcpy(*out, source, n);
    return PLANG_OK;
}

DM_Status PLang_Byte_copy(const uint8_t *source, uint32_t n, uint8_t **out)
{
    // calloc(0) may give null: keep one byte so an empty copy still succeeds.
    return copyBytes(source, n, out, n == 0 ? 1 : 0);
}

// The zero behind the data is there only when the buffer is allocated here; a buffer brought by
// the caller gets no terminator.
DM_Status PLang_Byte_copy_for_NullTerm(const uint8_t *source, uint32_t n, uint8_t **out)
{
    return copyBytes(source, n, out, 1);
}

DM_Status PLang_UShort_setUShort(uint16_t *buffer, uint32_t n, uint16_t value)
{
    return PLang_UChar_setUChar(buffer, n, value);
}

// Rounds up to a multiple of 8: 13 gives 16, while 16 and 0 stay as they are. The sum is 32 bits
// wide, so a size above 0xFFFFFFF8 wraps to 0.
DM_Status PLang_MemoryManager_align(uint32_t size, uint32_t *aligned)
{
    if (aligned == nullptr)
        return PLANG_E_NULL;
    *aligned = (size + 7u) & ~7u;
    return PLANG_OK;
}

} // extern "C"
