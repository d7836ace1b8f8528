// Routes with their instruction texts, bus lines, route addresses,
// geocoding, location and the offline replies. Expected texts are written
// here in UTF-8 and compared after iconv to GBK.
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

// Replies are either loaded by name with Reply or written inline, parsed to a Tree, and read
// through the fixture's parser. Two bus tests skip JSON and fill the records by hand, so that odd
// groupings can be given to BuildBusTipString directly.
class JsonRoutes : public zmtest::JsonTest {};

const char kB[] = "<font color=\"#000000\">";

// Wraps a name or action the way the marked texts do. The comparison is exact, so a change to the
// colour or the quoting in the engine's markup has to be repeated in kB.
std::string B(const std::string& s) { return std::string(kB) + s + "</font>"; }

// A macro rather than a function, so a failure is reported at the line of the caller and a case
// label can still be added with <<.
#define EXPECT_TEXT(cvstring, utf8) EXPECT_EQ(Narrow(cvstring), Gbk(utf8))

TEST_F(JsonRoutes, DistanceAndTimeTexts) {
    struct Dis {
        int metres;
        const char* text;
    } dis[] = {{5, "10米"}, {14, "10米"}, {15, "20米"}, {999, "1000米"}, {1000, "1.0公里"}, {1234, "1.2公里"},
               {0, "unchanged"}, {-3, "unchanged"}};
    // Below 1000 m the value is rounded to the nearest ten, so 14 gives 10 and 15 gives 20. The
    // unit is chosen before rounding, which is why 999 reads 1000米 and not 1.0公里. From 1000 on,
    // one decimal of a kilometre is shown.
    for (const Dis& d : dis) {
        // The text set beforehand proves that 0 and -3 leave the output alone instead of emptying
        // it.
        CVString out("unchanged");
        FormatDisString(d.metres, out);
        EXPECT_TEXT(out, d.text) << d.metres;
    }
    struct Time {
        int seconds;
        const char* text;
    } times[] = {{59, "1分钟"}, {3700, "1小时1分钟"}, {90061, "1天1小时"}, {0, "1分钟"}, {7260, "2小时1分钟"}};
    // At most two units are shown and the rest is cut off: 90061 s is 1 day, 1 hour and 61 s, and
    // the minute is dropped; 3700 s is 1 hour and 100 s, which gives 1 minute. Anything under a
    // minute, 0 included, reads as 1分钟.
    for (const Time& t : times) {
        CVString out;
        FormatTimeString(t.seconds, out);
        EXPECT_TEXT(out, t.text) << t.seconds;
    }
}

TEST_F(JsonRoutes, PlanKinds) {
    struct Case {
        EN_TRAFFIC_KIND kind;
        int policy;
        int plan;
    } cases[] = {{TRAFFIC_BUS, 2, 4}, {TRAFFIC_BUS, 3, 5}, {TRAFFIC_BUS, 4, 6}, {TRAFFIC_BUS, 0, 3},
                 {TRAFFIC_CAR, 0, 0}, {TRAFFIC_CAR, 1, 1}, {TRAFFIC_CAR, 2, 2}, {TRAFFIC_CAR, 3, 3},
                 {TRAFFIC_CAR, -1, 3}, {TRAFFIC_FOOT, 1, 3}};
    // Bus policies 2 to 4 map to plans 4 to 6, while car policies 0 to 3 keep their number. Plan 3
    // is also the fallback: bus policy 0, car policy -1 and the foot case all end there.
    for (const Case& c : cases) EXPECT_EQ(int2PlanKind(c.kind, c.policy), c.plan) << c.kind << " " << c.policy;
}

