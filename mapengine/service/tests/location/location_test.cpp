// The location engine against the map-service fixture (tools/mapservice):
// position requests, the reply cache, uploads, the cell position cache file
// and the location control's modes and notifications.
#include <gtest/gtest.h>
#include <android/log.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CoordTrans.h"
#include "CoordinateEncrypt.h"
#include "LocationControl.h"
#include "MapServiceFixture.h"
#include "VJavaBridge.h"

using namespace zmengine;
using namespace zmtest;

namespace {

// Binary mode keeps payload bytes exact. A file that cannot be opened reads as an empty string, so
// a log that does not exist yet simply yields no payloads in Decoded.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Truncates first, so a shorter file written over a longer one leaves no old tail; the length
// cases of the cell cache test rely on that.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Keeps just the low byte of a character, which is enough for the ASCII texts compared here.
std::string Narrow(const CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i]);
    return out;
}

// The payloads the fixture decoded, in arrival order, as (name, payload).
std::vector<std::pair<std::string, std::string>> Decoded(const MapService& svc) {
    // Each record in the log is a line "--- name length" followed by length raw bytes. The log is
    // read afresh on every call, so results grow over a test and expectations list everything
    // decoded since the start.
    const std::string log = ReadAll(svc.root() + "/location.log");
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while ((pos = log.find("--- ", pos)) != std::string::npos) {
        const size_t eol = log.find('\n', pos);
        if (eol == std::string::npos) break;
        char name[64] = {};
        unsigned length = 0;
        // The width 63 leaves room for the terminator in name[64]. A header that does not parse
        // ends the scan, and what was collected before it is still returned.
        if (std::sscanf(log.c_str() + pos, "--- %63s %u", name, &length) != 2) break;
        out.emplace_back(name, log.substr(eol + 1, length));
        // Skips the payload by its length instead of searching on from the header, so a payload
        // that itself contains "--- " is not taken for a record.
        pos = eol + 1 + length;
    }
    return out;
}

// Matches by prefix and returns the payloads without their names, in arrival order. An upload of
// five observations shows up as five entries under "cldc".
std::vector<std::string> DecodedOf(const MapService& svc, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& d : Decoded(svc))
        if (d.first.compare(0, prefix.size(), prefix) == 0) out.push_back(d.second);
    return out;
}

// What the engine sent on the user-interface bus and asked of Java.
std::mutex g_mu;
// g_mu guards this list and the globals below it, because the hooks that fill them may run on the
// engine's threads while a test reads them.
std::vector<Event> g_ui;
std::vector<std::vector<int>> g_callbacks;
EventLog* g_events = nullptr;

// Receiver for the scheduler's user-interface bus. It stores the event under bus number 2; Ui()
// later picks out message 2004.
long UiProc(void*, unsigned int m, unsigned int w, unsigned long l) {
    std::lock_guard<std::mutex> g(g_mu);
    g_ui.push_back(Event{2, int(m), int(w), int(l)});
    return 1;
}

// Forwards a post made through the Java bridge into the current NetEnv's event log, where Deliver
// waits for it. The null check covers the time between tests, when g_events points at nothing.
void OnPost(int bus, int message, int wparam, int lparam) {
    std::lock_guard<std::mutex> g(g_mu);
    if (g_events) g_events->Add(Event{bus, message, wparam, lparam});
}

void OnCallBack(int code, int a, int b) {
    std::lock_guard<std::mutex> g(g_mu);
    g_callbacks.push_back({code, a, b});
}

// Filled only while a test has OnLog installed as the log hook.
std::vector<std::string> g_logLines;
void OnLog(int, const char*, const char* text, void*) {
    std::lock_guard<std::mutex> g(g_mu);
    g_logLines.push_back(text);
}

