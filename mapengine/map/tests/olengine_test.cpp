// The offline engine's commands on a small stored state: what each action
// returns, changes, saves and posts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "CacheTestUtil.h"
#include "EngineEnv.h"
#include "OLEngine.h"

using namespace zmengine;
using zmtest::TempDir;

namespace {

typedef std::tuple<int, unsigned, unsigned, long> Post;  // bus, message, w, l
typedef std::vector<Post> Posts;

// Keeps what the engine asks of its surroundings, in order, so that a test can compare a whole
// list and notice an extra call as well as a missing one.
struct Host : IOLEngineHost {
    void PostMessage(int bus, unsigned int m, unsigned int w, long l) override { posts.emplace_back(bus, m, w, l); }
    int OfflineTaskSearch(CVArray<int, int>& ids) override {
        std::vector<int> v;
        for (int i = 0; i < ids.GetSize(); ++i) v.push_back(ids[i]);
        searches.push_back(v);
        return 1;
    }
    void ConfigureFileUpdated(const CVString& name) override { updated.push_back(Ascii(name)); }
    void GridManCommand(int c, int a) override { grid.emplace_back(c, a); }
    // Keeps the low byte of each character, which is enough for the plain ASCII file names
    // compared here.
    static std::string Ascii(const CVString& s) {
        std::string o;
        for (int i = 0; i < s.GetLength(); ++i) o += static_cast<char>(s[i]);
        return o;
    }
    Posts posts;
    std::vector<std::vector<int>> searches;
    std::vector<std::string> updated;
    std::vector<std::pair<int, int>> grid;
};

void WriteText(const std::string& path, const std::string& text) {
    zmtest::WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}
std::string FileText(const std::string& path) {
    const std::vector<unsigned char> b = zmtest::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

// Builds a record whose local and server halves agree on versions and grids; state and ratio go to
// the local half alone. The ratio counts hundredths of a percent, so 1200 is 12 percent and 10000
// is done. Tests that need what a server would send take just the server half.
COLUpdateRecord Record(int id, int state, int ratio, std::initializer_list<const char*> grids, const char* cv = "1",
                       const char* dv = "1", const char* mv = "1") {
    COLUpdateRecord r;
    for (COLUpdateElement* e : {&r.local, &r.server}) {
        e->id = id;
        e->name = CVString("city");
        e->gridKind = 3;
        e->firstLevel = 3;
        e->lastLevel = 10;
        e->cityVersion = CVString(cv);
        e->picVersion = CVString(dv);
        e->taskVersion = CVString(mv);
        for (const char* g : grids) {
            CVString s(g);
            // Setting the element at the current size appends it.
            e->grids.SetAtGrow(e->grids.GetSize(), s);
        }
    }
    r.local.state = static_cast<uint8_t>(state);
    r.local.ratio = ratio;
    return r;
}

// The members are public because the lambdas in the table below reach them through an OLEngineTest
// reference, which protected members of a base class would not allow.
class OLEngineTest : public ::testing::Test {
public:
    void SetUp() override {
        // City 1 suspended half way, city 2 complete; they share 1_1. The
        // engine of a former round saves as it goes, so it goes first.
        engine.reset();
        // The log of action 15 outlives an engine, and an id already in it gets another answer, so
        // a leftover log would change the results of later rows. On the first round there is no
        // file, and the failed remove does not matter.
        std::remove((dir / "OfflineWifilog.dat").c_str());
        COLUpdate u;
        u.m_dir = Dir();
        COLUpdateRecord r1 = Record(1, 3, 1200, {"1_1"}), r2 = Record(2, 4, 10000, {"1_1", "2_2"});
        u.m_records.SetAtGrow(0, r1);
        u.m_records.SetAtGrow(1, r2);
        ASSERT_EQ(1, u.Save());
        // Cities 1, 2 and 9 can be searched for, and 9 is also the hot one. City 7 appears
        // nowhere, which is why the tests use it as the unknown id.
        WriteText(dir / "OfflineSearch.dat",
                  "[{\"i\":\"1\",\"n\":\"one\",\"sl\":\"10\"},{\"i\":\"2\",\"n\":\"two\",\"sl\":\"20\"},"
                  "{\"i\":\"9\",\"n\":\"nine\",\"sl\":\"90\"}]");
        WriteText(dir / "OfflineHotcity.dat", "[{\"i\":\"9\",\"n\":\"nine\",\"sl\":\"90\"}]");
        WriteText(dir / "OfflineVersion.dat", "{\"d\":\"1\",\"m\":\"1\",\"c\":\"1\"}");
        Restart();
    }
    // The old engine must be gone before the new one starts, because it saves on its way out and
    // the new one reads the stored state in Init. The host is cleared last, dropping whatever Init
    // reported. It is assigned in place, so the engine's pointer to it stays good.
    void Restart() {
        engine.reset();
        engine.reset(new COLEngine(&host));
        engine->Init(Dir(), 0);
        host = Host();
    }
    CVString Dir() const { return CVString((dir.path() + "/").c_str()); }
    int Cmd(int action, int id) { return engine->OnCommand(action, &id, nullptr); }
    // Null means that the engine has no such record. The pointer comes from the engine, so tests
    // fetch it again after a command instead of keeping it.
    const COLUpdateRecord* Stored(int id) {
        void* out = nullptr;
        return engine->OnCommand(OL_RECORD_GET_AT, &id, &out) ? static_cast<COLUpdateRecord*>(out) : nullptr;
    }
    std::vector<int> Queued() {
        std::vector<int> v;
        for (int i = 0; i < engine->TaskQueue().GetSize(); ++i) v.push_back(engine->TaskQueue()[i].local.id);
        return v;
    }
    std::string Saved() { return FileText(dir / "OfflineUpdate.dat"); }

    // Members are destroyed in reverse order: the engine goes first, while the host it points to
    // and the directory it saves into still exist.
    zmtest::EngineEnv env;
    TempDir dir;
    Host host;
    std::unique_ptr<COLEngine> engine;
};

// Runs a table of commands, each against a freshly stored state. The states met in the checks are
// 1 for a task handed out, 2 for waiting, 3 for suspended and 4 for complete.
TEST_F(OLEngineTest, EveryActionDoesItsPart) {
    const int kUI = COLEngine::kBusUI, kEng = COLEngine::kBusEngine;
    struct Row {
        const char* what;
        std::function<int(OLEngineTest&)> run;
        int result;
        Posts posts;
        std::function<void(OLEngineTest&)> check;
    };
    const std::vector<Row> rows = {
        {"1 start", [](OLEngineTest& t) { return t.Cmd(1, 1); }, 1, {Post(kEng, 8013, 1, 0)},
         [](OLEngineTest& t) {
             // A start turns the suspended record into a waiting one and queues it. Its post
             // carries action 1 and id 0, where those of suspend and remove carry the city's id.
             EXPECT_EQ(2, t.Stored(1)->local.state);
             EXPECT_EQ(std::vector<int>{1}, t.Queued());
         }},
        {"1 start unknown", [](OLEngineTest& t) { return t.Cmd(1, 7); }, 0, {}, nullptr},
        {"2 suspend", [](OLEngineTest& t) { return t.Cmd(2, 2); }, 1, {Post(kEng, 8013, 2, 2)},
         [](OLEngineTest& t) { EXPECT_EQ(3, t.Stored(2)->local.state); }},
        {"2 suspend unknown", [](OLEngineTest& t) { return t.Cmd(2, 7); }, 0, {}, nullptr},
        {"3 remove", [](OLEngineTest& t) { return t.Cmd(3, 2); }, 1, {Post(kEng, 8013, 3, 2)},
         [](OLEngineTest& t) {
             // The record leaves the list at once but stays in the removal queue until action 13
             // takes it out. Action 9 counts the records that still use a grid: city 1 keeps 1_1
             // in use, while 2_2 has no user left.
             EXPECT_EQ(nullptr, t.Stored(2));
             EXPECT_EQ(1, t.engine->RemovalQueue().GetSize());
             CVString shared("1_1"), own("2_2");
             EXPECT_EQ(1, t.engine->OnCommand(9, &shared, nullptr));
             EXPECT_EQ(0, t.engine->OnCommand(9, &own, nullptr));
             COLUpdateRecord out;
             EXPECT_EQ(1, t.engine->OnCommand(13, &out, nullptr));
             EXPECT_EQ(2, out.local.id);
             EXPECT_EQ(0, t.engine->OnCommand(13, &out, nullptr));
         }},
        {"3 remove unknown", [](OLEngineTest& t) { return t.Cmd(3, 7); }, 0, {}, nullptr},
        {"4 all",
         [](OLEngineTest& t) {
             void* out = nullptr;
             const int r = t.engine->OnCommand(4, nullptr, &out);
             EXPECT_EQ(2, static_cast<COLUpdateRecords*>(out)->GetSize());
             return r;
         },
         1, {}, nullptr},
        {"5 one", [](OLEngineTest& t) { return t.Stored(2) ? 1 : 0; }, 1, {}, nullptr},
        {"5 one unknown", [](OLEngineTest& t) { return t.Stored(7) ? 1 : 0; }, 0, {}, nullptr},
        {"6 add new",
         [](OLEngineTest& t) {
             // A new city arrives with its server half alone; the engine fills in the local half,
             // sets it to waiting and queues it.
             COLUpdateRecord r;
             r.server = Record(5, 0, 0, {"5_5"}).server;
             return t.engine->OnCommand(6, &r, nullptr);
         },
         1, {},
         [](OLEngineTest& t) {
             ASSERT_NE(nullptr, t.Stored(5));
             EXPECT_EQ(2, t.Stored(5)->local.state);
             EXPECT_EQ(std::vector<int>{5}, t.Queued());
             void* out = nullptr;
             t.engine->OnCommand(4, nullptr, &out);
             // The new record goes in front of cities 1 and 2.
             EXPECT_EQ(5, (*static_cast<COLUpdateRecords*>(out))[0].local.id);
         }},
        {"7 update unknown",
         [](OLEngineTest& t) {
             // Action 7 changes a record that exists; it does not add one.
             COLUpdateRecord r = Record(7, 1, 10, {"7_7"});
             return t.engine->OnCommand(7, &r, nullptr);
         },
         0, {}, nullptr},
        {"8 task",
         [](OLEngineTest& t) {
             // City 1 is started first so that the queue has a task to hand out. The post of that
             // start is cleared because the row expects none from action 8 itself.
             t.Cmd(1, 1);
             t.host.posts.clear();
             COLUpdateRecord r;
             const int got = t.engine->OnCommand(8, &r, nullptr);
             EXPECT_EQ(1, r.local.id);
             return got;
         },
         1, {},
         [](OLEngineTest& t) {
             // Taking the task moves the record from waiting to 1 and empties the queue, so a
             // second request returns 0.
             EXPECT_EQ(1, t.Stored(1)->local.state);
             COLUpdateRecord r;
             EXPECT_EQ(0, t.engine->OnCommand(8, &r, nullptr));
         }},
        {"9 refs", [](OLEngineTest& t) {
             // Both stored cities use 1_1, hence the result 2.
             CVString n("1_1");
             return t.engine->OnCommand(9, &n, nullptr);
         }, 2, {}, nullptr},
        {"10 hot cities",
         [](OLEngineTest& t) {
             void* out = nullptr;
             const int r = t.engine->OnCommand(10, nullptr, &out);
             EXPECT_EQ(9, (*static_cast<COLSearchRecords*>(out))[0].cityId);
             return r;
         },
         1, {}, nullptr},
        {"11 search cities",
         [](OLEngineTest& t) {
             void* out = nullptr;
             CVString text("n");
             const int r = t.engine->OnCommand(11, &text, &out);
             EXPECT_EQ(2, static_cast<COLSearchRecords*>(out)->GetSize());  // "one", "nine"
             return r;
         },
         1, {}, nullptr},
        {"12 none", [](OLEngineTest& t) { return t.Cmd(12, 1); }, 0, {}, nullptr},
        {"14 none", [](OLEngineTest& t) { return t.Cmd(14, 1); }, 0, {}, nullptr},
        {"15 wifilog first", [](OLEngineTest& t) { return t.Cmd(15, 9); }, 1, {Post(kUI, 65289, 1, 9)},
         [](OLEngineTest& t) {
             // The result tells three cases apart: 1 for the first id of a new log, 2 for an id
             // added to it, and 0 for one that is already there.
             EXPECT_EQ(2, t.Cmd(15, 1));
             EXPECT_EQ(0, t.Cmd(15, 1));
             // The file ends with a zero byte, which is appended by hand because a std::string
             // built from a literal stops at the first zero.
             EXPECT_EQ(std::string("[\r\n{\"i\":9},\r\n{\"i\":1}\r\n]") + '\0', FileText(t.dir / "OfflineWifilog.dat"));
         }},
        {"15 wifilog not searchable", [](OLEngineTest& t) { return t.Cmd(15, 7); }, 0, {}, nullptr},
        {"16 version changed",
         [](OLEngineTest& t) {
             // One differing part is enough: the stored versions are all 1 and just the city
             // version becomes 2. The host is then asked to search for the ids of both stored
             // records, and the new versions are saved.
             COLVersionRecord v;
             v.cityVersion = CVString("2");
             v.picVersion = CVString("1");
             v.taskVersion = CVString("1");
             return t.engine->OnCommand(16, &v, nullptr);
         },
         1, {},
         [](OLEngineTest& t) {
             EXPECT_EQ((std::vector<std::vector<int>>{{1, 2}}), t.host.searches);
             // The object is 25 characters long; whatever follows it in the file is left out of
             // the comparison.
             EXPECT_EQ("{\"d\":\"1\",\"m\":\"1\",\"c\":\"2\"}", FileText(t.dir / "OfflineVersion.dat").substr(0, 25));
         }},
        {"16 version same",
         [](OLEngineTest& t) {
             COLVersionRecord v;
             // Action 17 fills v with the stored versions, so action 16 gets back exactly what the
             // engine has. It still returns 1 but starts no search.
             t.engine->OnCommand(17, &v, nullptr);
             return t.engine->OnCommand(16, &v, nullptr);
         },
         1, {}, [](OLEngineTest& t) { EXPECT_TRUE(t.host.searches.empty()); }},
        {"17 version get",
         [](OLEngineTest& t) {
             COLVersionRecord v;
             const int r = t.engine->OnCommand(17, &v, nullptr);
             EXPECT_EQ(1, v.cityVersion.GetLength());
             return r;
         },
         1, {}, nullptr},
        {"18 adds new city",
         [](OLEngineTest& t) {
             // A listed city without a record is added and queued as by action 6, but here a start
             // is posted too.
             COLUpdateRecords list;
             COLUpdateRecord r;
             r.server = Record(6, 0, 0, {"6_6"}).server;
             list.SetAtGrow(0, r);
             return t.engine->OnCommand(18, &list, nullptr);
         },
         1, {Post(kEng, 8013, 1, 0)}, [](OLEngineTest& t) { EXPECT_EQ(std::vector<int>{6}, t.Queued()); }},
        {"19 hot city file",
         [](OLEngineTest& t) {
             // For actions 19 and 20 the second argument is the new file's text, and the third
             // points to its length as an int instead of to an output pointer, hence the cast.
             std::string bytes = "[{\"i\":\"4\",\"n\":\"four\",\"sl\":\"4\"}]";
             int length = static_cast<int>(bytes.size());
             return t.engine->OnCommand(19, &bytes[0], reinterpret_cast<void**>(&length));
         },
         1, {},
         [](OLEngineTest& t) {
             // The file and the list in memory must change together: the host hears the file name,
             // and action 10 already shows city 4 without a restart.
             EXPECT_EQ(std::vector<std::string>{"OfflineHotcity.dat"}, t.host.updated);
             void* out = nullptr;
             t.engine->OnCommand(10, nullptr, &out);
             EXPECT_EQ(4, (*static_cast<COLSearchRecords*>(out))[0].cityId);
         }},
        {"20 search file",
         [](OLEngineTest& t) {
             std::string bytes = "[{\"i\":\"8\",\"n\":\"eight\",\"sl\":\"8\"}]";
             int length = static_cast<int>(bytes.size());
             return t.engine->OnCommand(20, &bytes[0], reinterpret_cast<void**>(&length));
         },
         1, {},
         [](OLEngineTest& t) {
             EXPECT_EQ(std::vector<std::string>{"OfflineSearch.dat"}, t.host.updated);
             // The new search list replaces the old one rather than adding to it, so city 8 is
             // found and city 1 no longer is.
             EXPECT_EQ(1, t.Cmd(22, 8));
             EXPECT_EQ(0, t.Cmd(22, 1));
         }},
        {"21 clean", [](OLEngineTest& t) { return t.engine->OnCommand(21, nullptr, nullptr); }, 1, {},
         [](OLEngineTest& t) {
             // Cleaning must reach three places: the records in memory, the saved list, which
             // becomes an empty array, and the grid manager, which gets command 21 through the
             // host.
             EXPECT_EQ(nullptr, t.Stored(1));
             EXPECT_EQ("[\r\n]", t.Saved().substr(0, 4));
             EXPECT_EQ((std::vector<std::pair<int, int>>{{21, 0}}), t.host.grid);
         }},
        {"22 searchable", [](OLEngineTest& t) { return t.Cmd(22, 9); }, 1, {}, nullptr},
        {"22 not searchable", [](OLEngineTest& t) { return t.Cmd(22, 7); }, 0, {}, nullptr},
        {"99 unknown", [](OLEngineTest& t) { return t.Cmd(99, 1); }, 0, {}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The framework has run SetUp once for the whole test. Running it again here gives the row
        // the same stored cities and an empty host, whatever the row before it did.
        SetUp();
        EXPECT_EQ(row.result, row.run(*this));
        // Posts are compared before the check runs, because some checks issue commands of their
        // own.
        EXPECT_EQ(row.posts, host.posts);
        if (row.check) row.check(*this);
    }
}

// Progress is saved when the ratio is more than 100, one percent, above the last saved one. From
// 1200, 1300 is not enough and 1301 is; from 1301, 1401 is not enough and 1402 is. The record in
// memory and the message to the UI follow at every step.
TEST_F(OLEngineTest, ProgressIsSavedOncePerPercent) {
    Cmd(1, 1);
    // This is a copy, so changing it cannot alter the engine's record before action 7 hands it
    // over.
    COLUpdateRecord r = *Stored(1);
    const struct {
        int ratio;
        bool saved;
    } steps[] = {{1300, false}, {1301, true}, {1350, false}, {1401, false}, {1402, true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.ratio);
        // Comparing the text before and after shows whether a save took place without knowing the
        // format.
        const std::string before = Saved();
        r.local.ratio = s.ratio;
        host.posts.clear();
        EXPECT_EQ(1, engine->OnCommand(7, &r, nullptr));
        EXPECT_EQ(s.ratio, Stored(1)->local.ratio);
        EXPECT_EQ(s.saved, Saved() != before);
        EXPECT_EQ((Posts{Post(2, 65289, 0, 1)}), host.posts);
    }
    // Completion is saved at once.
    r.local.ratio = 1450;
    // 1450 is just 48 above the last saved 1402, so the ratio alone would not cause a save; state
    // 4 does. The file is compared before Restart, because an engine also saves when it is
    // destroyed and would hide a missing save here.
    r.local.state = 4;
    const std::string before = Saved();
    EXPECT_EQ(1, engine->OnCommand(7, &r, nullptr));
    EXPECT_NE(before, Saved());
    Restart();
    EXPECT_EQ(4, Stored(1)->local.state);
    EXPECT_EQ(1450, Stored(1)->local.ratio);
}

// A suspend must take the record out of the queue, or the second start could leave it there twice.
TEST_F(OLEngineTest, StartSuspendStartQueuesOnce) {
    EXPECT_EQ(1, Cmd(1, 1));
    EXPECT_EQ(1, Cmd(2, 1));
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(1, Cmd(1, 1));
    EXPECT_EQ(std::vector<int>{1}, Queued());
    // Restarted, the waiting record is queued again, once.
    Restart();
    EXPECT_EQ(std::vector<int>{1}, Queued());
}

// A complete city with newer server data is flagged, not queued, and its local state stays 4. A
// greater city or picture version is enough. A greater task version counts only if the list names
// a grid that the record lacks, as 3_3 here. A lower version does not count.
TEST_F(OLEngineTest, TaskListMarksNewerDataOfCompleteCities) {
    const struct {
        const char* what;
        const char *cv, *dv, *mv;
        std::initializer_list<const char*> grids;
        int flag;
        Posts posts;
    } cases[] = {
        {"same versions", "1", "1", "1", {"1_1", "2_2"}, 0, {}},
        {"newer city version", "2", "1", "1", {"1_1", "2_2"}, 1, {Post(2, 65289, 4, 0)}},
        {"newer picture version", "1", "3", "1", {"1_1", "2_2"}, 1, {Post(2, 65289, 4, 0)}},
        {"newer task, same grids", "1", "1", "5", {"1_1", "2_2"}, 0, {}},
        {"newer task, a new grid", "1", "1", "5", {"1_1", "3_3"}, 1, {Post(2, 65289, 4, 0)}},
        {"older city version", "0", "1", "1", {"1_1", "2_2"}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        COLUpdateRecords list;
        COLUpdateRecord r;
        // Just the server half is filled, as for a city that comes from the service; the local
        // half of the stored record must survive the merge.
        r.server = Record(2, 0, 0, c.grids, c.cv, c.dv, c.mv).server;
        list.SetAtGrow(0, r);
        EXPECT_EQ(1, engine->OnCommand(18, &list, nullptr));
        EXPECT_EQ(c.posts, host.posts);
        const COLUpdateRecord* s = Stored(2);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.flag, s->server.updateFlag);
        EXPECT_EQ(4, s->local.state);
        EXPECT_TRUE(Queued().empty());
    }
}

// Adds a city that already has a record: the old one is removed with the same post as action 3,
// and the new one takes its place, still complete.
TEST_F(OLEngineTest, AnImportedCompleteCityReplacesItsRecord) {
    COLUpdateRecord r = Record(1, 4, 10000, {"9_9"});
    // Record sets the local state alone, so the server half is marked complete here as well.
    r.server.state = 4;
    EXPECT_EQ(1, engine->OnCommand(6, &r, nullptr));
    EXPECT_EQ((Posts{Post(1, 8013, 3, 1)}), host.posts);
    ASSERT_NE(nullptr, Stored(1));
    EXPECT_EQ(4, Stored(1)->local.state);
    CVString old("1_1"), fresh("9_9");
    // 1_1 is now used by city 2 alone, and 9_9 by the imported record.
    EXPECT_EQ(1, engine->OnCommand(9, &old, nullptr));
    EXPECT_EQ(1, engine->OnCommand(9, &fresh, nullptr));
    Restart();
    EXPECT_EQ(4, Stored(1)->local.state);
}

}  // namespace
