// The offline files and commands when memory runs out, in SQLite's manner:
// the whole road runs again and again with the k-th allocation failing in
// run k (once, then from k on), until a run makes fewer than k. Each run
// must answer 0 or 1, never load more than the full run, and give back all
// it took.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "CacheTestUtil.h"
#include "EngineEnv.h"
#include "OLEngine.h"
#include "allocfail.h"

using namespace zmengine;

namespace {

void WriteText(const std::string& path, const std::string& text) {
    zmtest::WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

struct Outcome {
    int loaded = 0, cities = 0, version = 0, added = 0, started = 0, saved = 0;
};

class OLAllocFail : public ::testing::Test {
protected:
    // The files every run starts from (written with the countdown paused).
    void Reset() {
        const int armed = allocfail_pause();
        const std::vector<unsigned char> golden =
            zmtest::ReadFileBytes(std::string(ZM_OFFLINE_GOLDEN) + "/OfflineUpdate.golden");
        zmtest::WriteFileBytes(dir / "OfflineUpdate.dat", golden);
        WriteText(dir / "OfflineSearch.dat", "[{\"i\":\"131\",\"n\":\"c\",\"sl\":\"5\"},{\"i\":\"6\",\"n\":\"d\",\"sl\":\"6\"}]");
        WriteText(dir / "OfflineVersion.dat", "{\"d\":\"2\",\"m\":\"6\",\"c\":\"8\"}");
        std::remove((dir / "OfflineUpdate.dat.tmp").c_str());
        allocfail_resume(armed);
    }
    void Run(Outcome& o) {
        const CVString d(m_dir.c_str());
        {
            COLUpdate u;
            o.loaded = u.Init(d) ? u.m_records.GetSize() : -1;
            o.saved = u.Save();
            COLSearch s;
            o.cities = s.Init(d, 0) ? s.GetData().GetSize() : -1;
            COLVersion v;
            o.version = v.Init(d);
        }
        COLEngine* engine = new (std::nothrow) COLEngine(nullptr);
        if (!engine) return;
        engine->Init(d, 0);
        COLUpdateRecords list;
        COLUpdateRecord r;
        r.server.id = 6;
        r.server.name = CVString("d");
        CVString grid("6_6");
        r.server.grids.SetAtGrow(0, grid);
        list.SetAtGrow(0, r);
        o.added = engine->OnCommand(OL_RECORD_ADDS, &list, nullptr);
        int id = 131;
        o.started = engine->OnCommand(OL_RECORD_START, &id, nullptr);
        delete engine;
    }

    // Each run renames files over their former selves; tmpfs spares the
    // disk the write-back that costs on a journalling file system.
    struct ShmDir {
        ShmDir() {
            char tmpl[] = "/dev/shm/zmolXXXXXX";
            char fallback[] = "/tmp/zmolXXXXXX";
            const char* made = mkdtemp(tmpl);
            if (!made) made = mkdtemp(fallback);
            path_ = made ? made : "";
        }
        ~ShmDir() {
            if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
        }
        std::string operator/(const std::string& name) const { return path_ + "/" + name; }
        std::string path_;
    };

    zmtest::EngineEnv env;
    ShmDir dir;
    const std::string m_dir = dir.path_ + "/";
};

TEST_F(OLAllocFail, EveryAllocationThatFailsIsAFailureAndLeaksNothing) {
    Outcome full;
    Reset();
    allocfail_arm(LONG_MAX, 0);
    Run(full);
    const long total = allocfail_disarm();
    ASSERT_EQ(1, full.loaded);
    ASSERT_EQ(2, full.cities);
    ASSERT_EQ(1, full.added);
    ASSERT_EQ(1, full.started);
    ASSERT_GT(total, 50);
    for (int persistent = 0; persistent < 2; ++persistent) {
        for (long k = 1; k <= total; ++k) {
            Outcome o;
            Reset();
            allocfail_arm(k, persistent);
            Run(o);
            const long live = allocfail_live();
            allocfail_disarm();
            ASSERT_EQ(0, live) << "k " << k << " persistent " << persistent;
            ASSERT_LE(o.loaded, full.loaded) << k;
            ASSERT_LE(o.cities, full.cities) << k;
            ASSERT_TRUE(o.version == 0 || o.version == 1) << k;
            ASSERT_TRUE(o.added == 0 || o.added == 1) << k;
            ASSERT_TRUE(o.started == 0 || o.started == 1) << k;
            ASSERT_TRUE(o.saved == 0 || o.saved == 1) << k;
        }
    }
}

}  // namespace