// The fixture, the engine's network, a scheduler whose user-interface bus
// is recorded, the URL builder pointed at the fixture and a cache directory.
class LocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(svc.ok());
        net.reset(new NetEnv());
        {
            // The recorders are globals and survive from test to test, so they are emptied before
            // the hooks and the scheduler that feed them are connected.
            std::lock_guard<std::mutex> g(g_mu);
            g_ui.clear();
            g_callbacks.clear();
            g_logLines.clear();
            g_events = &net->events();
        }
        // Static, so the table stays valid after SetUp returns, for as long as the bridge may
        // refer to it.
        static const VJavaBridgeHooks hooks = {OnPost, OnCallBack, nullptr, nullptr};
        VJava_InstallHooks(&hooks);
        man = CVGlobalMan::GetInstance();
        // The global scheduler is replaced for the length of a test; the old pointer is kept so
        // that TearDown can put it back.
        before = man->m_pScheduler;
        sched.start(nullptr, UiProc);
        man->m_pScheduler = &sched;
        // A writable array, not a literal, because mkdtemp replaces the XXXXXX in place.
        char tmpl[] = "/tmp/zmlocXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        sys.reset(new CSysInfo());
        // The trailing slash is part of the value: the engine puts file names such as loc.dat
        // directly behind it.
        sys->m_strCacheDir = CVString((dir + "/").c_str());
        url.reset(new CUrlTranslater());
        url->SetSysInfo(sys.get());
        PointAtFixture();
        // Cell and GPS input are process-wide globals that the engine reads on its ticks. Without
        // this reset a cell or fix set by one test would trigger requests or notifications in the
        // next.
        g_CellInfo.nCellId = g_CellInfo.nLac = g_CellInfo.nMcc = g_CellInfo.nMnc = 0;
        g_CellInfo.strDataB.Empty();
        g_CellInfo.strDataC.Empty();
        g_CellInfo.strWifi.Empty();
        g_GPSInfo = tagGPSInput();
    }
    // Also after a SetUp that stopped half-way.
    void TearDown() override {
        // The engine goes first, while the scheduler, network, URL builder and system info it was
        // given still exist. The global scheduler pointer is restored before sched stops, so it
        // does not name a stopped scheduler.
        loc.reset();
        if (man) man->m_pScheduler = before;
        sched.stop();
        VJava_InstallHooks(nullptr);
        {
            std::lock_guard<std::mutex> g(g_mu);
            // Cleared under the lock before net is destroyed; a late OnPost then finds null
            // instead of a dead event log.
            g_events = nullptr;
        }
        net.reset();
        url.reset();
        // dir stays empty when SetUp stopped before the directory was made, and then nothing is
        // removed.
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }

    void PointAtFixture() {
        url->m_strLocationUrl = CVString(("http://127.0.0.1:" + std::to_string(svc.port()) + "/loc").c_str());
    }
    // Nothing listens on port 1 of loopback: every request fails to connect.
    void PointNowhere() { url->m_strLocationUrl = CVString("http://127.0.0.1:1/loc"); }

    CAppLocation& MakeEngine(int mode) {
        // Replacing loc destroys the previous engine, so a test that loops over cases starts each
        // one with no position record. Files in the cache directory do remain between the cases.
        loc.reset(new CAppLocation());
        loc->SetServices(tagLocationServices{url.get(), sys.get()});
        EXPECT_EQ(loc->Initialize(), 1);
        loc->SetLocationMode(mode);
        // Every notification candidate counts: no test waits for a clock.
        EXPECT_EQ(loc->SetNoitifyInternal(600, 0), 1);
        return *loc;
    }

    // Hands the engine's next network event to it; the event, or message 0.
    Event Deliver(const std::function<void(const Event&)>& to) {
        const Event e = net->events().WaitEnd();
        // The log is cleared before the handler runs, not after, so events that the handler itself
        // causes stay available to the next Deliver.
        net->events().Clear();
        if (e.message) to(e);
        return e;
    }
    Event DeliverToEngine() {
        return Deliver([&](const Event& e) { loc->NetMsgProc(unsigned(e.message), unsigned(e.wparam), unsigned(e.lparam)); });
    }

    // wifi becomes the wf field of the request. wifiKey is not sent as that field; it is what the
    // engine compares to decide whether the surroundings changed, so tests change it to provoke a
    // new request. Country 460 and network 0 are fixed here.
    void SetCell(int cid, int lac, const char* wifiKey, const char* wifi = "") {
        g_CellInfo.nCellId = cid;
        g_CellInfo.nLac = lac;
        g_CellInfo.nMcc = 460;
        g_CellInfo.nMnc = 0;
        g_CellInfo.strDataB = CVString(wifi);
        g_CellInfo.strDataC = CVString(wifiKey);
    }
    // Ticks until a position request went out (at most three ticks: the
    // countdown after a reply is two).
    bool TickUntilRequest() {
        for (int i = 0; i < 3; ++i) {
            loc->LocationProc();
            if (loc->RequestPending()) return true;
        }
        return false;
    }
    // Returns the 2004 notifications since the last call and empties the list, other messages
    // included. Expected counts are therefore counts since the previous Ui().
    std::vector<Event> Ui() {
        std::lock_guard<std::mutex> g(g_mu);
        std::vector<Event> out;
        for (const Event& e : g_ui)
            if (e.message == 2004) out.push_back(e);
        g_ui.clear();
        return out;
    }
    // Also drains what it returns, so tests call it once without using the result to forget
    // earlier callbacks.
    std::vector<std::vector<int>> Callbacks() {
        std::lock_guard<std::mutex> g(g_mu);
        std::vector<std::vector<int>> out;
        out.swap(g_callbacks);
        return out;
    }

    // Declared first, so the map service is constructed before and destroyed after the members
    // that talk to it.
    MapService svc;
    std::unique_ptr<NetEnv> net;
    CVGlobalMan* man = nullptr;
    CVScheduler* before = nullptr;
    CVScheduler sched;
    std::string dir;
    std::unique_ptr<CSysInfo> sys;
    std::unique_ptr<CUrlTranslater> url;
    std::unique_ptr<CAppLocation> loc;
};

// The arguments run from cell id outward, while the texts the engine builds run the other way:
// Cell(5, 4) becomes "460|0|4|5". The memset leaves the remaining fields zero.
RILCELLTOWERINFO Cell(int cid, int lac, int mcc = 460, int mnc = 0) {
    RILCELLTOWERINFO c;
    std::memset(&c, 0, sizeof c);
    c.dwCellID = uint32_t(cid);
    c.dwLocationAreaCode = uint32_t(lac);
    c.dwMobileCountryCode = uint32_t(mcc);
    c.dwMobileNetworkCode = uint32_t(mnc);
    return c;
}

