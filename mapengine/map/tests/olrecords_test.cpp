// The offline engine's records and files: the writers against golden files
// byte for byte, the tolerant readers, and saves that survive a kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CacheTestUtil.h"
#include "EngineEnv.h"
#include "NarrowText.h"
#include "OLUpdate.h"
#include "VCMMap.h"

using namespace zmengine;
using zmtest::TempDir;

namespace {

const char kBeijing[] = "\xB1\xB1\xBE\xA9";  // GBK

std::string Golden(const std::string& name) {
    const std::vector<unsigned char> b = zmtest::ReadFileBytes(std::string(ZM_OFFLINE_GOLDEN) + "/" + name);
    return std::string(b.begin(), b.end());
}

std::string FileText(const std::string& path) {
    const std::vector<unsigned char> b = zmtest::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

void WriteText(const std::string& path, const std::string& text) {
    zmtest::WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

void Grids(COLGridNames& g, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        CVString s(n);
        g.SetAtGrow(g.GetSize(), s);
    }
}

void Element(COLUpdateElement& e, int id, const char* name, int ratio, int size, int state, int x, int y,
             const char* dv, const char* mv, int b, int s, int last, const char* cv, int up,
             std::initializer_list<const char*> grids) {
    e.id = id;
    e.name = CVString(name);
    e.ratio = ratio;
    e.size = size;
    e.state = static_cast<uint8_t>(state);
    e.x = x;
    e.y = y;
    e.picVersion = CVString(dv);
    e.taskVersion = CVString(mv);
    e.gridKind = b;
    e.firstLevel = s;
    e.lastLevel = last;
    e.cityVersion = CVString(cv);
    e.updateFlag = up;
    Grids(e.grids, grids);
}

// The two records of the golden file.
COLUpdateRecords GoldenRecords() {
    COLUpdateRecords list;
    COLUpdateRecord r;
    Element(r.local, 131, kBeijing, 5000, 1024, 3, 12958162, 4825907, "2", "5", 11, 11, 17, "7", 0,
            {"12_3", "12_4"});
    Element(r.server, 131, kBeijing, 0, 2048, 0, 12958162, 4825907, "2", "6", 11, 11, 17, "8", 1, {"12_3"});
    list.SetAtGrow(0, r);
    COLUpdateRecord q;
    Element(q.local, 2, "a\"b\\c", 10000, 10, 4, 1, -2, "", "", 3, 3, 10, "", 0, {"0_0"});
    list.SetAtGrow(1, q);
    return list;
}

std::string Text(const CVString& s) {
    std::string out(static_cast<size_t>(s.GetLength()) * 2 + 1, '\0');
    const int n = VUtil_WideCharToMultiByte(0, s, s.GetLength(), &out[0], static_cast<int>(out.size()), nullptr,
                                            nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

class OLRecords : public ::testing::Test {
protected:
    zmtest::EngineEnv env;
    TempDir dir;
    CVString Dir() const { return CVString((dir.path() + "/").c_str()); }
};

TEST_F(OLRecords, WritersMatchTheGoldenFilesByteForByte) {
    COLUpdate update;
    update.m_dir = Dir();
    ASSERT_EQ(1, update.Save());
    EXPECT_EQ(Golden("OfflineUpdateEmpty.golden"), FileText(dir / "OfflineUpdate.dat"));
    update.m_records = GoldenRecords();
    ASSERT_EQ(1, update.Save());
    EXPECT_EQ(Golden("OfflineUpdate.golden"), FileText(dir / "OfflineUpdate.dat"));

    COLWifilog log;
    log.m_dir = Dir();
    ASSERT_EQ(1, log.Save());
    EXPECT_EQ(Golden("OfflineWifilogEmpty.golden"), FileText(dir / "OfflineWifilog.dat"));
    COLWifilogRecord a, b;
    a.cityId = 101;
    b.cityId = 202;
    EXPECT_EQ(1, log.Add(a));
    EXPECT_EQ(2, log.Add(b));
    EXPECT_EQ(0, log.Add(a));
    ASSERT_EQ(1, log.Save());
    EXPECT_EQ(Golden("OfflineWifilog.golden"), FileText(dir / "OfflineWifilog.dat"));

    COLVersion version;
    version.m_dir = Dir();
    version.m_record.cityVersion = CVString("8");
    version.m_record.picVersion = CVString("2");
    version.m_record.taskVersion = CVString("6");
    ASSERT_EQ(1, version.Save());
    EXPECT_EQ(Golden("OfflineVersion.golden"), FileText(dir / "OfflineVersion.dat"));
    // No temporary file stays behind.
    EXPECT_NE(0, access((dir / "OfflineVersion.dat.tmp").c_str(), F_OK));
}

TEST_F(OLRecords, FilesReadBackAsWritten) {
    WriteText(dir / "OfflineUpdate.dat", Golden("OfflineUpdate.golden"));
    COLUpdate update;
    // The second record's empty server list keeps it out.
    ASSERT_EQ(1, update.Init(Dir()));
    ASSERT_EQ(1, update.m_records.GetSize());
    const COLUpdateRecord& r = update.m_records[0];
    EXPECT_EQ(131, r.local.id);
    EXPECT_EQ(kBeijing, Text(r.local.name));
    EXPECT_EQ(5000, r.local.ratio);
    EXPECT_EQ(5000, r.local.savedRatio);
    EXPECT_EQ(3, r.local.state);
    EXPECT_EQ(4825907, r.local.y);
    EXPECT_EQ("5", Text(r.local.taskVersion));
    EXPECT_EQ(17, r.local.lastLevel);
    EXPECT_EQ(1, r.server.updateFlag);
    EXPECT_EQ("8", Text(r.server.cityVersion));
    ASSERT_EQ(2, r.local.grids.GetSize());
    EXPECT_EQ("12_4", Text(r.local.grids[1]));
    EXPECT_EQ(1, update.m_quote.GetRefereAt(CVString("12_3")));
    EXPECT_EQ(0, update.m_quote.GetRefereAt(CVString("99_9")));

    // What is saved again is what was loaded.
    COLUpdateRecords one;
    one.SetAtGrow(0, update.m_records[0]);
    ASSERT_EQ(1, update.Save());
    COLUpdate again;
    ASSERT_EQ(1, again.Init(Dir()));
    EXPECT_EQ(COLUpdate::Serialise(one), COLUpdate::Serialise(again.m_records));

    COLVersion v;
    WriteText(dir / "OfflineVersion.dat", Golden("OfflineVersion.golden"));
    ASSERT_EQ(1, v.Init(Dir()));
    EXPECT_EQ("8", Text(v.m_record.cityVersion));
    EXPECT_EQ("2", Text(v.m_record.picVersion));
    EXPECT_EQ("6", Text(v.m_record.taskVersion));

    COLWifilog log;
    WriteText(dir / "OfflineWifilog.dat", Golden("OfflineWifilog.golden"));
    ASSERT_EQ(1, log.Init(Dir()));
    ASSERT_EQ(2, log.m_list.GetSize());
    EXPECT_EQ(202, log.m_list[1].cityId);
}

TEST_F(OLRecords, QuotesAndBackslashesInServerTextsSurvive) {
    COLUpdate update;
    update.m_dir = Dir();
    COLUpdateRecord r;
    const char* nasty = "x\"},{\"li\":\"9\\";
    Element(r.local, 7, nasty, 0, 0, 2, 0, 0, "1\\", "\"", 3, 3, 10, "c\"v", 0, {"1_\"1"});
    Element(r.server, 7, "s\\\"", 0, 0, 0, 0, 0, "", "", 3, 3, 10, "", 0, {"1_1"});
    update.m_records.SetAtGrow(0, r);
    ASSERT_EQ(1, update.Save());
    COLUpdate loaded;
    ASSERT_EQ(1, loaded.Init(Dir()));
    ASSERT_EQ(1, loaded.m_records.GetSize());
    EXPECT_EQ(nasty, Text(loaded.m_records[0].local.name));
    EXPECT_EQ("1\\", Text(loaded.m_records[0].local.picVersion));
    EXPECT_EQ("c\"v", Text(loaded.m_records[0].local.cityVersion));
    EXPECT_EQ("1_\"1", Text(loaded.m_records[0].local.grids[0]));
    EXPECT_EQ("s\\\"", Text(loaded.m_records[0].server.name));
}

// One record as text, with keys left out or replaced.
std::string RecordText(const std::string& localExtra, bool withLup, const std::string& lt) {
    std::string s = "{\"li\":\"5\",\"ln\":\"n\",\"lr\":0,\"lu\":0,\"ll\":2,\"lx\":0,\"ly\":0,\"ldv\":\"\",\"lmv\":\"\","
                    "\"lb\":\"3\",\"ls\":\"3\",\"le\":\"10\",\"lcv\":\"\"," + localExtra;
    if (withLup) s += "\"lup\":\"1\",";
    s += "\"lt\":" + lt + ",";
    s += "\"si\":\"5\",\"sn\":\"n\",\"sr\":0,\"su\":0,\"sl\":0,\"sx\":0,\"sy\":0,\"sdv\":\"\",\"smv\":\"\","
         "\"sb\":\"3\",\"ss\":\"3\",\"se\":\"10\",\"scv\":\"\",\"st\":[{\"d\":\"0_0\"}]}";
    return s;
}

TEST_F(OLRecords, ReaderSkipsIncompleteRecords) {
    const struct {
        const char* what;
        std::string text;
        int loaded;
        int updateFlag;
    } cases[] = {
        {"complete with lup", RecordText("", true, "[{\"d\":\"0_0\"}]"), 1, 1},
        {"lup absent", RecordText("", false, "[{\"d\":\"0_0\"}]"), 1, 0},
        {"empty lt", RecordText("", true, "[]"), 0, 0},
        {"lt not a list", RecordText("", true, "\"0_0\""), 0, 0},
        {"numbers as texts and texts as numbers", RecordText("", true, "[{\"d\":\"0_0\"}]").replace(6, 3, "5"), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(dir / "OfflineUpdate.dat", "[" + c.text + "]");
        COLUpdate u;
        EXPECT_EQ(1, u.Init(Dir()));
        ASSERT_EQ(c.loaded, u.m_records.GetSize());
        if (c.loaded) {
            EXPECT_EQ(5, u.m_records[0].local.id);
            EXPECT_EQ(c.updateFlag, u.m_records[0].local.updateFlag);
        }
    }
    // A record lacking "ln" is skipped, its neighbour stays.
    std::string noName = RecordText("", true, "[{\"d\":\"0_0\"}]");
    noName.erase(noName.find("\"ln\":\"n\","), 9);
    WriteText(dir / "OfflineUpdate.dat", "[" + noName + "," + RecordText("", false, "[{\"d\":\"1_1\"}]") + "]");
    COLUpdate u;
    ASSERT_EQ(1, u.Init(Dir()));
    EXPECT_EQ(1, u.m_records.GetSize());
    EXPECT_EQ(0, u.m_quote.GetRefereAt(CVString("0_0")));
    EXPECT_EQ(1, u.m_quote.GetRefereAt(CVString("1_1")));
    // Missing and broken files load nothing.
    WriteText(dir / "OfflineUpdate.dat", "[{\"li\":");
    EXPECT_EQ(0, u.Init(Dir()));
    EXPECT_EQ(0, u.m_records.GetSize());
    std::remove((dir / "OfflineUpdate.dat").c_str());
    EXPECT_EQ(0, u.Init(Dir()));
}

TEST_F(OLRecords, CityListsReadTheSizeOfTheScreensDensity) {
    WriteText(dir / "OfflineHotcity.dat",
              "[{\"i\":\"131\",\"n\":\"" + std::string(kBeijing) + "\",\"sl\":\"100\",\"sh\":\"200\"},"
              "{\"i\":\"2\",\"n\":\"low only\",\"sl\":\"5\"},"
              "{\"n\":\"no id\",\"sl\":\"1\",\"sh\":\"1\"}]");
    const struct {
        int high;
        std::vector<int> ids, sizes;
    } cases[] = {{0, {131, 2}, {100, 5}}, {1, {131}, {200}}};
    for (const auto& c : cases) {
        COLHotcity hot;
        ASSERT_EQ(1, hot.Init(Dir(), c.high));
        std::vector<int> ids, sizes;
        for (int i = 0; i < hot.GetData().GetSize(); ++i) {
            ids.push_back(hot.GetData()[i].cityId);
            sizes.push_back(hot.GetData()[i].size);
        }
        EXPECT_EQ(c.ids, ids);
        EXPECT_EQ(c.sizes, sizes);
    }
}

TEST_F(OLRecords, ReplacedCityListIsReloadedAndSearched) {
    WriteText(dir / "OfflineSearch.dat", "[{\"i\":\"1\",\"n\":\"alpha\",\"sl\":\"1\"}]");
    COLSearch search;
    ASSERT_EQ(1, search.Init(Dir(), 0));
    EXPECT_EQ(1, search.Find(1));
    const std::string fresh = "[{\"i\":\"2\",\"n\":\"beta\",\"sl\":\"2\"},{\"i\":\"3\",\"n\":\"alphabet\",\"sl\":\"3\"}]";
    ASSERT_EQ(1, search.Init(fresh.data(), static_cast<int>(fresh.size())));
    EXPECT_EQ(fresh, FileText(dir / "OfflineSearch.dat"));
    EXPECT_NE(0, access((dir / "UpdateTmp.dat").c_str(), F_OK));
    EXPECT_EQ(0, search.Find(1));
    EXPECT_EQ(1, search.Find(3));
    EXPECT_EQ(2, search.Find(CVString("")).GetSize());
    ASSERT_EQ(1, search.Find(CVString("alpha")).GetSize());
    EXPECT_EQ(3, search.Find(CVString("alpha"))[0].cityId);
    EXPECT_EQ(0, search.Init(nullptr, 0));
    // Bytes that are no list (an error page) leave the list as it was.
    const std::string page = "<html>502 Bad Gateway</html>";
    EXPECT_EQ(0, search.Init(page.data(), static_cast<int>(page.size())));
    EXPECT_EQ(fresh, FileText(dir / "OfflineSearch.dat"));
    EXPECT_EQ(1, search.Find(3));
}

TEST_F(OLRecords, CountsAndQueues) {
    COLQuote q;
    q.IncreaseRef(CVString("12_3"));
    q.IncreaseRef(CVString("12_3"));
    EXPECT_EQ(2, q.GetRefereAt(CVString("12_3")));
    EXPECT_EQ(1, q.DecreaseRef(CVString("12_3")));
    EXPECT_EQ(1, q.GetRefereAt(CVString("12_3")));
    EXPECT_EQ(0, q.DecreaseRef(CVString("1_1")));
    EXPECT_EQ(1, q.DecreaseRef(CVString("12_3")));
    EXPECT_EQ(1, q.DecreaseRef(CVString("12_3")));
    EXPECT_EQ(0, q.GetRefereAt(CVString("12_3")));

    COLQueue queue;
    COLUpdateRecord r;
    EXPECT_EQ(0, queue.GetHead(r));
    r.local.id = 1;
    queue.AddTail(r);
    r.local.id = 2;
    queue.AddTail(r);
    EXPECT_EQ(1, queue.RemoveFirst(2));
    EXPECT_EQ(0, queue.RemoveFirst(2));
    ASSERT_EQ(1, queue.GetHead(r));
    EXPECT_EQ(1, r.local.id);
    EXPECT_EQ(0, queue.GetSize());
}

TEST_F(OLRecords, UndoneRecordsQueueInterruptedFirst) {
    COLUpdate u;
    u.m_dir = Dir();
    const int states[] = {2, 4, 1, 2, 3, 1};
    for (int i = 0; i < 6; ++i) {
        COLUpdateRecord r;
        Element(r.local, 10 + i, "c", 0, 0, states[i], 0, 0, "", "", 3, 3, 10, "", 0, {"0_0"});
        Element(r.server, 10 + i, "c", 0, 0, 0, 0, 0, "", "", 3, 3, 10, "", 0, {"0_0"});
        u.m_records.SetAtGrow(i, r);
    }
    ASSERT_EQ(1, u.Save());
    COLUpdate restarted;
    ASSERT_EQ(1, restarted.Init(Dir()));
    COLUpdateRecords undone;
    restarted.GetUndone(undone);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < undone.GetSize(); ++i) got.emplace_back(undone[i].local.id, undone[i].local.state);
    // The downloading ones at the front, the last first, all waiting.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{15, 2}, {12, 2}, {10, 2}, {13, 2}}), got);
    EXPECT_EQ(2, restarted.m_records[2].local.state);
}

TEST_F(OLRecords, AKillDuringASaveLeavesTheOldFileWhole) {
    COLUpdate big;
    big.m_dir = Dir();
    for (int i = 0; i < 3000; ++i) {
        COLUpdateRecord r;
        Element(r.local, i, kBeijing, i, i, 2, i, i, "1", "1", 11, 11, 17, "1", 0, {"12_3", "12_4", "12_5"});
        Element(r.server, i, kBeijing, 0, i, 0, i, i, "1", "1", 11, 11, 17, "1", 0, {"12_3"});
        big.m_records.SetAtGrow(i, r);
    }
    ASSERT_EQ(1, big.Save());
    const std::string before = FileText(dir / "OfflineUpdate.dat");
    for (int round = 0; round < 5; ++round) {
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            big.m_records[0].local.name = CVString("changed");
            const char go = 1;
            if (write(ready[1], &go, 1) != 1) _exit(2);
            for (;;) big.Save();
        }
        close(ready[1]);
        char go = 0;
        ASSERT_EQ(1, read(ready[0], &go, 1));
        close(ready[0]);
        usleep(static_cast<useconds_t>(2000 + round * 3000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        COLUpdate loaded;
        ASSERT_EQ(1, loaded.Init(Dir()));
        EXPECT_EQ(3000, loaded.m_records.GetSize());
        const std::string after = FileText(dir / "OfflineUpdate.dat");
        EXPECT_TRUE(after == before || after.size() == before.size() + 3) << after.size();
        std::remove((dir / "OfflineUpdate.dat.tmp").c_str());
        ASSERT_EQ(1, big.Save());
    }
    // A save that cannot finish (the file size limit stops it half way),
    // then the kill: the old file is still there, whole.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {before.size() / 2, before.size() / 2};
        setrlimit(RLIMIT_FSIZE, &limit);
        big.m_records[0].local.name = CVString("changed");
        const int saved = big.Save();
        raise(SIGKILL);
        _exit(saved);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(before, FileText(dir / "OfflineUpdate.dat"));
    EXPECT_NE(0, access((dir / "OfflineUpdate.dat.tmp").c_str(), F_OK));
}

}  // namespace
