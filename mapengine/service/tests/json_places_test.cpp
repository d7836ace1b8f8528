// Reply structure, places, cities and the single-object replies, each read
// from its corpus reply through the whole road (UTF-8, code page 0, JSON).
#include <cstring>

#include "JsonTestUtil.h"
#include "JsonTools.h"

using namespace zmengine;
using zmtest::Gbk;
using zmtest::Narrow;
using zmtest::ParseReply;
using zmtest::Reply;
using zmtest::Tree;

namespace {

class JsonPlaces : public zmtest::JsonTest {};

// Coordinates in hundredths: 1295816235 here corresponds to the 12958162.35 that the special query
// test reads as a double.
const _VPoint kP1 = {1295816235, 483025012};
const _VPoint kP2 = {1295900000, 483100000};

// The sizes are asserted before the point is read. A failed assertion leaves this helper but not
// the calling test, which goes on with its next check.
void ExpectPoint(const CComplexPt& g, _VPoint p) {
    ASSERT_EQ(g.GetPartSize(), 1);
    ASSERT_EQ(g.GetPartContentSize(0), 1);
    EXPECT_EQ(g.GetPartPt(0, 0).x, p.x);
    EXPECT_EQ(g.GetPartPt(0, 0).y, p.y);
}

TEST_F(JsonPlaces, ReadsTheResultTypeAndErrorNumber) {
    Tree t(ParseReply(Reply("poi_list.json")));
    ASSERT_TRUE(t);
    // The starting values differ from the expected ones, so a reader that answers 1 without
    // writing is noticed.
    EN_APP_RESULT_TYPE type = RESULT_NONE;
    int error = -1;
    EXPECT_EQ(parser.GetResultType(t.get(), type), 1);
    EXPECT_EQ(type, RESULT_POI_LIST);
    EXPECT_EQ(parser.GetErrNo(t.get(), error), 1);
    EXPECT_EQ(error, 0);

    // A reply without an error number counts as error 0: the answer is 1 and the 7 set beforehand
    // is overwritten.
    Tree noError(ParseReply(R"({"result":{"type":4}})"));
    error = 7;
    EXPECT_EQ(parser.GetErrNo(noError.get(), error), 1);
    EXPECT_EQ(error, 0);
    // "result" must be an object; an array under that key gives no type.
    Tree noResult(ParseReply(R"({"result":[1]})"));
    EXPECT_EQ(parser.GetResultType(noResult.get(), type), 0);
}

// The number readers clear their output before they look at the member, so a failed read leaves 0
// and not the old value. The text reader behaves differently and leaves its buffer alone.
TEST_F(JsonPlaces, ItemReadersCheckTypesAndZeroFirst) {
    Tree t(ParseReply(R"({"n":-7.9,"big":5e12,"neg":-3,"s":"text","o":{}})"));
    int i = 5;
    EXPECT_EQ(parser.GetJsonItem(t.get(), "n", i), 1);
    // The fraction is cut towards zero: -7.9 gives -7, not -8.
    EXPECT_EQ(i, -7);
    EXPECT_EQ(parser.GetJsonItem(t.get(), "s", i), 0);
    EXPECT_EQ(i, 0);
    long l = 3;
    EXPECT_EQ(parser.GetJsonItem(t.get(), "big", l), 1);
    EXPECT_EQ(l, 2147483647L);  // cJSON holds its integer view to 32 bits
    unsigned long u = 9;
    EXPECT_EQ(parser.GetJsonItem(t.get(), "neg", u), 1);
    // An unsigned read clamps to its range: -3 becomes 0, and 5e12 below becomes 4294967295, which
    // is 2^32 - 1.
    EXPECT_EQ(u, 0UL);
    EXPECT_EQ(parser.GetJsonItem(t.get(), "big", u), 1);
    EXPECT_EQ(u, 4294967295UL);
    double d = 1;
    EXPECT_EQ(parser.GetJsonItem(t.get(), "n", d), 1);
    EXPECT_EQ(d, 0.0);  // negatives are no unsigned value
    EXPECT_EQ(parser.GetJsonItem(t.get(), "missing", d), 0);

    char buf[4] = {'x', 0, 0, 0};
    EXPECT_EQ(parser.GetJsonItem(t.get(), "s", buf, 1, 0), 0);  // too small to hold a byte
    EXPECT_EQ(parser.GetJsonItem(t.get(), "n", buf, 4, 0), 0);
    // Both failed reads above left the buffer as it was.
    EXPECT_STREQ(buf, "x");
    EXPECT_EQ(parser.GetJsonItem(t.get(), "s", buf, 4, 0), 1);
    // Four bytes hold three characters and the terminator. A text that had to be cut still counts
    // as read.
    EXPECT_STREQ(buf, "tex");
    // The cast is needed to select the text overload; a bare nullptr does not name a char buffer.
    EXPECT_EQ(parser.GetJsonItem(t.get(), "s", static_cast<char*>(nullptr), 4, 0), 0);
}

// The kind comes from the length and from the marks in the text. Fifteen characters are a point
// whatever they contain, a leading ".=" makes a point even with a tail, and in the three-section
// text the mark of the last section decides.
TEST_F(JsonPlaces, GeometryTextsChooseTheirKind) {
    const std::string line = ".=rYJPNB0BmycA;|.=fgJPNBgGmycA;|-=rYJPNB0BmycA0HAAsEAA;";
    std::string area = line;
    // Two 15-character sections, each followed by a bar, fill indexes 0 to 31. Index 32 is
    // therefore the "-" that opens the third section, and turning it into "*" makes the line an
    // area.
    area[32] = '*';
    struct Case {
        std::string text;
        int result;
        int type;
    } cases[] = {
        {".=rYJPNB0BmycA;", 1, VECTOR_POINT},
        {"x=rYJPNB0BmycAq", 1, VECTOR_POINT},  // 15 characters: a point whatever they are
        {line, 1, VECTOR_LINE},
        {area, 1, VECTOR_AREA},
        {".=rYJPNB0BmycA;tail", 1, VECTOR_POINT},
        {"short", 0, -1},
        {"abcdefghijklmnopqrst", 0, -1},
    };
    for (const Case& c : cases) {
        const std::string json = "{\"g\":\"" + c.text + "\"}";
        Tree t(ParseReply(json));
        CComplexPt g;
        // Compared as true or false, so the test does not depend on which non-zero value means
        // success.
        EXPECT_EQ(parser.GetJsonItem(t.get(), "g", g) != 0, c.result != 0) << c.text;
        if (c.type >= 0) {
            EXPECT_EQ(g.GetType(), c.type) << c.text;
        }
    }
}

// A class pair has exactly one number and one text, in either order. The list of three numbers and
// the bare "x" are skipped without failing the read, so two of the four entries remain.
TEST_F(JsonPlaces, ClassPairsAndArrayItems) {
    Tree t(ParseReply(R"({"c":[[3,"餐饮"],[1,2,3],["酒店",5],"x"],"a":[4,"s"]})"));
    RecList<tag_PoiClaInfo> classes;
    EXPECT_EQ(parser.GetJsonItem(t.get(), "c", classes), 1);
    ASSERT_EQ(classes.GetSize(), 2);
    EXPECT_EQ(classes[0].code, 3);
    EXPECT_EQ(std::string(classes[0].name), Gbk("餐饮"));
    EXPECT_EQ(classes[1].code, 5);
    EXPECT_EQ(parser.GetJsonItem(t.get(), "nothing", classes), 0);
    int v = 0;
    cJSON* a = cJSON_GetObjectItem(t.get(), "a");
    EXPECT_EQ(parser.GetJsonArrayItem(a, 0, v), 1);
    EXPECT_EQ(v, 4);
    // A member of the wrong type, an index past the end and a negative index are all answered with
    // 0.
    EXPECT_EQ(parser.GetJsonArrayItem(a, 1, v), 0);
    EXPECT_EQ(parser.GetJsonArrayItem(a, 2, v), 0);
    EXPECT_EQ(parser.GetJsonArrayItem(a, -1, v), 0);
}

// Only neighbouring parts are merged, so the last A of "A;A;B;B;A" stays. Empty parts count as
// parts: "A;;;B" holds two of them and loses one, and ";" is two empty parts that become one empty
// text.
TEST_F(JsonPlaces, TextHelpers) {
    struct Dedupe {
        const char* in;
        const char* out;
    } dedupe[] = {{"A;A;B;B;A", "A;B;A"}, {"A", "A"}, {"A;;;B", "A;;B"}, {";", ""}, {"A;A;", "A;"}, {"", ""}};
    for (const Dedupe& d : dedupe) {
        char buf[32];
        std::strcpy(buf, d.in);
        CJsonObjParser::DeleteSameStringInAddr(buf);
        EXPECT_STREQ(buf, d.out) << d.in;
    }
    char tel[32];
    // The literal is split before the 5 because "\xAA5" would be read as a single hex escape.
    std::strcpy(tel, "010-1234\xD7\xAA" "5");
    // The text is cut at its first byte outside ASCII, but the answer is the length before the
    // cut: 8 + 2 + 1 = 11.
    EXPECT_EQ(CJsonObjParser::ProcessTelNum(tel), 11);
    EXPECT_STREQ(tel, "010-1234");

    const char* names[] = {"ctrip_hotel", "ctrip_site", "dianping", "house_new", "house_ershou",
                           "dt_stop", "general_ext", "biaozhu_data", "other", nullptr};
    // The first eight names map to their position, 0 to 7. The unknown name at index 8 and the
    // null at index 9 both give -1.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(CJsonObjParser::String2ExtType(names[i]), i < 8 ? i : -1);
    // Kinds 1 to 4 pass unchanged; -1, 0 and 5 fall back to 0.
    for (int k = -1; k <= 5; ++k) EXPECT_EQ(CJsonObjParser::int2PoiType(k), k >= 1 && k <= 4 ? k : 0);
    for (char c : std::string("\"bfnrt")) EXPECT_EQ(CJsonObjParser::IsEscapedQuotes(c), 1);
    for (char c : std::string("\\/ux")) EXPECT_EQ(CJsonObjParser::IsEscapedQuotes(c), 0);
}

// A place's members are found in one walk; each must be the member a look-up
// by its key finds: the first one, keys compared without case.
TEST_F(JsonPlaces, PlaceMembersAreTheOnesTheKeyLookUpFinds) {
    // Several keys occur twice in different case, each time with a second value that would give
    // another result. "Geo" holds a point while the later "geo" is empty, and "DIS" holds a number
    // while the earlier "dis" does not.
    Tree t(ParseReply(R"({"TEL":"010-1中","name":"甲","Name":"乙","dis":"x","DIS":12,"Geo":".=rYJPNB0BmycA;",)"
                      R"("uid":"u1","ADDR":"a;a;b","addr":"c","poitype":3,"detail":1,"Detail":0,"geo":""})"));
    ASSERT_TRUE(t);
    tag_PoiInfo poi;
    ASSERT_EQ(parser.GetPoiContentFromJson(t.get(), poi), 1);
    EXPECT_EQ(poi.name, Gbk("甲"));
    EXPECT_STREQ(poi.uid, "u1");
    EXPECT_STREQ(poi.tel, "010-1");
    EXPECT_STREQ(poi.addr, "a;b");
    EXPECT_EQ(poi.distance, -1);  // the first "dis" is no number
    EXPECT_EQ(poi.poiType, 3);
    EXPECT_EQ(poi.kind, 3);
    EXPECT_EQ(poi.detail, 1);
    CComplexPt byKey;
    // The look-up by key must succeed exactly when the walk found a geometry, and the points must
    // then agree.
    ASSERT_EQ(parser.GetJsonItem(t.get(), "geo", byKey), poi.geo.GetPartSize() > 0 ? 1 : 0);
    ASSERT_GT(byKey.GetPartSize(), 0);
    EXPECT_EQ(poi.geo.GetPartPt(0, 0).x, byKey.GetPartPt(0, 0).x);
    EXPECT_EQ(poi.geo.GetPartPt(0, 0).y, byKey.GetPartPt(0, 0).y);

    const char* const keys[] = {"a", "B", "c", "d"};
    // "a" must find the "A" with 2 and not the later "a" with 3, and "B" the first "b" with 1. "d"
    // has no member and gives null.
    Tree m(ParseReply(R"({"b":1,"A":2,"a":3,"C":4,"b":5})"));
    cJSON* found[4];
    JsonMembers(m.get(), keys, 4, found);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(found[k], cJSON_GetObjectItem(m.get(), keys[k])) << keys[k];
    EXPECT_EQ(found[0]->valueint, 2);
    Tree list(ParseReply("[1,2]"));
    // The array still holds pointers from the object above, so this also shows that each slot is
    // cleared when nothing is found.
    JsonMembers(list.get(), keys, 4, found);
    for (cJSON* f : found) EXPECT_EQ(f, nullptr);
}

// Three numbers must be kept apart here: 25 results in total, 3 entries in the reply's array and 2
// places that could be read. Code that walks the places has to use pois.GetSize().
TEST_F(JsonPlaces, KeywordListWithSuggestedQueries) {
    Tree t(ParseReply(Reply("poi_list.json")));
    tag_PoiRst rst;
    ASSERT_EQ(parser.ParsePoiListRst(t.get(), rst), 1);
    EXPECT_EQ(rst.kind, 0);
    EXPECT_EQ(rst.total, 25);
    EXPECT_EQ(rst.opGel, 1);
    EXPECT_EQ(std::string(rst.keyword), Gbk("咖啡"));
    // "SENum" 0: the statistics become the suggested queries.
    EXPECT_EQ(rst.psrs.count, 2);
    ASSERT_EQ(rst.psrs.texts.GetSize(), 2);
    EXPECT_EQ(Narrow(rst.psrs.texts[0]), Gbk("咖啡馆"));
    EXPECT_EQ(Narrow(rst.psrs.texts[1]), Gbk("咖啡厅"));
    EXPECT_EQ(rst.count, 3);  // the array's size, not the places read
    ASSERT_EQ(rst.pois.GetSize(), 2);
    const tag_PoiInfo& a = rst.pois[0];
    ExpectPoint(a.geo, kP1);
    EXPECT_EQ(std::string(a.name), Gbk("星光咖啡"));
    EXPECT_STREQ(a.uid, "a1b2c3");
    EXPECT_EQ(a.poiType, 2);
    EXPECT_EQ(a.kind, 2);
    EXPECT_EQ(a.distance, 350);
    // The repeated district stays because the two are not neighbours.
    EXPECT_EQ(std::string(a.addr), Gbk("海淀区;中关村;海淀区"));
    EXPECT_STREQ(a.tel, "010-62345678");
    EXPECT_EQ(a.detail, 1);
    const tag_PoiInfo& b = rst.pois[1];
    ExpectPoint(b.geo, kP2);
    EXPECT_EQ(b.distance, -1);  // no "dis"
    EXPECT_EQ(b.kind, 0);
    EXPECT_EQ(b.detail, 0);
    EXPECT_STREQ(b.tel, "(010)88886666");
}

// A missing "content" is a valid empty list and answers 1, whereas a missing "result" or a null
// tree answers 0.
TEST_F(JsonPlaces, ListWithoutContentOrResult) {
    Tree noContent(ParseReply(R"({"result":{"total":0}})"));
    tag_PoiRst rst;
    EXPECT_EQ(parser.ParsePoiListRst(noContent.get(), rst), 1);
    EXPECT_EQ(rst.pois.GetSize(), 0);
    Tree noResult(ParseReply(R"({"content":[]})"));
    EXPECT_EQ(parser.ParsePoiListRst(noResult.get(), rst), 0);
    EXPECT_EQ(parser.ParsePoiListRst(nullptr, rst), 0);
}

TEST_F(JsonPlaces, NearbyKeepsItsPlacesWhenTheCentreIsMissing) {
    Tree t(ParseReply(Reply("nearby.json")));
    tag_PoiRst rst;
    ASSERT_EQ(parser.ParseCircumSearchRst(t.get(), rst), 1);
    EXPECT_EQ(rst.kind, 1);
    EXPECT_EQ(rst.psrs.count, 2);
    ASSERT_EQ(rst.psrs.texts.GetSize(), 2);
    EXPECT_EQ(Narrow(rst.psrs.texts[1]), Gbk("酒店"));
    ASSERT_EQ(rst.pois.GetSize(), 1);
    EXPECT_EQ(rst.pois[0].kind, 1);
    ASSERT_EQ(rst.centerPois.GetSize(), 1);
    EXPECT_EQ(std::string(rst.centerPois[0].name), Gbk("中心点"));

    std::string reply = Reply("nearby.json");
    // Cuts the reply before its centre and closes the object again. This depends on the exact line
    // break and single space before "center" in the corpus file.
    reply = reply.substr(0, reply.find(",\n \"center\"")) + "}";
    Tree noCentre(ParseReply(reply));
    ASSERT_TRUE(noCentre);
    tag_PoiRst partial;
    // An answer of 0 does not mean an empty record: the places read before the centre was missed
    // are still there.
    EXPECT_EQ(parser.ParseCircumSearchRst(noCentre.get(), partial), 0);
    EXPECT_EQ(partial.pois.GetSize(), 1);
}

TEST_F(JsonPlaces, AreaSearch) {
    Tree t(ParseReply(Reply("area.json")));
    tag_PoiRst rst;
    ASSERT_EQ(parser.ParseAreaSearchRst(t.get(), rst), 1);
    EXPECT_EQ(rst.kind, 2);
    EXPECT_EQ(rst.keyword[0], 0);  // the area reply's "wd" is not read
    ASSERT_EQ(rst.pois.GetSize(), 1);
    EXPECT_EQ(rst.pois[0].distance, 0);
    Tree noContent(ParseReply(R"({"result":{}})"));
    EXPECT_EQ(parser.ParseAreaSearchRst(noContent.get(), rst), 1);
}

// A keyword without places still gets a count of 0 and an empty list. Index i therefore means the
// same keyword in totals, counts and poiLists.
TEST_F(JsonPlaces, MultiKeywordListsStayAlignedWithTheKeywords) {
    Tree t(ParseReply(Reply("multi_area.json")));
    tag_MultiPoiRst rst;
    ASSERT_EQ(parser.ParseAreaMultiSearchRst(t.get(), rst), 1);
    EXPECT_EQ(rst.kind, 5);
    ASSERT_EQ(rst.totals.GetSize(), 2);
    EXPECT_EQ(rst.totals[0], 12);
    ASSERT_EQ(rst.counts.GetSize(), 2);
    EXPECT_EQ(rst.counts[0], 2);
    EXPECT_EQ(rst.counts[1], 0);
    ASSERT_EQ(rst.poiLists.GetSize(), 2);
    EXPECT_EQ(rst.poiLists[0].GetSize(), 2);
    EXPECT_EQ(rst.poiLists[1].GetSize(), 0);

    // One entry that is no object fails the whole reply, although the entry before it is good.
    Tree bad(ParseReply(R"({"result":{"result_array":[{"total":1},3]}})"));
    tag_MultiPoiRst r2;
    EXPECT_EQ(parser.ParseAreaMultiSearchRst(bad.get(), r2), 0);
    // A missing array is a failure here, unlike the missing "content" of a plain place list.
    Tree none(ParseReply(R"({"result":{}})"));
    EXPECT_EQ(parser.ParseAreaMultiSearchRst(none.get(), r2), 0);
}

// Covers a place whose record is filled from two sides: the place itself with its bus lines in
// info.poi, and the source's own data in info.ext.
TEST_F(JsonPlaces, StationDetailWithSubwayExtension) {
    Tree t(ParseReply(Reply("poi_detail.json")));
    tag_PoiDeInfo info;
    ASSERT_EQ(parser.ParsePoiDeInfo(t.get(), info), 1);
    EXPECT_EQ(info.poi.kind, 3);
    EXPECT_EQ(std::string(info.poi.addr), Gbk("西城区;西直门"));
    EXPECT_STREQ(info.poi.tel, "");  // all of it past the ASCII part
    EXPECT_STREQ(info.poi.zip, "100044");
    ExpectPoint(info.poi.geo, kP1);
    ASSERT_EQ(info.poi.buslines.GetSize(), 2);
    EXPECT_EQ(std::string(info.poi.buslines[0].addr), Gbk("地铁2号线"));
    EXPECT_EQ(std::string(info.poi.buslines[1].name), Gbk("安河桥北-公益西桥"));
    const tag_PoiExtInfo& ext = info.ext;
    // The number String2ExtType gives for "dt_stop".
    EXPECT_EQ(ext.srcKind, 5);
    ASSERT_EQ(ext.pictures.GetSize(), 2);
    EXPECT_EQ(Narrow(ext.pictures[1]), "p2.jpg");
    EXPECT_EQ(Narrow(ext.price), Gbk("3元"));
    ASSERT_EQ(ext.subwayLines.GetSize(), 1);
    EXPECT_STREQ(ext.subwayLines[0].firstTime, "05:10");
    EXPECT_STREQ(ext.subwayLines[0].lastTime, "23:30");
    EXPECT_EQ(std::string(ext.subwayLines[0].terminals), Gbk("环线"));
    // Nested arrays are read in place; an exit without a name is dropped.
    ASSERT_EQ(ext.subwayExits.GetSize(), 3);
    EXPECT_EQ(Narrow(ext.subwayExits[0].exitName), Gbk("A口"));
    EXPECT_EQ(Narrow(ext.subwayExits[0].exitRound), Gbk("西北"));
    EXPECT_EQ(Narrow(ext.subwayExits[0].busStop), Gbk("西直门公交站"));
    EXPECT_EQ(Narrow(ext.subwayExits[1].exitName), Gbk("B口"));
    EXPECT_EQ(Narrow(ext.subwayExits[2].exitName), Gbk("C口"));
    EXPECT_EQ(ext.around.GetSize(), 0);
}

TEST_F(JsonPlaces, DetailOfOtherSources) {
    Tree t(ParseReply(Reply("poi_detail_ext.json")));
    tag_PoiDeInfo info;
    ASSERT_EQ(parser.ParsePoiDeInfo(t.get(), info), 1);
    EXPECT_EQ(info.poi.kind, 0);
    const tag_PoiExtInfo& ext = info.ext;
    EXPECT_EQ(ext.srcKind, 0);
    ASSERT_EQ(ext.details.GetSize(), 1);
    EXPECT_EQ(Narrow(ext.details[0].title), Gbk("星级"));
    EXPECT_EQ(Narrow(ext.details[0].info), Gbk("五星"));
    ASSERT_EQ(ext.titleLinks.GetSize(), 1);
    EXPECT_EQ(Narrow(ext.titleLinks[0].info), "http://example.invalid/b");
    ASSERT_EQ(ext.around.GetSize(), 1);
    EXPECT_EQ(Narrow(ext.around[0].info), Gbk("王府井"));

    // A station needs its bus lines; an unknown source is 255.
    Tree station(ParseReply(R"({"content":{"poiType":1,"ext":{"src_name":"x"}}})"));
    // The answer is 0 for the missing bus lines, yet srcKind is set, so the extension is read even
    // when the place fails. The -1 of String2ExtType for an unknown name appears as 255.
    tag_PoiDeInfo s;
    EXPECT_EQ(parser.ParsePoiDeInfo(station.get(), s), 0);
    EXPECT_EQ(s.ext.srcKind, 255);
    Tree none(ParseReply(R"({"result":{}})"));
    EXPECT_EQ(parser.ParsePoiDeInfo(none.get(), s), 0);
}

TEST_F(JsonPlaces, Cities) {
    Tree t(ParseReply(Reply("city.json")));
    tag_CityQueryRst city;
    ASSERT_EQ(parser.ParseCityQueryRst(t.get(), city), 1);
    EXPECT_EQ(std::string(city.name), Gbk("北京市"));
    EXPECT_EQ(city.cityType, 1);
    EXPECT_EQ(city.code, 131);
    EXPECT_EQ(city.level, 12);
    EXPECT_STREQ(city.uid, "bj");
    ExpectPoint(city.geo, kP1);
    EXPECT_EQ(city.supBus, 1);
    EXPECT_EQ(city.supSubway, 1);
    EXPECT_EQ(city.supTraffic, 0);

    Tree c(ParseReply(Reply("center_city.json")));
    tag_CityQueryRst centre;
    ASSERT_EQ(parser.ParseCenterCityRst(c.get(), centre), 1);
    EXPECT_EQ(std::string(centre.name), Gbk("上海市"));
    EXPECT_EQ(centre.cityType, 2);
    EXPECT_EQ(centre.code, 289);
    EXPECT_EQ(centre.supBus, 1);
    EXPECT_EQ(centre.supTraffic, 1);

    // This reader takes the city object itself, with its members at the top level, not a whole
    // reply.
    Tree cur(ParseReply(R"({"code":75,"level":10,"name":"x","type":3,"sup_bus":1})"));
    tag_CityQueryRst current;
    ASSERT_EQ(parser.GetCurrentCityFromJson(cur.get(), current), 1);
    EXPECT_EQ(current.code, 75);
    EXPECT_EQ(current.cityType, 3);
    EXPECT_EQ(current.supBus, 1);

    Tree l(ParseReply(Reply("city_list.json")));
    tag_CityListRst list;
    ASSERT_EQ(parser.ParseCityList(l.get(), list), 1);
    EXPECT_EQ(list.currentNull, 1);
    EXPECT_EQ(list.count, 2);
    ASSERT_EQ(list.cities.GetSize(), 2);
    EXPECT_EQ(list.cities[1].code, 289);
    EXPECT_EQ(list.cities[1].num, 7);
    EXPECT_EQ(std::string(list.cities[1].name), Gbk("上海市"));
}

// Both parsers give a centre and a level, but with different precision: the special query keeps
// the decimals of its text, the district gives whole units.
TEST_F(JsonPlaces, SpecialQueryAndDistrict) {
    Tree t(ParseReply(Reply("search_special.json")));
    tag_EspecailQueryRst rst;
    ASSERT_EQ(parser.ParseEspecialQueryRst(t.get(), rst), 1);
    EXPECT_DOUBLE_EQ(rst.x, 12958162.35);
    EXPECT_DOUBLE_EQ(rst.y, 4830250.12);
    EXPECT_EQ(rst.level, 14);
    struct Case {
        const char* json;
        // The level is required, and so is the comma between the two coordinates; the third case
        // has both and passes.
        int result;
    } cases[] = {{R"({"content":["1,2"]})", 0}, {R"({"content":["12",3]})", 0}, {R"({"content":["1,2",3]})", 1}};
    for (const Case& c : cases) {
        Tree x(ParseReply(c.json));
        tag_EspecailQueryRst r;
        EXPECT_EQ(parser.ParseEspecialQueryRst(x.get(), r), c.result) << c.json;
    }

    Tree d(ParseReply(Reply("district.json")));
    tag_CityQueryRst city;
    // Set before the call because the district's result is expected to carry this level.
    city.level = 11;
    tag_EspecailQueryRst at;
    ASSERT_EQ(parser.ParseDistrictRst(d.get(), at, city), 1);
    EXPECT_EQ(at.level, 11);
    EXPECT_EQ(at.x, 12958162.0);
    EXPECT_EQ(at.y, 4830250.0);
    // A district needs at least one entry, and that entry needs a geometry.
    Tree empty(ParseReply(R"({"result":{},"content":[]})"));
    EXPECT_EQ(parser.ParseDistrictRst(empty.get(), at, city), 0);
    Tree noPoint(ParseReply(R"({"result":{},"content":[{"name":"x"}]})"));
    EXPECT_EQ(parser.ParseDistrictRst(noPoint.get(), at, city), 0);
}

// The parts of an entry are joined and split where the query is found: a, b, c, d with the query
// "c" gives the prefix "ab" and the display "cd". Without a match the split falls before the
// fourth part, as in "onetwothree" and "four".
TEST_F(JsonPlaces, SuggestionsSplitAroundTheQuery) {
    Tree t(ParseReply(Reply("suggestion.json")));
    tag_SuggestionResult rst;
    ASSERT_EQ(parser.ParseSuggestRst(t.get(), rst), 1);
    EXPECT_EQ(Narrow(rst.query), "c");
    EXPECT_EQ(rst.p, 1);
    EXPECT_EQ(rst.t, 3);
    // "short$only$" has too few marks; "x$y$z$$4$" has no match and no fourth
    // part, so it gives only its number.
    ASSERT_EQ(rst.numbers.GetSize(), 4);
    // Numbers and displays do not share an index throughout. The entry that gives only its number
    // takes numbers[1], so displays[1] belongs to numbers[2] and displays[2] to numbers[3].
    EXPECT_EQ(rst.numbers[0], 7);
    EXPECT_EQ(rst.numbers[1], 4);
    EXPECT_EQ(rst.numbers[3], 12);
    ASSERT_EQ(rst.displays.GetSize(), 3);
    EXPECT_EQ(Narrow(rst.displays[0]), "cd");
    EXPECT_EQ(Narrow(rst.prefixes[0]), "ab");
    EXPECT_EQ(Narrow(rst.firsts[0]), "a");
    EXPECT_EQ(Narrow(rst.seconds[0]), "b");
    EXPECT_EQ(Narrow(rst.thirds[0]), "c");
    EXPECT_EQ(Narrow(rst.displays[1]), "four");
    EXPECT_EQ(Narrow(rst.prefixes[1]), "onetwothree");
    EXPECT_EQ(Narrow(rst.displays[2]), Gbk("大街"));
    EXPECT_EQ(Narrow(rst.prefixes[2]), Gbk("北京海淀中关村"));

    // Without a query the parse still succeeds, but even a well-formed entry is not read.
    Tree noQuery(ParseReply(R"({"s":["a$b$c$d$1$"]})"));
    tag_SuggestionResult none;
    EXPECT_EQ(parser.ParseSuggestRst(noQuery.get(), none), 1);
    EXPECT_EQ(none.numbers.GetSize(), 0);
}

TEST_F(JsonPlaces, ShortUrlAndPlaceByShortUrl) {
    Tree t(ParseReply(Reply("short_url.json")));
    CVString url;
    ASSERT_EQ(parser.ParseShortUrl(t.get(), url), 1);
    EXPECT_EQ(Narrow(url), "http://t.example.invalid/abc");
    // The state decides: a reply marked as failed is refused although it carries a url.
    Tree failed(ParseReply(R"({"state":"fail","url":"x"})"));
    EXPECT_EQ(parser.ParseShortUrl(failed.get(), url), 0);

    // This reply keeps its UTF-8 form until its two texts are read.
    const std::string raw = Reply("poi_by_short_url.json");
    // JsonParseUtf8 is used in place of ParseReply because the parser converts the texts of this
    // reply itself; the checks below expect them in GBK.
    Tree p(JsonParseUtf8(raw.data(), static_cast<unsigned>(raw.size())));
    tag_PoiInfo poi;
    ASSERT_EQ(parser.ParsePoiRGCInfo(p.get(), poi), 1);
    // The point is in hundredths like kP1 but ends in 00, so it stands for whole units.
    ExpectPoint(poi.geo, _VPoint{1295816200, 483025000});
    EXPECT_EQ(std::string(poi.name), Gbk("星光咖啡"));
    EXPECT_EQ(std::string(poi.addr), Gbk("中关村大街27号"));
    // The two coordinates must be separated by a bar; a comma is refused.
    Tree noBar(ParseReply(R"({"content":{"point":"1,2"}})"));
    EXPECT_EQ(parser.ParsePoiRGCInfo(noBar.get(), poi), 0);
}

TEST_F(JsonPlaces, PoiBackgroundCells) {
    Tree t(ParseReply(Reply("poi_bkg.json")));
    tag_PoiBkgDataRst rst;
    // An old keyword is put in first to show that the parser replaces it.
    rst.keyword = "old";
    ASSERT_EQ(parser.ParsePoiBkgDataRst(t.get(), rst), 1);
    EXPECT_EQ(rst.count, 2);
    EXPECT_EQ(Narrow(rst.keyword), Gbk("餐厅"));
    ASSERT_EQ(rst.cells.GetSize(), 2);
    // The tile id is a text of three numbers joined by underscores, which are stored in their
    // order.
    EXPECT_EQ(rst.cells[0].tileId[0], 18);
    EXPECT_EQ(rst.cells[0].tileId[1], 1);
    EXPECT_EQ(rst.cells[0].tileId[2], 2);
    ASSERT_EQ(rst.cells[0].pois.GetSize(), 2);
    EXPECT_EQ(rst.cells[0].pois[0].x, 12958162.0);  // whole units only
    // These are the limits of the unsigned reader seen above, 0 and 2^32 - 1.
    EXPECT_EQ(rst.cells[0].pois[1].x, 0.0);
    EXPECT_EQ(rst.cells[0].pois[1].y, 4294967295.0);
    EXPECT_EQ(std::string(rst.cells[0].pois[1].name), Gbk("餐厅二"));
    EXPECT_EQ(rst.cells[1].tileId[0], 17);

    // A cell without its list ends the walk; what came before stays.
    Tree stop(ParseReply(R"({"result":{},"content":[{"tileid":"1_2_3","uids":[]},{"tileid":"4_5_6"},{"tileid":"7_8_9","uids":[]}]})"));
    tag_PoiBkgDataRst r2;
    EXPECT_EQ(parser.ParsePoiBkgDataRst(stop.get(), r2), 1);
    // The first cell counts although its list is empty. The third is complete but lies behind the
    // broken one and is not reached, and the answer is still 1.
    EXPECT_EQ(r2.cells.GetSize(), 1);
}

}  // namespace
