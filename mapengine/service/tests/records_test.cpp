/*
 * Checks the result records: their default values, their deep copies and the flat byte form of a
 * place record. One helper builds a sample place whose lists have a chosen length, others read or
 * overwrite single little-endian words of the flat form, and a comparison covers the fields that
 * survive the form unchanged. The round trip writes a record and reads it back. The refusal cases
 * damage a good buffer at fixed offsets, so those offsets have to be kept in step with the layout
 * that the size test checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EngineEnv.h"
#include "ResultRecords.h"

using namespace zmengine;

namespace {

class Records : public ::testing::Test {
protected:
    zmtest::EngineEnv env;
};

// The lengths of the two lists decide the flat size: 356 bytes plus 24 per class and 232 per bus
// line, so 2 and 1 give 636. Class codes count up from 100; bus lines after the first are all
// alike.
tag_PoiInfo SamplePoi(int classes, int lines) {
    tag_PoiInfo p;
    // Neither coordinate is a multiple of 100, so the rounding of the flat form shows: it holds
    // them divided by 100.
    p.geo = CComplexPt(_VPoint{1295816235, 483025012});
    std::strcpy(p.name, "Zhongguancun");
    p.poiType = 2;
    p.kind = 2;
    p.reserved = 77;
    std::strcpy(p.uid, "8e1f0c");
    for (int i = 0; i < classes; ++i) {
        tag_PoiClaInfo c;
        c.code = 100 + i;
        std::strcpy(c.name, "food");
        p.classes.SetAtGrow(i, c);
    }
    std::strcpy(p.addr, "27 Zhongguancun St");
    std::strcpy(p.tel, "010-12345678");
    std::strcpy(p.zip, "100080");
    p.detail = 1;
    for (int i = 0; i < lines; ++i) {
        tag_BusLineInfo b;
        std::strcpy(b.addr, i ? "Line 2" : "Line 1");
        std::strcpy(b.name, i ? "East" : "West");
        std::strcpy(b.uid, "bus");
        p.buslines.SetAtGrow(i, b);
    }
    p.distance = 350;
    return p;
}

int32_t WordAt(const std::vector<char>& b, size_t at) {
    uint32_t v = 0;
    // Going through unsigned char stops a byte of 0x80 or more from being sign-extended over the
    // bytes above it.
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return static_cast<int32_t>(v);
}

void PutWord(std::vector<char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// The geometry is left out, as it comes back rounded. The two size checks end the helper early, so
// the loops do not index past the shorter list.
void ExpectSamePoi(const tag_PoiInfo& a, const tag_PoiInfo& b) {
    EXPECT_STREQ(a.name, b.name);
    EXPECT_EQ(a.poiType, b.poiType);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.reserved, b.reserved);
    EXPECT_STREQ(a.uid, b.uid);
    ASSERT_EQ(a.classes.GetSize(), b.classes.GetSize());
    for (int i = 0; i < a.classes.GetSize(); ++i) {
        EXPECT_EQ(a.classes[i].code, b.classes[i].code);
        EXPECT_STREQ(a.classes[i].name, b.classes[i].name);
    }
    EXPECT_STREQ(a.addr, b.addr);
    EXPECT_STREQ(a.tel, b.tel);
    EXPECT_STREQ(a.zip, b.zip);
    EXPECT_EQ(a.detail, b.detail);
    ASSERT_EQ(a.buslines.GetSize(), b.buslines.GetSize());
    for (int i = 0; i < a.buslines.GetSize(); ++i) {
        EXPECT_STREQ(a.buslines[i].addr, b.buslines[i].addr);
        EXPECT_STREQ(a.buslines[i].name, b.buslines[i].name);
        EXPECT_STREQ(a.buslines[i].uid, b.buslines[i].uid);
    }
    EXPECT_EQ(a.distance, b.distance);
}

}  // namespace

TEST_F(Records, DefaultsOtherThanZero) {
    tag_PoiInfo poi;
    EXPECT_EQ(poi.distance, -1);
    EXPECT_EQ(poi.geo.GetPartSize(), 0);
    EXPECT_EQ(tag_BusRouteRst().planKind, 3);
    EXPECT_EQ(tag_RPAddrResultInfo().flag, 3);
    EXPECT_EQ(tag_PoiExtInfo().srcKind, 255);
    EXPECT_EQ(tag_OfflineTask().cityId, -1);
    tag_MapReq req;
    EXPECT_EQ(req.imageType, 0);
    EXPECT_EQ(req.level, -1);
    EXPECT_EQ(req.day, -1);
    EXPECT_EQ(req.time, -1);
    tag_RPNode node;
    EXPECT_EQ(node.x, 0.0);
    EXPECT_STREQ(node.uid, "");
}

TEST_F(Records, PoiFlatFormSizeAndShortBuffer) {
    tag_PoiInfo poi = SamplePoi(2, 1);
    EXPECT_EQ(poi.GetSize(), 636);
    std::vector<char> buf(636, 'x');
    // One byte too few: the size is checked before anything is written, so the first byte is still
    // x.
    EXPECT_EQ(poi.Write(buf.data(), 635), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(poi.Write(nullptr, 636), 0);
    ASSERT_EQ(poi.Write(buf.data(), 636), 636);
    // Little-endian words, field by field.
    EXPECT_EQ(WordAt(buf, 0), 12958162);
    EXPECT_EQ(WordAt(buf, 4), 4830250);
    EXPECT_STREQ(&buf[8], "Zhongguancun");
    EXPECT_EQ(WordAt(buf, 108), 2);
    EXPECT_EQ(WordAt(buf, 116), 77);
    EXPECT_EQ(WordAt(buf, 152), 2);
    // The class list begins after its count at 152: entries of 24 bytes at 156 and 180, then the
    // address at 204.
    EXPECT_EQ(WordAt(buf, 156), 100);
    EXPECT_STREQ(&buf[160], "food");
    EXPECT_EQ(WordAt(buf, 180), 101);
    EXPECT_STREQ(&buf[204], "27 Zhongguancun St");
    EXPECT_EQ(WordAt(buf, 392), 1);
    EXPECT_EQ(WordAt(buf, 396), 1);
    EXPECT_STREQ(&buf[400], "Line 1");
    EXPECT_EQ(WordAt(buf, 632), 350);
}

TEST_F(Records, PoiWriteThenReadRoundTrip) {
    for (int classes : {0, 1, 3})
        for (int lines : {0, 2}) {
            tag_PoiInfo poi = SamplePoi(classes, lines);
            // Ten spare bytes show that Write returns what it used, not the length it was given.
            std::vector<char> buf(poi.GetSize() + 10);
            const int n = poi.Write(buf.data(), int(buf.size()));
            ASSERT_EQ(n, poi.GetSize());
            tag_PoiInfo back;
            ASSERT_EQ(back.Read(buf.data(), n), n);
            ExpectSamePoi(back, poi);
            ASSERT_EQ(back.geo.GetPartSize(), 1);
            EXPECT_EQ(back.geo.GetType(), VECTOR_POINT);
            // 1295816235 is stored as 12958162 and read back times 100, which loses the last two
            // digits: 1295816200.
            EXPECT_EQ(back.geo.GetPartPt(0, 0).x, 1295816200);
            EXPECT_EQ(back.geo.GetPartPt(0, 0).y, 483025000);
        }
}

TEST_F(Records, PoiReadRefusesCutAndLyingBuffers) {
    tag_PoiInfo poi = SamplePoi(2, 1);
    std::vector<char> good(poi.GetSize());
    ASSERT_EQ(poi.Write(good.data(), int(good.size())), 636);

    // An at of 0 leaves the buffer unchanged, so such a case tests the length alone. A class count
    // of 20 is the sharpest case: 156 + 20 * 24 is exactly 636, so the classes would fit but
    // nothing is left for the fields behind them.
    struct Case {
        const char* what;
        int length;
        size_t at;
        uint32_t word;
    } cases[] = {
        {"cut in the bus lines", 635, 0, 0},
        {"cut in the fixed part", 300, 0, 0},
        {"empty", 0, 0, 0},
        {"class count too large", 636, 152, 20},
        {"class count negative", 636, 152, 0xFFFFFFFFu},
        {"class count huge", 636, 152, 0x7FFFFFFFu},
        {"bus line count too large", 636, 396, 2},
        {"bus line count negative", 636, 396, 0x80000000u},
    };
    for (const Case& c : cases) {
        std::vector<char> buf = good;
        if (c.at) PutWord(buf, c.at, c.word);
        // Filled beforehand, so that a refused read can be seen to leave the name, the class and
        // the point alone.
        tag_PoiInfo target = SamplePoi(1, 0);
        std::strcpy(target.name, "kept");
        EXPECT_EQ(target.Read(buf.data(), c.length), 0) << c.what;
        EXPECT_STREQ(target.name, "kept") << c.what;
        EXPECT_EQ(target.classes.GetSize(), 1) << c.what;
        EXPECT_EQ(target.geo.GetPartContentSize(0), 1) << c.what;
    }
    tag_PoiInfo target;
    EXPECT_EQ(target.Read(nullptr, 636), 0);

    // Texts without their terminator come back cut, never unterminated.
    std::vector<char> buf = good;
    // The name field covers bytes 8 to 107; filling all 100 leaves no terminator, so the last one
    // is given up for it and 99 characters come back.
    std::memset(&buf[8], 'n', 100);
    ASSERT_EQ(target.Read(buf.data(), 636), 636);
    EXPECT_EQ(std::strlen(target.name), 99u);
}

TEST_F(Records, CopiesAreDeepAndSelfAssignmentKeeps) {
    tag_CityQueryRst city;
    city.cityType = 2;
    city.code = 131;
    std::strcpy(city.name, "Beijing");
    city.geo = CComplexPt(_VPoint{1, 2});
    city.level = 12;
    std::strcpy(city.uid, "c131");
    city.supBus = city.supSubway = city.supTraffic = 1;
    tag_CityQueryRst copy(city);
    EXPECT_EQ(copy.code, 131);
    EXPECT_STREQ(copy.uid, "c131");
    EXPECT_STREQ(copy.name, "Beijing");
    EXPECT_EQ(copy.supTraffic, 1);
    EXPECT_EQ(copy.geo.GetPartPt(0, 0).y, 2);
    // Different addresses prove that the points were copied, not shared.
    EXPECT_NE(copy.geo.GetPart(0), city.geo.GetPart(0));

    tag_PoiRst rst;
    rst.total = 2;
    std::strcpy(rst.keyword, "cafe");
    rst.city = city;
    rst.pois.SetAtGrow(0, SamplePoi(2, 1));
    rst.pois.SetAtGrow(1, SamplePoi(0, 2));
    CVString s("statistics");
    rst.psrs.texts.SetAtGrow(0, s);
    rst.text = "t";

    tag_PoiRst& same = rst;
    // An assignment that emptied its target before copying would lose the lists here.
    rst = same;
    ASSERT_EQ(rst.pois.GetSize(), 2);
    EXPECT_EQ(rst.pois[1].buslines.GetSize(), 2);
    EXPECT_EQ(rst.psrs.texts[0].Compare("statistics"), 0);

    tag_PoiRst other;
    other.pois.SetAtGrow(0, SamplePoi(1, 1));
    other.pois.SetAtGrow(1, SamplePoi(1, 1));
    other.pois.SetAtGrow(2, SamplePoi(1, 1));
    // The target holds three places and must shrink to two; leftovers of its old list would show
    // in the size.
    other = rst;
    ASSERT_EQ(other.pois.GetSize(), 2);
    other.pois[0].geo.Clean();
    other.pois[0].classes.SetSize(0);
    other.psrs.texts[0].Empty();
    other.city.geo.Clean();
    EXPECT_EQ(rst.pois[0].geo.GetPartSize(), 1);
    EXPECT_EQ(rst.pois[0].classes.GetSize(), 2);
    EXPECT_EQ(rst.psrs.texts[0].Compare("statistics"), 0);
    EXPECT_EQ(rst.city.geo.GetPartSize(), 1);
    ExpectSamePoi(other.pois[1], rst.pois[1]);

    // Nested lists: a bus plan's line groups.
    tag_BusRouteRst bus;
    tag_BusRoute plan;
    RecList<tag_BusLine> group;
    tag_BusLine line;
    std::strcpy(line.name, "Line 4");
    line.geo = CComplexPt(_VPoint{5, 5});
    group.SetAtGrow(0, line);
    plan.lineGroups.SetAtGrow(0, group);
    plan.totals.SetAtGrow(0, 1200u);
    bus.plans.SetAtGrow(0, plan);
    tag_BusRouteRst busCopy = bus;
    busCopy.plans[0].lineGroups[0][0].geo.Clean();
    EXPECT_EQ(bus.plans[0].lineGroups[0][0].geo.GetPartSize(), 1);
    EXPECT_STREQ(busCopy.plans[0].lineGroups[0][0].name, "Line 4");
    EXPECT_EQ(busCopy.plans[0].totals[0], 1200u);
}

TEST_F(Records, PasslineText) {
    EXPECT_TRUE(SamplePoi(0, 0).GetPasslineRst(0).IsEmpty());
    // Each line is written as address(name), joined by semicolons with none at the end.
    EXPECT_EQ(SamplePoi(0, 2).GetPasslineRst(0).Compare("Line 1(West);Line 2(East)"), 0);
}
