// The search control and its engine against the map-service fixture: the
// requests go out through the HTTP client, the fixture answers with canned
// replies, and the completion events are handed to the control as the
// application manager's router does.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MapServiceFixture.h"
#include "SearchControl.h"
#include "UrlTranslater.h"

using namespace zmengine;
using namespace zmtest;

namespace {

// A missing file reads as an empty string; the corpus test checks for that, so a wrong name there
// is not taken for an empty reply.
std::string ReadReply(const std::string& name) {
    std::ifstream f(std::string(ZM_SEARCH_REPLIES) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

const char kEmptyPoiList[] = R"({"result":{"type":11,"error":0,"total":0},"content":[]})";

// Each test prepares replies and asks the control for a search, then either calls Deliver for a
// reply from the network or looks at Announced at once for one from a cache. The control and its
// engine are new for each test, so no test sees records cached by another.
class SearchControlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_svc.ok());
        m_net.reset(new NetEnv(m_svc));
        // The URL builder reads the gateway host when it is made.
        m_trans.reset(new CUrlTranslater());
        m_ctl.reset(new CSearchControl());
        m_ctl->Engine().SetUrlTrans(m_trans.get());
        m_ctl->Init();
        ASSERT_EQ(std::system(("mkdir -p '" + m_svc.root() + "/search'").c_str()), 0);
    }
    void TearDown() override {
        // SetUp may have stopped before the control was made, and TearDown runs all the same. The
        // translator goes after the control because the engine was given its address.
        if (m_ctl) m_ctl->UnInit();
        m_ctl.reset();
        m_trans.reset();
        m_net.reset();
    }

    void Reply(const std::string& name, const std::string& body, int delayMs = 0) {
        // The name is the query type, with an underscore and the keyword when the reply is for one
        // search: con_cafe answers the keyword cafe, while plain con answers keywords without a
        // file of their own. A delay is written only when asked for and stays for later replies of
        // the same name.
        std::ofstream(m_svc.root() + "/search/" + name + ".json", std::ios::binary) << body;
        if (delayMs) std::ofstream(m_svc.root() + "/search/" + name + ".delay") << delayMs;
    }
    // Requests the fixture saw of one query type.
    int Requests(const std::string& qt) {
        int n = 0;
        // The request is logged percent-encoded, so ?qt=con& is looked for as %3Fqt%3Dcon%26; the
        // closing %26 keeps con from also counting longer types that begin with it.
        for (const std::string& r : m_svc.Requests()) n += r.find("%3Fqt%3D" + qt + "%26") != std::string::npos;
        return n;
    }
    // Hands the next completion to the control; its answer.
    long Deliver() {
        Event e = m_net->events().WaitEnd();
        EXPECT_EQ(e.message, HTTP_EVT_DONE);
        // -2 stands apart from the control's own answers, 0 for a handled and -1 for a stale
        // completion.
        if (e.message == 0) return -2;
        // The queue is emptied before the control runs, not after, because the control posts its
        // announcements to the same queue.
        Forget(e.message);
        return m_ctl->MsgProc(static_cast<unsigned>(e.message), static_cast<unsigned>(e.wparam),
                              static_cast<unsigned long>(e.lparam));
    }
    void Forget(int) { m_net->events().Clear(); }
    // The results announced to the user interface: (result type, error).
    std::vector<std::pair<int, int>> Announced() {
        std::vector<std::pair<int, int>> out;
        // Messages on bus 2 with number 2000 are the announcements; other events in the list are
        // passed over.
        for (const Event& e : m_net->events().All())
            if (e.bus == 2 && e.message == 2000) out.emplace_back(e.wparam, e.lparam);
        return out;
    }
    const tag_PoiRst* Pois() { return static_cast<const tag_PoiRst*>(m_ctl->GetSearchResult(11)); }

    MapService m_svc;
    std::unique_ptr<NetEnv> m_net;
    std::unique_ptr<CUrlTranslater> m_trans;
    std::unique_ptr<CSearchControl> m_ctl;
};

typedef std::vector<std::pair<int, int>> Posts;

