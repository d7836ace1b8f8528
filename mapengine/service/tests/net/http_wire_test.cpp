// The request bytes the client puts on the wire, as the loopback fixture
// logged them, against the committed copies in tests/data/wire: header
// order, spelling and every Range of every block. The copies were written
// by the client that built its request texts as wide strings, so a faster
// request path has to send exactly what that one sent.
// ZM_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "MapServiceFixture.h"

using namespace zmengine;
using namespace zmtest;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The requests of one case in a fixed order (blocks on parallel
// connections arrive in any order), with the fixture's port taken out.
std::string Canonical(std::vector<std::string> reqs, int port) {
    const std::string p = std::to_string(port);
    for (std::string& r : reqs)
        for (size_t at = 0; (at = r.find(p, at)) != std::string::npos;) r.replace(at, p.size(), "PORT");
    std::sort(reqs.begin(), reqs.end());
    std::string out;
    for (const std::string& r : reqs) out += "--- request\n" + r + "\n";
    return out;
}

struct WireCase {
    const char* name;
    std::function<void(NetEnv&, const MapService&, Client*&)> run;
    EN_HTTP_REQ_TYPE type;
    int gzip;
};

void Get(Client* cl, const std::string& url) {
    CVString u(url.c_str());
    unsigned long id = 3;
    ASSERT_EQ(cl->c.RequestGet(u, id, 1, 0, nullptr), 1);
}

}  // namespace

TEST(HttpWire, RequestBytesAreThoseOfTheWideStringClient) {
    const WireCase cases[] = {
        {"search_blocks", [](NetEnv&, const MapService&, Client*& cl) { Get(cl, "http://svc.fixture.test/gen/50000"); },
         EN_HTTP_REQ_SEARCH, 0},
        {"search_reused",
         [](NetEnv& env, const MapService&, Client*& cl) {
             Get(cl, "http://svc.fixture.test/gen/90000");
             ASSERT_EQ(env.events().WaitEnd().message, 1003);
             env.events().Clear();
             Get(cl, "http://svc.fixture.test/gen/21000?second=1");
         },
         EN_HTTP_REQ_SEARCH, 0},
        {"mapimage_gzip", [](NetEnv&, const MapService&, Client*& cl) { Get(cl, "http://svc.fixture.test/gen/100"); },
         EN_HTTP_REQ_MAPIMAGE, 1},
        {"offline_query",
         [](NetEnv&, const MapService&, Client*& cl) {
             Get(cl, "http://svc.fixture.test/gen/30000?tag=a b&k=~%41_-.");
         },
         EN_HTTP_REQ_OFFLINEIMAGE, 0},
        {"owner_header",
         [](NetEnv&, const MapService&, Client*& cl) {
             cl->c.AddReqHeader(cl->c.Connection(0), CVString("X-Owner"), CVString("yes"));
             cl->c.AddReqHeader(cl->c.Connection(0), CVString("Accept"), CVString("text/plain"));
             Get(cl, "http://svc.fixture.test/gen/25000");
         },
         EN_HTTP_REQ_CITY, 1},
        {"post_form",
         [](NetEnv& env, const MapService& svc, Client*& cl) {
             env.SetProxy("");
             cl->c.AddPostParam(CVString("bloc"), CVString("YWJj0983cd24fb"));
             cl->c.AddPostParam(CVString("key two"), CVString("v&w=x"));
             cl->c.AddPostParam(CVString("n"), CVString(""));
             CVString url(("http://127.0.0.1:" + std::to_string(svc.port()) + "/loc").c_str());
             ASSERT_EQ(cl->c.RequestPost(url, 42), 1);
         },
         EN_HTTP_REQ_LOCATION, 0},
        {"post_proxy",
         [](NetEnv&, const MapService& svc, Client*& cl) {
             cl->c.AddPostParam(CVString("a"), CVString("1"));
             CVString url(("http://127.0.0.1:" + std::to_string(svc.port()) + "/loc").c_str());
             ASSERT_EQ(cl->c.RequestPost(url, 43), 1);
         },
         EN_HTTP_REQ_LOCATION, 1},
    };
    const bool update = std::getenv("ZM_UPDATE_GOLDEN") != nullptr;
    for (const WireCase& k : cases) {
        SCOPED_TRACE(k.name);
        MapService svc;
        ASSERT_TRUE(svc.ok());
        NetEnv env(svc);
        Client* cl = new Client(k.type, 256000, k.gzip);
        k.run(env, svc, cl);
        const Event e = env.events().WaitEnd();
        EXPECT_EQ(e.message, 1003);
        delete cl;
        const std::string got = Canonical(svc.Requests(), svc.port());
        const std::string path = std::string(ZM_WIRE_DIR) + "/" + k.name + ".txt";
        if (update) {
            std::ofstream(path, std::ios::binary) << got;
            continue;
        }
        EXPECT_EQ(got, ReadAll(path));
    }
}
