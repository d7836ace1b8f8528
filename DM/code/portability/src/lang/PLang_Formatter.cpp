// The bounded printf-style formatters (byte and UTF-16) and their number
// fields. One engine serves the three variants; they differ in which
// conversions they know and how they treat a null string.
#include <cstring>

#include "PLang_Charset.h"
#include "PLang_Integer.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "StringCore.hpp"

namespace {

// The number field: sign, digits and padding, written only when it fits.
DM_Status numberField(bool negative, uint64_t magnitude, PLang_Char *out, uint32_t size, uint32_t radix,
                      uint32_t width, uint32_t flags, uint32_t *len)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    if (radix < 2 || radix > 16)
        return PLANG_E_BAD_RADIX;
    const char *digitSet = (flags & PLANG_FMT_LOWER) ? "0123456789abcdef" : "0123456789ABCDEF";
    // A 64-bit magnitude in radix 2 fills all 64 places. The sign is kept apart and takes no place
    // here.
    char digits[64];
    uint32_t nd = 0;
    if (radix == 10) {
        // The common case, with a divisor the compiler knows.
        do {
            digits[nd++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
    } else {
        // The test comes after the first digit, so a magnitude of 0 still yields one digit.
        do {
            digits[nd++] = digitSet[magnitude % radix];
            magnitude /= radix;
        } while (magnitude != 0);
    }

    // A negative value shows '-' whether or not PLANG_FMT_PLUS is set; 0 means that no sign is
    // written.
    char sign = negative ? '-' : ((flags & PLANG_FMT_PLUS) ? '+' : 0);
    uint32_t body = nd + (sign != 0 ? 1 : 0);
    uint32_t total = body < width ? width : body;
    bool left = (flags & PLANG_FMT_LEFT) != 0;
    // At most one of the three paddings is on. PLANG_FMT_WIDTH wins over PLANG_FMT_ZERO, and
    // PLANG_FMT_LEFT rules out zeros. With -42 and width 5, WIDTH gives "  -42", ZERO gives
    // "-0042", and LEFT with WIDTH gives "-42  ".
    bool padLeft = (flags & PLANG_FMT_WIDTH) && !left;
    bool padZero = !padLeft && (flags & PLANG_FMT_ZERO) && !left;
    bool padRight = left && (flags & PLANG_FMT_WIDTH);
    // A width without a flag that uses it must not count, or the size check would refuse a field
    // that fits and fill would be wrong.
    if (!padLeft && !padZero && !padRight)
        total = body;
    // The whole length is known before the first write, so a field that does not fit leaves out
    // untouched.
    if (size != PLANG_TO_END && total > size)
        return PLANG_E_FULL; // nothing written

    uint32_t w = 0;
    uint32_t fill = total - body;
    if (padLeft)
        for (uint32_t i = 0; i < fill; ++i)
            out[w++] = ' ';
    // The sign goes between the two left paddings: behind spaces, but in front of zeros.
    if (sign != 0)
        out[w++] = sign;
    if (padZero)
        for (uint32_t i = 0; i < fill; ++i)
            out[w++] = '0';
    // The digits were collected lowest first, so they are taken from the end.
    while (nd > 0)
        out[w++] = digits[--nd];
    if (padRight)
        for (uint32_t i = 0; i < fill; ++i)
            out[w++] = ' ';
    // No terminator is written; the length is the caller's only way to tell where the field ends.
    if (len != nullptr)
        *len = w;
    return PLANG_OK;
}

// The UTF-16 number fields: built as bytes, then widened.
DM_Status wideField(bool negative, uint64_t magnitude, PLang_UChar *out, uint32_t size, uint32_t radix,
                           uint32_t width, uint32_t flags, uint32_t *len)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    // For widths up to 64 this gives 65 bytes, enough for 64 binary digits and a sign.
    PLang_Char *scratch = static_cast<PLang_Char *>(malloc((width > 64 ? width : 64) + 1));
    if (scratch == nullptr)
        return PLANG_E_NO_MEMORY;
    uint32_t n = 0;
    // size counts units of out, and each scratch byte becomes one unit, so the limit passes
    // through unchanged and a refused field never reaches out.
    DM_Status st = numberField(negative, magnitude, scratch, size, radix, width, flags, &n);
    if (st == PLANG_OK) {
        for (uint32_t i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(scratch[i]);
        if (len != nullptr)
            *len = n;
    }
    free(scratch);
    return st;
}

// Bytes takes %l as a conversion of its own and reads %S as byte text. BytesSkipNull takes l as a
// length prefix and converts %S from UTF-16 to UTF-8. Units writes UTF-16, takes UTF-16 text for
// %S and drops l, u, o, x, X and p. A null string argument ends the formatting with PLANG_E_NULL
// in each mode.
enum class Mode { Bytes, BytesSkipNull, Units };

// The target buffer and its fill level, counted in units of U. size includes the terminator and
// must be at least 1 when bounded, because the limits are computed from size - 1. PLANG_TO_END
// means that no limit is checked.
template <class U> struct Output {
    U *out;
    uint32_t size;
    uint32_t written;

    bool bounded() const { return size != PLANG_TO_END; }
    // One unit is held back, so that finish can write its terminator even after the text was cut.
    bool full() const { return bounded() && written >= size - 1; }
    // What a number field may use, in the form numberField expects: with size 8 and 5 units
    // written it is 2, and an unbounded buffer passes PLANG_TO_END on.
    uint32_t room() const { return bounded() ? size - 1 - written : PLANG_TO_END; }
    bool put(uint32_t unit)
    {
        if (full())
            return false;
        out[written++] = static_cast<U>(unit);
        return true;
    }
    // As put for each of n units in turn: what fits is written, and false
    // tells that the rest did not.
    template <class T> bool putRun(const T *s, uint32_t n)
    {
        uint32_t take = n;
        if (bounded()) {
            uint32_t left = full() ? 0 : size - 1 - written;
            if (take > left)
                take = left;
        }
        // Units of equal size are copied as a block. Otherwise each source unit is converted by
        // itself, so a byte above 0x7F becomes one UTF-16 unit of the same value and is not
        // decoded.
        if constexpr (sizeof(T) == sizeof(U)) {
            if (take > 0)
                memcpy(out + written, s, take * sizeof(U));
        } else {
            for (uint32_t k = 0; k < take; ++k)
                out[written + k] = static_cast<U>(s[k]);
        }
        written += take;
        return take == n;
    }
};

// Walks the format once: run copies plain text, conversion reads one conversion and calls
// putNumber or string, and finish closes the buffer on every way out of run. All writing goes
// through o, whose written count is the position for the next piece.
template <class U> struct Engine {
    Output<U> o;
    Mode mode;

    // Byte text widened unit by unit, with the left-justified padding of %s.
    DM_Status putText(const unsigned char *s, uint32_t n, uint32_t flags, uint32_t width)
    {
        // Text that does not fit is cut, not refused: the part that fits stays in the buffer.
        if (!o.putRun(s, n))
            return PLANG_E_FULL;
        // Width matters here only together with '-': "%-5s" with "ab" writes three spaces after
        // it, while "%5s" writes just "ab".
        if ((flags & PLANG_FMT_LEFT) && n < width)
            for (uint32_t i = n; i < width; ++i)
                if (!o.put(' '))
                    return PLANG_E_FULL;
        return PLANG_OK;
    }

    // A number is written whole or not at all. The field is built directly at the write position,
    // and written moves only on success, so a refused number leaves no part of itself in the
    // result.
    DM_Status putNumber(bool negative, uint64_t magnitude, uint32_t radix, uint32_t width, uint32_t flags)
    {
        uint32_t len = 0;
        // Both branches are compiled for both unit types, which is why the pointers need casts;
        // only the one that matches U runs.
        if (sizeof(U) == 1) {
            DM_Status st = numberField(negative, magnitude, reinterpret_cast<PLang_Char *>(o.out + o.written),
                                       o.room(), radix, width, flags, &len);
            if (st == PLANG_OK)
                o.written += len;
            return st;
        }
        DM_Status st = wideField(negative, magnitude, reinterpret_cast<PLang_UChar *>(o.out + o.written), o.room(),
                                 radix, width, flags, &len);
        if (st == PLANG_OK)
            o.written += len;
        return st;
    }

    // Every path out of run must pass here, or the buffer stays without its terminator. *count
    // excludes the terminator and is set for complete and for cut text; after other errors the
    // text so far is terminated but *count keeps its old value.
    DM_Status finish(DM_Status st, uint32_t *count)
    {
        o.out[o.written] = 0;
        if (st == PLANG_OK || st == PLANG_E_FULL)
            *count = o.written;
        return st;
    }

    // args is a reference so that an argument taken by one conversion is gone for the next one.
    DM_Status run(const U *format, uint32_t *count, va_list &args)
    {
        uint32_t i = 0;
        while (format[i] != 0) {
            if (format[i] != '%') {
                // Text up to the next conversion goes in one piece.
                uint32_t run = 1;
                if constexpr (sizeof(U) == 1) {
                    const char *text = reinterpret_cast<const char *>(format + i);
                    // The search may start one further on, since the first unit is known not to be
                    // '%'. strchrnul gives the end of the string when no '%' follows, so the last
                    // piece needs no special case.
                    run = static_cast<uint32_t>(strchrnul(text + 1, '%') - text);
                } else {
                    while (format[i + run] != 0 && format[i + run] != '%')
                        ++run;
                }
                if (!o.putRun(format + i, run))
                    return finish(PLANG_E_FULL, count);
                i += run;
                continue;
            }
            ++i;
            DM_Status st = conversion(format, i, args);
            if (st != PLANG_OK)
                return finish(st, count);
        }
        return finish(PLANG_OK, count);
    }

    // Reads one conversion from format[i] on; i ends behind it.
    DM_Status conversion(const U *format, uint32_t &i, va_list &args)
    {
        uint32_t flags = 0, width = 0;
        bool wide64 = false;
        for (;;) {
            uint32_t c = format[i];
            // The format ended inside a conversion. i stays on the terminator, so the loop in run
            // sees it and ends normally.
            if (c == 0)
                return PLANG_OK;
            ++i;
            switch (c) {
            case '+':
                flags |= PLANG_FMT_PLUS;
                continue;
            case '-':
                flags |= PLANG_FMT_LEFT;
                continue;
            case '.':
                flags |= PLANG_FMT_PRECISION;
                // The digits must be stepped over here, or the 2 in "%.2d" would be taken as a
                // width.
                while (format[i] >= '0' && format[i] <= '9')
                    ++i;
                continue;
            case '%':
                return o.put('%') ? PLANG_OK : PLANG_E_FULL;
            case 'd':
            case 'i': {
                // The type given to va_arg must match what the caller passed, so the 64-bit
                // argument is read whole and then cut to its low 32 bits.
                int32_t v = wide64 ? static_cast<int32_t>(va_arg(args, int64_t)) : va_arg(args, int32_t);
                // Widening before negating keeps the lowest value right: -2147483648 gives the
                // magnitude 2147483648, which an int32_t cannot hold.
                return putNumber(v < 0, v < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(v))
                                              : static_cast<uint64_t>(v),
                                 10, width, flags);
            }
            // The same letter acts in three ways. For "%ld" and the value 7, BytesSkipNull writes
            // "7", Bytes writes "7d" because the conversion ends at the l, and Units writes only
            // "d" and takes no argument.
            case 'l':
                if (mode == Mode::BytesSkipNull) {
                    wide64 = true;
                    continue;
                }
                if (mode == Mode::Units)
                    return PLANG_OK;
                {
                    // A conversion of its own: the low 32 bits of a 64-bit argument.
                    int32_t v = static_cast<int32_t>(va_arg(args, int64_t));
                    return putNumber(v < 0, v < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(v))
                                                  : static_cast<uint64_t>(v),
                                     10, width, flags);
                }
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                // The argument is not taken either, so a later conversion in the same format reads
                // the one meant for this.
                if (mode == Mode::Units)
                    return PLANG_OK;
                {
                    uint32_t v = wide64 ? static_cast<uint32_t>(va_arg(args, uint64_t)) : va_arg(args, uint32_t);
                    uint32_t radix = c == 'u' ? 10 : (c == 'o' ? 8 : 16);
                    // Only 'x' asks for small letters; 'X' and the pointer form use capitals.
                    return putNumber(false, v, radix, width, flags | (c == 'x' ? PLANG_FMT_LOWER : 0));
                }
            case 'p':
                if (mode == Mode::Units)
                    return PLANG_OK;
                // The whole pointer: on this host it is wider than 32 bits.
                return putNumber(false, reinterpret_cast<uintptr_t>(va_arg(args, void *)), 16, width, flags);
            case 's':
            case 'S':
                return string(c, flags, width, args);
            default:
                if (c >= '0' && c <= '9') {
                    // Width: leading zeros select zero padding unless left-justified.
                    flags |= (c == '0' && !(flags & PLANG_FMT_LEFT)) ? PLANG_FMT_ZERO : PLANG_FMT_WIDTH;
                    // Steps back onto the digit already read, so that the loops below see the
                    // whole number.
                    --i;
                    while (format[i] == '0')
                        ++i;
                    // Zeros alone are no width, so "%0d" fails here.
                    if (!(format[i] >= '0' && format[i] <= '9'))
                        return PLANG_E_NOT_NUMBER;
                    uint64_t v = 0;
                    while (format[i] >= '0' && format[i] <= '9') {
                        v = v * 10 + (format[i] - '0');
                        // Checked after each digit, so v is at most UINT32_MAX before the next
                        // step and the 64-bit product cannot overflow.
                        if (v > UINT32_MAX)
                            return PLANG_E_TOO_LARGE;
                        ++i;
                    }
                    width = static_cast<uint32_t>(v);
                    continue;
                }
                // Unknown or unsupported: dropped, no argument taken.
                return PLANG_OK;
            }
        }
    }