TEST_F(SearchControlFixture, TheSameSearchTwiceMakesOneRequest) {
    Reply("con_cafe", ReadReply("poi_list.json"));
    ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString("cafe"), 131, 0, 10, nullptr), 1);
    EXPECT_EQ(Deliver(), 0);
    EXPECT_EQ(Announced(), (Posts{{11, 0}}));
    ASSERT_NE(Pois(), nullptr);
    EXPECT_EQ(Pois()->pois.GetSize(), 2);
    EXPECT_STREQ(Pois()->keyword, "cafe");
    m_net->events().Clear();
    // Answered at once from the POI cache, without the network.
    ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString("cafe"), 131, 0, 10, nullptr), 1);
    EXPECT_EQ(Announced(), (Posts{{11, 0}}));
    EXPECT_EQ(Requests("con"), 1);
}

// The announced type depends on where the answer comes from: 21 from the network, 11 from the
// cache. The picked point is the middle of the corners times 100: (1000 + 3000) / 2 gives 2000 and
// so x 200000, and y 300000 likewise.
TEST_F(SearchControlFixture, ACachedAreaSearchIsAnsweredAsAPoiList) {
    Reply("zvn2_square", ReadReply("area.json"));
    const _VDPoint c1 = {1000, 2000}, c2 = {3000, 4000};
    ASSERT_EQ(m_ctl->AreaSearchPOI(nullptr, CVString("square"), c1, c2, 131, 0, 10, nullptr), 1);
    EXPECT_EQ(Deliver(), 0);
    EXPECT_EQ(Announced(), (Posts{{21, 0}}));
    // The picked point joins the second place list, at the middle of the corners.
    ASSERT_EQ(Pois()->centerPois.GetSize(), 1);
    EXPECT_EQ(Pois()->centerPois[0].kind, 2);
    EXPECT_EQ(Pois()->centerPois[0].geo.GetPartPt(0, 0).x, 200000);
    EXPECT_EQ(Pois()->centerPois[0].geo.GetPartPt(0, 0).y, 300000);
    m_net->events().Clear();
    ASSERT_EQ(m_ctl->AreaSearchPOI(nullptr, CVString("square"), c1, c2, 131, 0, 10, nullptr), 1);
    EXPECT_EQ(Announced(), (Posts{{11, 0}}));
    EXPECT_EQ(Requests("zvn2"), 1);
}

// The first reply is held back 400 ms, so the second search is sent while the first is open. It
// takes over: the one completion delivered belongs to the second, and the counter saved from the
// first is used to send a late event by hand, which is refused with -1.
TEST_F(SearchControlFixture, OnlyTheLatestSearchIsAnnounced) {
    Reply("con_first", ReadReply("poi_list.json"), 400);
    Reply("con_second", ReadReply("area.json"));
    ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString("first"), 131, 0, 10, nullptr), 1);
    const unsigned long first = m_ctl->RequestCounter();
    ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString("second"), 131, 0, 10, nullptr), 1);
    EXPECT_GT(m_ctl->RequestCounter(), first);
    EXPECT_EQ(Deliver(), 0);
    // A completion of the first request now is stale, whatever it carries.
    EXPECT_EQ(m_ctl->MsgProc(HTTP_EVT_DONE, 0, first), -1);
    EXPECT_EQ(Announced(), (Posts{{21, 0}}));
    EXPECT_STREQ(Pois()->keyword, "second");
    EXPECT_EQ(Pois()->pois.GetSize(), 1);
}

// Error 11 announces that nothing was found. Such an answer is cached too, but it must not replace
// the list already stored, so the earlier cafe list is still there after it.
TEST_F(SearchControlFixture, AnEmptyListKeepsTheStoredOne) {
    Reply("con_cafe", ReadReply("poi_list.json"));
    Reply("con_nothing", kEmptyPoiList);
    // Nothing stored yet, also after an empty list.
    ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString("nothing"), 131, 0, 10, nullptr), 1);
    EXPECT_EQ(Deliver(), 0);
    EXPECT_EQ(Pois(), nullptr);
    m_net->events().Clear();
    ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString("cafe"), 131, 0, 10, nullptr), 1);
    EXPECT_EQ(Deliver(), 0);
    m_net->events().Clear();
    // The empty list comes from the cache this time.
    ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString("nothing"), 131, 0, 10, nullptr), 1);
    EXPECT_EQ(Announced(), (Posts{{11, 11}}));
    EXPECT_STREQ(Pois()->keyword, "cafe");
    EXPECT_EQ(Pois()->pois.GetSize(), 2);
}