TEST_F(JsonRoutes, CarRouteRecordsAndTexts) {
    Tree t(ParseReply(Reply("car_route.json")));
    tag_CarRouteRst rst;
    ASSERT_EQ(parser.ParseCarRouteRst(t.get(), rst), 1);
    EXPECT_EQ(rst.total, 1);
    EXPECT_EQ(rst.policy, 1);
    // Follows from policy 1 through the car mapping checked in PlanKinds.
    EXPECT_EQ(rst.planKind, 1);
    EXPECT_EQ(rst.startCity.code, 131);
    EXPECT_EQ(std::string(rst.startCity.name), Gbk("北京市"));
    EXPECT_EQ(rst.endCity.code, 132);
    EXPECT_STREQ(rst.start.uid, "s");
    EXPECT_EQ(std::string(rst.start.name), Gbk("起点"));
    EXPECT_STREQ(rst.end.uid, "e");  // the last of "end"; the others are via points
    EXPECT_EQ(rst.end.busStop, 1);
    const tag_CarRoute& r = rst.route;
    EXPECT_EQ(r.distance, 1248);
    EXPECT_EQ(r.time, 300);
    ASSERT_EQ(r.keyPoints.GetSize(), 4);
    ASSERT_EQ(r.steps.GetSize(), 4);
    EXPECT_EQ(std::string(r.keyPoints[1].actionText), Gbk("行驶"));
    EXPECT_EQ(std::string(r.keyPoints[1].turnText), Gbk("右转"));
    EXPECT_EQ(r.keyPoints[1].direction, 90);
    EXPECT_EQ(std::string(r.steps[2].roadTypeText), Gbk("桥"));
    EXPECT_EQ(std::string(r.steps[1].roadName), Gbk("中关村大街"));

    // k[1] to k[3] walk the list's storage directly, so this relies on the records lying next to
    // each other and on the list not growing while k is in use.
    const tag_CarRouteKeyPt* k = &r.keyPoints[0];
    // A key point's text describes the move into the step after it: k[1] names the bridge of
    // steps[2] and shows that step's 10 m. The departure and the arrivals carry no distance, so
    // there distanceText equals the plain instruction.
    EXPECT_TEXT(k[0].instruction, "从起点向正北方向出发");
    EXPECT_TEXT(k[0].distanceText, "从起点向正北方向出发");
    EXPECT_TEXT(k[0].markedInstruction, "从" + B("起点") + "向正北方向出发");
    // A nameless bridge is named by its road type and joined with "上".
    EXPECT_TEXT(k[1].instruction, "右转上桥");
    EXPECT_TEXT(k[1].distanceText, "右转上桥 - 10米");
    EXPECT_TEXT(k[1].markedInstruction, B("右转") + "上" + B("桥"));
    EXPECT_TEXT(k[2].instruction, "直行到达终点");
    EXPECT_TEXT(k[2].distanceText, "直行到达终点");
    EXPECT_TEXT(k[2].markedInstruction, B("直行") + "到达" + B("终点"));
    EXPECT_TEXT(k[3].instruction, "到达终点");
    EXPECT_TEXT(k[3].markedInstruction, "到达" + B("终点"));
    // The trailing comma belongs to the text, which reads on into the key point of the same index:
    // along the street for 1.2公里, then 右转上桥.
    EXPECT_TEXT(r.steps[1].instruction, "沿中关村大街行驶1.2公里,");
    EXPECT_TEXT(r.steps[1].markedInstruction, "沿" + B("中关村大街") + "行驶1.2公里,");
    EXPECT_TEXT(r.steps[2].instruction, "沿桥行驶10米,");
    // An empty text is not tied to being the first step: in MoreKeyPointsThanStepsAndEmptyLists a
    // first step with a distance of 500 does get one.
    EXPECT_TRUE(r.steps[0].instruction.IsEmpty());
    EXPECT_TRUE(r.steps[3].instruction.IsEmpty());
}

// From the second step on, a line begins with the end point of the step before, so that the drawn
// route has no gaps. Three points instead of step 0's two is the sign of one join; joining twice
// would add a fourth.
TEST_F(JsonRoutes, StepLinesAreJoinedOnce) {
    Tree t(ParseReply(Reply("car_route.json")));
    tag_CarRouteRst rst;
    ASSERT_EQ(parser.ParseCarRouteRst(t.get(), rst), 1);
    const RecList<tag_Link>& s = rst.route.steps;
    ASSERT_EQ(s[0].geo.GetPartContentSize(0), 2);
    for (int i = 1; i < 4; ++i) {
        ASSERT_EQ(s[i].geo.GetPartContentSize(0), 3) << i;
        const CComplexPt& prev = s[i - 1].geo;
        // The last point is a sound reference even though prev was itself extended, because the
        // joined point goes in at the front.
        const _VPoint end = prev.GetPartPt(0, prev.GetPartContentSize(0) - 1);
        EXPECT_EQ(s[i].geo.GetPartPt(0, 0).x, end.x) << i;
        EXPECT_EQ(s[i].geo.GetPartPt(0, 0).y, end.y) << i;
    }
    EXPECT_EQ(s[1].geo.GetPartPt(0, 0).x, 1295816735);
    // Index 1 holds a different point from index 0, so the joined point was inserted and did not
    // overwrite the step's own.
    EXPECT_EQ(s[1].geo.GetPartPt(0, 1).x, 1295900000);
}

// Walking shares the car record and the text building. The verb becomes 步行 in place of 行驶, while
// the departure text is the same as for a car.
TEST_F(JsonRoutes, FootRouteUsesTheWalkingTexts) {
    Tree t(ParseReply(Reply("foot_route.json")));
    tag_CarRouteRst rst;
    ASSERT_EQ(parser.ParseFootRouteRst(t.get(), rst), 1);
    EXPECT_EQ(rst.planKind, 0);
    EXPECT_EQ(std::string(rst.route.keyPoints[1].actionText), Gbk("步行"));
    EXPECT_TEXT(rst.route.steps[1].instruction, "沿中关村大街步行1.2公里,");
    EXPECT_TEXT(rst.route.keyPoints[0].instruction, "从起点向正北方向出发");
}

