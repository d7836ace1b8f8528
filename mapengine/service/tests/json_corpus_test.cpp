// The generated replies against the records the generator expects (texts as
// GBK hex, "-" for empty).
#include <cstdlib>

#include "JsonTestUtil.h"

using namespace zmengine;
using zmtest::Narrow;
using zmtest::ParseReply;
using zmtest::Reply;
using zmtest::Tree;

namespace {

// One line of an expected file, split at white space. Token 0 is the kind, so the values start at
// index 1. A missing column makes at() throw, which fails the test instead of reading past the
// end.
struct Row {
    std::vector<std::string> t;
    long long n(size_t i) const { return std::strtoll(t.at(i).c_str(), nullptr, 10); }
    // An empty text needs the "-" mark because splitting at white space cannot produce an empty
    // token. Otherwise two hex digits make one byte: "d0c7" becomes the bytes D0 C7. A single
    // digit left at the end is ignored.
    std::string text(size_t i) const {
        const std::string& h = t.at(i);
        std::string out;
        if (h == "-") return out;
        for (size_t k = 0; k + 1 < h.size(); k += 2)
            out.push_back(static_cast<char>(std::strtol(h.substr(k, 2).c_str(), nullptr, 16)));
        return out;
    }
};

// Reads the file anew on each call and keeps the rows of one kind in file order. An unknown kind
// gives an empty list, over which a loop would check nothing; hence the size assertions in the
// tests.
std::vector<Row> Rows(const std::string& name, const std::string& kind) {
    std::istringstream in(zmtest::ReadFile(std::string(ZM_JSON_TEST_DATA) + "/expected/" + name + ".txt"));
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        Row r;
        std::string tok;
        while (s >> tok) r.t.push_back(tok);
        // Blank lines have no token 0, so emptiness is tested first.
        if (!r.t.empty() && r.t[0] == kind) rows.push_back(r);
    }
    return rows;
}

class JsonCorpus : public zmtest::JsonTest {};

TEST_F(JsonCorpus, GeneratedPoiList) {
    Tree t(ParseReply(Reply("gen_poi_list.json")));
    ASSERT_TRUE(t);
    tag_PoiRst rst;
    ASSERT_EQ(parser.ParsePoiListRst(t.get(), rst), 1);
    const std::vector<Row> head = Rows("gen_poi_list", "rst");
    ASSERT_EQ(head.size(), 1u);
    EXPECT_EQ(rst.total, head[0].n(1));
    EXPECT_EQ(rst.count, head[0].n(2));
    EXPECT_EQ(std::string(rst.keyword), head[0].text(4));
    const std::vector<Row> rows = Rows("gen_poi_list", "poi");
    // The counts must agree before the loop, since each row's own index then picks the place from
    // rst.pois. The order of the rows does not matter.
    ASSERT_EQ(rows.size(), static_cast<size_t>(rst.pois.GetSize()));
    for (const Row& r : rows) {
        const tag_PoiInfo& p = rst.pois[static_cast<int>(r.n(1))];
        EXPECT_EQ(std::string(p.name), r.text(2)) << r.n(1);
        // The uid stands in the file as plain text, not hex, so the raw token is compared.
        EXPECT_EQ(std::string(p.uid), r.t[3]);
        EXPECT_EQ(p.poiType, r.n(4));
        EXPECT_EQ(p.kind, r.n(5));
        EXPECT_EQ(p.distance, r.n(6));
        EXPECT_EQ(std::string(p.addr), r.text(7)) << r.n(1);
        EXPECT_EQ(std::string(p.tel), r.text(8));
        EXPECT_EQ(p.detail, r.n(9));
        // A place is a point: the first point of the first part holds its position.
        EXPECT_EQ(p.geo.GetPartPt(0, 0).x, r.n(10));
        EXPECT_EQ(p.geo.GetPartPt(0, 0).y, r.n(11));
    }
}