// State 2 with zero coordinates stands for no position. Tests that need a usable fix start from
// this and set state 3 and the coordinates themselves.
CGpsDetailInfo NoFix() {
    CGpsDetailInfo f;
    std::memset(&f, 0, sizeof f);
    f.nState = 2;
    return f;
}

// Lists a cache file with a separate reader, so the format is checked independently of the
// engine's own loading code. The output is a line "count version mcc mnc" and then "x y cid lac
// radius" per entry. A reader that exits with an error gets "failed: " in front, which makes the
// comparison in the test fail and shows the output.
std::string RunReader(const std::string& path) {
    const std::string cmd = std::string(ZM_PYTHON3) + " " + ZM_LOC_READER + " '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    const int rc = pclose(p);
    return rc == 0 ? out : "failed: " + out;
}

// ---------------------------------------------------------------- upload pacing

TEST(UploadPacing, TimeControlByDeviceSpeed) {
    // The interval does not fall steadily with speed: 30 gives 24000 ms, 50 gives 36000 and 150
    // gives 24000 again. The last case pins the result at the largest 32-bit int for a speed just
    // above zero.
    const struct {
        float speed;
        int ms;
    } cases[] = {{0, 120000}, {0.00005f, 120000}, {10, 36000}, {30, 24000}, {50, 36000},
                 {150, 24000}, {250, 60000}, {0.000111f, 2147483647}};
    for (const auto& c : cases) EXPECT_EQ(UploadApp::TimeControl(c.speed), c.ms) << c.speed;
}

TEST(UploadPacing, ObservationTexts) {
    CVString out;
    // With both coordinates 0 the position is left out, and the s and d fields go with it although
    // 3 and 4 were passed.
    EXPECT_EQ(Narrow(UploadApp::GetLocMsg(out, CVString("460|0|4|5"), CVString("w"), 0, 0, 3, 4)),
              "&cl=460|0|4|5&wf=w");
    // Latitude is passed before longitude, but the ll field carries longitude first.
    EXPECT_EQ(Narrow(UploadApp::GetLocMsg(out, CVString("460|0|4|5"), CVString("w"), 39.5f, 116.25f, 3, 4)),
              "&cl=460|0|4|5&ll=116.250000|39.500000&s=3.000000&d=4.000000&wf=w");
    EXPECT_EQ(Narrow(UploadApp::getCellDetail(Cell(5, 4))), "460|0|4|5");
    // Cell id 0 gives an empty text instead of a partial one.
    EXPECT_EQ(Narrow(UploadApp::getCellDetail(Cell(0, 4))), "");
}

// ---------------------------------------------------------------- cell cache file

class CellCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zmcellXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        sys.m_strCacheDir = CVString((dir + "/").c_str());
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string dir;
    // Declared before sys, so the engine environment exists before sys is constructed and until
    // after it is destroyed.
    zmtest::EngineEnv env;
    CSysInfo sys;
};

// Writes the low byte first whatever the host's byte order: 460 is 0x1CC and becomes CC 01 00 00.
// The cast to unsigned makes the shift well defined for -1, which becomes four FF bytes.
std::string Le32(int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = char(uint32_t(v) >> (8 * i));
    return s;
}

// One entry is 32 bytes: two doubles in host byte order, then cell id, area, radius and a zero
// field of four bytes each.
std::string Entry(double x, double y, int cid, int lac, int radius) {
    std::string s(16, '\0');
    std::memcpy(&s[0], &x, 8);
    std::memcpy(&s[8], &y, 8);
    return s + Le32(cid) + Le32(lac) + Le32(radius) + Le32(0);
}

