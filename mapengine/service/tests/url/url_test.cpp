/*
 * Pins down the exact text that CUrlTranslater writes for its search, route, share, offline, log
 * and location requests. The fixture sets fixed service hosts, phone data and map context, so
 * whole URLs can be compared character by character. Most tests run a table of lambdas, each
 * calling one builder, through a shared loop that checks the return code and the output strings.
 * The remaining checks cover refused input, the phone information that is kept after its first
 * use, and location payloads, which are decoded again before they are compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ComplexPt.h"
#include "EngineEnv.h"
#include "NarrowText.h"
#include "ServiceHosts.h"
#include "UrlTranslater.h"

using namespace zmengine;

namespace {

std::string N(const CVString& s) { return zmtest::Narrow(s); }

// Stands in for the live map. Its two bounds and its city name differ from each other and from the
// values passed as arguments, so an expected URL shows which source a builder read.
class FixedContext : public IVUrlContext {
public:
    int GetViewBound(tagMBR& b) override {
        // These values are a hundred times what the URL carries: the builders divide by 100 and
        // drop the remainder, so 1295012345 is written as 12950123 and 482034567 as 4820345.
        b = {1295012345, 482034567, 1295123456, 482145678};
        return 1;
    }
    int GetLevel() override { return 14; }
    int GetMapStateBound(tagMBR& b) override {
        // Already in URL units. OneSearch writes these numbers unscaled as
        // b=(12950000,4820000;12960000,4830000), while ForceSearchPOI and CircumSearchPOI use the
        // scaled view bound above.
        b = {12950000, 4820000, 12960000, 4830000};
        return 1;
    }
    // Reaches a URL only in the geocoding case that passes an empty city string, where it appears
    // as cn=Lanfeng.
    CVString GetCurrentCityName() override { return CVString("Lanfeng"); }
};

// Builds a route end point. The expected URLs show how the kind matters: 0 and 1 are written with
// coordinates, 2 is a bare keyword whose coordinates are left out, and 3 is refused.
tag_RPNode Node(uint8_t kind, double x, double y, const char* uid, const char* name) {
    tag_RPNode n;
    n.kind = kind;
    n.x = x;
    n.y = y;
    // The limit of one less than the array size keeps the last byte out of reach of the copy. A
    // shorter string is padded with zeros by strncpy, which terminates it.
    std::strncpy(n.uid, uid, sizeof n.uid - 1);
    std::strncpy(n.name, name, sizeof n.name - 1);
    return n;
}

// Gives each test a fresh translater wired to the same phone data and map context. SetUp fills the
// info object before handing it over, and a test that needs an application id must set it before
// the first URL is built, since the phone information is kept from then on.
class UrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        const struct {
            EServiceHost which;
            const char* host;
        } hosts[] = {
            {SERVICE_GATEWAY, "gw.test"},  {SERVICE_LOCATION, "loc.test"},   {SERVICE_OFFLINE, "off.test"},
            {SERVICE_DOWNLOAD, "dl.test"}, {SERVICE_CONFIG_IPV4, "192.0.2.9"}, {SERVICE_SHORTURL, "t.test"},
            {SERVICE_WAP, "wap.test"},     {SERVICE_WEB, "web.test"},        {SERVICE_API, "api.test"},
            {SERVICE_SHARE, "share.test"},
        };
        // Hosts are set through a free function rather than on the translater, so they outlast the
        // fixture. Each service gets its own host name, which makes a URL sent to the wrong
        // service fail the comparison.
        for (const auto& h : hosts) SetServiceHost(h.which, h.host);
        info.m_strModel = "ZM-1 Pro";
        info.m_strIMEI = "860000000000001";
        info.m_screenSize = CVSize(480, 800);
        info.m_screenDensity = CVSize(240, 240);
        url.reset(new CUrlTranslater());
        url->SetSysInfo(&info);
        url->SetContext(&context);
        url->SetMapStyle(CVString("m256H"));
        CVStringArray images;
        CVString base("http://img.test/");
        images.SetAtGrow(0, base);
        url->SetMapImageUrls(images);
    }
    void TearDown() override {
        url.reset();
        // Clears all entries by index, so that no test host is carried over into a test that runs
        // later in the same process.
        for (int i = 0; i < SERVICE_HOST_COUNT; ++i) SetServiceHost(static_cast<EServiceHost>(i), nullptr);
    }

    // Declared first, so it is constructed before the phone data and the translater and destroyed
    // after them.
    zmtest::EngineEnv env;
    CSysInfo info;
    FixedContext context;
    // The translater is given the addresses of info and context. Being declared after both, it is
    // also destroyed before them, even if TearDown did not reset it.
    std::unique_ptr<CUrlTranslater> url;
};

// Phone information in encoded form, appended to most request URLs. Hyphens, dots and spaces in
// the values are percent-encoded, while the brackets and commas of the screen and dpi pairs stay
// as they are.
const std::string P =
    "&mb=ZM%2D1%20Pro&os=android&sv=1%2E2%2E1&im=860000000000001&resid=01&ver=1&screen=(480,800)&dpi=(240,240)";
// The same fields without percent-encoding, as used inside the location payloads, which are
// base64-encoded as a whole.
const std::string PPlain =
    "&mb=ZM-1 Pro&os=android&sv=1.2.1&im=860000000000001&resid=01&ver=1&screen=(480,800)&dpi=(240,240)";
// A route node is written as kind, uid, coordinates and name, each followed by $$, with two more
// empty fields at the end. An empty uid leaves its separators in place, as in the end node below.
const std::string S = "1$$s1$$12950000,4820000$$A%20St$$$$$$";
const std::string E = "0$$$$12960000,4830000$$B$$$$$$";

TEST_F(UrlTest, EveryBuilderWritesItsGoldenUrl) {
    CUrlTranslater& u = *url;
    // The fractions show that coordinates are cut, not rounded: 12950000.6 is written as 12950000.
    tag_RPNode start = Node(1, 12950000.6, 4820000.2, "s1", "A St");
    tag_RPNode end = Node(0, 12960000, 4830000, "", "B");
    // A keyword node at one end turns the route request into a one-ended search: qt becomes wse,
    // nse or bse, the keyword moves to wd, and only the other node is written. With keywords at
    // both ends, the walk request keeps qt=walk and writes both nodes.
    tag_RPNode park = Node(2, 0, 0, "", "park");
    // Raw bytes in a multi-byte encoding. The four bytes come out as the six in
    // %E5%8C%97%E4%BA%AC, so a name is converted to UTF-8 before it is percent-encoded.
    tag_RPNode capital = Node(2, 0, 0, "", "\xB1\xB1\xBE\xA9");
    // The city pointer has three states. Null falls back to the numeric city code or, in
    // CircumSearchPOI, drops the parameter; a name replaces the code; an empty string gives a bare
    // c= in ForceSearchPOI but the context's city name in GeocodingSearch.
    const CVString lan("Lan Feng"), empty;
    // Truncation goes toward zero, so -400.8 becomes -400 and not -401. Both corners are written
    // twice, once as ar and once as b.
    const _VDPoint c1 = {100.7, 200.2}, c2 = {300.9, -400.8};
    CVStringArray cells;
    CVString a("c1"), b("c2");
    cells.SetAtGrow(0, a);
    cells.SetAtGrow(1, b);
    CVArray<int, int> ids;
    ids.SetAtGrow(0, 131);
    ids.SetAtGrow(1, 132);
    // Log values are written as index,value pairs with the zeros skipped: all four give
    // (1,5;3,7;), and a count of 2 stops after the first pair, giving (1,5;).
    unsigned long values[] = {0, 5, 0, 7};
    // Shared by the three image cases, which capture it by reference and set imageType just before
    // building. Day and time are filled for all three but appear only for type 2.
    tag_MapReq req;
    req.level = 15;
    req.day = 3;
    req.time = 14;
    CVString k1("a1"), k2("b2");
    req.keys.SetAtGrow(0, k1);
    req.keys.SetAtGrow(1, k2);

    // Route strategies are mapped, not copied: for cars 2 stays 2 while 7 falls back to 0; for
    // buses 5 becomes sy=3, and 6 becomes sy=4 with ex=1 and the extra f list.
    const struct {
        const char* name;
        std::function<int(CVString&)> build;
        std::string want;
    } cases[] = {
        {"force", [&](CVString& o) { return u.ForceSearchPOI(o, CVString("cafe"), 131, 0, 10, nullptr); },
         "http://gw.test/?qt=con&c=131&l=14&b=(12950123,4820345;12951234,4821456)&ie=utf-8&pn=0&rn=10&lc=0&oue=0&wd=cafe" + P},
        {"force city", [&](CVString& o) { return u.ForceSearchPOI(o, CVString("cafe"), 131, 0, 10, &lan); },
         "http://gw.test/?qt=con&c=Lan%20Feng&l=14&b=(12950123,4820345;12951234,4821456)&ie=utf-8&pn=0&rn=10&lc=0&oue=0&wd=cafe" + P},
        {"force empty city", [&](CVString& o) { return u.ForceSearchPOI(o, CVString("x"), 131, 0, 10, &empty); },
         "http://gw.test/?qt=con&c=&l=14&b=(12950123,4820345;12951234,4821456)&ie=utf-8&pn=0&rn=10&lc=0&oue=0&wd=x" + P},
        {"one", [&](CVString& o) { return u.OneSearch(o, CVString("tea house"), 131, 1, 20, nullptr); },
         "http://gw.test/?qt=s&c=131&l=14&b=(12950000,4820000;12960000,4830000)&ie=utf-8&tn=wl01&pn=1&rn=20&lc=0&oue=0&lrn=20&wd=tea%20house" + P},
        {"circum", [&](CVString& o) { return u.CircumSearchPOI(o, CVString("atm"), 1000, CVString("u42"), 0, 0, 10, nullptr); },
         "http://gw.test/?qt=nb&r=1000&l=14&b=(12950123,4820345;12951234,4821456)&ie=utf-8&pn=0&rn=10&oue=0&wd=atm&uid=u42" + P},
        {"circum city", [&](CVString& o) { return u.CircumSearchPOI(o, CVString("atm"), 500, CVString("u1"), 0, 0, 10, &lan); },
         "http://gw.test/?qt=nb&c=Lan%20Feng&r=500&l=14&b=(12950123,4820345;12951234,4821456)&ie=utf-8&pn=0&rn=10&oue=0&wd=atm&uid=u1" + P},
        {"area", [&](CVString& o) { return u.AreaSearchPOI(o, CVString("bank"), c1, c2, 0, 2, 5, nullptr); },
         "http://gw.test/?qt=zvn2&ie=utf-8&pn=2&rn=5&oue=0&ar=(100,200;300,-400)&b=(100,200;300,-400)&l=12&wd=bank" + P},
        {"area multi", [&](CVString& o) { return u.AreaMultiSearchPOI(o, CVString("a$b"), 2, c1, c2, 0, 2, 5, nullptr); },
         "http://gw.test/?qt=zvna&ie=utf-8&pn=2&rn=5&oue=0&ar=(100,200;300,-400)&b=(100,200;300,-400)&l=12&wdn=2&wd=a%24b" + P},
        {"detail", [&](CVString& o) { return u.GetPOIDetail(o, CVString("u42")); },
         "http://gw.test/?qt=inf&ie=utf-8&uid=u42" + P},
        {"geocode current city", [&](CVString& o) { return u.GeocodingSearch(o, CVString("No.1 Road"), 131, &empty); },
         "http://gw.test/?qt=gc&cn=Lanfeng&ie=utf-8&oue=0&wd=No%2E1%20Road" + P},
        {"geocode number", [&](CVString& o) { return u.GeocodingSearch(o, CVString("x"), 131, nullptr); },
         "http://gw.test/?qt=gc&c=131&ie=utf-8&oue=0&wd=x" + P},
        {"city", [&](CVString& o) { return u.UpdateCurrentCity(o, _VDPoint{1.9, 2.9}, _VDPoint{3.1, -4.1}, 12); },
         "http://gw.test/?qt=cen&b=1,2;3,-4&l=12&ie=utf-8&tn=wl01&oue=0" + P},
        {"bus line", [&](CVString& o) { return u.GetBusLineDetail(o, 131, CVString("b7"), nullptr); },
         "http://gw.test/?qt=bsl&ie=utf-8&oue=0&c=131&uid=b7" + P},
        {"bus line city", [&](CVString& o) { return u.GetBusLineDetail(o, 131, CVString("b7"), &lan); },
         "http://gw.test/?qt=bsl&ie=utf-8&oue=0&c=Lan%20Feng&uid=b7" + P},
        {"background", [&](CVString& o) { return u.GetPoiBkgDataUrl(o, 131, CVString("food"), 15, cells, 2, tagMBR{1234567, 2345678, 3456789, 4567890}); },
         "http://gw.test/?qt=bkg_data_ex&wd=food&c=131&rn=2&l=15&xy=c1,c2&b=(12345,23456;34567,45678)" + P},
        {"walk", [&](CVString& o) { return u.RoutePlanByFoot(o, 131, 131, 132, start, end, nullptr, nullptr, nullptr); },
         "http://gw.test/?qt=walk&ie=utf-8&oue=0&lrn=20&c=131&sc=131&ec=132&sn=" + S + "&en=" + E + P},
        {"walk keyword end", [&](CVString& o) { return u.RoutePlanByFoot(o, 131, 131, 132, start, capital, nullptr, nullptr, nullptr); },
         "http://gw.test/?qt=wse&ie=utf-8&oue=0&lrn=20&c=132&wd=%E5%8C%97%E4%BA%AC&sn=" + S + P},
        {"walk both keywords", [&](CVString& o) { return u.RoutePlanByFoot(o, 1, 2, 3, park, park, nullptr, nullptr, nullptr); },
         "http://gw.test/?qt=walk&ie=utf-8&oue=0&lrn=20&c=1&sc=2&ec=3&sn=2$$$$$$park$$$$$$&en=2$$$$$$park$$$$$$" + P},
        {"car", [&](CVString& o) { return u.RoutePlanByCar(o, 131, 131, 132, start, end, 2, &lan, nullptr, nullptr); },
         "http://gw.test/?qt=nav&sy=2&ie=utf-8&oue=0&lrn=20&c=Lan%20Feng&sc=131&ec=132&sn=" + S + "&en=" + E + P},
        {"car keyword start", [&](CVString& o) { return u.RoutePlanByCar(o, 9, 131, 132, park, end, 7, nullptr, nullptr, nullptr); },
         "http://gw.test/?qt=nse&sy=0&ie=utf-8&oue=0&lrn=20&c=131&wd=park&en=" + E + P},
        {"bus", [&](CVString& o) { return u.RoutePlanByBus(o, start, end, 6, 131, nullptr); },
         "http://gw.test/?qt=bt&sy=4&ie=utf-8&ex=1&oue=0&lrn=20&c=131&sn=" + S + "&en=" + E + "&f=[0,2,4,7,5,8,9,10,11]" + P},
        {"bus keyword end", [&](CVString& o) { return u.RoutePlanByBus(o, start, park, 5, 131, &lan); },
         "http://gw.test/?qt=bse&sy=3&ie=utf-8&oue=0&lrn=20&c=Lan%20Feng&wd=park&sn=" + S + P},
        {"suggestion", [&](CVString& o) { return u.SuggestionSearch(o, CVString("ka"), 1, 131); },
         "http://web.test/su?wd=ka&cid=131&type=1" + P},
        {"reverse geocode", [&](CVString& o) { return u.ReverseGeocodingSearch(o, _VPoint{12950000, 4820000}); },
         "http://api.test/api?x=12950000&y=4820000&qt=rgc" + P},
        {"image", [&](CVString& o) { req.imageType = 0; return u.GetMapImgReqUrl(o, req, 1); },
         "http://img.test/?type=m256H&l=15&c=a1,b2&os=android"},
        {"traffic", [&](CVString& o) { req.imageType = 1; return u.GetMapImgReqUrl(o, req, 1); },
         "http://img.test/?type=tra&l=15&c=a1,b2&os=android"},
        {"traffic history", [&](CVString& o) { req.imageType = 2; return u.GetMapImgReqUrl(o, req, 1); },
         "http://img.test/?type=trahis&day=3&time=14&l=15&c=a1,b2&os=android"},
        {"offline versions", [&](CVString& o) { return u.OfflineVersSearch(o, 0); },
         "http://off.test/offlinemap/?qt=taskcity&dpi=hdpi"},
        {"offline tasks", [&](CVString& o) { return u.OfflineTaskSearch(o, 0, ids); },
         "http://off.test/offlinemap/?qt=taskcity&c=131,132&dpi=hdpi"},
        {"config file", [&](CVString& o) { return u.ConfigureFileSearch(o, CVString("a.cfg")); },
         "http://dl.test/update/a.cfg"},
        {"config version", [&](CVString& o) { return u.ConfigureVerSearch(o, CVString("a.cfg")); },
         "http://192.0.2.9:8000/jt/a.cfg"},
        {"version check", [&](CVString& o) { return u.GetVersionCheckUrl(o); },
         "http://dl.test/s/UpdateInfo.php?qt=upv" + P},
        {"log 0", [&](CVString& o) { return u.GetLogUrl(o, values, 4, 0); },
         "http://gw.test/net.gif?qt=tj&c=(1,5;3,7;)" + P},
        {"log 1", [&](CVString& o) { return u.GetLogUrl(o, values, 2, 1); },
         "http://gw.test/net.gif?qt=ll&v=(1,5;)" + P},
        {"user flag", [&](CVString& o) { return u.GetPoiRGCUrl(o); }, "http://web.test/userflag/share.php"},
    };
    for (const auto& k : cases) {
        CVString out;
        EXPECT_EQ(k.build(out), 1) << k.name;
        EXPECT_EQ(N(out), k.want) << k.name;
    }
}

// A share request has two parts: a target on the short-link host carrying the phone information,
// and a single form field named url whose value is the page to be shortened.
TEST_F(UrlTest, ShareBuildersGiveThePostTargetAndOneParameter) {
    CUrlTranslater& u = *url;
    const std::string post = "http://t.test/" + P;
    const struct {
        const char* name;
        std::function<int(CVString&, CVString&, CVString&)> build;
        std::string value;
    } cases[] = {
        {"poi", [&](CVString& a, CVString& n, CVString& v) { return u.GetPoiDeShareUrl(a, n, v, CVString("u42")); },
         "http://wap.test/s?tn=Detail&pid=u42"},
        {"map", [&](CVString& a, CVString& n, CVString& v) { return u.GetMapShareUrl(a, n, v, _VPoint{10, 20}, 5); },
         "http://wap.test/s?tn=Pic&level=5&x=10&y=20&x1=10&y1=20&height=150&width=128"},
        {"car", [&](CVString& a, CVString& n, CVString& v) {
             return u.GetCarRouteSharUrl(a, n, v, 131, 131, 132, _VPoint{1, 2}, _VPoint{3, 4}, CVString("A"), CVString("B C"));
         },
         "http://wap.test/s?city_code=131&tn=Drive&sx=1&sy=2&ex1=3&ey=4&sc=131&ec=132&info=1&refer=1&start=A&end=B%20C"},
        {"bus", [&](CVString& a, CVString& n, CVString& v) {
             return u.GetBusRouteSharUrl(a, n, v, 131, _VPoint{1, 2}, _VPoint{3, 4}, CVString("A"), CVString("B"), 2);
         },
         "http://wap.test/s?city_code=131&tn=Line&sx=1&sy=2&ex1=3&ey=4&pn=2&brn=1&info=1&start=A&end=B"},
    };
    for (const auto& k : cases) {
        CVString target, name, value;
        EXPECT_EQ(k.build(target, name, value), 1) << k.name;
        EXPECT_EQ(N(target), post) << k.name;
        EXPECT_EQ(N(name), "url") << k.name;
        EXPECT_EQ(N(value), k.value) << k.name;
    }
    CVString t("a b"), cnt("c"), out;
    EXPECT_EQ(u.GetPoiRGCShareUrl(1, 2, t, cnt, out), 1);
    EXPECT_EQ(N(out), "http://share.test/flocshare/ps.php?qt=cs&geo=1|2&t=a%20b&cnt=c" + P);
    // The title argument is rewritten in place with its encoded form, so a caller that still needs
    // the plain text must keep its own copy.
    EXPECT_EQ(N(t), "a%20b");
}

// Builders must check their input before writing: a refusal returns 0 and the caller's string
// keeps its earlier content. Starting from "kept" rather than an empty string is what makes a
// partial write visible.
TEST_F(UrlTest, UnusableInputReturnsZeroAndLeavesTheOutput) {
    CUrlTranslater& u = *url;
    CVStringArray none;
    CVArray<int, int> noIds;
    tag_MapReq noKeys;
    // Only the first node is invalid, so the refusal in the bus case comes from kind 3 and not
    // from the second node.
    tag_RPNode bad = Node(3, 0, 0, "", "x"), ok = Node(1, 5, 5, "u", "y");
    unsigned long values[] = {1};
    const struct {
        const char* name;
        std::function<int(CVString&)> build;
    } cases[] = {
        {"page size", [&](CVString& o) { return u.ForceSearchPOI(o, CVString("a"), 1, 0, -1, nullptr); }},
        {"one page size", [&](CVString& o) { return u.OneSearch(o, CVString("a"), 1, 0, -1, nullptr); }},
        {"one keyword", [&](CVString& o) { return u.OneSearch(o, CVString(), 1, 0, 10, nullptr); }},
        {"circum", [&](CVString& o) { return u.CircumSearchPOI(o, CVString("a"), 1, CVString(), 0, 0, -1, nullptr); }},
        {"cells", [&](CVString& o) { return u.GetPoiBkgDataUrl(o, 1, CVString("a"), 1, none, 0, tagMBR{0, 0, 0, 0}); }},
        {"node kind", [&](CVString& o) { return u.RoutePlanByBus(o, bad, ok, 0, 1, nullptr); }},
        {"suggestion", [&](CVString& o) { return u.SuggestionSearch(o, CVString(), 0, 1); }},
        {"image keys", [&](CVString& o) { return u.GetMapImgReqUrl(o, noKeys, 1); }},
        {"task ids", [&](CVString& o) { return u.OfflineTaskSearch(o, 0, noIds); }},
        {"log values", [&](CVString& o) { return u.GetLogUrl(o, nullptr, 1, 0); }},
        {"log kind", [&](CVString& o) { return u.GetLogUrl(o, values, 1, 2); }},
        {"log count", [&](CVString& o) { return u.GetLogUrl(o, values, 0, 0); }},
    };
    for (const auto& k : cases) {
        CVString out("kept");
        EXPECT_EQ(k.build(out), 0) << k.name;
        EXPECT_EQ(N(out), "kept") << k.name;
    }
    CVString a("kept"), n, v;
    EXPECT_EQ(u.GetPoiDeShareUrl(a, n, v, CVString()), 0);
    EXPECT_EQ(N(a), "kept");
    // No SetSysInfo call is made on this one, so there is no phone data to describe and the
    // request for it is refused.
    CUrlTranslater bare;
    CVString info("kept");
    EXPECT_EQ(bare.GetPhoneInfoUrl(info, 1), 0);
    EXPECT_EQ(N(info), "kept");
}

// Phone information is assembled on the first request and reused, so later changes to the info
// object do not show up in URLs.
TEST_F(UrlTest, PhoneInformationIsBuiltOnceWithTheApplicationId) {
    url->SetAppId(CVString("ab12"));
    CVString first, plain;
    ASSERT_EQ(url->GetPhoneInfoUrl(first, 1), 1);
    EXPECT_EQ(N(first), P + "&appid=ab12");
    info.m_strIMEI = "999";
    info.m_screenSize = CVSize(1, 1);
    CVString again;
    url->GetPhoneInfoUrl(again, 1);
    EXPECT_EQ(N(again), N(first));
    // The plain form also keeps the original IMEI and screen size, although it is first requested
    // after both were changed.
    url->GetPhoneInfoUrl(plain, 0);
    EXPECT_EQ(N(plain), PPlain + "&appid=ab12");
    CVString s;
    url->GetShortInfo(s);
    EXPECT_EQ(N(s), "&os=android&appid=ab12");
    tag_MapReq req;
    CVString key("k");
    req.keys.SetAtGrow(0, key);
    CVString img;
    // A last argument of 0 appends a tick value; the golden cases pass 1, which leaves it out and
    // keeps their URLs constant.
    ASSERT_EQ(url->GetMapImgReqUrl(img, req, 0), 1);
    const std::string text = N(img);
    const std::string head = "http://img.test/?type=m256H&l=-1&c=k&os=android&appid=ab12&tick=";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // The tick changes from run to run, so only its characters are checked; a minus sign is
    // allowed because the number may be printed as signed.
    EXPECT_EQ(text.find_first_not_of("0123456789-", head.size()), std::string::npos) << text;
}

// The location forms: base64 of the payload and a piece of its MD5.
std::string Unbloc(const CVString& value) {
    const std::string v = N(value);
    // The last ten characters are the digest piece, so a value of ten or fewer has no payload.
    // Returning an empty string makes the caller's comparison fail instead of letting the
    // subtraction below wrap around.
    if (v.size() <= 10) return "";
    std::string b64 = v.substr(0, v.size() - 10);
    // Base64 decodes to about three quarters of its length, so a buffer of the encoded size plus
    // four has room to spare.
    std::vector<char> out(b64.size() + 4);
    const int n = decode(out.data(), b64.c_str());
    return n < 0 ? "" : std::string(out.data(), static_cast<size_t>(n));
}

TEST_F(UrlTest, LocationFormsCarryTheEncodedPayload) {
    CVString out;
    ASSERT_EQ(CUrlTranslater::Md5AndBase64Encode(CVString("abc"), out), 1);
    // YWJj is base64 for abc. The MD5 of abc starts 900150983cd24fb0, and the suffix is the ten
    // hex digits that follow its first five: 0983cd24fb.
    EXPECT_EQ(N(out), "YWJj0983cd24fb");

    const struct {
        EN_COORDINATE_TYPE type;
        const char* coor;
    } types[] = {{COOR_WGS84, "&coor=wgs84"}, {COOR_GCJ02, "&coor=gcj02"}, {COOR_NONE, ""}};
    for (const auto& t : types) {
        CVStringArray names, values;
        CVString target;
        ASSERT_EQ(url->GetLocationReqUrl(target, names, values, CVString("460,0,1,2"), CVString("aa:bb;-60"), t.type), 1);
        EXPECT_EQ(N(target), "http://loc.test/loc");
        // Stops the test before names[0] and values[0] are read if the builder did not produce
        // exactly one field.
        ASSERT_EQ(names.GetSize(), 1);
        EXPECT_EQ(N(names[0]), "bloc");
        EXPECT_EQ(Unbloc(values[0]), "&cl=460,0,1,2&wf=aa:bb;-60" + PPlain + "&prod=zorvanmap" + t.coor) << t.coor;
    }

    CVStringArray records, names, values;
    // More records than one upload carries: 25 go in, the first 20 become fields cldc[0] to
    // cldc[19], and r20 to r24 are left out while the call still returns 1.
    for (int i = 0; i < 25; ++i) {
        CVString r(("r" + std::to_string(i)).c_str());
        records.SetAtGrow(i, r);
    }
    CVString target;
    EXPECT_EQ(url->GetLocUploadReqUrl(target, names, values, records), 1);
    ASSERT_EQ(names.GetSize(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(N(names[i]), "cldc[" + std::to_string(i) + "]");
        // Each record is encoded by itself with the full plain phone information after it, so
        // every field can be decoded without the others.
        EXPECT_EQ(Unbloc(values[i]), "r" + std::to_string(i) + PPlain);
    }
}

}  // namespace