TEST_F(JsonRoutes, CodesOutsideTheTablesGiveEmptyTexts) {
    // The smallest int is written as a subtraction because 2147483648 does not fit an int before
    // the minus sign is applied.
    const int codes[] = {-1, 25, 2147483647, -2147483647 - 1};
    for (int code : codes) {
        const std::string c = std::to_string(code);
        const std::string json = R"({"result":{},"content":{"kps":[{"rt":)" + c + R"(,"tt":)" + c +
                                 R"(}],"rss":[{"t":)" + c + R"(,"d":30}]}})";
        Tree t(ParseReply(json));
        tag_CarRouteRst rst;
        ASSERT_EQ(parser.ParseCarRouteRst(t.get(), rst), 1) << code;
        EXPECT_STREQ(rst.route.keyPoints[0].actionText, "") << code;
        EXPECT_STREQ(rst.route.keyPoints[0].turnText, "") << code;
        EXPECT_STREQ(rst.route.steps[0].roadTypeText, "") << code;
        // With neither a road name, a road type nor a verb to use, the sentence shrinks to the
        // distance and its comma; the step is not dropped.
        EXPECT_TEXT(rst.route.steps[0].instruction, "30米,");
    }
    // Road type 20 is one above the 19 that is still read below, so a bound that is off by one
    // fails here, where the larger codes above would only catch a missing check.
    Tree past(ParseReply(R"({"result":{},"content":{"kps":[{"rt":20,"tt":24}],"rss":[{"t":20,"d":1}]}})"));
    tag_CarRouteRst pastRst;
    ASSERT_EQ(parser.ParseCarRouteRst(past.get(), pastRst), 1);
    EXPECT_STREQ(pastRst.route.keyPoints[0].actionText, "");
    EXPECT_STREQ(pastRst.route.keyPoints[0].turnText, "");
    EXPECT_STREQ(pastRst.route.steps[0].roadTypeText, "");
    // The last entries of each table are still read.
    Tree last(ParseReply(R"({"result":{},"content":{"kps":[{"rt":6,"tt":20}],"rss":[{"t":19,"d":1}]}})"));
    tag_CarRouteRst rst;
    ASSERT_EQ(parser.ParseCarRouteRst(last.get(), rst), 1);
    EXPECT_EQ(std::string(rst.route.keyPoints[0].turnText), Gbk("西北方向"));
    EXPECT_EQ(std::string(rst.route.keyPoints[0].actionText), Gbk("到达终点(在右侧)"));
    EXPECT_EQ(std::string(rst.route.steps[0].roadTypeText), Gbk("提前右转道"));
}

TEST_F(JsonRoutes, MoreKeyPointsThanStepsAndEmptyLists) {
    // Three key points against one step: none of them has a following step to name, so their texts
    // are the bare turn words and the missing steps must not be read.
    Tree t(ParseReply(R"({"result":{"end":[]},"content":{"kps":[{"tt":1},{"tt":4},{"tt":10}],"rss":[{"n":"A","d":500}]}})"));
    tag_CarRouteRst rst;
    ASSERT_EQ(parser.ParseCarRouteRst(t.get(), rst), 1);
    // No key point has "rt", so no verb stands between the road name and the distance.
    EXPECT_TEXT(rst.route.steps[0].instruction, "沿A500米,");
    EXPECT_TEXT(rst.route.keyPoints[0].instruction, "直行");
    EXPECT_TEXT(rst.route.keyPoints[2].instruction, "左转");
    EXPECT_STREQ(rst.end.uid, "");

    // An empty "kps" list is accepted, while a reply without "kps" fails further down. Step 0 has
    // no "g" and therefore no end point to offer to step 1.
    Tree empty(ParseReply(R"({"result":{},"content":{"kps":[],"rss":[{"d":0},{"d":5,"g":".=rYJPNB0BmycA;"}]}})"));
    tag_CarRouteRst e;
    ASSERT_EQ(parser.ParseCarRouteRst(empty.get(), e), 1);
    EXPECT_EQ(e.route.steps[1].geo.GetPartContentSize(0), 1);  // nothing to join to
    Tree noKps(ParseReply(R"({"result":{},"content":{"rss":[]}})"));
    EXPECT_EQ(parser.ParseCarRouteRst(noKps.get(), e), 0);
    Tree noContent(ParseReply(R"({"result":{}})"));
    EXPECT_EQ(parser.ParseCarRouteRst(noContent.get(), e), 0);
}