    DM_Status string(uint32_t c, uint32_t flags, uint32_t width, va_list &args)
    {
        // Flags and width have no effect on this path. It compiles for byte output too, but runs
        // only for UTF-16, as no byte entry point passes Mode::Units.
        if (c == 'S' && mode == Mode::Units) {
            const PLang_UChar *s = va_arg(args, const PLang_UChar *);
            if (s == nullptr)
                return PLANG_E_NULL;
            return o.putRun(s, plang::lengthOf(s)) ? PLANG_OK : PLANG_E_FULL;
        }
        if (c == 'S' && mode == Mode::BytesSkipNull) {
            const PLang_UChar *s = va_arg(args, const PLang_UChar *);
            if (s == nullptr)
                return PLANG_E_NULL;
            PLang_Char *utf8 = nullptr;
            uint32_t len = 0;
            // The converted text lands in a buffer of its own, freed below once it is copied.
            // Width then counts UTF-8 bytes, not characters.
            DM_Status st = PLang_UString_getBytes(s, PLANG_TO_END, PLANG_CHARSET_UTF8, &utf8, &len);
            if (st != PLANG_OK)
                return st;
            st = putText(reinterpret_cast<const unsigned char *>(utf8), len, flags, width);
            free(utf8);
            return st;
        }
        const char *s = va_arg(args, const char *);
        if (s == nullptr)
            return PLANG_E_NULL;
        return putText(reinterpret_cast<const unsigned char *>(s), plang::lengthOf(s), flags, width);
    }
};