// The POI cache has room for five, so cafe and five empty lists are one too many and cafe, the
// oldest, is dropped. The stored list must remain readable although its cache entry is gone. The
// count of 7 is cafe, the five empty lists, and cafe again.
TEST_F(SearchControlFixture, TheStoredListOutlivesItsCacheEntry) {
    Reply("con_cafe", ReadReply("poi_list.json"));
    Reply("con", kEmptyPoiList);
    ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString("cafe"), 131, 0, 10, nullptr), 1);
    EXPECT_EQ(Deliver(), 0);
    // Five empty lists push the stored one out of the POI cache.
    const char* words[] = {"e1", "e2", "e3", "e4", "e5"};
    for (const char* w : words) {
        m_net->events().Clear();
        ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString(w), 131, 0, 10, nullptr), 1);
        EXPECT_EQ(Deliver(), 0);
        EXPECT_EQ(Announced(), (Posts{{11, 11}}));
    }
    ASSERT_NE(Pois(), nullptr);
    EXPECT_STREQ(Pois()->keyword, "cafe");
    EXPECT_EQ(Pois()->pois.GetSize(), 2);
    // No longer cached: asking again goes to the network.
    m_net->events().Clear();
    ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString("cafe"), 131, 0, 10, nullptr), 1);
    EXPECT_EQ(Deliver(), 0);
    EXPECT_EQ(Requests("con"), 7);
}

// Road traffic uses its own slot, 505. A bus line reply is not a place list and is refused with
// error 11; the same address afterwards shows that the stored road was not replaced, and slot 11
// stays empty.
TEST_F(SearchControlFixture, RoadTrafficTakesPoiListsOnly) {
    Reply("s_ring", ReadReply("poi_list.json"));
    Reply("s_bad", ReadReply("bus_line.json"));
    ASSERT_EQ(m_ctl->ITSRoadSearch(nullptr, CVString("ring"), 131), 1);
    EXPECT_EQ(Deliver(), 0);
    EXPECT_EQ(Announced(), (Posts{{505, 0}}));
    const tag_PoiRst* road = static_cast<const tag_PoiRst*>(m_ctl->GetSearchResult(505));
    ASSERT_NE(road, nullptr);
    EXPECT_EQ(road->pois.GetSize(), 2);
    // Not a POI list: 505 with error 11, the stored road stays.
    m_net->events().Clear();
    ASSERT_EQ(m_ctl->ITSRoadSearch(nullptr, CVString("bad"), 131), 1);
    EXPECT_EQ(Deliver(), 0);
    EXPECT_EQ(Announced(), (Posts{{505, 11}}));
    EXPECT_EQ(m_ctl->GetSearchResult(505), road);
    EXPECT_EQ(m_ctl->GetSearchResult(11), nullptr);
}

// The request is an ordinary place search, but the reply decides the type: a district is announced
// and stored as 26, and slot 28 stays empty.
TEST_F(SearchControlFixture, ADistrictReplyIsReportedAsASpecialQuery) {
    Reply("con_haidian", ReadReply("district.json"));
    ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString("haidian"), 131, 0, 10, nullptr), 1);
    EXPECT_EQ(Deliver(), 0);
    EXPECT_EQ(Announced(), (Posts{{26, 0}}));
    EXPECT_NE(m_ctl->GetSearchResult(26), nullptr);
    EXPECT_EQ(m_ctl->GetSearchResult(28), nullptr);
}