TEST_F(JsonRoutes, BusRouteRecordsAndTexts) {
    Tree t(ParseReply(Reply("bus_route.json")));
    tag_BusRouteRst rst;
    ASSERT_EQ(parser.ParseBusRouteRst(t.get(), rst), 1);
    EXPECT_EQ(rst.total, 2);
    EXPECT_EQ(rst.policy, 3);
    // Bus policy 3 becomes plan 5, the shift by two seen in PlanKinds.
    EXPECT_EQ(rst.planKind, 5);
    EXPECT_EQ(rst.lineType1, 1);
    EXPECT_EQ(rst.end.busStop, 1);
    ASSERT_EQ(rst.plans.GetSize(), 2);
    const tag_BusRoute& p = rst.plans[0];
    EXPECT_EQ(p.first, 12);
    EXPECT_EQ(p.second, 34);
    ASSERT_EQ(p.lineGroups.GetSize(), 1);
    ASSERT_EQ(p.lineGroups[0].GetSize(), 2);
    // A group has one transfer more than it has lines: transfer i leads to line i, and the last
    // one leads from the final line to the destination. Two lines therefore need three transfers.
    ASSERT_EQ(p.transferGroups[0].GetSize(), 3);
    const tag_BusLine* l = &p.lineGroups[0][0];
    const tag_BusTransStop* s = &p.transferGroups[0][0];
    EXPECT_STREQ(l[0].startUid, "a");
    EXPECT_STREQ(l[0].endUid, "b");
    EXPECT_EQ(l[0].stationNum, 5);
    EXPECT_EQ(s[1].walkDirection, 2);
    EXPECT_STREQ(s[1].offUid, "off1");

    // An 8 m first walk names no distance.
    EXPECT_TEXT(s[0].instruction[BUS_TEXT_ARRIVE], "步行,到达西单站");
    // The walk text stays empty for the 8 m walk; the 300 m walk of the second plan fills the same
    // slot.
    EXPECT_TRUE(s[0].instruction[BUS_TEXT_WALK].IsEmpty());
    EXPECT_TEXT(s[0].instruction[BUS_TEXT_BOARD], "在西单站上车,乘坐1路 - 5站");
    EXPECT_TEXT(l[0].instruction, "乘坐1路, 经过5站, 到达西单站");
    EXPECT_TEXT(l[0].markedInstruction, "乘坐" + B("1路") + ", 经过5站, 到达" + B("西单站"));
    EXPECT_TEXT(s[1].instruction[BUS_TEXT_WALK], "步行120米,到达复兴门站");
    EXPECT_TEXT(s[1].instruction[BUS_TEXT_WALK_MARKED], B("步行") + "120米,到达" + B("复兴门站"));
    // In a middle transfer this slot covers getting off the previous line and the length of the
    // walk. The walk's target is in BUS_TEXT_WALK and the next line in BUS_TEXT_BOARD.
    EXPECT_TEXT(s[1].instruction[BUS_TEXT_ARRIVE], "在西单站下车,步行 - 120米");
    EXPECT_TEXT(s[1].instruction[BUS_TEXT_BOARD], "在复兴门站上车,乘坐300路 - 3站");
    EXPECT_TEXT(l[1].instruction, "乘坐300路, 经过3站, 到达公主坟站");
    EXPECT_TEXT(s[2].instruction[BUS_TEXT_ARRIVE], "在公主坟站下车");
    // After the last line there is nothing to board, so the boarding slot holds the arrival at the
    // destination instead.
    EXPECT_TEXT(s[2].instruction[BUS_TEXT_BOARD], "到达公主坟东");
    ASSERT_EQ(p.totals.GetSize(), 1);
    EXPECT_EQ(p.totals[0], 5128u);

    const tag_BusRoute& q = rst.plans[1];
    const tag_BusTransStop* u = &q.transferGroups[0][0];
    EXPECT_TEXT(u[0].instruction[BUS_TEXT_ARRIVE], "步行,到达西单站 - 300米");
    EXPECT_TEXT(u[0].instruction[BUS_TEXT_WALK], "步行300米,到达西单站");
    EXPECT_TEXT(u[0].instruction[BUS_TEXT_BOARD], "在西单站上车,乘坐地铁1号线 - 8站");
    EXPECT_TEXT(q.lineGroups[0][0].instruction, "乘坐地铁1号线, 经过8站, 到达公主坟站");
    EXPECT_TEXT(u[1].instruction[BUS_TEXT_BOARD], "到达终点");
    EXPECT_EQ(q.totals[0], 9320u);
}