// The header is 16 bytes: count, version, country and network. A file is taken when the version is
// 14 and its length agrees with the count, 16 + 32 * count. A count of 3 would need 112 bytes, but
// two entries make only 80, so not even those two are used.
TEST_F(CellCacheTest, FilesFromOutsideThatDoNotAgreeAreRefusedWhole) {
    const std::string one = Entry(100, 200, 5, 4, 50);
    const struct {
        const char* what;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"well formed", Le32(1) + Le32(14) + Le32(460) + Le32(0) + one, true},
        {"version 13", Le32(1) + Le32(13) + Le32(460) + Le32(0) + one, false},
        {"count 101", Le32(101) + Le32(14) + Le32(460) + Le32(0) + one, false},
        {"count above its entries", Le32(3) + Le32(14) + Le32(460) + Le32(0) + one + one, false},
        {"bytes beyond its entries", Le32(1) + Le32(14) + Le32(460) + Le32(0) + one + "x", false},
        {"negative count", Le32(-1) + Le32(14) + Le32(460) + Le32(0) + one, false},
        {"count 0", Le32(0) + Le32(14) + Le32(460) + Le32(0), false},
        {"short header", Le32(1) + Le32(14), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(dir + "/loc.dat", c.bytes);
        // A new cache per case, so nothing loaded from the previous case's file can answer the
        // lookup.
        CCellLocCache cache;
        cache.SetSysInfo(&sys);
        _VDPoint p{0, 0};
        int radius = 0;
        EXPECT_EQ(cache.GetCellInfo(Cell(5, 4), p, radius), c.taken ? 1 : 0);
        EXPECT_EQ(cache.Count(), c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_EQ(p.x, 100);
            EXPECT_EQ(p.y, 200);
            EXPECT_EQ(radius, 50);
        }
        // A refused file is replaced by a good one on the next change.
        cache.AddCellInfo(Cell(6, 4), _VDPoint{1, 2}, 30);
        // Thirteen characters cover the header line and the start of the first row. If the file
        // was taken, the old entry leads with x 100.000 ("10") and the count is 2; if refused,
        // only the new cell is there, with x 1.000 ("1.").
        EXPECT_EQ(RunReader(dir + "/loc.dat").substr(0, 13), c.taken ? "2 14 460 0\n10" : "1 14 460 0\n1.");
    }
    // The good file is written again because the loop left another one behind. The three lookups
    // below each differ from the stored cell in one field, so each shows that this field alone
    // prevents a match.
    WriteAll(dir + "/loc.dat", Le32(1) + Le32(14) + Le32(460) + Le32(0) + one);
    CCellLocCache cache;
    cache.SetSysInfo(&sys);
    _VDPoint p{0, 0};
    int radius = 0;
    EXPECT_EQ(cache.GetCellInfo(Cell(5, 4, 460, 1), p, radius), 0) << "another operator's cell";
    EXPECT_EQ(cache.GetCellInfo(Cell(5, 3), p, radius), 0) << "another area";
    EXPECT_EQ(cache.GetCellInfo(Cell(0, 4), p, radius), 0) << "cell id 0";
}

TEST_F(CellCacheTest, HoldsAHundredCellsOfOneNetworkOldestFirst) {
    {
        CCellLocCache cache;
        cache.SetSysInfo(&sys);
        // One more than the cache holds: adding cell 101 pushes out cell 1, and cells 2 to 101
        // remain.
        for (int i = 1; i <= 101; ++i) cache.AddCellInfo(Cell(i, 7), _VDPoint{i * 10.5, i * 20.25}, i);
        cache.AddCellInfo(Cell(50, 7), _VDPoint{1, 2}, 3);  // replaced in place
    }
    const std::string listing = RunReader(dir + "/loc.dat");
    std::istringstream in(listing);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "100 14 460 0");
    std::vector<std::string> rows;
    while (std::getline(in, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 100u) << listing;
    EXPECT_EQ(rows[0], "21.000 40.500 2 7 2") << "the first cell was dropped";
    // Row n holds cell n + 2 after the drop, so cell 50 is row 48. Its new values appear there and
    // not at the end: replacing an entry does not renew its age.
    EXPECT_EQ(rows[48], "1.000 2.000 50 7 3");
    EXPECT_EQ(rows[99], "1060.500 2045.250 101 7 101");

    // Read back by a new cache; a cell of another network empties it first.
    CCellLocCache cache;
    cache.SetSysInfo(&sys);
    _VDPoint p{0, 0};
    int radius = 0;
    ASSERT_EQ(cache.GetCellInfo(Cell(101, 7), p, radius), 1);
    EXPECT_EQ(radius, 101);
    // Network 1 instead of 0 under the same country. The file has a single country and network in
    // its header, so the hundred old cells cannot stay beside the new one.
    cache.AddCellInfo(Cell(9, 9, 460, 1), _VDPoint{5, 6}, 70);
    EXPECT_EQ(RunReader(dir + "/loc.dat"), "1 14 460 1\n5.000 6.000 9 9 70\n");
    EXPECT_EQ(cache.GetCellInfo(Cell(101, 7), p, radius), 0);

    // Each coordinate type has a file of its own.
    cache.SetCoordinateType(COOR_WGS84);
    cache.AddCellInfo(Cell(1, 1), _VDPoint{1, 1}, 1);
    cache.SetCoordinateType(COOR_GCJ02);
    cache.AddCellInfo(Cell(2, 2), _VDPoint{2, 2}, 2);
    EXPECT_EQ(RunReader(dir + "/loc_w.dat"), "1 14 460 0\n1.000 1.000 1 1 1\n");
    EXPECT_EQ(RunReader(dir + "/loc_g.dat"), "1 14 460 0\n2.000 2.000 2 2 2\n");
    EXPECT_EQ(RunReader(dir + "/loc.dat"), "1 14 460 1\n5.000 6.000 9 9 70\n");
}

// ---------------------------------------------------------------- uploads