TEST_F(JsonCorpus, GeneratedCarRoute) {
    Tree t(ParseReply(Reply("gen_car_route.json")));
    ASSERT_TRUE(t);
    tag_CarRouteRst rst;
    ASSERT_EQ(parser.ParseCarRouteRst(t.get(), rst), 1);
    EXPECT_EQ(rst.planKind, 2);
    const std::vector<Row> kps = Rows("gen_car_route", "kp");
    ASSERT_EQ(kps.size(), static_cast<size_t>(rst.route.keyPoints.GetSize()));
    for (const Row& r : kps) {
        const tag_CarRouteKeyPt& k = rst.route.keyPoints[static_cast<int>(r.n(1))];
        EXPECT_EQ(k.action, r.n(2));
        EXPECT_EQ(k.turn, r.n(3));
        EXPECT_EQ(std::string(k.actionText), r.text(4));
        EXPECT_EQ(std::string(k.turnText), r.text(5));
        // The instruction texts are wide strings, so Narrow brings them to the GBK bytes of the
        // expected file; the char fields above are compared as they are.
        EXPECT_EQ(Narrow(k.instruction), r.text(6)) << r.n(1);
        EXPECT_EQ(Narrow(k.distanceText), r.text(7)) << r.n(1);
        EXPECT_EQ(Narrow(k.markedInstruction), r.text(8)) << r.n(1);
    }
    const std::vector<Row> steps = Rows("gen_car_route", "step");
    ASSERT_EQ(steps.size(), static_cast<size_t>(rst.route.steps.GetSize()));
    for (const Row& r : steps) {
        const tag_Link& s = rst.route.steps[static_cast<int>(r.n(1))];
        EXPECT_EQ(std::string(s.roadName), r.text(2));
        EXPECT_EQ(s.roadType, r.n(3));
        EXPECT_EQ(std::string(s.roadTypeText), r.text(4));
        EXPECT_EQ(s.distance, r.n(5));
        // The number of points in the step's first part, followed by its starting point; the
        // points after the first are covered by the count alone.
        EXPECT_EQ(s.geo.GetPartContentSize(0), r.n(6)) << r.n(1);
        EXPECT_EQ(s.geo.GetPartPt(0, 0).x, r.n(7)) << r.n(1);
        EXPECT_EQ(s.geo.GetPartPt(0, 0).y, r.n(8)) << r.n(1);
        EXPECT_EQ(Narrow(s.instruction), r.text(9)) << r.n(1);
        EXPECT_EQ(Narrow(s.markedInstruction), r.text(10)) << r.n(1);
    }
}

TEST_F(JsonCorpus, GeneratedBusPlans) {
    Tree t(ParseReply(Reply("gen_bus_route.json")));
    ASSERT_TRUE(t);
    tag_BusRouteRst rst;
    ASSERT_EQ(parser.ParseBusRouteRst(t.get(), rst), 1);
    for (const Row& r : Rows("gen_bus_route", "line")) {
        // A row names its plan first and then the position within the plan's group 0.
        const tag_BusLine& l = rst.plans[static_cast<int>(r.n(1))].lineGroups[0][static_cast<int>(r.n(2))];
        EXPECT_EQ(std::string(l.name), r.text(3));
        EXPECT_EQ(l.stationNum, r.n(4));
        EXPECT_EQ(Narrow(l.instruction), r.text(5)) << r.n(1) << " " << r.n(2);
        EXPECT_EQ(Narrow(l.markedInstruction), r.text(6)) << r.n(1) << " " << r.n(2);
    }
    for (const Row& r : Rows("gen_bus_route", "stop")) {
        const tag_BusTransStop& s = rst.plans[static_cast<int>(r.n(1))].transferGroups[0][static_cast<int>(r.n(2))];
        EXPECT_EQ(s.walkDistance, r.n(3));
        // The four instruction texts of a stop sit in columns 4 to 7.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(Narrow(s.instruction[k]), r.text(4 + k)) << r.n(1) << " " << r.n(2) << " " << k;
    }
    const std::vector<Row> totals = Rows("gen_bus_route", "total");
    // One total row per plan, which also checks the number of plans.
    ASSERT_EQ(totals.size(), static_cast<size_t>(rst.plans.GetSize()));
    for (const Row& r : totals) {
        const tag_BusRoute& p = rst.plans[static_cast<int>(r.n(1))];
        ASSERT_EQ(p.totals.GetSize(), 1);
        // The row value is a long long, so the cast brings it to an unsigned type for the
        // comparison.
        EXPECT_EQ(p.totals[0], static_cast<unsigned>(r.n(2)));
    }
}

}  // namespace
