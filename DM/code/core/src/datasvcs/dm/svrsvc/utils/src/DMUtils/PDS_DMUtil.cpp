/*
 * Checks numbers, phone numbers, times, dates and IPv4 addresses held as text, and converts
 * between such texts and integers. No state is kept between calls; new texts belong to the caller.
 * Checking and parsing share code: PDS_isValidTime and PDS_isValidDate call their getJulian forms
 * with null outputs, and those write the outputs only after the checks have passed.
 * PDS_DMUtil_PWcharIPTopuintIP validates an address before PDS_DMUtil_getpuintIP, which does not
 * validate, assembles its bytes.
 */
#include "PDS_DMUtil.h"

#include <stdio.h>
#include <stdlib.h>

#include "MHA_ILogger.h"
#include "PLang_Status.h"
#include "PLang_UString.h"

namespace {

size_t length(const PLang_UChar *s)
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

bool digit(PLang_UChar c) { return c >= '0' && c <= '9'; }

// The value of the characters as decimal digits, whatever they are.
int32_t valueOf(const PLang_UChar *s, size_t n)
{
    int32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v * 10 + (static_cast<int32_t>(s[i]) - '0');
    return v;
}

DM_Status newText(const char *ascii, PLang_UChar **out)
{
    size_t n = 0;
    while (ascii[n] != 0)
        ++n;
    *out = static_cast<PLang_UChar *>(calloc(n + 1, sizeof(PLang_UChar)));
    if (*out == nullptr)
        return PLANG_E_NO_MEMORY;
    for (size_t i = 0; i < n; ++i)
        (*out)[i] = static_cast<PLang_UChar>(ascii[i]);
    return PLANG_OK;
}

bool leap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

} // namespace

extern "C" {

int32_t PDS_DMUtil_IsDigit(PLang_UChar unit) { return digit(unit) ? 1 : 0; }

// Null answers with a non-zero status, so only a comparison with 1 tells a valid text from null.
// An empty text is valid because the loop never runs.
int32_t PDS_DMUtil_string_isDigit(const PLang_Char *text)
{
    if (text == nullptr)
        return static_cast<int32_t>(PLANG_E_NULL);
    for (; *text != 0; ++text)
        if (*text < '0' || *text > '9')
            return 0;
    return 1;
}

int32_t PDS_DMUtil_IsIPAddrInValidRange(uint32_t value, uint32_t position)
{
    if (position == 1)
        return value < 224 ? 1 : 0;
    if (position >= 2 && position <= 4)
        return value < 256 ? 1 : 0;
    return 0;
}

int32_t PDS_DMUtil_IsValidIPAddr(const PLang_UChar *text)
{
    if (text == nullptr)
        return 0;
    size_t n = length(text);
    if (n < 7 || n > 15 || text[0] == '.' || text[n - 1] == '.')
        return 0;
    uint32_t part = 0;
    uint32_t position = 1;
    size_t digits = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i == n || text[i] == '.') {
            if (digits == 0 || !PDS_DMUtil_IsIPAddrInValidRange(part, position))
                return 0;
            ++position;
            part = 0;
            digits = 0;
        } else if (!digit(text[i])) {
            return 0;
        } else {
            part = part * 10 + (text[i] - '0');
            ++digits;
        }
    }
    return position == 5 ? 1 : 0;
}

int32_t PDS_DMUtil_number_IsValidNumber(const PLang_UChar *text)
{
    if (text == nullptr)
        return 0;
    size_t n = length(text);
    if (n == 0 || text[0] == '*' || text[n - 1] == '.')
        return 0;
    if (n == 1 && (text[0] == '-' || text[0] == '+' || text[0] == '.'))
        return 0;
    // The first unit is judged apart from the loop, so a sign is accepted there only, and a
    // leading dot already counts: "-1.5" passes, ".1.5" fails at its second dot.
    int dots = text[0] == '.' ? 1 : 0;
    for (size_t i = 1; i < n; ++i) {
        PLang_UChar c = text[i];
        if (c == '-' || c == '+' || c == '*' || c == ' ')
            return 0;
        if (c == '.' && ++dots > 1)
            return 0;
    }
    return 1;
}

