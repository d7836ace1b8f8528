// The reply road when memory runs out, in SQLite's manner: each hand-made
// reply goes from its UTF-8 bytes through the tree and every parse
// operation, again and again with the k-th engine allocation failing in run
// k (cJSON allocates through engine memory), until a run makes fewer than
// k. Each run must end with answers of 0 or 1, never 1 where the full run
// answers 0, and free everything (the AddressSanitizer build's leak check).
#include <climits>

#include "JsonAllOps.h"
#include "JsonTestUtil.h"
#include "allocfail.h"

using namespace zmengine;
using zmtest::Tree;

namespace {

struct Road {
    bool tree = false;
    int each[zmtest::kParserResults] = {};
};

// The whole road, allocating nothing itself.
void RunRoad(const std::string& utf8, CJsonObjParser& parser, Road& out) {
    cJSON* t = zmtest::ParseReply(utf8);
    out.tree = t != nullptr;
    if (t) zmtest::RunAllParsers(parser, t, out.each);
    cJSON_Delete(t);
}

class JsonAllocFail : public zmtest::JsonTest {};

TEST_F(JsonAllocFail, EveryReplyAnswersFailureForEachAllocationThatFails) {
    // The hand-made replies: one per operation (the generated ones repeat
    // their shapes at length).
    std::vector<std::string> names;
    for (const std::string& n : zmtest::CorpusNames())
        if (n.rfind("gen_", 0) != 0) names.push_back(n);
    ASSERT_GT(names.size(), 20u);
    long runs = 0;
    for (const std::string& name : names) {
        const std::string bytes = zmtest::Reply(name);
        Road full;
        allocfail_arm(LONG_MAX, 0);
        RunRoad(bytes, parser, full);
        const long total = allocfail_disarm();
        ASSERT_TRUE(full.tree) << name;
        for (int persistent = 0; persistent < 2; ++persistent) {
            for (long k = 1; k <= total; ++k) {
                Road r;
                allocfail_arm(k, persistent);
                RunRoad(bytes, parser, r);
                allocfail_disarm();
                ++runs;
                for (int i = 0; i < zmtest::kParserResults; ++i) {
                    ASSERT_TRUE(r.each[i] == 0 || r.each[i] == 1) << name << " k " << k << " operation " << i;
                    ASSERT_LE(r.each[i], full.each[i]) << name << " k " << k << " operation " << i;
                }
            }
        }
    }
    RecordProperty("runs", static_cast<int>(runs));
}

// The parts of a place list and of a car route that memory decides: the
// places in their flat form, the route's steps, key points, geometry and
// instruction texts.
std::string PoiDigest(const tag_PoiRst& r) {
    std::string out = std::to_string(r.pois.GetSize()) + ":";
    for (int i = 0; i < r.pois.GetSize(); ++i) {
        char flat[8192];
        const int n = r.pois[i].Write(flat, sizeof flat);
        out.append(flat, static_cast<size_t>(n > 0 ? n : 0));
    }
    return out;
}

std::string RouteDigest(const tag_CarRouteRst& r) {
    std::string out = std::to_string(r.route.steps.GetSize()) + "/" + std::to_string(r.route.keyPoints.GetSize());
    for (int i = 0; i < r.route.steps.GetSize(); ++i)
        out += "|" + std::to_string(r.route.steps[i].geo.GetPartSize()) + "," +
               std::to_string(r.route.steps[i].instruction.GetLength());
    for (int i = 0; i < r.route.keyPoints.GetSize(); ++i)
        out += "|" + std::to_string(r.route.keyPoints[i].instruction.GetLength()) + "," +
               std::to_string(r.route.keyPoints[i].distanceText.GetLength());
    return out + "|" + std::to_string(r.text.GetLength());
}

// The engine's containers drop what they cannot hold; an operation that
// answers 1 all the same must have read the whole reply.
TEST_F(JsonAllocFail, ASuccessWhileMemoryFailsIsTheWholeRecord) {
    struct Case {
        const char* name;
        bool route;
    } cases[] = {{"poi_list.json", false}, {"nearby.json", false}, {"car_route.json", true}, {"foot_route.json", true}};
    for (const Case& c : cases) {
        Tree t(zmtest::ParseReply(zmtest::Reply(c.name)));
        ASSERT_TRUE(t) << c.name;
        tag_PoiRst fullPois;
        tag_CarRouteRst fullRoute;
        allocfail_arm(LONG_MAX, 0);
        const int fullOk = c.route ? parser.ParseCarRouteRst(t.get(), fullRoute) : parser.ParsePoiListRst(t.get(), fullPois);
        const long total = allocfail_disarm();
        ASSERT_EQ(fullOk, 1) << c.name;
        ASSERT_GT(total, 0) << c.name;
        const std::string full = c.route ? RouteDigest(fullRoute) : PoiDigest(fullPois);
        int failures = 0;
        for (long k = 1; k <= total; ++k) {
            tag_PoiRst pois;
            tag_CarRouteRst route;
            allocfail_arm(k, 0);
            const int ok = c.route ? parser.ParseCarRouteRst(t.get(), route) : parser.ParsePoiListRst(t.get(), pois);
            allocfail_disarm();
            failures += ok == 0;
            if (ok) {
                EXPECT_EQ(c.route ? RouteDigest(route) : PoiDigest(pois), full) << c.name << " k " << k;
            }
        }
        EXPECT_GT(failures, 0) << c.name;
    }
}

}  // namespace
