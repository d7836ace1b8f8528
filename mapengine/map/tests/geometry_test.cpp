/*
 * Checks the geometry container and the text codecs that fill it. The first tests build geometries
 * point by point and copy them; the codec tests climb from single digits through six-digit and
 * four-digit blocks to whole strings, first on hand-written edge cases and then on a reference
 * table. Decoding keeps a running point that absolute blocks set and delta blocks move, so the
 * order of the blocks matters. The last tests cover the separate base64 functions for bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ComplexPt.h"
#include "RefTable.h"

using namespace zmengine;

namespace {

std::vector<_VPoint> PartPoints(const CComplexPt& g, int i) {
    std::vector<_VPoint> v;
    for (int j = 0; j < g.GetPartContentSize(i); ++j) v.push_back(g.GetPartPt(i, j));
    return v;
}

// An absolute block is '=' and two six-digit numbers, so x and y must be six characters each.
std::string Abs(const char* x, const char* y) { return std::string("=") + x + y; }

}  // namespace

TEST(ComplexPt, PointConstructorAndAccessors) {
    CComplexPt g(_VPoint{1295816235, 483025012});
    EXPECT_EQ(g.GetType(), VECTOR_POINT);
    const tagMBR m = g.GetMBR();
    EXPECT_EQ(m.minx, 1295816235);
    EXPECT_EQ(m.maxy, 483025012);
    ASSERT_EQ(g.GetPartSize(), 1);
    EXPECT_EQ(g.GetPartContentSize(0), 1);
    // The double form is the stored integer divided by 100.
    EXPECT_DOUBLE_EQ(g.GetPartDPt(0, 0).x, 12958162.35);
    // Absent parts and points read as zero.
    EXPECT_EQ(g.GetPart(1), nullptr);
    EXPECT_EQ(g.GetPartContentSize(5), 0);
    EXPECT_EQ(g.GetPartPt(0, 1).x, 0);
    EXPECT_EQ(g.GetPartDPt(3, 0).y, 0.0);
    // Adding a point to an absent part fails with 0 and does not create that part, as the size
    // check below confirms.
    EXPECT_EQ(g.AddPartPt(1, _VPoint{1, 1}), 0);
    EXPECT_EQ(g.AddPart(nullptr), 0);
    EXPECT_EQ(g.GetPartSize(), 1);
}

TEST(ComplexPt, AddPartDPtTruncatesTowardZero) {
    CComplexPt g;
    CVPointArray empty;
    ASSERT_EQ(g.AddPart(&empty), 1);
    EXPECT_EQ(g.GetPartContentSize(0), 0);
    // Values are scaled by 100 and cut toward zero, so -12.349 becomes -1234 and not -1235.
    // Results beyond 32 bits stop at the limits of the type.
    EXPECT_EQ(g.AddPartDPt(0, _VDPoint{12.349, -12.349}), 1);
    EXPECT_EQ(g.AddPartDPt(0, _VDPoint{1e300, -1e300}), 1);
    EXPECT_EQ(g.GetPartPt(0, 0).x, 1234);
    EXPECT_EQ(g.GetPartPt(0, 0).y, -1234);
    EXPECT_EQ(g.GetPartPt(0, 1).x, INT32_MAX);
    EXPECT_EQ(g.GetPartPt(0, 1).y, INT32_MIN);
    EXPECT_EQ(g.AddPartDPt(1, _VDPoint{1, 1}), 0);
}

TEST(ComplexPt, CopiesOwnTheirParts) {
    CComplexPt src;
    src.SetType(VECTOR_LINE);
    src.SetMBR(tagMBR{1, 2, 3, 4});
    CVPointArray pts;
    for (int i = 0; i < 5; ++i) pts.SetAtGrow(i, _VPoint{i, -i});
    src.AddPart(&pts);
    src.AddPart(&pts);

    CComplexPt copy(src);
    CComplexPt assigned;
    assigned = src;
    // Each copy is extended and then cleaned. src is examined after the loop, when a shared part
    // would already have been changed or freed.
    for (CComplexPt* c : {&copy, &assigned}) {
        EXPECT_EQ(c->GetType(), VECTOR_LINE);
        EXPECT_EQ(c->GetMBR().maxy, 4);
        ASSERT_EQ(c->GetPartSize(), 2);
        EXPECT_NE(c->GetPart(0), src.GetPart(0));
        c->AddPartPt(0, _VPoint{9, 9});
        c->Clean();
        EXPECT_EQ(c->GetType(), VECTOR_NONE);
        EXPECT_EQ(c->GetPartSize(), 0);
        EXPECT_EQ(c->GetMBR().maxx, 0);
    }
    ASSERT_EQ(src.GetPartSize(), 2);
    EXPECT_EQ(src.GetPartContentSize(0), 5);
    EXPECT_EQ(src.GetPartPt(0, 4).y, -4);

    src = *&src;
    EXPECT_EQ(src.GetPartSize(), 2);
    EXPECT_EQ(src.GetPartContentSize(1), 5);
}

TEST(GeoStringCodec, DigitsAndBlocks) {
    EXPECT_EQ(_char2num_('A'), 0);
    EXPECT_EQ(_char2num_('z'), 51);
    EXPECT_EQ(_char2num_('0'), 52);
    EXPECT_EQ(_char2num_('+'), 62);
    EXPECT_EQ(_char2num_('/'), 63);
    EXPECT_EQ(_char2num_('='), -1);
    EXPECT_EQ(_char2num_('\xc4'), -1);

    struct Case {
        const char* block;
        int result;
        int32_t x, y;
    } six[] = {
        {"=BAAAAAAAAAAA", 0, 1, 0},
        {"=AAAAABAAAAAA", 0, 1073741824, 0},
        {"=AAAAAAAAAAAB", 0, 0, 1073741824},
        // A top digit of 63 does not fit 31 bits; the low 32 bits are kept.
        {"=AAAAA/AAAAA/", 0, static_cast<int32_t>(0xC0000000u), static_cast<int32_t>(0xC0000000u)},
        {"=//////AAAAAA", 0, -1, 0},
        {"=BAAAAAAAAAA", -1, 0, 0},
        {"=AA#AAAAAAAAA", -12, 0, 0},
        {"=AAAAAAAAA#AA", -23, 0, 0},
    };
    // The lowest digit comes first: B adds 1 in the first place and 64^5 = 1073741824 in the
    // sixth. A bad digit returns -(10 + i) for x and -(20 + i) for y, with i counted from 0 within
    // its number, so '#' as the fourth digit of y gives -23. A block that is too short gives -1.
    for (const Case& c : six) {
        _VPoint p = {7, 7};
        EXPECT_EQ(_decode_6byte_(c.block, p), c.result) << c.block;
        if (c.result == 0) {
            EXPECT_EQ(p.x, c.x) << c.block;
            EXPECT_EQ(p.y, c.y) << c.block;
        }
    }

    Case four[] = {
        {"BAAABAAA", 0, 101, 101},
        {"BAAgAAAA", 0, 99, 100},   // 8388609 is a delta of -1
        {"AAAgAAAg", 0, 8388708, 8388708},  // 8388608 is still positive
        {"////AAAA", 0, 100 + 8388608 - 16777215, 100},
        {"BAAABAA", -1, 100, 100},
        {"BA;ABAAA", -12, 100, 100},
        {"BAAA BAA", -20, 100, 100},
    };
    // Four digits make 24 bits. A value up to 8388608 is added as it is; a larger v moves the
    // point by 8388608 - v, so BAAg, which is 8388609, moves it by -1. Starting from (100, 100)
    // shows that the block is added to the point and does not replace it.
    for (const Case& c : four) {
        _VPoint p = {100, 100};
        EXPECT_EQ(_decode_4byte_(c.block, p), c.result) << c.block;
        if (c.result == 0) {
            EXPECT_EQ(p.x, c.x) << c.block;
            EXPECT_EQ(p.y, c.y) << c.block;
        }
    }
}

TEST(GeoStringCodec, EdgeCases) {
    const std::string corner = "." + Abs("AAAAAA", "AAAAAA") + ";";
    const std::string hi = "." + Abs("//////", "//////") + ";";
    // Line and area text has three fields split by '|': two corners and a body that begins with
    // '-' for a line or '*' for an area. A point has just one field.
    const std::string head = corner + "|" + hi + "|";
    struct Case {
        std::string text;
        EVECTORTYPE type;
        int result;
        std::vector<int> partSizes;
    } cases[] = {
        {"." + Abs("BAAAAA", "AAAAAA") + ";", VECTOR_POINT, 1, {1}},
        {"." + Abs("BAAAAA", "AAAAAA") + ";", VECTOR_LINE, 0, {}},
        {".=BAAAAA", VECTOR_POINT, 0, {}},
        {head + "-" + Abs("AAAAAB", "BAAAAA") + "BAAABAAA" + "BAAgBAAg" + ";", VECTOR_LINE, 1, {3}},
        // No closing ';': the trailing points make no part.
        {head + "-" + Abs("BAAAAA", "BAAAAA") + ";" + Abs("CAAAAA", "CAAAAA") + "BAAABAAA", VECTOR_LINE, 1, {1}},
        {head + "*;;", VECTOR_AREA, 1, {0, 0}},
        {head + "-" + Abs("BAAAAA", "BAAAAA") + ";", VECTOR_AREA, 0, {}},
        {head + "." + Abs("BAAAAA", "BAAAAA") + ";", VECTOR_LINE, 0, {}},
        {head + "-" + Abs("BAAAAA", "BAAAAA") + ";" + "BAA", VECTOR_LINE, 0, {1}},
        {head + "-" + Abs("BAAAAA", "BAAAAA") + ";=AAAA", VECTOR_LINE, 0, {1}},
        {head + "-" + Abs("BAAAAA", "BAAAAA") + ";" + "BA#ABAAA;", VECTOR_LINE, 0, {1}},
        {head + "-", VECTOR_LINE, -1, {}},
        {corner + "|" + hi, VECTOR_LINE, 0, {}},
        {head + "-;|" + corner, VECTOR_LINE, 0, {}},
        {corner + "X|" + hi + "X|-;", VECTOR_LINE, 0, {}},
        {"." + Abs("AAA#AA", "AAAAAA") + ";|" + hi + "|-;", VECTOR_LINE, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<char> buf(c.text.begin(), c.text.end());
        buf.push_back('\0');
        CComplexPt g;
        // A failure inside the body keeps the parts closed before it, which is why some rows
        // expect 0 together with one part. The type is set even when decoding fails.
        EXPECT_EQ(g.JsonToComplexPt(buf.data(), c.type), c.result) << c.text;
        EXPECT_EQ(g.GetType(), c.type) << c.text;
        ASSERT_EQ(g.GetPartSize(), static_cast<int>(c.partSizes.size())) << c.text;
        for (size_t i = 0; i < c.partSizes.size(); ++i) EXPECT_EQ(g.GetPartContentSize(int(i)), c.partSizes[i]);
        // The decoder gets a writable buffer and has to leave the text as it found it.
        EXPECT_EQ(std::string(buf.data()), c.text);
    }

    // The point case keeps a zero MBR; the line case reads both corners and
    // walks absolute and delta blocks from the running point.
    std::string line = head + "-" + Abs("AAAAAB", "BAAAAA") + "BAAABAAA" + "BAAgBAAg" + ";";
    CComplexPt g;
    ASSERT_EQ(g.JsonToComplexPt(&line[0], VECTOR_LINE), 1);
    EXPECT_EQ(g.GetMBR().minx, 0);
    EXPECT_EQ(g.GetMBR().maxx, -1);
    std::vector<_VPoint> pts = PartPoints(g, 0);
    ASSERT_EQ(pts.size(), 3u);
    // The first block sets (1073741824, 1), BAAABAAA adds (1, 1) and BAAgBAAg takes (1, 1) away
    // again.
    EXPECT_EQ(pts[0].x, 1073741824);
    EXPECT_EQ(pts[1].x, 1073741825);
    EXPECT_EQ(pts[1].y, 2);
    EXPECT_EQ(pts[2].x, 1073741824);
    EXPECT_EQ(pts[2].y, 1);

    CComplexPt untouched(_VPoint{5, 5});
    // Null text is refused before the geometry is cleared, so the old point and type stay.
    EXPECT_EQ(untouched.JsonToComplexPt(nullptr, VECTOR_LINE), 0);
    EXPECT_EQ(untouched.GetType(), VECTOR_POINT);
    EXPECT_EQ(untouched.GetPartSize(), 1);

    EXPECT_EQ(decode_geo_diff("-;", nullptr), -1);
    CComplexPt none;
    EXPECT_EQ(decode_geo_diff("-", &none), -1);
    // A '-' with nothing after it is an error, while an immediate ';' closes an empty line and
    // succeeds.
    EXPECT_EQ(decode_geo_diff("-;", &none), 0);
}

TEST(GeoStringCodec, DecodesReferenceGeometries) {
    const std::vector<zmtest::RefRow> rows = zmtest::LoadRefRows("geostring_reference.txt", "gs");
    ASSERT_GE(rows.size(), 50u);
    for (const zmtest::RefRow& r : rows) {
        std::string text = r.t[3];
        CComplexPt g;
        const EVECTORTYPE type = static_cast<EVECTORTYPE>(r.i(1));
        ASSERT_EQ(g.JsonToComplexPt(&text[0], type), r.i(2)) << text;
        const tagMBR m = g.GetMBR();
        EXPECT_EQ(m.minx, r.i(4));
        EXPECT_EQ(m.miny, r.i(5));
        EXPECT_EQ(m.maxx, r.i(6));
        EXPECT_EQ(m.maxy, r.i(7));
        // From column 8 on the row layout varies: the part count, then for each part its point
        // count and coordinates, so k must advance in step with the loops. The gtest macros
        // evaluate their arguments once, which is what makes k++ inside them work.
        size_t k = 8;
        ASSERT_EQ(g.GetPartSize(), r.i(k++)) << text;
        for (int part = 0; part < g.GetPartSize(); ++part) {
            ASSERT_EQ(g.GetPartContentSize(part), r.i(k++)) << text;
            for (int j = 0; j < g.GetPartContentSize(part); ++j) {
                EXPECT_EQ(g.GetPartPt(part, j).x, r.i(k++));
                EXPECT_EQ(g.GetPartPt(part, j).y, r.i(k++));
            }
        }
    }
}

TEST(Base64, MatchesReferenceEncodings) {
    const std::vector<zmtest::RefRow> rows = zmtest::LoadRefRows("base64_reference.txt", "b64");
    ASSERT_GE(rows.size(), 100u);
    for (const zmtest::RefRow& r : rows) {
        std::string raw;
        if (r.t[1] != "-")
            for (size_t i = 0; i + 1 < r.t[1].size(); i += 2) raw.push_back(char(std::stoi(r.t[1].substr(i, 2), nullptr, 16)));
        const std::string expected = r.t[2] == "-" ? "" : r.t[2];
        // Leaves room for a padded last group and the terminator: 4 bytes encode to 8 characters,
        // and 4 * (4 / 3 + 1) + 1 is 9. The 'x' filling would expose a missing terminator.
        std::vector<char> out(4 * (raw.size() / 3 + 1) + 1, 'x');
        encode(out.data(), raw.c_str());
        EXPECT_EQ(std::string(out.data()), expected);
        std::vector<char> back(raw.size() + 3, '\0');
        ASSERT_EQ(decode(back.data(), expected.c_str()), static_cast<int>(raw.size()));
        EXPECT_EQ(std::string(back.data(), raw.size()), raw);
    }
}

TEST(Base64, EdgeCases) {
    char out[16];
    encode(out, "ab");
    EXPECT_STREQ(out, "YWI=");
    encode(out, "abc");
    EXPECT_STREQ(out, "YWJj");
    char back[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(decode(back, "YWI="), 2);
    EXPECT_EQ(std::string(back, 2), "ab");
    EXPECT_EQ(decode(nullptr, "YWI="), -1);
    EXPECT_EQ(decode(back, nullptr), -2);
    // Reading stops at the first character outside the alphabet; a final
    // group of one character carries no byte.
    EXPECT_EQ(decode(back, "YWJj*YWJj"), 3);
    EXPECT_EQ(decode(back, "YWJjY"), 3);
    EXPECT_EQ(decode(back, "YWJjYW"), 4);
    EXPECT_TRUE(is_base64_char('+'));
    EXPECT_FALSE(is_base64_char('='));
    EXPECT_FALSE(is_base64_char(0xC1));
    encode(nullptr, "abc");
    std::strcpy(out, "keep");
    // A null source writes nothing at all, not even a terminator.
    encode(out, nullptr);
    EXPECT_STREQ(out, "keep");
}
