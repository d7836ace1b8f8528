// The DM utilities against Python's ipaddress, int(x, 16) and datetime,
// and the validator rules by table.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "PDS_DMUtil.h"
#include "PLang_UString.h"
#include "syncml_read_util.hpp"

using namespace syncml_test;

namespace {

// Each byte becomes one UTF-16 unit without any decoding, so the text passed in has to be ASCII.
std::u16string w(const std::string &s) { return std::u16string(s.begin(), s.end()); }
// The pointer aliases the string's own buffer. In p(w(text)) the temporary lives until the full
// expression ends, which is long enough for a call argument but not for a pointer kept in a
// variable.
const PLang_UChar *p(const std::u16string &s) { return reinterpret_cast<const PLang_UChar *>(s.c_str()); }

// Copies the text out and destroys the library's string, so the caller's pointer dangles
// afterwards and must be reset before it is compared or reused.
std::string taken(PLang_UChar *s)
{
    std::string r = utf8(s);
    PLang_UString_destoryUString(s);
    return r;
}

// Each output line of the script becomes a row of tab-separated columns, the first naming the kind
// of case.
std::vector<std::vector<std::string>> oracle()
{
    std::vector<std::vector<std::string>> rows;
    FILE *f = popen(("python3 '" + dataPath("dmutil_oracle.py") + "'").c_str(), "r");
    // A shell that cannot find python3 still gives a stream, just an empty one. Both failures
    // therefore end in too few rows, which the test's row count catches.
    if (f == nullptr)
        return rows;
    char line[256];
    // A line of 255 characters or more would be split over two rows.
    while (fgets(line, sizeof line, f) != nullptr) {
        std::vector<std::string> cols;
        std::stringstream ss(std::string(line).substr(0, std::string(line).find('\n')));
        // An empty column between two tabs is kept, but one after the last tab adds no entry.
        for (std::string c; std::getline(ss, c, '\t');)
            cols.push_back(c);
        rows.push_back(cols);
    }
    pclose(f);
    return rows;
}

// Both ends of a difference get the same date, so only the time of day tells them apart.
PDS_DMUtil_ClockTime clock(const std::string &hms)
{
    PDS_DMUtil_ClockTime t = {2026, 1, 1, 0, 0, 0};
    unsigned h = 0, m = 0, s = 0;
    sscanf(hms.c_str(), "%u:%u:%u", &h, &m, &s);
    t.hour = static_cast<uint16_t>(h);
    t.minute = static_cast<uint16_t>(m);
    t.second = static_cast<uint16_t>(s);
    return t;
}

TEST(DMUtilOracle, IPv4HexMinutesAndLeapYearsAgreeWithPython)
{
    auto rows = oracle();
    // Without this check a script that failed to run would leave the loop empty and the test
    // green.
    ASSERT_GT(rows.size(), 5000u);
    for (const auto &r : rows) {
        if (r[0] == "ip") {
            std::u16string t = w(r[1]);
            EXPECT_EQ(r[2] == "1", PDS_DMUtil_IsValidIPAddr(p(t)) == 1) << r[1];
            // The remaining columns are read only for valid addresses.
            if (r[2] != "1")
                continue;
            uint32_t hi = 0, lo = 0;
            // With 1 the first octet lands in the top byte; the value read with 0 is checked
            // against its own column.
            ASSERT_EQ(1, PDS_DMUtil_PWcharIPTopuintIP(p(t), &hi, 1)) << r[1];
            ASSERT_EQ(1, PDS_DMUtil_PWcharIPTopuintIP(p(t), &lo, 0)) << r[1];
            EXPECT_EQ(std::stoul(r[3], nullptr, 16), hi) << r[1];
            EXPECT_EQ(std::stoul(r[4], nullptr, 16), lo) << r[1];
            PLang_UChar *back = nullptr;
            ASSERT_EQ(0u, PDS_DMUtil_IPToPWchar(hi, &back, 1));
            std::string dotted = taken(back);
            // The two directions number their orders differently: what was parsed with 0 is
            // printed with 2, and must give the same text as the first.
            ASSERT_EQ(0u, PDS_DMUtil_IPToPWchar(lo, &back, 2));
            EXPECT_EQ(dotted, taken(back)) << r[1];
            unsigned a, b, c, d;
            // The printed octets are padded to three digits. %u reads decimal despite leading
            // zeros, so 001 becomes 1 and the rebuilt text can equal the unpadded input.
            sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
            EXPECT_EQ(r[1], std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d));
        } else if (r[0] == "hex") {
            uint64_t v = 0;
            ASSERT_EQ(0u, PDS_DMUtil_HexStrToDecimal(r[1].c_str(), &v));
            EXPECT_EQ(std::stoull(r[2]), v) << r[1];
        } else if (r[0] == "min") {
            PDS_DMUtil_ClockTime l = clock(r[1]), e = clock(r[2]);
            // No difference within a day exceeds 1439 minutes, so an output left unwritten cannot
            // pass for a result.
            uint16_t m = 0xFFFF;
            ASSERT_EQ(0u, PDS_DMUtil_getTimeDiffInMin(&l, &e, &m));
            EXPECT_EQ(std::stoul(r[3]), m) << r[2] << " -> " << r[1];
        } else if (r[0] == "date") {
            EXPECT_EQ(std::stoi(r[2]), PDS_isValidDate(p(w(r[1])))) << r[1];
        }
    }
}