class UploadTest : public LocationTest {
protected:
    void SetUp() override {
        LocationTest::SetUp();
        up.reset(new UploadApp());
        up->SetUrlTranslater(url.get());
        up->Init();
        // A refused connection is given up at once: the tests that point
        // nowhere stay short.
        up->Http().Client().SetMaxReadFaildCnt(1);
        // This text ends every observation the uploader sends. Fetching it once lets Observation()
        // build the exact payloads to expect.
        url->GetPhoneInfoUrl(info, 0);
    }
    void TearDown() override {
        // The uploader holds a pointer to url and uses the test network, so it must go before the
        // base class takes those down.
        up.reset();
        LocationTest::TearDown();
    }
    // One call of the uploader with cell i (and, when moving, a fix at
    // position i with speed 150: a 30000 ms interval); the upload's outcome
    // is handed back before the call returns.
    int Observe(int i, bool moving = false, int position = -1) {
        CGpsDetailInfo fix = NoFix();
        if (moving) {
            fix.nState = 3;
            fix.fLongitude = Lon(position < 0 ? i : position);
            fix.fLatitude = 39.5f;
            const float speed = 150;
            // nSpeed is an integer field that holds the bit pattern of a float. Assigning 150
            // would store a different pattern, so the bytes are copied.
            std::memcpy(&fix.nSpeed, &speed, 4);
        }
        const int ms = up->uploadInfo(Cell(i, 9), fix, CVString(("wifi" + std::to_string(i)).c_str()));
        if (up->IsBusy())
            Deliver([&](const Event& e) { up->NetMsgProc(unsigned(e.message)); });
        else
            net->events().Clear();
        return ms;
    }
    // The step of 0.001 degree is far above float precision near 116 (about 0.000008), so
    // neighbouring positions stay distinct. The rounding is visible in texts, though: Lon(1)
    // prints as 116.000999.
    static float Lon(int i) { return static_cast<float>(116 + i * 0.001); }
    // Rebuilds the payload expected for Observe(i, moving). It formats the same float widened to
    // double, so the rounded digits match exactly.
    std::string Observation(int i, bool moving = false) {
        std::string ll;
        if (moving) {
            char b[96];
            std::snprintf(b, sizeof b, "&ll=%f|%f&s=150.000000&d=0.000000", double(Lon(i)), double(39.5f));
            ll = b;
        }
        return "&cl=460|0|9|" + std::to_string(i) + ll + "&wf=wifi" + std::to_string(i) + Narrow(info);
    }
    std::vector<std::string> Observations(int first, int last, bool moving) {
        std::vector<std::string> out;
        for (int i = first; i <= last; ++i) out.push_back(Observation(i, moving));
        return out;
    }

    std::unique_ptr<UploadApp> up;
    CVString info;
};

// A call's interval counts toward later calls, not its own. The first call collects 120000 ms and
// sends nothing; the second, with the same cell, adds no observation but finds the time reached
// and sends the one waiting.
TEST_F(UploadTest, OneObservationWaitsUntil120000MsWereCollected) {
    EXPECT_EQ(Observe(1), 120000);
    EXPECT_EQ(up->Pending().GetSize(), 1);
    EXPECT_TRUE(DecodedOf(svc, "cldc").empty());
    Observe(1);
    EXPECT_EQ(DecodedOf(svc, "cldc"), Observations(1, 1, false));
    EXPECT_EQ(up->Pending().GetSize(), 0);
}

TEST_F(UploadTest, AStandingFixIsNotObservedAgainAndAMovingOneCarriesItsPosition) {
    EXPECT_EQ(Observe(1, true), 30000) << "24000 raised to 30000";
    EXPECT_EQ(up->Pending().GetSize(), 1);
    // Cell 2 at the position of cell 1: the unchanged position decides, not the new cell. The call
    // does not add to the collected time either, or the upload would already start at cell 4
    // below.
    EXPECT_EQ(Observe(2, true, 1), 30000);
    EXPECT_EQ(up->Pending().GetSize(), 1) << "the same position is not observed again";
    EXPECT_EQ(Narrow(up->Pending()[0]), "&cl=460|0|9|1&ll=116.000999|39.500000&s=150.000000&d=0.000000&wf=wifi1");
    // Four calls of 30000 ms, then the collected time lets them go.
    for (int i = 2; i <= 4; ++i) {
        Observe(i, true);
        EXPECT_TRUE(DecodedOf(svc, "cldc").empty()) << i;
    }
    Observe(5, true);
    EXPECT_EQ(DecodedOf(svc, "cldc"), Observations(1, 5, true));
}

TEST_F(UploadTest, TwentyFiveObservationsGoInTwoRoundsWithNoneLost) {
    PointNowhere();
    // Uploads start and fail along the way. Their observations return to the pending list in the
    // original order, which the comparisons below check.
    for (int i = 1; i <= 25; ++i) Observe(i, true);
    EXPECT_EQ(up->Pending().GetSize(), 25) << "failed uploads keep their observations";
    EXPECT_TRUE(DecodedOf(svc, "cldc").empty());

    PointAtFixture();
    // The same cell moving on: nothing new, the 25 go, 20 in the form.
    Observe(25, true, 26);
    EXPECT_EQ(DecodedOf(svc, "cldc"), Observations(1, 20, true));
    EXPECT_EQ(up->Pending().GetSize(), 5) << "what the form did not carry waits";
    // The position must change for a call's time to count, while the unchanged cell adds no
    // observation. Together with the call at position 26 these collect 4 * 30000 = 120000 ms by
    // the call at 29, and the one at 30 sends the remaining five.
    for (int i = 27; i <= 30; ++i) Observe(25, true, i);
    EXPECT_EQ(DecodedOf(svc, "cldc"), Observations(1, 25, true));
    EXPECT_EQ(up->Pending().GetSize(), 0);
    EXPECT_EQ(up->Uploading().GetSize(), 0);
}

