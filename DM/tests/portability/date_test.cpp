// Date, time and duration parsers: the forms, their ranges and zones, the
// consumed counts, the leap rule against Python's calendar, and the
// client's own duration form.
#include "PLang_Date.h"
#include "PLang_Status.h"
#include "io_test_util.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

namespace {

using ParseFn = DM_Status (*)(const PLang_UChar *, uint32_t, PLang_Date **, uint32_t *);

// Widens each char to one UTF-16 unit without decoding anything, which is right for the ASCII
// texts used here but would garble UTF-8.
std::u16string u16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// Holds the date by value, so a test can chain calls to parse() and never owns the parser's heap
// object.
struct Parsed {
    DM_Status status;
    PLang_Date date;
    uint32_t consumed;
};

// Runs one parser over the text, copies the date out and frees the original. A refused text leaves
// the date zeroed. With the default length the parser reads up to the terminator that c_str()
// supplies.
Parsed parse(ParseFn fn, const std::string &text, uint32_t length = PLANG_TO_END)
{
    std::u16string t = u16(text);
    PLang_Date *d = nullptr;
    Parsed p{};
    // No text here is 999 units long, so a count the parser never wrote cannot pass for a real
    // one.
    p.consumed = 999;
    p.status = fn(reinterpret_cast<const PLang_UChar *>(t.c_str()), length, &d, &p.consumed);
    if (d != nullptr) {
        p.date = *d;
        free(d);
    }
    // A date must come back exactly when the status is 0: a success without one and a failure that
    // still hands one out both fail here.
    EXPECT_EQ(p.status == 0, d != nullptr) << text;
    return p;
}

TEST(PLangDate, AcceptsAndRefusesTheForms)
{
    // The rows sit in pairs around a limit where they can. 1900 is divisible by 100 but not by
    // 400, so its 29 February is refused while that of 2000 passes. Zone +14:39 is the last one
    // taken and +14:40 the first refused. A bare dot after the seconds is accepted, but a missing
    // leading zero is not.
    struct Case {
        ParseFn fn;
        const char *text;
        DM_Status status;
    } cases[] = {
        {PLang_Date_parseDateTime, "2009-02-29T10:00:00", 109},
        {PLang_Date_parseDateTime, "2008-02-29T10:00:00", 0},
        {PLang_Date_parseDateTime, "2000-02-29T00:00:00", 0},
        {PLang_Date_parseDateTime, "1900-02-29T00:00:00", 109},
        {PLang_Date_parseDateTime, "2009-05-01 23:59:59.5", 0},
        {PLang_Date_parseDateTime, "2009-05-01X23:59:59", 109},
        {PLang_Date_parseDateTime, "2009-05-01T24:00:00", 109},
        {PLang_Date_parseDateTime, "2009-05-01T23:60:00", 109},
        {PLang_Date_parseDateTime, "2009-05-01T23:00", 109},
        {PLang_Date_parseDate, "0000-01-01", 109},
        {PLang_Date_parseDate, "999-01-01", 109},
        {PLang_Date_parseDate, "2009-13-01", 109},
        {PLang_Date_parseDate, "2009-01-32", 109},
        {PLang_Date_parseDate, "2009-1-01", 109},
        {PLang_Date_parseDate, "2009-04-31", 109},
        {PLang_Date_parseDate, "2009-05-01+05", 109},
        {PLang_Date_parseDate, "2009-05-01+14:39", 0},
        {PLang_Date_parseDate, "2009-05-01+14:40", 109},
        {PLang_Date_parseDate, "2009-05-01+24:00", 109},
        {PLang_Date_parseDate, "2009-05-01x", 109},
        {PLang_Date_parseDate, "99999999999-01-01", 109},
        {PLang_Date_parseTime, "12:30:45.", 0},
        {PLang_Date_parseTime, "1:30:45", 109},
        {PLang_Date_parseGYear, "2009", 0},
        {PLang_Date_parseGYear, "209", 109},
        {PLang_Date_parseGYearMonth, "2009-12", 0},
        {PLang_Date_parseGYearMonth, "2009-00", 109},
        {PLang_Date_parseGMonth, "--12--", 0},
        {PLang_Date_parseGMonth, "--13--", 109},
        {PLang_Date_parseGMonth, "-12--", 109},
        {PLang_Date_parseGDay, "---31", 0},
        {PLang_Date_parseGDay, "---32", 109},
        {PLang_Date_parseGMonthDay, "--02-29", 0},
        {PLang_Date_parseGMonthDay, "--02-30", 109},
        {PLang_Date_parseGMonthDay, "--04-31", 109},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.status, parse(c.fn, c.text).status) << c.text;
}

// The forms store the year differently. The date-time and year-month parsers split it into century
// and year, while the date parser leaves century at 0 and puts 2009 whole into year. Code that
// reads a date must know which parser filled it.
TEST(PLangDate, FillsTheFieldsAsEachFormSplitsThem)
{
    Parsed p = parse(PLang_Date_parseDateTime, "-1999-05-01T00:00:00");
    EXPECT_EQ(-1, p.date.sign);
    EXPECT_EQ(19u, p.date.century);
    EXPECT_EQ(99u, p.date.year);
    p = parse(PLang_Date_parseDateTime, "2000-05-01T00:00:00");
    EXPECT_EQ(20u, p.date.century);
    EXPECT_EQ(0u, p.date.year);
    // The split falls after the first two digits and not at the hundreds: 12345 gives 12 and 345,
    // where dividing by 100 would give 123 and 45.
    p = parse(PLang_Date_parseGYearMonth, "12345-02");
    EXPECT_EQ(12u, p.date.century);
    EXPECT_EQ(345u, p.date.year);
    p = parse(PLang_Date_parseDate, "2009-05-01+05:30");
    EXPECT_EQ(0u, p.date.century);
    EXPECT_EQ(2009u, p.date.year);
    EXPECT_EQ(1, p.date.zoneSign);
    EXPECT_EQ(5u, p.date.zoneHours);
    EXPECT_EQ(30u, p.date.zoneMinutes);
    // Ten units of date and six of zone; the count includes the zone.
    EXPECT_EQ(16u, p.consumed);
    // The leading minus counts too: 1 for the sign, 5 for the year and 6 for "-05-01".
    p = parse(PLang_Date_parseDate, "-12009-05-01");
    EXPECT_EQ(12u, p.consumed);
    // Z sets utc and leaves zoneSign at 0, unlike a numeric offset, which sets zoneSign to 1 or
    // -1. A time has no sign of its own, so sign stays 0 as well.
    p = parse(PLang_Date_parseTime, "12:30:45.125Z");
    EXPECT_EQ(12u, p.date.hour);
    EXPECT_EQ(30u, p.date.minute);
    EXPECT_EQ(45u, p.date.second);
    EXPECT_EQ(125u, p.date.fraction);
    EXPECT_EQ(1u, p.date.utc);
    EXPECT_EQ(0, p.date.zoneSign);
    EXPECT_EQ(0, p.date.sign);
    EXPECT_EQ(13u, p.consumed);
    // The three digits after the dot are read as a whole number, so .125 gives 125 and .005 gives
    // 5.
    EXPECT_EQ(5u, parse(PLang_Date_parseTime, "00:00:00.005").date.fraction);
    // The dash after the day opens the zone: "--11-30" takes 7 units and "-01:15" another 6.
    p = parse(PLang_Date_parseGMonthDay, "--11-30-01:15");
    EXPECT_EQ(11u, p.date.month);
    EXPECT_EQ(30u, p.date.day);
    EXPECT_EQ(-1, p.date.zoneSign);
    EXPECT_EQ(13u, p.consumed);
    EXPECT_EQ(6u, parse(PLang_Date_parseGMonth, "--12--").consumed);
    EXPECT_EQ(5u, parse(PLang_Date_parseGDay, "---31").consumed);
}

TEST(PLangDate, GivenLengthBoundsTheValueAndNullsAreRefused)
{
    // Length 10 ends just before the plus sign, so the zone is not seen and the plain date is
    // complete.
    EXPECT_EQ(0u, parse(PLang_Date_parseDate, "2009-05-01+05:30", 10).status);
    EXPECT_EQ(10u, parse(PLang_Date_parseDate, "2009-05-01+05:30", 10).consumed);
    // Nine units cut the day to one digit, and 14 in the next case end at the colon of the zone,
    // leaving it without minutes. Both are refused even though the buffer goes on.
    EXPECT_EQ(109u, parse(PLang_Date_parseDate, "2009-05-01", 9).status);
    EXPECT_EQ(109u, parse(PLang_Date_parseDate, "2009-05-01+05:30", 14).status);
    std::u16string t = u"2009-05-01";
    PLang_Date *d = nullptr;
    // The consumed count is optional here; the text and the place for the result are not.
    EXPECT_EQ(0u, PLang_Date_parseDate(reinterpret_cast<const PLang_UChar *>(t.c_str()), PLANG_TO_END, &d, nullptr));
    free(d);
    EXPECT_EQ(114u, PLang_Date_parseDate(nullptr, PLANG_TO_END, &d, nullptr));
    EXPECT_EQ(114u, PLang_Date_parseDate(reinterpret_cast<const PLang_UChar *>(t.c_str()), PLANG_TO_END, nullptr,
                                         nullptr));
    PLang_Date zone{};
    uint32_t used = 0;
    // The zone parser fills an object the caller supplies and, unlike parseDate, refuses a null
    // count.
    EXPECT_EQ(114u, PLang_Date_parseTimeZone(reinterpret_cast<const PLang_UChar *>(t.c_str()), 0, &zone, nullptr));
    std::u16string z = u"Z";
    EXPECT_EQ(0u, PLang_Date_parseTimeZone(reinterpret_cast<const PLang_UChar *>(z.c_str()), 1, &zone, &used));
    EXPECT_EQ(1u, used);
    EXPECT_EQ(1u, zone.utc);
}

TEST(PLangDate, LeapYearsAgreeWithPython)
{
    // Python prints one digit per year from 1000 to 2800, since range leaves out its end. That
    // makes 1801 digits, with year y at index y - 1000.
    std::string leaps = iotest::capture(
        "/usr/bin/python3 -c \"import calendar; print(''.join('1' if calendar.isleap(y) else '0' "
        "for y in range(1000, 2801)))\"");
    // Stops before the loop could index past a short answer; a trailing newline may make it
    // longer.
    ASSERT_GE(leaps.size(), 1801u);
    for (int y = 1000; y <= 2800; ++y) {
        char text[32];
        snprintf(text, sizeof text, "%d-02-29", y);
        DM_Status expect = leaps[static_cast<size_t>(y - 1000)] == '1' ? 0u : 109u;
        // Both parsers are tried because they store the year differently, so the leap rule has to
        // hold for the whole and the split form.
        ASSERT_EQ(expect, parse(PLang_Date_parseDate, text).status) << text;
        snprintf(text, sizeof text, "%d-02-29T00:00:00", y);
        ASSERT_EQ(expect, parse(PLang_Date_parseDateTime, text).status) << text;
    }
    EXPECT_EQ(0u, parse(PLang_Date_parseDate, "10000-02-29").status);   // split year, full 10000
    EXPECT_EQ(109u, parse(PLang_Date_parseDateTime, "10100-02-29T00:00:00").status);
    // The month tables count from 0, so index 1 is February.
    EXPECT_EQ(29, daysInMonthLeap[1]);
    EXPECT_EQ(28, daysInMonth[1]);
}

// The fields run from years down to seconds, in the order of got[] below. In refused rows only the
// text and status are used.
struct DurationCase {
    const char *text;
    DM_Status status;
    int32_t sign;
    uint32_t fields[6];
    double ms;
};

TEST(PLangDuration, ReadsTheClientForm)
{
    // Dashes or slashes may separate the date, and the time may stop after the T, the hour or the
    // minute. An empty text is a zero duration with sign 1. Milliseconds are refused with one
    // digit or none, and so is a trailing zone.
    const DurationCase cases[] = {
        {"1-02-03T04:05:06.789", 0, 1, {1, 2, 3, 4, 5, 6}, 789},
        {"-1/02/03", 0, -1, {1, 2, 3, 0, 0, 0}, 0},
        {"1-02", 0, 1, {1, 2, 0, 0, 0, 0}, 0},
        {"", 0, 1, {0, 0, 0, 0, 0, 0}, 0},
        {"1-02-03T", 0, 1, {1, 2, 3, 0, 0, 0}, 0},
        {"1-02-03 04", 0, 1, {1, 2, 3, 4, 0, 0}, 0},
        {"1-02-03T04:05", 0, 1, {1, 2, 3, 4, 5, 0}, 0},
        {"1-02-03T04:05:06", 0, 1, {1, 2, 3, 4, 5, 6}, 0},
        {"0-01-01", 109, 0, {}, 0},
        {"1-02-3", 109, 0, {}, 0},
        {"1-13", 109, 0, {}, 0},
        {"1-02-32T", 109, 0, {}, 0},
        {"1-02-03T24", 109, 0, {}, 0},
        {"1-02-03T04:05:06.7", 109, 0, {}, 0},
        {"1-02-03T04:05:06.789Z", 109, 0, {}, 0},
        {"1-02-03T04:05:06.", 109, 0, {}, 0},
        {"P1Y2M", 109, 0, {}, 0},
        {"12", 109, 0, {}, 0},
        {"1-02-03-04", 109, 0, {}, 0},
        {"1:02", 109, 0, {}, 0},
        {"99999999999-01", 109, 0, {}, 0},
    };
    for (const DurationCase &c : cases) {
        std::u16string t = u16(c.text);
        PLang_Duration *d = nullptr;
        uint32_t used = 0;
        DM_Status st = PLang_UString_parseDuration(reinterpret_cast<const PLang_UChar *>(t.c_str()), PLANG_TO_END,
                                                   &d, &used);
        EXPECT_EQ(c.status, st) << c.text;
        // A refused text must leave the pointer null, so there is nothing to free on this path.
        if (st != 0 || d == nullptr) {
            EXPECT_EQ(nullptr, d);
            continue;
        }
        uint32_t got[6] = {d->years, d->months, d->days, d->hours, d->minutes, d->seconds};
        EXPECT_EQ(c.sign, d->sign) << c.text;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(c.fields[i], got[i]) << c.text << " field " << i;
        EXPECT_EQ(c.ms, d->milliseconds) << c.text;
        // Accepted texts are consumed to the end, a trailing T included: "1-02-03T" gives 8.
        EXPECT_EQ(t.size(), used) << c.text;
        free(d);
    }
    PLang_Duration *d = nullptr;
    EXPECT_EQ(114u, PLang_UString_parseDuration(nullptr, PLANG_TO_END, &d, nullptr));
}

} // namespace