// Accepts up to 20 units: digits, the letters p, w and s in either case, and "+" in front only. At
// least one digit is required, so "+p" fails and "+12p3" passes.
int32_t PDS_DMUtil_IsValidPhone(const PLang_UChar *text)
{
    if (text == nullptr)
        return 0;
    size_t n = length(text);
    if (n == 0 || n > 20)
        return 0;
    bool anyDigit = false;
    for (size_t i = 0; i < n; ++i) {
        PLang_UChar c = text[i];
        if (digit(c))
            anyDigit = true;
        else if (!(c == 'p' || c == 'P' || c == 'w' || c == 'W' || c == 's' || c == 'S' || (c == '+' && i == 0)))
            return 0;
    }
    return anyDigit ? 1 : 0;
}

int32_t PDS_isValidTime_getJulian(const PLang_UChar *text, uint32_t *hour, uint32_t *minute, uint32_t *second)
{
    if (text == nullptr)
        return 0;
    size_t n = length(text);
    if (n < 4 || n > 6)
        return 0;
    int32_t h = valueOf(text, 2);
    int32_t m = valueOf(text + 2, 2);
    // For a text of four units n - 4 is 0 and the seconds come out as 0: "0930" gives 9, 30 and 0.
    int32_t s = valueOf(text + 4, n - 4);
    if (h > 23 || m > 59 || s > 59)
        return 0;
    if (hour != nullptr)
        *hour = static_cast<uint32_t>(h);
    if (minute != nullptr)
        *minute = static_cast<uint32_t>(m);
    if (second != nullptr)
        *second = static_cast<uint32_t>(s);
    return 1;
}

int32_t PDS_isValidTime(const PLang_UChar *text) { return PDS_isValidTime_getJulian(text, nullptr, nullptr, nullptr); }

int32_t PDS_isValidDate_getJulian(const PLang_UChar *text, uint32_t *day, uint32_t *month, uint32_t *year)
{
    if (text == nullptr)
        return 0;
    size_t n = length(text);
    if (n < 4 || n > 8)
        return 0;
    int32_t d = valueOf(text, 2);
    int32_t m = valueOf(text + 2, 2);
    int32_t y = valueOf(text + 4, n - 4);
    if (d < 1 || d > 31 || m < 1 || m > 12)
        return 0;
    if ((m == 4 || m == 6 || m == 9 || m == 11) && d > 30)
        return 0;
    // An absent year is 0, which leap accepts because 0 divides by 400, so "2902" is valid. With a
    // year the rule bites: "29022024" passes, "29021900" does not.
    if (m == 2 && d > (leap(y) ? 29 : 28))
        return 0;
    if (day != nullptr)
        *day = static_cast<uint32_t>(d);
    if (month != nullptr)
        *month = static_cast<uint32_t>(m);
    if (year != nullptr)
        *year = static_cast<uint32_t>(y);
    return 1;
}

int32_t PDS_isValidDate(const PLang_UChar *text) { return PDS_isValidDate_getJulian(text, nullptr, nullptr, nullptr); }

uint32_t PDS_DMUtil_HexCharToDecimal(PLang_Char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<uint32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<uint32_t>(c - 'a' + 10);
    return 0;
}

DM_Status PDS_DMUtil_HexStrToDecimal(const PLang_Char *text, uint64_t *value)
{
    if (text == nullptr || value == nullptr)
        return PLANG_E_NULL;
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    uint64_t sum = 0;
    unsigned shift = 0;
    // "0x1F" adds 15, then 1 shifted by 4, and stops at the "x" with 31. The test on shift is also
    // needed because shifting a 64-bit value by 64 or more is undefined.
    for (size_t i = n; i > 0; --i, shift += 4) {
        PLang_Char c = text[i - 1];
        if (c == 'x' || c == 'X')
            break;
        // Digits beyond 64 bits would only shift out.
        if (shift < 64)
            sum |= static_cast<uint64_t>(PDS_DMUtil_HexCharToDecimal(c)) << shift;
    }
    *value = sum;
    return PLANG_OK;
}