TEST_F(UploadTest, NinePendingObservationsGoAtOnce) {
    PointNowhere();
    // 29 is one full form of 20 and nine left over, which is the number that no longer waits for
    // the collected time.
    for (int i = 1; i <= 29; ++i) Observe(i, true);
    PointAtFixture();
    Observe(29, true, 30);
    EXPECT_EQ(up->Pending().GetSize(), 9);
    // 30000 ms collected since the last upload started, but nine wait.
    Observe(29, true, 31);
    EXPECT_EQ(DecodedOf(svc, "cldc"), Observations(1, 29, true));
    EXPECT_EQ(up->Pending().GetSize(), 0);
}

TEST_F(UploadTest, WhileAnUploadDoesNotEndThePendingListDropsItsOldest) {
    for (int i = 1; i <= 4; ++i) Observe(i, true);
    // The fifth starts an upload whose end is not handed back yet.
    CGpsDetailInfo fix = NoFix();
    fix.nState = 3;
    fix.fLatitude = 39.5f;
    const float speed = 150;
    std::memcpy(&fix.nSpeed, &speed, 4);
    androidhost_log_set_hook(OnLog, nullptr);
    // Calls the uploader directly instead of through Observe, because Observe would hand back the
    // end of the upload. Observations 1 to 5 are on their way; 6 to 110 make 105 for a list of
    // 100, so 6 to 10 are dropped and 11 is the oldest left.
    for (int i = 5; i <= 110; ++i) {
        fix.fLongitude = Lon(i);
        up->uploadInfo(Cell(i, 9), fix, CVString(("wifi" + std::to_string(i)).c_str()));
    }
    androidhost_log_set_hook(nullptr, nullptr);
    EXPECT_EQ(up->Uploading().GetSize(), 5);
    ASSERT_EQ(up->Pending().GetSize(), UploadApp::kMaxPending);
    EXPECT_EQ(Narrow(up->Pending()[0]).substr(0, 19), "&cl=460|0|9|11&ll=1");
    EXPECT_EQ(up->Dropped(), 5);
    {
        std::lock_guard<std::mutex> g(g_mu);
        ASSERT_FALSE(g_logLines.empty());
        EXPECT_NE(g_logLines.back().find("5 so far"), std::string::npos) << g_logLines.back();
    }
    Deliver([&](const Event& e) { up->NetMsgProc(unsigned(e.message)); });
    EXPECT_EQ(DecodedOf(svc, "cldc"), Observations(1, 5, true));
    // Ending the upload releases the five it carried and leaves the pending list as it was.
    EXPECT_EQ(up->Pending().GetSize(), UploadApp::kMaxPending);
}

// ---------------------------------------------------------------- the engine

TEST_F(LocationTest, NotificationIntervalsAreCheckedBeforeTheyAreTaken) {
    CAppLocation a;
    int max = 0, min = 0;
    a.GetNoitifyInternal(max, min);
    EXPECT_EQ(max, 600);
    EXPECT_EQ(min, 1);
    // A shortest interval above the longest, or a negative one, is refused with 0 and both old
    // values stay. Equal values are accepted.
    EXPECT_EQ(a.SetNoitifyInternal(5, 10), 0);
    EXPECT_EQ(a.SetNoitifyInternal(10, -1), 0);
    a.GetNoitifyInternal(max, min);
    EXPECT_EQ(max, 600);
    EXPECT_EQ(min, 1);
    EXPECT_EQ(a.SetNoitifyInternal(10, 10), 1);
    a.GetNoitifyInternal(max, min);
    EXPECT_EQ(max, 10);
    EXPECT_EQ(min, 10);
}

