// XML Schema date and time forms and the client's duration form. Every
// parser reads through a cursor that answers 0 beyond the units it may
// read, so a value that runs past its length fails like a short one.
#include "PLang_Date.h"
#include "PLang_Status.h"

#include <stdlib.h>

namespace {

using W = PLang_UChar;

// p never passes n: it moves only over units already matched below n. parseWith relies on this
// when it passes c.n - c.p on as the length of the rest, since an unsigned difference would wrap.
struct Cursor {
    const W *t;
    uint32_t n;
    uint32_t p;
    W at(uint32_t i) const { return i < n ? t[i] : 0; }
    W cur() const { return at(p); }
};

// Needs a terminating zero unit, so it may run only for PLANG_TO_END or where the text is known to
// be terminated.
uint32_t unitLength(const W *s)
{
    uint32_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

bool isDigit(W c) { return c >= '0' && c <= '9'; }

Cursor cursorFor(const W *text, uint32_t length)
{
    return Cursor{text, length == PLANG_TO_END ? unitLength(text) : length, 0};
}

// A mismatch leaves the cursor where it was, so a caller can test for an optional sign or try a
// second separator. expected must not be 0, because 0 also matches at the end and would push p
// past n.
bool skip(Cursor &c, W expected)
{
    if (c.cur() != expected)
        return false;
    ++c.p;
    return true;
}

// Exactly two digits within [lo, hi].
DM_Status readTwo(Cursor &c, uint32_t lo, uint32_t hi, uint32_t *value)
{
    // Both units are tested before p moves. A lone digit at the end fails here, because the unit
    // behind it reads as 0. On failure *value is untouched, so callers keep their initial 0.
    if (!isDigit(c.at(c.p)) || !isDigit(c.at(c.p + 1)))
        return PLANG_E_BAD_DATE;
    uint32_t v = (c.at(c.p) - '0') * 10u + (c.at(c.p + 1) - '0');
    if (v < lo || v > hi)
        return PLANG_E_BAD_DATE;
    c.p += 2;
    *value = v;
    return PLANG_OK;
}

// A run of digits of any length; values beyond 32 bits are refused.
bool readNumber(Cursor &c, uint32_t *value, uint32_t *digits)
{
    uint64_t v = 0;
    uint32_t start = c.p;
    bool fits = true;
    while (isDigit(c.cur())) {
        v = v * 10 + (c.cur() - '0');
        // The flag is set before v can wrap: a v within 32 bits times 10 plus 9 still fits 64
        // bits. 4294967295 passes and 4294967296 does not. Reading goes on to the end of the run,
        // but the value is then meaningless.
        if (v > UINT32_MAX)
            fits = false;
        ++c.p;
    }
    *digits = c.p - start;
    *value = static_cast<uint32_t>(v);
    return fits;
}

// The calendar repeats every 400 years, so the remainder is enough: 1900 leaves 300 and is no leap
// year, 2000 leaves 0 and is one, 2024 leaves 24 and is one.
bool isLeap(uint32_t yearMod400) { return (yearMod400 % 4 == 0 && yearMod400 % 100 != 0) || yearMod400 == 0; }

// [-]CCYY...: the split form keeps the first two digits as the century.
DM_Status readYear(Cursor &c, PLang_Date *d, bool split, bool *leap)
{
    d->sign = skip(c, '-') ? -1 : 1;
    uint32_t start = c.p;
    uint64_t value = 0;
    uint32_t mod400 = 0;
    bool nonZero = false;
    while (isDigit(c.cur())) {
        uint32_t digit = c.cur() - '0';
        // The third digit restarts the value, so 1999 gives century 19 and year 99, and 12345
        // gives century 12 and year 345.
        if (split && c.p - start == 2)
            value = 0;
        value = value * 10 + digit;
        // Checked after each digit, so the next multiplication by 10 cannot overflow 64 bits.
        if (value > UINT32_MAX)
            return PLANG_E_BAD_DATE;
        if (split && c.p - start == 1)
            d->century = static_cast<uint32_t>(value);
        // Runs over all digits and ignores the restart above, so the leap test sees the whole year
        // even in the split form, and for years of any accepted length.
        mod400 = (mod400 * 10 + digit) % 400;
        nonZero = nonZero || digit != 0;
        ++c.p;
    }
    // Fewer than four digits are refused, and so is a year made up of zeros only.
    if (c.p - start < 4 || !nonZero)
        return PLANG_E_BAD_DATE;
    d->year = static_cast<uint32_t>(value);
    *leap = isLeap(mod400);
    return PLANG_OK;
}

// month must already be 1 to 12, as it indexes the table directly. Callers therefore come here
// only after readMonthDay has succeeded.
DM_Status checkDay(uint32_t month, uint32_t day, bool leap)
{
    const int32_t *table = leap ? daysInMonthLeap : daysInMonth;
    return static_cast<int32_t>(day) > table[month - 1] ? PLANG_E_BAD_DATE : PLANG_OK;
}

DM_Status readMonthDay(Cursor &c, PLang_Date *d, W between)
{
    uint32_t month = 0, day = 0;
    DM_Status st = readTwo(c, 1, 12, &month);
    if (st == PLANG_OK && !skip(c, between))
        st = PLANG_E_BAD_DATE;
    if (st == PLANG_OK)
        st = readTwo(c, 1, 31, &day);
    // Stored even on failure, where an unread part is 0. Callers must look at the status before
    // using either field.
    d->month = month;
    d->day = day;
    return st;
}

// -MM-DD after a year, checked against the calendar.
DM_Status readDate(Cursor &c, PLang_Date *d, bool split)
{
    bool leap = false;
    DM_Status st = readYear(c, d, split, &leap);
    if (st == PLANG_OK && !skip(c, '-'))
        st = PLANG_E_BAD_DATE;
    if (st == PLANG_OK)
        st = readMonthDay(c, d, '-');
    return st == PLANG_OK ? checkDay(d->month, d->day, leap) : st;
}

// hh:mm:ss[.f*]
DM_Status readTime(Cursor &c, PLang_Date *d)
{
    uint32_t h = 0, m = 0, s = 0;
    DM_Status st = readTwo(c, 0, 23, &h);
    if (st == PLANG_OK && !skip(c, ':'))
        st = PLANG_E_BAD_DATE;
    if (st == PLANG_OK)
        st = readTwo(c, 0, 59, &m);
    if (st == PLANG_OK && !skip(c, ':'))
        st = PLANG_E_BAD_DATE;
    if (st == PLANG_OK)
        st = readTwo(c, 0, 59, &s);
    // The record gets its time fields only once all three parts have been read and found in range.
    if (st != PLANG_OK)
        return st;
    d->hour = h;
    d->minute = m;
    d->second = s;
    if (skip(c, '.')) {
        uint32_t fraction = 0, digits = 0;
        // The digits are kept as one whole number, so a fraction above 4294967295 fails the parse
        // instead of being cut.
        if (!readNumber(c, &fraction, &digits))
            return PLANG_E_BAD_DATE;
        d->fraction = fraction;
    }
    return PLANG_OK;
}

// The zone designator is the last 'Z', '+' or '-' within the limit.
DM_Status readZone(const W *text, uint32_t limit, PLang_Date *d, uint32_t *consumed)
{
    // pos is one more than the index of the unit under test, which lets 0 mean that no designator
    // was found. For "+02:00" the scan stops at pos 1 and the cursor starts on index 0.
    uint32_t pos = limit;
    while (pos > 0) {
        W u = text[pos - 1];
        if (u == 'Z' || u == '+' || u == '-')
            break;
        --pos;
    }
    if (pos == 0)
        return PLANG_E_BAD_DATE;
    Cursor c{text, limit, pos - 1};
    W designator = c.cur();
    ++c.p;
    if (designator == 'Z') {
        d->utc = 1;
        *consumed = c.p;
        return PLANG_OK;
    }
    uint32_t hours = 0, minutes = 0;
    if (isDigit(c.cur()) && isDigit(c.at(c.p + 1))) {
        DM_Status st = readTwo(c, 0, 23, &hours);
        if (st != PLANG_OK)
            return st;
    }
    if (!skip(c, ':') || readTwo(c, 0, 59, &minutes) != PLANG_OK)
        return PLANG_E_BAD_DATE;
    if (hours * 100 + minutes > 1439)
        return PLANG_E_BAD_DATE;
    d->zoneSign = designator == '+' ? 1 : -1;
    d->zoneHours = hours;
    d->zoneMinutes = minutes;
    *consumed = c.p;
    return PLANG_OK;
}

// Shared frame of the parsers that create a PLang_Date: body reads the form itself, and whatever
// is left is read as a zone. The record starts zeroed, so fields a form lacks stay 0. On success
// the caller owns the calloc'ed record; on failure it is freed and *out is not written.
template <typename Body>
DM_Status parseWith(const W *text, uint32_t length, PLang_Date **out, uint32_t *consumed, Body body)
{
    if (text == nullptr || out == nullptr)
        return PLANG_E_NULL;
    auto *d = static_cast<PLang_Date *>(calloc(1, sizeof(PLang_Date)));
    if (d == nullptr)
        return PLANG_E_NO_MEMORY;
    Cursor c = cursorFor(text, length);
    DM_Status st = body(c, d);
    // The zone is optional only when nothing follows the body. "2024-05-01" ends with p equal to n
    // and skips this; "2024-05-01+02:00" passes on the last six units. used counts from the start
    // of that rest, so it is added to p, giving 16.
    if (st == PLANG_OK && c.p < c.n) {
        uint32_t used = 0;
        st = readZone(text + c.p, c.n - c.p, d, &used);
        c.p += used;
    }
    if (st != PLANG_OK) {
        free(d);
        return st;
    }
    *out = d;
    if (consumed != nullptr)
        *consumed = c.p;
    return PLANG_OK;
}

} // namespace

extern "C" {

// Indexed by month minus 1. The two tables differ only in February, and checkDay picks one by the
// leap flag.
const int32_t daysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int32_t daysInMonthLeap[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

DM_Status PLang_Date_parseDateTime(const W *text, uint32_t length, PLang_Date **date, uint32_t *consumed)
{
    return parseWith(text, length, date, consumed, [](Cursor &c, PLang_Date *d) {
        DM_Status st = readDate(c, d, true);
        // The second skip runs only if the first found no 'T', so exactly one separator is taken.
        if (st == PLANG_OK && !skip(c, 'T') && !skip(c, ' '))
            st = PLANG_E_BAD_DATE;
        return st == PLANG_OK ? readTime(c, d) : st;
    });
}

DM_Status PLang_Date_parseDate(const W *text, uint32_t length, PLang_Date **date, uint32_t *consumed)
{
    // Unsplit, unlike the dateTime form: 1999 is stored as year 1999 and century stays 0.
    return parseWith(text, length, date, consumed, [](Cursor &c, PLang_Date *d) { return readDate(c, d, false); });
}

DM_Status PLang_Date_parseTime(const W *text, uint32_t length, PLang_Date **date, uint32_t *consumed)
{
    return parseWith(text, length, date, consumed, readTime);
}

DM_Status PLang_Date_parseGYear(const W *text, uint32_t length, PLang_Date **date, uint32_t *consumed)
{
    return parseWith(text, length, date, consumed, [](Cursor &c, PLang_Date *d) {
        bool leap = false;
        // The leap flag is needed only by readYear's signature; without a day there is nothing to
        // check against the calendar.
        return readYear(c, d, false, &leap);
    });
}

DM_Status PLang_Date_parseGYearMonth(const W *text, uint32_t length, PLang_Date **date, uint32_t *consumed)
{
    return parseWith(text, length, date, consumed, [](Cursor &c, PLang_Date *d) {
        bool leap = false;
        uint32_t month = 0;
        // Uses the split year, so 1999-05 gives century 19, year 99 and month 5.
        DM_Status st = readYear(c, d, true, &leap);
        if (st == PLANG_OK && !skip(c, '-'))
            st = PLANG_E_BAD_DATE;
        if (st == PLANG_OK)
            st = readTwo(c, 1, 12, &month);
        d->month = month;
        return st;
    });
}

DM_Status PLang_Date_parseGMonth(const W *text, uint32_t length, PLang_Date **date, uint32_t *consumed)
{
    return parseWith(text, length, date, consumed, [](Cursor &c, PLang_Date *d) {
        uint32_t month = 0;
        // The tests run left to right and each moves the cursor, so their order is the form
        // itself: "--05--" gives month 5, while "--05" fails at the closing hyphens.
        if (!skip(c, '-') || !skip(c, '-') || readTwo(c, 1, 12, &month) != PLANG_OK || !skip(c, '-') ||
            !skip(c, '-'))
            return PLANG_E_BAD_DATE;
        d->month = month;
        return PLANG_OK;
    });
}

DM_Status PLang_Date_parseGMonthDay(const W *text, uint32_t length, PLang_Date **date, uint32_t *consumed)
{
    return parseWith(text, length, date, consumed, [](Cursor &c, PLang_Date *d) {
        if (!skip(c, '-') || !skip(c, '-'))
            return PLANG_E_BAD_DATE;
        DM_Status st = readMonthDay(c, d, '-');
        // With no year to go by, the leap table applies: --02-29 is accepted and --02-30 refused.
        return st == PLANG_OK ? checkDay(d->month, d->day, true) : st;
    });
}

DM_Status PLang_Date_parseGDay(const W *text, uint32_t length, PLang_Date **date, uint32_t *consumed)
{
    return parseWith(text, length, date, consumed, [](Cursor &c, PLang_Date *d) {
        uint32_t day = 0;
        // No month is known, so any day up to 31 passes.
        if (!skip(c, '-') || !skip(c, '-') || !skip(c, '-') || readTwo(c, 1, 31, &day) != PLANG_OK)
            return PLANG_E_BAD_DATE;
        d->day = day;
        return PLANG_OK;
    });
}

DM_Status PLang_Date_parseTimeZone(const W *text, uint32_t length, PLang_Date *date, uint32_t *consumed)
{
    (void)length;
    // Fills the caller's own record instead of creating one. consumed may not be null here, as
    // readZone writes it without a test.
    if (text == nullptr || date == nullptr || consumed == nullptr)
        return PLANG_E_NULL;
    return readZone(text, unitLength(text), date, consumed);
}

// Each number is named by the separator behind it, and the last by the one in front.
// "1-2-3T4:5:6.789" stores years 1, months 2, days 3, hours 4, minutes 5, seconds 6 and
// milliseconds 789. The caller owns the calloc'ed result; on failure it is freed and *duration is
// not written.
DM_Status PLang_UString_parseDuration(const W *text, uint32_t length, PLang_Duration **duration, uint32_t *consumed)
{
    if (text == nullptr || duration == nullptr)
        return PLANG_E_NULL;
    auto *d = static_cast<PLang_Duration *>(calloc(1, sizeof(PLang_Duration)));
    if (d == nullptr)
        return PLANG_E_NO_MEMORY;
    enum Last { kNone, kYears, kMonths, kDays, kHours, kMinutes, kSeconds };
    Cursor c = cursorFor(text, length);
    d->sign = skip(c, '-') ? -1 : 1;
    Last last = kNone;
    uint32_t dateFields = 0;
    bool timePart = false, fraction = false, ended = false;
    DM_Status st = PLANG_OK;
    // A value out of range is still written, but st then ends the loop and the record is freed.
    auto store = [&](uint32_t *field, uint32_t v, uint32_t lo, uint32_t hi, Last which) {
        if (v < lo || v > hi)
            st = PLANG_E_BAD_DATE;
        *field = v;
        last = which;
    };
    while (st == PLANG_OK && !ended && c.cur() != 0) {
        if (!isDigit(c.cur())) {
            // Reached by a 'T' with no number directly before it, as in "T4:5:06", which has no
            // date part. A 'T' behind the day number is consumed together with that number further
            // down.
            if (c.cur() == 'T' && !timePart) {
                ++c.p;
                timePart = true;
                continue;
            }
            st = PLANG_E_BAD_DATE;
            break;
        }
        uint32_t v = 0, digits = 0;
        if (!readNumber(c, &v, &digits)) {
            st = PLANG_E_BAD_DATE;
            break;
        }
        W u = c.cur();
        bool separator = u == '-' || u == '/' || u == 'T' || u == ' ' || u == ':' || u == '.';
        if (fraction && separator) {
            st = PLANG_E_BAD_DATE;
        } else if ((u == '-' || u == '/') && !timePart && dateFields < 2) {
            // dateFields tells the two apart, since years and months may be followed by the same
            // separators. The day needs dateFields to be 2 and a 'T' or space behind it.
            if (dateFields == 0)
                store(&d->years, v, 1, UINT32_MAX, kYears);
            else
                store(&d->months, v, 1, 12, kMonths);
            ++dateFields;
            ++c.p;
        } else if ((u == 'T' || u == ' ') && !timePart && dateFields == 2) {
            store(&d->days, v, 1, 31, kDays);
            ++dateFields;
            timePart = true;
            ++c.p;
        } else if (u == ':' && timePart && (last == kDays || last == kNone || last == kHours)) {
            // After minutes, last is kMinutes and a further ':' is refused; seconds are stored by
            // the '.' branch or as the final field.
            if (last == kHours)
                store(&d->minutes, v, 0, 59, kMinutes);
            else
                store(&d->hours, v, 0, 23, kHours);
            ++c.p;
        } else if (u == '.' && timePart) {
            store(&d->seconds, v, 0, 59, kSeconds);
            fraction = true;
            ++c.p;
        } else if (separator) {
            st = PLANG_E_BAD_DATE;
        } else {
            // The last field is named by the separator in front of its
            // two digits, or by the '.' in front of three fraction digits.
            uint32_t q = c.p;
            // Looking back exactly three units forces two digits on the final field: "12-05" finds
            // '-' and stores month 5, while "12-5" and "12-005" find a digit and fail.
            W before = q >= 3 ? c.at(q - 3) : 0;
            if (fraction) {
                if (digits == 3 && q >= 4 && c.at(q - 4) == '.')
                    d->milliseconds = static_cast<double>(v);
                else
                    st = PLANG_E_BAD_DATE;
            } else if ((before == '-' || before == '/') && last == kYears) {
                store(&d->months, v, 1, 12, kMonths);
            } else if ((before == '-' || before == '/') && last == kMonths) {
                store(&d->days, v, 1, 31, kDays);
            } else if ((before == 'T' || before == ' ') && last == kDays) {
                store(&d->hours, v, 0, 23, kHours);
            } else if (before == ':' && last == kHours) {
                store(&d->minutes, v, 0, 59, kMinutes);
            } else if (before == ':' && last == kMinutes) {
                store(&d->seconds, v, 0, 59, kSeconds);
            } else {
                st = PLANG_E_BAD_DATE;
            }
            // A unit that is neither digit nor separator also leads to this branch, so "12-05x" is
            // turned down here.
            if (st == PLANG_OK && c.cur() != 0)
                st = PLANG_E_BAD_DATE;
            ended = true;
        }
    }
    // Text that stops right after the '.' leaves the loop without a final field.
    if (st == PLANG_OK && fraction && !ended)
        st = PLANG_E_BAD_DATE;
    if (st != PLANG_OK) {
        free(d);
        return st;
    }
    *duration = d;
    if (consumed != nullptr)
        *consumed = c.p;
    return PLANG_OK;
}

} // extern "C"