// The old count took a minute off whenever the later second was not
// greater: 10:00:00 to 10:05:00 gave 4.
TEST(DMUtilMinutes, WholeMinutesOfTheDifference)
{
    // Seconds are dropped only after the subtraction, and a later time below the earlier one wraps
    // past midnight: 23:50:30 to 00:10:20 is 570 + 620 = 1190 seconds, so 19 minutes. One second
    // backwards is 86399 seconds, so 1439.
    const struct {
        const char *later, *earlier;
        uint16_t minutes;
    } rows[] = {{"10:05:00", "10:00:00", 5}, {"11:00:00", "10:00:30", 59}, {"00:10:20", "23:50:30", 19},
                {"10:00:00", "10:00:00", 0}, {"10:00:59", "10:00:00", 0},  {"00:00:00", "00:00:01", 1439}};
    for (auto &r : rows) {
        PDS_DMUtil_ClockTime l = clock(r.later), e = clock(r.earlier);
        uint16_t m = 0;
        PDS_DMUtil_getTimeDiffInMin(&l, &e, &m);
        EXPECT_EQ(r.minutes, m) << r.earlier << " -> " << r.later;
    }
}

TEST(DMUtilValidators, Tables)
{
    // Dates are day, month and an optional four-digit year: 2902 passes without a year, while
    // 29021900 fails because 1900 was no leap year. Times are HHMM with optional seconds.
    const struct {
        int32_t (*fn)(const PLang_UChar *);
        const char *text;
        int32_t valid;
    } rows[] = {
        {PDS_DMUtil_IsValidIPAddr, "1.2.3.4.", 0},   {PDS_DMUtil_IsValidIPAddr, "1.2..34", 0},
        {PDS_DMUtil_IsValidIPAddr, "1.2.3", 0},      {PDS_DMUtil_IsValidIPAddr, ".1.2.3.4", 0},
        {PDS_DMUtil_IsValidIPAddr, "1.2.3.a", 0},    {PDS_DMUtil_IsValidIPAddr, "1.2.3.4.5", 0},
        {PDS_DMUtil_IsValidPhone, "+123456789012p123", 1}, {PDS_DMUtil_IsValidPhone, "12+34", 0},
        {PDS_DMUtil_IsValidPhone, "pw", 0},          {PDS_DMUtil_IsValidPhone, "", 0},
        {PDS_DMUtil_IsValidPhone, "123456789012345678901", 0}, {PDS_DMUtil_IsValidPhone, "1wWsSpP", 1},
        {PDS_DMUtil_IsValidPhone, "12a", 0},
        {PDS_isValidTime, "2359", 1},                {PDS_isValidTime, "235959", 1},
        {PDS_isValidTime, "2400", 0},                {PDS_isValidTime, "2360", 0},
        {PDS_isValidTime, "235960", 0},              {PDS_isValidTime, "235", 0},
        {PDS_isValidTime, "2359590", 0},
        {PDS_isValidDate, "29022000", 1},            {PDS_isValidDate, "29022004", 1},
        {PDS_isValidDate, "29021900", 0},            {PDS_isValidDate, "29022001", 0},
        {PDS_isValidDate, "3104", 0},                {PDS_isValidDate, "2902", 1},
        {PDS_isValidDate, "0001", 0},                {PDS_isValidDate, "0113", 0},
        {PDS_isValidDate, "010", 0},
        {PDS_DMUtil_number_IsValidNumber, "-12.5", 1}, {PDS_DMUtil_number_IsValidNumber, "12a", 1},
        {PDS_DMUtil_number_IsValidNumber, "", 0},    {PDS_DMUtil_number_IsValidNumber, "*1", 0},
        {PDS_DMUtil_number_IsValidNumber, "1.", 0},  {PDS_DMUtil_number_IsValidNumber, "-", 0},
        {PDS_DMUtil_number_IsValidNumber, "+", 0},   {PDS_DMUtil_number_IsValidNumber, "1-2", 0},
        {PDS_DMUtil_number_IsValidNumber, "1 2", 0}, {PDS_DMUtil_number_IsValidNumber, "1.2.3", 0},
        {PDS_DMUtil_number_IsValidNumber, ".5", 1},
    };
    for (auto &r : rows)
        EXPECT_EQ(r.valid, r.fn(p(w(r.text)))) << r.text;
    EXPECT_EQ(0, PDS_DMUtil_IsValidIPAddr(nullptr));
    // Null yields 114 rather than 0, so a nonzero result alone does not mean digits; callers have
    // to compare with 1.
    EXPECT_EQ(114, PDS_DMUtil_string_isDigit(nullptr));
    EXPECT_EQ(1, PDS_DMUtil_string_isDigit(""));
    EXPECT_EQ(0, PDS_DMUtil_string_isDigit("12a"));
    // The seconds start at 9 to show that a four-digit time writes 0 there.
    uint32_t h = 0, m = 0, s = 9;
    EXPECT_EQ(1, PDS_isValidTime_getJulian(p(u"0745"), &h, &m, &s));
    EXPECT_EQ(7u, h);
    EXPECT_EQ(45u, m);
    EXPECT_EQ(0u, s);
    uint32_t d = 0, mo = 0, y = 0;
    EXPECT_EQ(1, PDS_isValidDate_getJulian(p(u"31122026"), &d, &mo, &y));
    EXPECT_EQ(31u, d);
    EXPECT_EQ(12u, mo);
    EXPECT_EQ(2026u, y);
}

