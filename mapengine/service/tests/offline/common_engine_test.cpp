// The common download engine against the map-service fixture: which task
// runs when, where its replies go, and the whole road from the version data
// set to a replaced hot city list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CommonEngine.h"
#include "MapServiceFixture.h"
#include "OLEngine.h"
#include "ServiceHosts.h"
#include "UrlTranslater.h"

using namespace zmengine;
using namespace zmtest;

namespace {

// Keeps the low byte of each character, so only text whose characters fit in one byte comes
// through unchanged.
std::string Ascii(const CVString& s) {
    std::string o;
    for (int i = 0; i < s.GetLength(); ++i) o += static_cast<char>(s[i]);
    return o;
}

std::string FileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Records what the engine hands on.
struct Recorder : ICommonEngineHost {
    int OfflineCommand(int action, void* in, void** out) override {
        std::string bytes;
        // For these two actions out is no result slot: it points to an int with the length of the
        // bytes at in, which are therefore taken by length and not up to a terminator.
        if (action == OL_HOTCITY_INI || action == OL_SCHCITY_INI)
            bytes.assign(static_cast<const char*>(in), static_cast<size_t>(*reinterpret_cast<int*>(out)));
        if (action == OL_VERSION_SET) bytes = Ascii(static_cast<COLVersionRecord*>(in)->cityVersion);
        commands.emplace_back(action, bytes);
        return 1;
    }
    int LoadVerDatsetData(char* bytes, int length) override {
        commands.emplace_back(-1, std::string(bytes, static_cast<size_t>(length)));
        return 1;
    }
    std::vector<std::pair<int, std::string>> commands;
};

// A request is busy once the socket thread has taken it up.
bool WaitBusy(CHttpClient& c) {
    // 500 tries with 2 ms between them: it gives up after about a second, so a request that is
    // never seen busy fails the caller's assertion instead of hanging the test.
    for (int i = 0; i < 500; ++i) {
        if (c.IsBusy(nullptr)) return true;
        usleep(2000);
    }
    return false;
}

// Gives each test a fresh engine with a recording host and a running fixture server. A test queues
// tasks, calls CommonTaskProc to start one, then Deliver to pass its completion back; each
// finished task takes one call of both.
class CommonEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_svc.ok());
        m_net.reset(new NetEnv(m_svc));
        m_trans.reset(new CUrlTranslater());
        m_common.reset(new CCommonEngine());
        m_common->SetUrlTrans(m_trans.get());
        m_common->SetHost(&m_recorder);
        ASSERT_EQ(1, m_common->Init());
        ASSERT_EQ(0, std::system(("mkdir -p '" + m_svc.root() + "/offline/update'").c_str()));
    }
    void TearDown() override {
        // The engine was given a plain pointer to the translator and its client works on the
        // network environment, so the engine goes first and the environment last.
        m_common.reset();
        m_trans.reset();
        m_net.reset();
    }
    void Serve(const std::string& name, const std::string& body) {
        // The temporary stream is closed at the end of the statement, so the body is on disk
        // before a request can ask for it. The name is relative to offline/; a second file with
        // .status after the name sets the status of the reply.
        std::ofstream(m_svc.root() + "/offline/" + name, std::ios::binary) << body;
    }
    CVString Url(const std::string& target) {
        return CVString(("http://" + Ascii(GetServiceHost(SERVICE_DOWNLOAD)) + target).c_str());
    }
    void Queue(int type, const std::string& target, int subType) {
        tag_CommonTask t;
        t.type = static_cast<int8_t>(type);
        t.url = Url(target);
        t.subType = subType;
        m_common->AddCommonTask(t);
    }
    // Hands the next completion to the engine as the router does; its
    // message.
    int Deliver() {
        const Event e = m_net->events().WaitEnd();
        m_net->events().Clear();
        // Message 0 means that no completion came; it is not passed on, and the caller's check
        // against HTTP_EVT_DONE then fails.
        if (e.message == 0) return 0;
        // The low byte of wparam tells which client the event belongs to, lparam which of its
        // requests.
        EXPECT_EQ(EN_HTTP_REQ_COMMON, e.wparam & 0xFF);
        m_common->MsgProc(static_cast<unsigned>(e.message), static_cast<unsigned>(e.wparam),
                          static_cast<unsigned long>(e.lparam));
        return e.message;
    }
    std::vector<std::string> Targets() {
        std::vector<std::string> v;
        for (int i = 0; i < m_common->Tasks().GetSize(); ++i) {
            const std::string url = Ascii(m_common->Tasks()[i].url);
            v.push_back(url.substr(url.size() - 1));
        }
        return v;
    }

    MapService m_svc;
    std::unique_ptr<NetEnv> m_net;
    std::unique_ptr<CUrlTranslater> m_trans;
    Recorder m_recorder;
    std::unique_ptr<CCommonEngine> m_common;
};