// The same number means different things per route type: 4 becomes 11 for a bus route but 14 by
// car and on foot, and 6 becomes 13 for a bus route but 11 by car. The three bus cases ask for the
// same route and each waits for a completion, so a refusal must not be answered from the cache.
TEST_F(SearchControlFixture, RouteRefusalsMapToTheirErrors) {
    struct Case {
        const char* qt;
        int type;
        int number;
        int error;
    };
    const Case cases[] = {
        {"bt", 14, 6, 13}, {"bt", 14, 1, 14}, {"bt", 14, 4, 11},
        {"nav", 20, 4, 14}, {"nav", 20, 6, 11}, {"walk", 31, 4, 14},
    };
    tag_RPNode start, end;
    start.x = 1295000;
    start.y = 482000;
    end.x = 1296000;
    end.y = 483000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.qt) + " error number " + std::to_string(c.number));
        Reply(c.qt, "{\"result\":{\"type\":" + std::to_string(c.type) + ",\"error\":" + std::to_string(c.number) + "}}");
        m_net->events().Clear();
        const int r = c.type == 14   ? m_ctl->RoutePlanByBus(nullptr, start, end, 0, 131, nullptr)
                      : c.type == 20 ? m_ctl->RoutePlanByCar(nullptr, -1, -1, -1, start, end, 0, nullptr, nullptr,
                                                             nullptr)
                                     : m_ctl->RoutePlanByFoot(nullptr, -1, -1, -1, start, end, nullptr, nullptr,
                                                              nullptr);
        ASSERT_EQ(r, 1);
        EXPECT_EQ(Deliver(), 0);
        EXPECT_EQ(Announced(), (Posts{{c.type, c.error}}));
        EXPECT_EQ(m_ctl->GetSearchResult(c.type), nullptr);
    }
}