TEST_F(JsonRoutes, BusNamesAndAlternatives) {
    struct Name {
        const char* line;
        const char* shown;
    } names[] = {{"1路(甲-乙)", "1路"}, {"地铁1号线", "地铁1号线"}, {"300", "300路"}, {"(x)", "路"}};
    // The shown name is cut at the opening bracket, and 路 is added unless the rest already ends in
    // a line word: 1路(甲-乙) becomes 1路, 300 becomes 300路, and 地铁1号线 stays. A name that is all
    // bracket leaves just the suffix.
    for (const Name& n : names) {
        tag_BusRouteRst rst;
        rst.total = 1;
        tag_BusRoute plan;
        RecList<tag_BusLine> lines;
        tag_BusLine line;
        CopyText(line.name, sizeof line.name, Gbk(n.line).c_str());
        lines.SetAtGrow(0, line);
        RecList<tag_BusTransStop> stops;
        tag_BusTransStop a, b;
        // One stop is named without 站 and the other with it. Both show as 西单站 below, so the suffix
        // is added only where it is lacking.
        CopyText(a.onName, sizeof a.onName, Gbk("西单").c_str());
        CopyText(b.offName, sizeof b.offName, Gbk("西单站").c_str());
        stops.SetAtGrow(0, a);
        stops.SetAtGrow(1, b);
        // Each list is complete before it is put into its parent, so the test does not depend on
        // whether SetAtGrow copies.
        plan.lineGroups.SetAtGrow(0, lines);
        plan.transferGroups.SetAtGrow(0, stops);
        // A second group whose line differs in its compared text offers it
        // as an alternative.
        RecList<tag_BusLine> other;
        tag_BusLine alt;
        std::strcpy(alt.name, "52");
        // The first line's groupText is left unset, so this value differs from it. The second
        // group gets no transfers: as an alternative it contributes only its line name, which also
        // receives the 路 suffix.
        std::strcpy(alt.groupText, "other");
        other.SetAtGrow(0, alt);
        plan.lineGroups.SetAtGrow(1, other);
        rst.plans.SetAtGrow(0, plan);
        parser.BuildBusTipString(rst);
        const tag_BusRoute& p = rst.plans[0];
        EXPECT_TEXT(p.transferGroups[0][0].instruction[BUS_TEXT_BOARD], std::string("在西单站上车,乘坐") + n.shown + " - 0站");
        EXPECT_TEXT(p.lineGroups[0][0].instruction, std::string("乘坐") + n.shown + ", 经过0站, 到达西单站.也可乘坐52路");
        // The marked text sets the alternative on a new line with its own colours, written with 0x
        // where kB uses #, whereas the plain text just adds a sentence after a full stop.
        EXPECT_TEXT(p.lineGroups[0][0].markedInstruction,
                    "乘坐" + B(n.shown) + ", 经过0站, 到达" + B("西单站") +
                        "<br/><font color=\"0x808080\">也可乘坐:</font><font color=\"0x3d6dcc\">52路</font>");
    }
}

TEST_F(JsonRoutes, BusGroupsThatDoNotFitAreLeftWithoutTexts) {
    tag_BusRouteRst rst;
    // Claims five plans while the list holds one, so the loop over plans must be bounded by the
    // list and not by this count.
    rst.total = 5;
    tag_BusRoute plan;
    RecList<tag_BusLine> lines;
    lines.SetAtGrow(0, tag_BusLine());
    RecList<tag_BusTransStop> stops;
    stops.SetAtGrow(0, tag_BusTransStop());  // one transfer for one line: one short
    plan.lineGroups.SetAtGrow(0, lines);
    plan.transferGroups.SetAtGrow(0, stops);
    plan.lineGroups.SetAtGrow(1, RecList<tag_BusLine>());  // no transfer group at all
    // A leftover total, put here so that the check for an empty list shows the old totals being
    // cleared and none added for groups that do not fit.
    plan.totals.SetAtGrow(0, 99u);
    rst.plans.SetAtGrow(0, plan);
    parser.BuildBusTipString(rst);
    EXPECT_EQ(rst.plans[0].totals.GetSize(), 0);
    EXPECT_TRUE(rst.plans[0].lineGroups[0][0].instruction.IsEmpty());
}

TEST_F(JsonRoutes, BusLineDetails) {
    Tree t(ParseReply(Reply("bus_line.json")));
    tag_BusLineDetailRst rst;
    ASSERT_EQ(parser.ParseBusLineDeInfo(t.get(), rst), 1);
    EXPECT_EQ(rst.total, 1);
    // Read on its own and not derived from the details: it is 2 while the list has a single entry.
    EXPECT_EQ(rst.count, 2);
    ASSERT_EQ(rst.details.GetSize(), 1);
    const tag_BusLineDetail& d = rst.details[0];
    // The detail record keeps the bracketed part of the name, which the route texts cut off.
    EXPECT_EQ(std::string(d.name), Gbk("1路(老山公交场站-四惠枢纽站)"));
    EXPECT_STREQ(d.startTime, "05:30");
    EXPECT_STREQ(d.endTime, "23:00");
    EXPECT_EQ(d.monTicket, 1);
    EXPECT_EQ(d.maxPrice, 2);
    ASSERT_EQ(d.stations.GetSize(), 2);
    EXPECT_EQ(std::string(d.stations[1].name), Gbk("四惠枢纽站"));
    EXPECT_EQ(d.geo.GetType(), VECTOR_LINE);
    Tree noContent(ParseReply(R"({"result":{}})"));
    EXPECT_EQ(parser.ParseBusLineDeInfo(noContent.get(), rst), 0);
}