// The tasks are queued as a(3), b(2), c(3), d(2). The lowest type is 2 and d is its last entry, so
// d moves to the front and the others keep their order: d, a, b, c. The 400 ms replies leave time
// to see the client busy.
TEST_F(CommonEngineTest, TheLastLowerTypeRunsFirstAndStaysTheHead) {
    Queue(3, "/gen/1?slow=400&t=a", 3);
    Queue(2, "/gen/1?slow=400&t=b", -1);
    Queue(3, "/gen/1?slow=400&t=c", 4);
    Queue(2, "/gen/1?slow=400&t=d", -1);
    ASSERT_EQ(1, m_common->CommonTaskProc());
    EXPECT_EQ((std::vector<std::string>{"d", "a", "b", "c"}), Targets());
    EXPECT_EQ(1u, m_common->RequestCounter());
    // While its client works nothing else starts.
    ASSERT_TRUE(WaitBusy(m_common->Client()));
    EXPECT_EQ(0, m_common->CommonTaskProc());
    EXPECT_EQ(HTTP_EVT_DONE, Deliver());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Targets());
}

// A registered client that is busy must keep the engine from starting a task although its own
// client is idle. The search reply takes 1.5 seconds, long enough to call CommonTaskProc while it
// runs.
TEST_F(CommonEngineTest, ABusySearchClientHoldsTheTick) {
    Client search(EN_HTTP_REQ_SEARCH, 4096, 0);
    ASSERT_EQ(1, m_common->AddMutexClient(&search.c));
    EXPECT_EQ(0, m_common->AddMutexClient(nullptr));
    m_common->AddConfigureFileTask(CVString("VerDatset.dat"), 0);
    CVString slow = Url("/gen/10?slow=1500");
    unsigned long id = 77;
    ASSERT_EQ(1, search.c.RequestGet(slow, id, 1, 0, nullptr));
    ASSERT_TRUE(WaitBusy(search.c));
    EXPECT_EQ(0, m_common->CommonTaskProc());
    EXPECT_EQ(0u, m_common->RequestCounter());
    const Event e = m_net->events().WaitEnd();
    EXPECT_EQ(HTTP_EVT_DONE, e.message);
    EXPECT_EQ(EN_HTTP_REQ_SEARCH, e.wparam & 0xFF);
    m_net->events().Clear();
    // The timer message starts it once the search client is idle.
    m_common->MsgProc(8, CCommonEngine::kTimerId, 0);
    EXPECT_EQ(1u, m_common->RequestCounter());
}