DM_Status PDS_DMUtil_decimalToHexaStr(uint32_t value, PLang_UChar **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    char buf[12];
    snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value));
    return newText(buf, out);
}

DM_Status PDS_DMUtil_IPToPWchar(uint32_t value, PLang_UChar **out, uint32_t byteOrder)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    unsigned b[4];
    for (int i = 0; i < 4; ++i) {
        unsigned shift = byteOrder == PDS_DMUTIL_IP_FIRST_PART_HIGH ? 24 - 8 * i : 8 * i;
        b[i] = (value >> shift) & 0xFFu;
    }
    char buf[20];
    snprintf(buf, sizeof buf, "%03u.%03u.%03u.%03u", b[0], b[1], b[2], b[3]);
    return newText(buf, out);
}

DM_Status PDS_DMUtil_getpuintIP(const PLang_UChar *text, uint32_t *value, uint32_t byteOrder)
{
    if (text == nullptr || value == nullptr)
        return PLANG_E_NULL;
    uint32_t parts[4] = {0, 0, 0, 0};
    bool present[4] = {false, false, false, false};
    size_t k = 0;
    for (size_t i = 0; text[i] != 0 && k < 4; ++i) {
        if (text[i] == '.') {
            ++k;
        } else if (digit(text[i])) {
            parts[k] = parts[k] * 10 + (text[i] - '0');
            present[k] = true;
        }
    }
    bool first = true;
    for (int i = 0; i < 4; ++i) {
        // Order 1 takes the parts from the front, any other from the back.
        int from = byteOrder == PDS_DMUTIL_IP_FIRST_PART_HIGH ? i : 3 - i;
        if (!present[from])
            continue;
        uint32_t v = (parts[from] & 0xFFu) << (24 - 8 * i);
        *value = first ? v : (*value | v);
        first = false;
    }
    return PLANG_OK;
}

int32_t PDS_DMUtil_PWcharIPTopuintIP(const PLang_UChar *text, uint32_t *value, uint32_t byteOrder)
{
    if (text == nullptr || value == nullptr || !PDS_DMUtil_IsValidIPAddr(text))
        return 0;
    *value = 0;
    return PDS_DMUtil_getpuintIP(text, value, byteOrder) == PLANG_OK ? 1 : 0;
}

DM_Status PDS_DMUtil_getTimeDiffInMin(const PDS_DMUtil_ClockTime *later, const PDS_DMUtil_ClockTime *earlier,
                                      uint16_t *minutes)
{
    if (later == nullptr || earlier == nullptr || minutes == nullptr)
        return PLANG_E_NULL;
    const int32_t day = 24 * 3600;
    auto secondsOf = [](const PDS_DMUtil_ClockTime *t) {
        return static_cast<int32_t>(t->hour) * 3600 + static_cast<int32_t>(t->minute) * 60 + t->second;
    };
    // The remainder keeps the sign of the difference, so a negative one is moved up by a day: from
    // 23:50 to 00:10 is 600 - 85800 = -85200, then 1200 seconds, or 20 minutes. The result is at
    // most 1439 and fits 16 bits.
    int32_t diff = (secondsOf(later) - secondsOf(earlier)) % day;
    if (diff < 0)
        diff += day;
    *minutes = static_cast<uint16_t>(diff / 60);
    return PLANG_OK;
}

DM_Status PDS_DMUtil_GetLastNode(const PLang_UChar *uri, PLang_UChar **out, uint32_t *length)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMUtil_GetLastNode function start");
    if (uri == nullptr || out == nullptr)
        return PLANG_E_NULL;
    uint32_t at = 0;
    DM_Status st = PLang_UString_lastIndexOfUChar(uri, PLANG_TO_END, PLANG_TO_END, '/', &at);
    if (st != PLANG_OK)
        return st;
    *out = nullptr;
    // The copy starts one past the slash: in "./A/b" the last one is at 3, so the text from 4,
    // "b", is returned. The parameter length hides the helper of that name here.
    return PLang_UString_substring(uri, at + 1, PLANG_TO_END, out, length);
}

} // extern "C"