// The drawing data has a fixed order: the steps, then the key points, then the start and the end
// marker, so there are two more elements than steps and key points. Neighbouring steps have to
// meet, with the first point of each equal to the last point of the one before.
TEST_F(SearchControlFixture, ACarRouteIsStoredCachedAndDrawnWithEachJoinOnce) {
    Reply("nav", ReadReply("car_route.json"));
    tag_RPNode start, end;
    start.x = 1295000;
    start.y = 482000;
    end.x = 1296000;
    end.y = 483000;
    ASSERT_EQ(m_ctl->RoutePlanByCar(nullptr, -1, -1, -1, start, end, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Deliver(), 0);
    EXPECT_EQ(Announced(), (Posts{{20, 0}}));
    const tag_CarRouteRst* route = static_cast<const tag_CarRouteRst*>(m_ctl->GetSearchResult(20));
    ASSERT_NE(route, nullptr);
    ASSERT_GE(route->route.steps.GetSize(), 2);

    tagDataset d;
    ASSERT_EQ(m_ctl->GetCarRouteVectorData(d), 1);
    const int steps = route->route.steps.GetSize();
    const int keys = route->route.keyPoints.GetSize();
    ASSERT_EQ(d.elements.GetSize(), steps + keys + 2);
    for (int i = 1; i < steps; ++i) {
        const CComplexPt& prev = d.elements[i - 1].geometry;
        const CComplexPt& geo = d.elements[i].geometry;
        const int last = prev.GetPartSize() - 1;
        // A step may have several parts; it ends at the last point of its last part.
        const _VPoint join = prev.GetPartPt(last, prev.GetPartContentSize(last) - 1);
        EXPECT_EQ(d.elements[i].attr.style, 63);
        EXPECT_EQ(geo.GetPartPt(0, 0).x, join.x);
        EXPECT_EQ(geo.GetPartPt(0, 0).y, join.y);
        // The same shape as the stored step: the join is there once.
        EXPECT_EQ(geo.GetPartContentSize(0), route->route.steps[i].geo.GetPartContentSize(0));
    }
    for (int k = 0; k < keys; ++k) {
        const Attribute& a = d.elements[steps + k].attr;
        EXPECT_EQ(a.kind, 8);
        EXPECT_EQ(a.style, 20);
        const int turn = route->route.keyPoints[k].turn;
        // Turn codes 0 to 24 give an angle of 30 times the code, so code 3 gives 90 and code 24
        // gives 720; other codes give -1.
        EXPECT_EQ(a.angle, turn >= 0 && turn < 25 ? turn * 30 : -1) << "turn code " << turn;
    }
    EXPECT_EQ(d.elements[steps + keys].attr.kind, 1);
    EXPECT_EQ(d.elements[steps + keys].attr.style, 17);
    EXPECT_EQ(d.elements[steps + keys + 1].attr.style, 18);

    // The same route again comes from the route cache.
    m_net->events().Clear();
    ASSERT_EQ(m_ctl->RoutePlanByCar(nullptr, -1, -1, -1, start, end, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Announced(), (Posts{{20, 0}}));
    EXPECT_EQ(Requests("nav"), 1);
    // Clearing the caches unhooks the stored route.
    m_ctl->UnInit();
    // TearDown calls UnInit once more on this control, so a second call has to be harmless.
    EXPECT_EQ(m_ctl->GetSearchResult(20), nullptr);
}

TEST_F(SearchControlFixture, ACityUpdateOfAnotherTypeKeepsTheCurrentCity) {
    Reply("cen", ReadReply("center_city.json"));
    const _VDPoint c1 = {1000, 2000}, c2 = {3000, 4000};
    ASSERT_EQ(m_ctl->UpdateCurrentCity(c1, c2, 12), 1);
    EXPECT_EQ(Deliver(), 0);
    const tag_CityQueryRst* city = static_cast<const tag_CityQueryRst*>(m_ctl->GetSearchResult(4));
    ASSERT_NE(city, nullptr);
    // Copied, because the record behind city may be replaced by the next reply.
    const std::string name = city->name;
    EXPECT_FALSE(name.empty());
    // Not announced.
    EXPECT_TRUE(Announced().empty());
    // A reply of another type is an error: the current city stays.
    Reply("cen", ReadReply("poi_list.json"));
    ASSERT_EQ(m_ctl->UpdateCurrentCity(c2, c1, 13), 1);
    EXPECT_EQ(Deliver(), 0);
    city = static_cast<const tag_CityQueryRst*>(m_ctl->GetSearchResult(4));
    ASSERT_NE(city, nullptr);
    EXPECT_EQ(city->name, name);
    int error = 0;
    // The reply is still in the engine's buffer, so it can be parsed once more directly: no
    // record, and error 3 for the wrong type.
    EXPECT_EQ(m_ctl->Engine().ProcCityUpdateResData(error), nullptr);
    EXPECT_EQ(error, 3);
}

// The keyword makes 80 bytes and the field keeps 59, which is 29 characters and the first byte of
// the next. The cut counts bytes, so a reader of the field must expect half a character at its
// end.
TEST_F(SearchControlFixture, TheKeywordFieldKeepsAtMost59Bytes) {
    Reply("con", ReadReply("poi_list.json"));
    // Forty characters of two bytes each in code page 0.
    std::vector<unsigned short> units(40, 0x5496);
    units.push_back(0);
    ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString(units.data()), 131, 0, 10, nullptr), 1);
    EXPECT_EQ(Deliver(), 0);
    ASSERT_NE(Pois(), nullptr);
    EXPECT_EQ(std::strlen(Pois()->keyword), 59u);
}

// ---------------------------------------------------------------- features

tag_PoiInfo Place(const char* name, int kind, int x, int y) {
    tag_PoiInfo p;
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.uid, sizeof p.uid, "u-%s", name);
    p.kind = kind;
    p.geo = CComplexPt(_VPoint{x, y});
    return p;
}