// Sub type 3 goes out as the hot city list, 4 as the search city list and 0 as the version data
// set; 2 gives the host nothing. The version task is queued last but runs first, and the four file
// tasks follow in the order they were added.
TEST_F(CommonEngineTest, RepliesGoWhereTheirSubTypeSays) {
    Serve("update/OfflineHotcity.dat", "[{\"i\":\"9\",\"n\":\"nine\",\"sl\":\"90\"}]");
    Serve("update/OfflineSearch.dat", "[{\"i\":\"8\",\"n\":\"eight\",\"sl\":\"80\"}]");
    Serve("update/VerDatset.dat", "[{\"f\":\"OfflineHotcity.dat\",\"a\":\"2\"}]");
    Serve("update/MPZoomCtl.dat", "zoom");
    Serve("taskcity.json",
          "{\"result\":{\"error\":0},\"content\":{\"version\":[{\"pic_version\":\"3\",\"task_version\":\"4\","
          "\"city_version\":\"5\"}]}}");
    m_common->AddConfigureFileTask(CVString("OfflineHotcity.dat"), 3);
    m_common->AddConfigureFileTask(CVString("OfflineSearch.dat"), 4);
    m_common->AddConfigureFileTask(CVString("VerDatset.dat"), 0);
    m_common->AddConfigureFileTask(CVString("MPZoomCtl.dat"), 2);
    m_common->AddOfflineVerTask(2);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(1, m_common->CommonTaskProc());
        ASSERT_EQ(HTTP_EVT_DONE, Deliver());
    }
    EXPECT_EQ(0, m_common->Tasks().GetSize());
    const std::vector<std::pair<int, std::string>> want = {
        {OL_VERSION_SET, "5"},
        {OL_HOTCITY_INI, "[{\"i\":\"9\",\"n\":\"nine\",\"sl\":\"90\"}]"},
        {OL_SCHCITY_INI, "[{\"i\":\"8\",\"n\":\"eight\",\"sl\":\"80\"}]"},
        {-1, "[{\"f\":\"OfflineHotcity.dat\",\"a\":\"2\"}]"},
    };
    EXPECT_EQ(want, m_recorder.commands);
}

// The body would parse and the transfer ends as HTTP_EVT_DONE, so the status 502 alone has to keep
// it from the host. The task is dropped all the same and does not block the list.
TEST_F(CommonEngineTest, AnErrorPageIsNoConfigurationFile) {
    Serve("update/OfflineHotcity.dat", "[{\"i\":\"9\",\"n\":\"error page that parses\",\"sl\":\"1\"}]");
    Serve("update/OfflineHotcity.dat.status", "502");
    m_common->AddConfigureFileTask(CVString("OfflineHotcity.dat"), 3);
    ASSERT_EQ(1, m_common->CommonTaskProc());
    ASSERT_EQ(HTTP_EVT_DONE, Deliver());
    EXPECT_TRUE(m_recorder.commands.empty());
    EXPECT_EQ(0, m_common->Tasks().GetSize());
}

TEST_F(CommonEngineTest, AStaleReplyChangesNothing) {
    Serve("update/OfflineHotcity.dat", "[]");
    m_common->AddConfigureFileTask(CVString("OfflineHotcity.dat"), 3);
    ASSERT_EQ(1, m_common->CommonTaskProc());
    // Taken from the queue by hand and not through Deliver, because the test needs lparam, the
    // number of the request, to send a wrong one first.
    const Event e = m_net->events().WaitEnd();
    ASSERT_EQ(HTTP_EVT_DONE, e.message);
    m_net->events().Clear();
    // An event of an earlier request neither parses the reply nor drops
    // the running task.
    m_common->MsgProc(HTTP_EVT_DONE, EN_HTTP_REQ_COMMON, e.lparam - 1);
    EXPECT_TRUE(m_recorder.commands.empty());
    EXPECT_EQ(1, m_common->Tasks().GetSize());
    m_common->MsgProc(HTTP_EVT_DONE, EN_HTTP_REQ_COMMON, e.lparam);
    EXPECT_EQ(1u, m_recorder.commands.size());
    EXPECT_EQ(0, m_common->Tasks().GetSize());
    // The same event again is no second reply.
    m_common->AddConfigureFileTask(CVString("OfflineSearch.dat"), 4);
    m_common->MsgProc(HTTP_EVT_DONE, EN_HTTP_REQ_COMMON, e.lparam);
    EXPECT_EQ(1u, m_recorder.commands.size());
    EXPECT_EQ(1, m_common->Tasks().GetSize());
}