TEST_F(LocationTest, ACellIsLocatedCachedAndNotAskedAgainWhileUnchanged) {
    CAppLocation& e = MakeEngine(LOC_MODE_NET);
    SetCell(5, 4, "key-a", "r3500");
    ASSERT_TRUE(TickUntilRequest());
    EXPECT_EQ(DeliverToEngine().message, 1003);
    const tagLocationInfo net = e.NetRecord();
    EXPECT_EQ(net.state, LOC_STATE_VALID);
    EXPECT_EQ(net.source, LOC_SOURCE_NET);
    EXPECT_EQ(net.x, 12950500);
    EXPECT_EQ(net.y, 4820400);
    EXPECT_EQ(net.radius, 3500);
    EXPECT_EQ(net.cellId, 5);
    EXPECT_EQ(net.mcc, 460);
    const _VDPoint ll = mc2ll(_VDPoint{12950500, 4820400});
    // The reply gave map coordinates; the degrees in the record are computed from them with mc2ll.
    EXPECT_DOUBLE_EQ(net.longitude, ll.x);
    EXPECT_EQ(Ui().size(), 1u) << "the first position is announced";
    const tagLocationInfo out = e.GetLocationInfo();
    // The limit is applied to the copy handed out. The record, and the cache file checked further
    // down, keep 3500.
    EXPECT_EQ(out.radius, 2000) << "a network radius above 2000 is handed out as 2000";
    EXPECT_EQ(e.NetRecord().radius, 3500);

    // The request the fixture decoded.
    const std::vector<std::string> asked = DecodedOf(svc, "bloc");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].substr(0, 23), "&cl=460|0|4|5&wf=r3500&") << asked[0];
    EXPECT_EQ(asked[0].substr(asked[0].size() - 15), "&prod=zorvanmap");

    // Unchanged cell and key: no further request.
    for (int i = 0; i < 6; ++i) e.LocationProc();
    EXPECT_FALSE(e.RequestPending());
    EXPECT_EQ(DecodedOf(svc, "bloc").size(), 1u);
    EXPECT_EQ(RunReader(dir + "/loc.dat"), "1 14 460 0\n12950500.000 4820400.000 5 4 3500\n");

    // Another cell, then the first again: the reply cache answers with a
    // posted 1003 and no traffic.
    SetCell(6, 4, "key-b", "r3500");
    ASSERT_TRUE(TickUntilRequest());
    EXPECT_EQ(DeliverToEngine().message, 1003);
    SetCell(5, 4, "key-a", "r3500");
    ASSERT_TRUE(TickUntilRequest());
    const Event cached = DeliverToEngine();
    EXPECT_EQ(cached.message, 1003);
    // wparam 2 marks a reply taken from the cache. The count of bloc requests stays at two, for
    // key-a and key-b.
    EXPECT_EQ(cached.wparam, 2);
    EXPECT_EQ(DecodedOf(svc, "bloc").size(), 2u);
    EXPECT_EQ(e.NetRecord().cellId, 5);
    EXPECT_EQ(e.NetRecord().x, 12950500);
}

TEST_F(LocationTest, AMoveWithinAThirdOfTheRadiusIsNotAnnounced) {
    const struct {
        EN_COORDINATE_TYPE type;
        int cid;
        bool announced;
    } cases[] = {
        {COOR_NONE, 2, false}, {COOR_NONE, 50, true},  {COOR_WGS84, 2, false},
        {COOR_WGS84, 50, true}, {COOR_GCJ02, 2, false}, {COOR_GCJ02, 50, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.cid));
        CAppLocation& e = MakeEngine(LOC_MODE_NET);
        e.SetCoordinateType(c.type);
        SetCell(1, 4, "k1", "r600");
        ASSERT_TRUE(TickUntilRequest());
        DeliverToEngine();
        EXPECT_EQ(Ui().size(), 1u);
        SetCell(c.cid, 4, "k2", "r600");
        ASSERT_TRUE(TickUntilRequest());
        DeliverToEngine();
        // The record follows the new cell even when the move is not announced.
        EXPECT_EQ(e.NetRecord().cellId, c.cid);
        EXPECT_EQ(Ui().size(), c.announced ? 1u : 0u);
        if (c.type != COOR_NONE) {
            // With a coordinate type set, the reply's degrees are kept as they came and x is
            // derived with ll2mc, the reverse of the plain case.
            EXPECT_NEAR(e.NetRecord().longitude, 116 + c.cid / 10000.0, 1e-9);
            EXPECT_DOUBLE_EQ(e.NetRecord().x, ll2mc(_VDPoint{116 + c.cid / 10000.0, 39.0004}).x);
        }
    }
}

TEST_F(LocationTest, AnUnknownCellIsAnnouncedOnceAsNoPosition) {
    CAppLocation& e = MakeEngine(LOC_MODE_NET);
    SetCell(404, 4, "k", "");
    ASSERT_TRUE(TickUntilRequest());
    DeliverToEngine();
    std::vector<Event> ui = Ui();
    ASSERT_EQ(ui.size(), 1u);
    EXPECT_EQ(ui[0].lparam, 201);
    EXPECT_EQ(e.NetRecord().state, 0);
    // The cell is stored although it has no position. That is how the engine recognises the second
    // answer for 404 and stays silent.
    EXPECT_EQ(e.NetRecord().cellId, 404);
    // Asked again after the key changed: the record already holds the cell.
    SetCell(404, 4, "k2", "");
    ASSERT_TRUE(TickUntilRequest());
    DeliverToEngine();
    EXPECT_TRUE(Ui().empty());
    EXPECT_EQ(e.GetLocationInfo().state, 0);
    // Failed connections only clear the pending request.
    PointNowhere();
    SetCell(7, 4, "k3", "");
    ASSERT_TRUE(TickUntilRequest());
    // 1004 reports the failed connection where 1003 reports a reply. Clearing the pending request
    // matters because TickUntilRequest, and so the next attempt, depends on it.
    EXPECT_EQ(DeliverToEngine().message, 1004);
    EXPECT_FALSE(e.RequestPending());
}