// Of the first list only a and b, of kinds 0 and 1, become markers; the line and the subway are
// passed over. The style counts the markers drawn while the index keeps the position in the list,
// so b has style 2 but index 3. The centre place comes from its own list and is drawn as kind 5
// although its own kind is 2.
TEST(SearchFeatures, PoiMarkersSkipLineEntriesInTheirNumbering) {
    zmtest::EngineEnv env;
    CSearchControl ctl;
    tag_PoiRst rst;
    const tag_PoiInfo places[] = {Place("line", 2, 5, 5), Place("a", 0, 10, 40), Place("subway", 4, 7, 7),
                                  Place("b", 1, -20, 30)};
    for (const tag_PoiInfo& p : places) rst.pois.SetAtGrow(rst.pois.GetSize(), p);
    rst.centerPois.SetAtGrow(0, Place("centre", 2, 100, -5));
    ctl.TransDataAndSave(&rst, 11);

    tagDataset d;
    ASSERT_EQ(ctl.GetPoiVectorData(d), 1);
    struct Want {
        int kind, style, index;
        const char* uid;
    };
    const Want want[] = {{3, 1, 1, "u-a"}, {3, 2, 3, "u-b"}, {5, 12, 0, "u-centre"}};
    ASSERT_EQ(d.elements.GetSize(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.elements[i].attr.kind, want[i].kind) << i;
        EXPECT_EQ(d.elements[i].attr.style, want[i].style) << i;
        EXPECT_EQ(d.elements[i].attr.index, want[i].index) << i;
        EXPECT_EQ(d.elements[i].attr.drawType, 1) << i;
        EXPECT_STREQ(d.elements[i].attr.uid, want[i].uid) << i;
    }
    // The box spans the drawn places, the centre included: x from b at -20 to the centre at 100, y
    // from the centre at -5 to a at 40.
    EXPECT_EQ(d.mbr.minx, -20);
    EXPECT_EQ(d.mbr.miny, -5);
    EXPECT_EQ(d.mbr.maxx, 100);
    EXPECT_EQ(d.mbr.maxy, 40);

    // Focus: a line entry gives nothing; the first place after it is style 1.
    tagDataset f;
    EXPECT_EQ(ctl.GetFocusPoiVectorData(f, 0), 0);
    // The list has four places, 0 to 3, so 4 is one past the end.
    EXPECT_EQ(ctl.GetFocusPoiVectorData(f, 4), 0);
    EXPECT_EQ(f.elements.GetSize(), 0);
    ASSERT_EQ(ctl.GetFocusPoiVectorData(f, 1), 1);
    EXPECT_EQ(f.elements[0].attr.style, 1);
    // Reverse geocoding focus while a POI search is current: nothing, 1.
    tagDataset r;
    EXPECT_EQ(ctl.GetFocusRGCVectorData(r, 0), 1);
    EXPECT_EQ(r.elements.GetSize(), 0);
}