// The common entry: checks the pointers, then runs an engine that lives only for this call.
template <class U>
DM_Status format(Mode mode, U *out, uint32_t size, uint32_t *count, const U *fmt, va_list args)
{
    if (out == nullptr || count == nullptr || fmt == nullptr)
        return PLANG_E_NULL;
    // Must come before the engine starts, since size - 1 would wrap around to a huge limit.
    if (size == 0) {
        *count = 0; // not even room for the terminator
        return PLANG_E_FULL;
    }
    Engine<U> e{{out, size, 0}, mode};
    // run needs a real va_list to refer to, and where va_list is an array type a parameter is only
    // a pointer. The copy also leaves the caller's args where they were.
    va_list copy;
    va_copy(copy, args);
    DM_Status st = e.run(fmt, count, copy);
    va_end(copy);
    return st;
}

} // namespace

extern "C" {

// The number functions write a bare field without a terminator, and len may be null. Padding needs
// a flag in flags; width by itself does nothing.
DM_Status PLang_Integer_toFormatStr(int32_t value, PLang_Char *out, uint32_t size, uint32_t radix, uint32_t width,
                                    uint32_t flags, uint32_t *len)
{
    uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
    return numberField(value < 0, magnitude, out, size, radix, width, flags, len);
}

DM_Status PLang_Integer_uintToFormatStr(uint32_t value, PLang_Char *out, uint32_t size, uint32_t radix,
                                        uint32_t width, uint32_t flags, uint32_t *len)
{
    return numberField(false, value, out, size, radix, width, flags, len);
}

DM_Status PLang_Long_ulongToFormatStr(uint64_t value, PLang_Char *out, uint32_t size, uint32_t radix, uint32_t width,
                                      uint32_t flags, uint32_t *len)
{
    return numberField(false, value, out, size, radix, width, flags, len);
}

// size and *len count UTF-16 units, not bytes.
DM_Status PLang_Integer_toFormatUStr(int32_t value, PLang_UChar *out, uint32_t size, uint32_t radix, uint32_t width,
                                     uint32_t flags, uint32_t *len)
{
    uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
    return wideField(value < 0, magnitude, out, size, radix, width, flags, len);
}

DM_Status PLang_Integer_uintToFormatUStr(uint32_t value, PLang_UChar *out, uint32_t size, uint32_t radix,
                                         uint32_t width, uint32_t flags, uint32_t *len)
{
    return wideField(false, value, out, size, radix, width, flags, len);
}

DM_Status PLang_String_vprintf(PLang_Char *out, uint32_t size, uint32_t *count, const PLang_Char *fmt, va_list args)
{
    return format(Mode::Bytes, out, size, count, fmt, args);
}

DM_Status PLang_String_printf(PLang_Char *out, uint32_t size, uint32_t *count, const PLang_Char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    DM_Status st = format(Mode::Bytes, out, size, count, fmt, args);
    va_end(args);
    return st;
}

// The variant to use when the format has "%ld" or "%lu" with 64-bit arguments, or %S with UTF-16
// text.
DM_Status PLang_String_vprintfSkipNull(PLang_Char *out, uint32_t size, uint32_t *count, const PLang_Char *fmt,
                                       va_list args)
{
    return format(Mode::BytesSkipNull, out, size, count, fmt, args);
}

DM_Status PLang_String_printfSkipNull(PLang_Char *out, uint32_t size, uint32_t *count, const PLang_Char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    DM_Status st = format(Mode::BytesSkipNull, out, size, count, fmt, args);
    va_end(args);
    return st;
}

// The format itself is UTF-16, yet %s still takes byte text; only %S takes UTF-16.
DM_Status PLang_UString_vprintf(PLang_UChar *out, uint32_t size, uint32_t *count, const PLang_UChar *fmt,
                                va_list args)
{
    return format(Mode::Units, out, size, count, fmt, args);
}

DM_Status PLang_UString_printf(PLang_UChar *out, uint32_t size, uint32_t *count, const PLang_UChar *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    DM_Status st = format(Mode::Units, out, size, count, fmt, args);
    va_end(args);
    return st;
}

} // extern "C"