TEST_F(LocationTest, GpsFixesAreConvertedAnnouncedAndHandedOut) {
    CAppLocation& e = MakeEngine(LOC_MODE_GPS);
    EXPECT_EQ(e.GetLocationInfo().state, LOC_STATE_NONE);
    g_GPSInfo.fLongitude = 116.4f;
    g_GPSInfo.fLatitude = 39.9f;
    const float accuracy = 3500.7f, speed = 2.5f;
    // As with the fix's speed, accuracy and speed are integer fields holding float bits. The
    // fraction of 3500.7 is cut off, not rounded, in the radius of 3500.
    std::memcpy(&g_GPSInfo.nAccuracy, &accuracy, 4);
    std::memcpy(&g_GPSInfo.nSpeed, &speed, 4);
    g_GPSInfo.nCount = 7;
    e.LocationProc();
    EXPECT_EQ(Ui().size(), 1u) << "a new fix is announced";
    const tagLocationInfo info = e.GetLocationInfo();
    EXPECT_EQ(info.state, LOC_STATE_VALID);
    EXPECT_EQ(info.source, LOC_SOURCE_GPS);
    EXPECT_EQ(info.radius, 3500) << "a GPS radius is not lowered";
    EXPECT_EQ(info.count, 7);
    CGpsDetailInfo fix = NoFix();
    fix.fLongitude = 116.4f;
    fix.fLatitude = 39.9f;
    // The expected position comes from the same transform the engine uses; only the noise between
    // two runs of it has to be allowed for.
    const _VDPoint mc = Coordinate_encrypt(fix, true);
    // The offset transform adds noise of a few metres to each conversion.
    EXPECT_NEAR(info.x, mc.x, 50);
    EXPECT_NE(info.longitude, double(116.4f)) << "converted, not the fix's own degrees";
    e.LocationProc();
    EXPECT_TRUE(Ui().empty()) << "a standing fix waits for the longest interval";
    // A hundredth of a degree is several hundred metres, so this fix counts as new and is
    // announced without waiting.
    g_GPSInfo.fLongitude = 116.41f;
    e.LocationProc();
    EXPECT_EQ(Ui().size(), 1u);
    // No tick follows the change of type: the degrees are chosen when the information is handed
    // out, and for WGS84 they are the fix's own.
    e.SetCoordinateType(COOR_WGS84);
    EXPECT_FLOAT_EQ(float(e.GetLocationInfo().longitude), 116.41f);
}

TEST_F(LocationTest, ModesSwitchTheSources) {
    CAppLocation e;
    // The rows run in order on one engine and depend on each other. The second GPS_NET row expects
    // no callback because GPS is already on, while switching off is sent again even if GPS was
    // off. NET_NO_WIFI is stored as the same mode 3 as NET, and the unknown mode 9 leaves the
    // stored 1 alone.
    const struct {
        int mode;
        int stored;
        std::vector<int> gps;  // the 5000 callbacks' first values
        int result;
    } cases[] = {
        {LOC_MODE_GPS_NET, 2, {1}, 1}, {LOC_MODE_GPS_NET, 2, {}, 1}, {LOC_MODE_NET, 3, {0}, 1},
        {LOC_MODE_NET_NO_WIFI, 3, {0}, 1}, {LOC_MODE_GPS, 5, {1}, 1}, {LOC_MODE_OFF, 1, {0}, 1},
        {9, 1, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Callbacks();
        EXPECT_EQ(e.SetLocationMode(c.mode), c.result);
        EXPECT_EQ(int(e.GetLocationMode()), c.stored);
        std::vector<int> gps;
        for (const auto& cb : Callbacks())
            if (cb[0] == 5000) gps.push_back(cb[1]);
        EXPECT_EQ(gps, c.gps);
    }
    EXPECT_EQ(e.ResetGPSMode(), 0) << "GPS is off";
    e.SetLocationMode(LOC_MODE_GPS);
    Callbacks();
    EXPECT_EQ(e.ResetGPSMode(), 1);
    // A reset is an off followed by an on, in that order.
    std::vector<std::vector<int>> want = {{5000, 0, 0}, {5000, 1, 0}};
    EXPECT_EQ(Callbacks(), want);

    CLocationControl control;
    control.SetServices(tagLocationServices{url.get(), sys.get()});
    control.Init();
    EXPECT_EQ(int(control.GetLocationMode()), LOC_MODE_GPS_NET);
    EXPECT_EQ(control.EnableProvider(7), 0);
    // Both providers are on after Init, giving flags 3, and the refused provider 7 changed
    // nothing. From here the mode follows the set of providers: network alone, none, then GPS
    // alone.
    EXPECT_EQ(control.GetProviderFlags(), 3);
    EXPECT_EQ(control.EnableProvider(LOC_PROVIDER_GPS), 0) << "already on";
    EXPECT_EQ(control.DisableProvider(LOC_PROVIDER_GPS), 1);
    EXPECT_EQ(int(control.GetLocationMode()), LOC_MODE_NET);
    EXPECT_EQ(control.DisableProvider(LOC_PROVIDER_NET), 1);
    EXPECT_EQ(int(control.GetLocationMode()), LOC_MODE_OFF);
    EXPECT_EQ(control.EnableProvider(LOC_PROVIDER_GPS), 1);
    EXPECT_EQ(int(control.GetLocationMode()), LOC_MODE_GPS);
    Callbacks();
    control.MsgProc(8, 1000, 0);
    EXPECT_EQ(Callbacks().front(), (std::vector<int>{506, 0, 0})) << "each tick asks Java for fresh data";
    // Ends the control while the url and sys it was given still exist.
    control.UnInit();
}

}  // namespace