TEST(SearchFeatures, BusRouteSchemesAreCheckedBeforeUse) {
    zmtest::EngineEnv env;
    CSearchControl ctl;
    tagDataset d;
    EXPECT_EQ(ctl.GetBusRouteVectorData(d, 0, 0), 0);

    tag_BusRouteRst rst;
    tag_BusRoute empty;
    rst.plans.SetAtGrow(0, empty);
    ctl.TransDataAndSave(&rst, 14);
    // A plan whose lists are empty has no scheme 0 either.
    EXPECT_EQ(ctl.GetBusRouteVectorData(d, 0, 0), 0);
    EXPECT_EQ(ctl.GetBusRouteVectorData(d, 7, 3), 0);
    EXPECT_EQ(d.elements.GetSize(), 0);

    // One line between two walks; out-of-range plan and scheme fall back to 0.
    tag_BusRoute plan;
    RecList<tag_BusLine> lines;
    tag_BusLine line;
    line.type = 1;
    std::snprintf(line.startUid, sizeof line.startUid, "L1");
    lines.SetAtGrow(0, line);
    RecList<tag_BusTransStop> walks;
    tag_BusTransStop w0, w1;
    std::snprintf(w0.onName, sizeof w0.onName, "board");
    std::snprintf(w1.offName, sizeof w1.offName, "alight");
    walks.SetAtGrow(0, w0);
    walks.SetAtGrow(1, w1);
    plan.lineGroups.SetAtGrow(0, lines);
    plan.transferGroups.SetAtGrow(0, walks);
    // The control was given the address of rst and reads through it again on the next call, so the
    // plan put in here is seen without saving once more.
    rst.plans.SetAtGrow(0, plan);
    ASSERT_EQ(ctl.GetBusRouteVectorData(d, 5, 9), 1);
    // Two walks, the line, its two stops, then the start and the end marker. The walks come first
    // although the line lies between them, which is why L1 is found at element 2.
    const int styles[] = {62, 62, 61, 16, 16, 17, 18};
    ASSERT_EQ(d.elements.GetSize(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(d.elements[i].attr.style, styles[i]) << i;
    EXPECT_STREQ(d.elements[2].attr.uid, "L1");

    // Focus on a walk: the first has the start marker before it, the last
    // the end marker after it; on a line: the line and its two stops.
    struct Focus {
        // A focus of 1 picks from the walks and 0 from the lines; n counts within that list, so
        // with two walks and one line the valid pairs are (1, 0), (1, 1) and (0, 0). Kinds 1 and 2
        // are the start and end markers, 8 a stop.
        int focus, n, result;
        std::vector<int> styles;
        std::vector<int> kinds;
    };
    const Focus focus[] = {
        {1, 0, 1, {68, 17, 16}, {0, 1, 8}},
        {1, 1, 1, {68, 16, 18}, {0, 8, 2}},
        {0, 0, 1, {67, 16, 16}, {0, 8, 8}},
        {1, 2, 0, {}, {}},
        {0, 1, 0, {}, {}},
        {0, -1, 0, {}, {}},
    };
    for (const Focus& f : focus) {
        tagDataset e;
        EXPECT_EQ(ctl.GetBusRouteFocusVectorData(e, 0, 0, f.focus, f.n), f.result) << f.focus << " " << f.n;
        std::vector<int> styles, kinds;
        for (int i = 0; i < e.elements.GetSize(); ++i) {
            styles.push_back(e.elements[i].attr.style);
            kinds.push_back(e.elements[i].attr.kind);
        }
        EXPECT_EQ(styles, f.styles) << f.focus << " " << f.n;
        EXPECT_EQ(kinds, f.kinds) << f.focus << " " << f.n;
    }
}

}  // namespace

namespace {

// Every reply of the corpus, whole and cut short, under every request type
// the control can be waiting for: each gives a status, and what the control
// stores can be read back.
TEST_F(SearchControlFixture, EveryCorpusReplyUnderEveryRequestTypeGivesAStatus) {
    static const char* const kReplies[] = {
        "area.json",        "bus_line.json",   "bus_route.json",     "car_route.json",   "center_city.json",
        "city.json",        "city_list.json",  "district.json",      "foot_route.json",  "geocoding.json",
        "multi_area.json",  "nearby.json",     "offline_tasks.json", "poi_by_short_url.json",
        "poi_detail.json",  "poi_list.json",   "reverse_geocoding.json", "route_addr.json",
        "search_special.json", "short_url.json", "suggestion.json",   "gen_poi_list.json"};
    static const int kCurrent[] = {11, 12, 21, 45, 14, 20, 31, 6, 18, 35, 44, 506, 507, 33};
    CSearchEngine& engine = m_ctl->Engine();
    tag_RPNode start, end;
    start.x = end.y = 100;
    const _VDPoint c1 = {1000, 2000}, c2 = {3000, 4000};
    const CVString key("x");
    // A request of each result type; the test writes its reply itself.
    auto request = [&](int type) {
        // The cases match the values of kCurrent, and the default serves 33. A type added there
        // without a case here would send that request and fail the check of CurrentResultType.
        switch (type) {
            case 11: return m_ctl->ForceSearchPOI(nullptr, key, 131, 0, 10, nullptr);
            case 12: return m_ctl->CircumSearchPOI(nullptr, key, 500, CVString("uid"), 131, 0, 10, nullptr);
            case 21: return m_ctl->AreaSearchPOI(nullptr, key, c1, c2, 131, 0, 10, nullptr);
            case 45: return m_ctl->AreaMultiSearchPOI(nullptr, key, 1, c1, c2, 131, 0, 10, nullptr);
            case 14: return m_ctl->RoutePlanByBus(nullptr, start, end, 0, 131, nullptr);
            case 20: return m_ctl->RoutePlanByCar(nullptr, -1, -1, -1, start, end, 0, nullptr, nullptr, nullptr);
            case 31: return m_ctl->RoutePlanByFoot(nullptr, -1, -1, -1, start, end, nullptr, nullptr, nullptr);
            case 6: return m_ctl->GetPOIDetail(nullptr, CVString("uid"));
            case 18: return m_ctl->GetBusLineDetail(nullptr, 131, CVString("uid"), nullptr);
            case 35: return m_ctl->GeocodingSearch(nullptr, key, 131, nullptr);
            case 44: return m_ctl->ReverseGeocodingSearch(nullptr, _VPoint{7, 8});
            case 506: return m_ctl->SuggestionSearch(nullptr, key, 0, 131);
            case 507: return m_ctl->OfflineTaskSearch(nullptr, 0, 131);
            default: return m_ctl->GetPoiRGCByShortUrl(nullptr, CVString("id"));
        }
    };
    for (const char* name : kReplies) {
        const std::string reply = ReadReply(name);
        ASSERT_FALSE(reply.empty()) << name;
        for (size_t cut : {reply.size(), reply.size() / 2, size_t(1)}) {
            for (int current : kCurrent) {
                SCOPED_TRACE(std::string(name) + " cut " + std::to_string(cut) + " current " + std::to_string(current));
                // Called only to set the type the control waits for. It may also be answered at
                // once from a cache; what that posts is cleared below.
                request(current);
                EXPECT_EQ(m_ctl->CurrentResultType(), current);
                // The real request has to be stopped before the buffer is filled by hand, or its
                // own reply could be written over the one under test.
                m_ctl->CancelRequest(0);
                m_net->events().Clear();
                std::memcpy(engine.m_pSearchBuffer, reply.data(), cut);
                engine.m_nSearchLength = static_cast<unsigned>(cut);
                // The current counter makes the event pass as the latest; an older one would be
                // refused with -1.
                EXPECT_EQ(m_ctl->MsgProc(HTTP_EVT_DONE, 0, m_ctl->RequestCounter()), 0);
                const Posts posts = Announced();
                ASSERT_EQ(posts.size(), 1u);
                const int error = posts[0].second;
                EXPECT_TRUE(error == 0 || error == 3 || error == 11 || error == 13 || error == 14 || error == 102)
                    << error;
                const void* stored = m_ctl->GetSearchResult(posts[0].first);
                // Results 508 and 510 are not required to be stored, even without an error.
                if (error == 0 && posts[0].first != 510 && posts[0].first != 508) {
                    EXPECT_NE(stored, nullptr);
                }
            }
        }
    }
}

TEST_F(SearchControlFixture, UnreadableRepliesAndRedirectsOfTheLongUrl) {
    Reply("con_cafe", ReadReply("poi_list.json"));
    ASSERT_EQ(m_ctl->ForceSearchPOI(nullptr, CVString("cafe"), 131, 0, 10, nullptr), 1);
    EXPECT_EQ(Deliver(), 0);
    m_net->events().Clear();
    // A reply too large for the buffer is announced as error 101 under the type of the last
    // search, 11.
    EXPECT_EQ(m_ctl->MsgProc(HTTP_EVT_BUFFER_FULL, 0, m_ctl->RequestCounter()), 0);
    EXPECT_EQ(Announced(), (Posts{{11, 101}}));
    // A failure is announced by the router, not here.
    m_net->events().Clear();
    EXPECT_EQ(m_ctl->MsgProc(HTTP_EVT_CONNECT_FAILED, 0, m_ctl->RequestCounter()), 0);
    EXPECT_TRUE(Announced().empty());
    // A long-URL request whose redirect has no target posts nothing.
    ASSERT_EQ(m_ctl->GetLongUrl(nullptr, CVString("http://short/x")), 1);
    EXPECT_EQ(m_ctl->CurrentResultType(), 508);
    EXPECT_EQ(m_ctl->MsgProc(HTTP_EVT_REDIRECT, 0, m_ctl->RequestCounter()), 0);
    EXPECT_TRUE(Announced().empty());
    EXPECT_EQ(m_ctl->GetSearchResult(508), nullptr);
}

}  // namespace