// The engines wired as the bridge wires them: the version data set queues
// on the common engine, the offline engine tells it of replaced files.
struct Wiring : ICommonEngineHost, IOLEngineHost {
    explicit Wiring(CCommonEngine& common) : offline(this) { verdatset.SetConfigureFileQueue(&common); }
    int OfflineCommand(int action, void* in, void** out) override { return offline.OnCommand(action, in, out); }
    int LoadVerDatsetData(char* bytes, int length) override { return verdatset.LoadVerDatsetData(bytes, length); }
    void PostMessage(int bus, unsigned int m, unsigned int w, long l) override {
        posts.push_back({bus, static_cast<int>(m), static_cast<int>(w), static_cast<int>(l)});
    }
    int OfflineTaskSearch(CVArray<int, int>&) override { return 1; }
    // Called with the name of a replaced file; from here its new version reaches the stored data
    // set, which the test below reads back from disk.
    void ConfigureFileUpdated(const CVString& name) override { verdatset.SetUpdatedFlag(name); }
    void GridManCommand(int, int) override {}

    CVerDatsetEngine verdatset;
    COLEngine offline;
    std::vector<Event> posts;
};

// The device holds version 1 of both lists and the server offers 2 and 1, so only the hot city
// list differs and two rounds are enough. Its download replaces the file, the list in memory and
// the version entry.
TEST_F(CommonEngineTest, ANewerHotCityVersionReplacesTheListAndTheVersion) {
    const std::string dir = m_svc.root() + "/device/";
    ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "'").c_str()));
    std::ofstream(dir + "VerDatset.dat", std::ios::binary)
        << "[{\"f\":\"OfflineHotcity.dat\",\"a\":\"1\"},{\"f\":\"OfflineSearch.dat\",\"a\":\"1\"}]";
    std::ofstream(dir + "OfflineHotcity.dat", std::ios::binary) << "[{\"i\":\"1\",\"n\":\"old\",\"sl\":\"1\"}]";
    const std::string fresh = "[{\"i\":\"131\",\"n\":\"new\",\"sl\":\"100\",\"sh\":\"200\"}]";
    Serve("update/VerDatset.dat",
          "[{\"f\":\"OfflineHotcity.dat\",\"a\":\"2\"},{\"f\":\"OfflineSearch.dat\",\"a\":\"1\"}]");
    Serve("update/OfflineHotcity.dat", fresh);

    Wiring w(*m_common);
    m_common->SetHost(&w);
    const CVString device(dir.c_str());
    // The device's versions have to be loaded before the download, since they are what the new
    // data set is compared with.
    ASSERT_EQ(1, w.verdatset.LoadVerDatsetData(device));
    w.offline.Init(device, 0);
    m_common->AddConfigureFileTask(CVString("VerDatset.dat"), 0);
    // The version data set, then the hot city list it found changed.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(1, m_common->CommonTaskProc());
        ASSERT_EQ(HTTP_EVT_DONE, Deliver());
    }
    EXPECT_EQ(0, m_common->Tasks().GetSize());
    EXPECT_EQ(fresh, FileText(dir + "OfflineHotcity.dat"));
    // The file is written in a layout of its own, not copied from the reply, and ends with a zero
    // byte. That byte is added as a character because a literal would stop at it when turned into
    // a string.
    EXPECT_EQ(std::string("[\r\n{\"f\":\"OfflineHotcity.dat\",\"a\":\"2\"},\r\n{\"f\":\"OfflineSearch.dat\",\"a\":\"1\"}\r\n]") +
                  '\0',
              FileText(dir + "VerDatset.dat"));
    void* out = nullptr;
    w.offline.OnCommand(OL_HOTCITY_GET, nullptr, &out);
    const COLSearchRecords& hot = *static_cast<COLSearchRecords*>(out);
    ASSERT_EQ(1, hot.GetSize());
    EXPECT_EQ(131, hot[0].cityId);
    EXPECT_EQ(100, hot[0].size);
}

}  // namespace