// Either end of the route can come back as places or as cities. Here the start is a list of places
// and the end a list of cities, and the two flags tell the caller which list to read.
TEST_F(JsonRoutes, RouteAddressCandidatesStartEmpty) {
    Tree t(ParseReply(Reply("route_addr.json")));
    tag_RouteAddrRst rst;
    ASSERT_EQ(parser.ParseRouteAddrRst(t.get(), rst), 1);
    const tag_RPAddrResultInfo& info = rst.info;
    EXPECT_EQ(info.startIsCityList, 0);
    EXPECT_EQ(info.endIsCityList, 1);
    EXPECT_EQ(std::string(info.startKeyword), Gbk("西单"));
    EXPECT_EQ(std::string(info.endKeyword), Gbk("北京"));
    EXPECT_EQ(info.ifNav, 1);
    EXPECT_EQ(std::string(info.startCityName), Gbk("北京市"));
    EXPECT_EQ(info.startCityCode, 131);
    EXPECT_EQ(info.endCityCode, 1);
    EXPECT_EQ(info.flag, 3);
    EXPECT_EQ(info.startCount, 2);
    EXPECT_EQ(info.startUnique, 0);
    ASSERT_EQ(rst.starts.GetSize(), 2);
    EXPECT_EQ(std::string(rst.starts[0].addr), Gbk("西城区"));
    EXPECT_STREQ(rst.starts[0].uid, "u1");
    // The second candidate has only a name: nothing of the first carries over.
    EXPECT_EQ(std::string(rst.starts[1].name), Gbk("西单路口"));
    EXPECT_STREQ(rst.starts[1].uid, "");
    EXPECT_STREQ(rst.starts[1].addr, "");
    // Without a position in the candidate the geometry has no parts, so a caller has to check
    // GetPartSize before reading a point.
    EXPECT_EQ(rst.starts[1].geo.GetPartSize(), 0);
    EXPECT_EQ(info.endCount, 2);
    ASSERT_EQ(rst.endCities.GetSize(), 2);
    EXPECT_EQ(rst.endCities[1].code, 132);

    Tree one(ParseReply(R"({"result":{},"content":{"start":[{"uid":"only"}]}})"));
    tag_RouteAddrRst r1;
    ASSERT_EQ(parser.ParseRouteAddrRst(one.get(), r1), 1);
    // Set when there is exactly one candidate; the two candidates above gave 0.
    EXPECT_EQ(r1.info.startUnique, 1);
    EXPECT_EQ(r1.info.endCount, 0);
    // Unlike the car route, an address reply without "content" still succeeds.
    Tree noContent(ParseReply(R"({"result":{"s_wd":"x"}})"));
    EXPECT_EQ(parser.ParseRouteAddrRst(noContent.get(), r1), 1);
}