TEST(DMUtilConversions, HexIPv4AndLastNode)
{
    PLang_UChar *t = nullptr;
    // Upper-case digits without leading zeros, yet zero still gives one digit.
    const struct {
        uint32_t v;
        const char *hex;
    } hexRows[] = {{0, "0"}, {31, "1F"}, {0xFFFFFFFFu, "FFFFFFFF"}, {0x10, "10"}};
    for (auto &r : hexRows) {
        ASSERT_EQ(0u, PDS_DMUtil_decimalToHexaStr(r.v, &t));
        EXPECT_EQ(r.hex, taken(t));
    }
    uint64_t v = 0;
    // Digits before the x do not count: 10 in hex is 16, where 110 would have been 272.
    PDS_DMUtil_HexStrToDecimal("1x10", &v);
    EXPECT_EQ(16u, v);
    // v still holds 16 here, so the 0 below proves that empty input writes the output.
    PDS_DMUtil_HexStrToDecimal("", &v);
    EXPECT_EQ(0u, v);
    ASSERT_EQ(0u, PDS_DMUtil_IPToPWchar(0, &t, 1));
    EXPECT_EQ("000.000.000.000", taken(t));
    ASSERT_EQ(0u, PDS_DMUtil_IPToPWchar(0xC0A80102u, &t, 1));
    EXPECT_EQ("192.168.001.002", taken(t));
    // A multicast address is refused, and the preset value shows that a refusal leaves the output
    // untouched.
    uint32_t ip = 0x12345678u;
    EXPECT_EQ(0, PDS_DMUtil_PWcharIPTopuintIP(p(u"224.0.0.1"), &ip, 1));
    EXPECT_EQ(0x12345678u, ip);

    uint32_t n = 0;
    ASSERT_EQ(0u, PDS_DMUtil_GetLastNode(p(u"./DevInfo/Lang"), &t, &n));
    EXPECT_EQ("Lang", taken(t));
    // taken() has freed the old string; clearing the pointer lets the last check show that a path
    // without a slash hands back no string.
    t = nullptr;
    EXPECT_EQ(117u, PDS_DMUtil_GetLastNode(p(u"Lang"), &t, &n));
    EXPECT_EQ(nullptr, t);
}

} // namespace