TEST_F(JsonRoutes, Geocoding) {
    Tree t(ParseReply(Reply("geocoding.json")));
    tag_RGCInfo info;
    // Starts at a value that is not a result, so the 0 checked below must have been written by the
    // call.
    int error = -1;
    ASSERT_EQ(parser.ParseGCRst(t.get(), info, error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(info.cityName), Gbk("北京市"));
    EXPECT_EQ(std::string(info.addr), Gbk("中关村大街27号"));
    EXPECT_EQ(info.x, 12958162);
    EXPECT_EQ(info.y, 4830250);
    Tree failed(ParseReply(R"({"result":{"error":2}})"));
    error = 0;
    // A service error still returns 1: the return value says whether the reply could be read, and
    // the error argument says whether there is a result. The service's 2 here and its 3 in
    // ReverseGeocoding both arrive as 11.
    EXPECT_EQ(parser.ParseGCRst(failed.get(), info, error), 1);
    EXPECT_EQ(error, 11);
    EXPECT_EQ(info.x, 0);  // cleared
    // The coordinates are JSON numbers here and the call returns 0; the reverse reply with texts
    // for "x" and "y" is accepted.
    Tree numbers(ParseReply(R"({"result":{},"content":{"coord":{"x":1,"y":2}}})"));
    EXPECT_EQ(parser.ParseGCRst(numbers.get(), info, error), 0);
}

TEST_F(JsonRoutes, ReverseGeocoding) {
    Tree t(ParseReply(Reply("reverse_geocoding.json")));
    tag_PoiRst rst;
    int error = -1;
    ASSERT_EQ(parser.ParseRGCRst(t.get(), rst, error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(rst.rgcAddr), Gbk("北京市海淀区中关村大街27号"));
    EXPECT_EQ(std::string(rst.rgcStreetNumber), Gbk("27号"));
    EXPECT_EQ(std::string(rst.rgcProvince), Gbk("北京市"));
    EXPECT_EQ(rst.rgcX, 12958162);
    ASSERT_EQ(rst.pois.GetSize(), 1);
    EXPECT_STREQ(rst.pois[0].tel, "010-1234");
    EXPECT_EQ(rst.pois[0].distance, 35);
    // Points in geo are about a hundred times as large as rgcX, 1295817050 against 12958162, so
    // the two must not be compared without scaling.
    EXPECT_EQ(rst.pois[0].geo.GetPartPt(0, 0).x, 1295817050);
    EXPECT_EQ(rst.pois[0].geo.GetPartPt(0, 0).y, 483026025);

    Tree serviceError(ParseReply(R"({"result":{"error":3}})"));
    error = 0;
    EXPECT_EQ(parser.ParseRGCRst(serviceError.get(), rst, error), 1);
    EXPECT_EQ(error, 11);

    // One incomplete neighbour fails the whole reply and keeps the record.
    std::string reply = Reply("reverse_geocoding.json");
    // If the corpus file loses this field, find returns npos and replace throws, so the case
    // cannot go on unnoticed with a complete reply.
    reply.replace(reply.find("\"zip\":\"100080\","), std::strlen("\"zip\":\"100080\","), "");
    Tree incomplete(ParseReply(reply));
    // The shortened reply is still valid JSON, so the 0 below comes from the absent field and not
    // from a failed parse.
    ASSERT_TRUE(incomplete);
    tag_PoiRst kept;
    kept.total = 77;
    EXPECT_EQ(parser.ParseRGCRst(incomplete.get(), kept, error), 0);
    EXPECT_EQ(kept.total, 77);
    EXPECT_STREQ(kept.rgcAddr, "");

    Tree empty(ParseReply(R"({"result":{},"content":{"address":"a","point":{"x":"1","y":"2"},"surround_poi":[]}})"));
    tag_PoiRst e;
    // Left over from an earlier call, as it were; success has to set it back to 0. An empty list
    // of neighbours counts as success.
    error = 5;
    ASSERT_EQ(parser.ParseRGCRst(empty.get(), e, error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(e.rgcY, 2);
}

TEST_F(JsonRoutes, Location) {
    Tree t(ParseReply(Reply("location.json")));
    tag_LocReqRst loc;
    ASSERT_EQ(parser.ParseLoctionInfo(t.get(), loc), 1);
    // A reply that yields a position carries 161 here, so a caller must not take a nonzero error
    // as failure.
    EXPECT_EQ(loc.error, 161);
    EXPECT_EQ(loc.radius, 45);
    EXPECT_DOUBLE_EQ(loc.x, 116.307852);
    EXPECT_DOUBLE_EQ(loc.y, 40.057031);
    Tree noPoint(ParseReply(R"({"result":{},"content":{}})"));
    EXPECT_EQ(parser.ParseLoctionInfo(noPoint.get(), loc), 0);
}

TEST_F(JsonRoutes, OfflineTasks) {
    Tree t(ParseReply(Reply("offline_tasks.json")));
    CVArray<tag_OfflineTask, tag_OfflineTask&> tasks;
    // The failure does not undo what was read: the first task stays in the array. Reverse
    // geocoding, by contrast, leaves its record untouched when one neighbour is incomplete.
    EXPECT_EQ(parser.ParseOfflineTaskRst(t.get(), tasks), 0);  // the second lacks "cityver"
    ASSERT_EQ(tasks.GetSize(), 1);
    const tag_OfflineTask& a = tasks[0];
    EXPECT_TEXT(a.name, "北京市");
    EXPECT_EQ(a.cityId, 131);
    EXPECT_EQ(a.size, 1048576);
    EXPECT_EQ(a.centerX, 12958162);
    EXPECT_EQ(a.level, 12);
    EXPECT_EQ(a.startLevel, 9);
    EXPECT_EQ(a.endLevel, 18);
    EXPECT_TEXT(a.cityVer, "20120101");
    ASSERT_EQ(a.grids.GetSize(), 3);
    EXPECT_TEXT(a.grids[2], "2_2");

    std::string reply = Reply("offline_tasks.json");
    // rfind picks the last task, the one lacking the field, and 9 is the length of the replaced
    // text "le":"18" with its quotes.
    reply.replace(reply.rfind("\"le\":\"18\""), 9, "\"le\":\"18\",\"cityver\":\"v2\"");
    Tree whole(ParseReply(reply));
    ASSERT_EQ(parser.ParseOfflineTaskRst(whole.get(), tasks), 1);
    // The array still held a task from the first call, so a size of 2 and not 3 shows that parsing
    // starts by emptying it.
    ASSERT_EQ(tasks.GetSize(), 2);
    EXPECT_EQ(tasks[1].size, 4096);
    ASSERT_EQ(tasks[1].grids.GetSize(), 1);

    // Empty number texts read as 0.
    Tree blank(ParseReply(R"({"result":{},"content":[{"name":"","cityid":"","task":"","center_x":"","center_y":"",)"
                          R"("l":"","ls":"","le":"","cityver":""}]})"));
    ASSERT_EQ(parser.ParseOfflineTaskRst(blank.get(), tasks), 1);
    ASSERT_EQ(tasks.GetSize(), 1);
    EXPECT_EQ(tasks[0].cityId, 0);
    // An empty "task" text gives no grids, not one grid with an empty name.
    EXPECT_EQ(tasks[0].grids.GetSize(), 0);

    Tree failed(ParseReply(R"({"result":{"error":1},"content":[]})"));
    // Here a service error returns 0, unlike the geocoding calls, and the tasks of the previous
    // call are gone. An empty list without an error returns 1.
    EXPECT_EQ(parser.ParseOfflineTaskRst(failed.get(), tasks), 0);
    EXPECT_EQ(tasks.GetSize(), 0);
    Tree empty(ParseReply(R"({"result":{},"content":[]})"));
    EXPECT_EQ(parser.ParseOfflineTaskRst(empty.get(), tasks), 1);
}

TEST_F(JsonRoutes, OfflineVersionAndNewVersion) {
    Tree t(ParseReply(Reply("offline_version.json")));
    COLVersionRecord v;
    ASSERT_EQ(parser.ParseOfflineVersionRst(t.get(), v), 1);
    EXPECT_TEXT(v.picVersion, "p7");
    EXPECT_TEXT(v.taskVersion, "t3");
    EXPECT_TEXT(v.cityVersion, "c9");
    Tree partial(ParseReply(R"({"result":{"error":0},"content":{"version":[{"pic_version":"p","task_version":"t"}]}})"));
    COLVersionRecord w;
    // The fields are stored as they are met, so a missing "city_version" returns 0 with the
    // earlier ones already filled in. Callers must check the result before using the record.
    EXPECT_EQ(parser.ParseOfflineVersionRst(partial.get(), w), 0);
    EXPECT_TEXT(w.taskVersion, "t");
    EXPECT_TRUE(w.cityVersion.IsEmpty());
    Tree empty(ParseReply(R"({"result":{},"content":{"version":[]}})"));
    // An empty version list is a failure, while an empty task list in OfflineTasks is not.
    EXPECT_EQ(parser.ParseOfflineVersionRst(empty.get(), w), 0);

    Tree n(ParseReply(Reply("new_version.json")));
    tag_NewVerinfo info;
    ASSERT_EQ(parser.ParseNewVerInfo(n.get(), info), 1);
    EXPECT_STREQ(info.version, "2.1.0");
    // Above 2147483647, so the value would be lost if it passed through a signed 32-bit int on the
    // way.
    EXPECT_EQ(info.timestamp, 3000000000u);
    EXPECT_STREQ(info.file, "zmengine.zip");
    EXPECT_EQ(info.fragments, 4);
    EXPECT_EQ(info.fileSize, 123456);
    EXPECT_STREQ(info.md5, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(std::string(info.description), Gbk("新版本"));
    EXPECT_EQ(info.interval, 3600);
    EXPECT_EQ(info.force, 1);
}

TEST_F(JsonRoutes, AreaCorners) {
    _VDPoint a = {0, 0}, b = {0, 0};
    ASSERT_EQ(parser.ParseArInfo("(1.5,2;3,4.25)", a, b), 1);
    // Exact comparison is fine because 1.5, 2, 3 and 4.25 have exact binary forms.
    EXPECT_EQ(a.x, 1.5);
    EXPECT_EQ(a.y, 2.0);
    EXPECT_EQ(b.x, 3.0);
    EXPECT_EQ(b.y, 4.25);
    const std::string longNumber(30, '1');
    // The two corners must be separated by a semicolon and enclosed in both brackets; an empty or
    // null text is refused as well.
    const char* bad[] = {"(1,2,3,4)", "(1,2;3,4", "1,2;3,4)", "", nullptr};
    for (const char* t : bad) EXPECT_EQ(parser.ParseArInfo(t, a, b), 0) << (t ? t : "null");
    EXPECT_EQ(parser.ParseArInfo(("(" + longNumber + ",2;3,4)").c_str(), a, b), 0);
    // Dropping one digit leaves 29, the longest number accepted here; the 30 digits above are
    // refused rather than cut short.
    EXPECT_EQ(parser.ParseArInfo(("(" + longNumber.substr(1) + ",2;3,4)").c_str(), a, b), 1);
}

}  // namespace
