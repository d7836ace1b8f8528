// The result caches: records in memory by URL, POI background cells in
// temporary files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "EngineEnv.h"
#include "ResultCache.h"
#include "SearchEngine.h"
#include "VMem.h"
#include "VUtil.h"

using namespace zmengine;

namespace {

// Global because the destruct callback receives no context; a test that uses it clears it first,
// as the tests share one list.
std::vector<std::string> g_freed;

// The records are string constants, so nothing is freed: the name is noted and the pointer set to
// null.
void CountingDestruct(void*& record, int16_t) {
    g_freed.push_back(static_cast<const char*>(record));
    record = nullptr;
}

struct Dropped {
    std::vector<const void*> records;
    static void Hook(void* context, const void* record) { static_cast<Dropped*>(context)->records.push_back(record); }
};

// Records leave in the order they came, not by last use. With room for five, finding r0 does not
// save it: adding r5 drops r0 and the count stays 5. Both the destruct callback and the drop hook
// hear of a dropped record, so each list has one entry then and six after Clear.
TEST(AppDataCache, SixthRecordDropsTheFirstEvenWhenItWasFoundLast) {
    zmtest::EngineEnv env;
    g_freed.clear();
    static const char* kRecords[] = {"r0", "r1", "r2", "r3", "r4", "r5"};
    Dropped dropped;
    CAppDataCache cache;
    cache.SetCacheSize(5);
    cache.SetDropHook(Dropped::Hook, &dropped);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(cache.AddCacheElem(CVString(kRecords[i]), const_cast<char*>(kRecords[i]), 11, CountingDestruct), 1);
    void* record = nullptr;
    int16_t type = 0;
    ASSERT_NE(cache.FindCacheElem(CVString("r0"), record, type), nullptr);
    EXPECT_EQ(record, kRecords[0]);
    EXPECT_EQ(type, 11);
    ASSERT_EQ(cache.AddCacheElem(CVString("r5"), const_cast<char*>(kRecords[5]), 20, CountingDestruct), 1);
    EXPECT_EQ(cache.GetCount(), 5);
    EXPECT_EQ(cache.FindCacheElem(CVString("r0"), record, type), nullptr);
    ASSERT_EQ(g_freed, std::vector<std::string>{"r0"});
    ASSERT_EQ(dropped.records.size(), 1u);
    EXPECT_EQ(dropped.records[0], kRecords[0]);
    // Clearing drops the rest, oldest first.
    cache.Clear();
    EXPECT_EQ(g_freed, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5"}));
    EXPECT_EQ(dropped.records.size(), 6u);
}

TEST(AppDataCache, DuplicateKeyKeepsBothAndFindsTheNewer) {
    zmtest::EngineEnv env;
    g_freed.clear();
    static const char kOld[] = "old", kNew[] = "new";
    {
        // The block ends the cache's life before the list of freed records is checked.
        CAppDataCache cache;
        cache.SetCacheSize(5);
        cache.AddCacheElem(CVString("http://x/?qt=con"), const_cast<char*>(kOld), 11, CountingDestruct);
        cache.AddCacheElem(CVString("http://x/?qt=con"), const_cast<char*>(kNew), 45, CountingDestruct);
        EXPECT_EQ(cache.GetCount(), 2);
        void* record = nullptr;
        int16_t type = 0;
        // Two entries share the key, so the lookup has to prefer the one added last; the older one
        // stays until it is dropped in its turn.
        ASSERT_NE(cache.FindCacheElem(CVString("http://x/?qt=con"), record, type), nullptr);
        EXPECT_EQ(record, kNew);
        EXPECT_EQ(type, 45);
        // Keys match exactly, case included.
        EXPECT_EQ(cache.FindCacheElem(CVString("http://x/?qt=CON"), record, type), nullptr);
    }
    // The destructor clears: both records are freed.
    EXPECT_EQ(g_freed, (std::vector<std::string>{"old", "new"}));
}

TEST(AppDataCache, DestructCallbackFreesByTypeAndLeavesUnknownTypes) {
    zmtest::EngineEnv env;
    struct Case {
        int16_t type;
        void* record;
        bool freed;
    };
    // Lives on the stack, so it must not be freed; types 999 and 2 are unknown to the callback and
    // have to leave it alone.
    int plain = 0;
    const Case cases[] = {
        {6, V_New<tag_PoiDeInfo>(), true},  {11, V_New<tag_PoiRst>(), true},  {44, V_New<tag_PoiRst>(), true},
        {14, V_New<tag_BusRouteRst>(), true}, {31, V_New<tag_CarRouteRst>(), true},
        {45, V_New<tag_MultiPoiRst>(), true}, {506, V_New<tag_SuggestionResult>(), true},
        {503, V_New<tag_LocReqRst>(), true},        {999, &plain, false},        {2, &plain, false},
    };
    for (const Case& c : cases) {
        // The callback nulls the pointer it frees, hence a copy that can be changed; a pointer
        // that is still set means the record was left.
        void* p = c.record;
        APPDataDestructCallBack(p, c.type);
        EXPECT_EQ(p == nullptr, c.freed) << "type " << c.type;
    }
}

// ------------------------------------------------------------- POI background

class PoiBkgCache : public ::testing::Test {
protected:
    // Static, since the directory source given to CVUtil is a plain function without access to the
    // test object.
    static std::string& Dir() {
        static std::string dir;
        return dir;
    }
    static CVString ModuleDir() { return CVString(Dir().c_str()); }

    void SetUp() override {
        char tmpl[] = "/tmp/zmpoibkgXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // The closing slash matters: file names are appended to this string as they are.
        Dir() = std::string(tmpl) + "/";
        CVUtil::SetModuleDirSource(ModuleDir);
    }
    void TearDown() override {
        // The source is reset first, so that it no longer names a directory that is about to be
        // deleted.
        CVUtil::SetModuleDirSource(nullptr);
        const std::string cmd = "rm -rf '" + Dir() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    bool Exists(const std::string& name) {
        struct stat st;
        return stat((Dir() + name).c_str(), &st) == 0;
    }
    // Record i has i at the end of its name and lies one unit further along x, so Cell(12, 1, 2,
    // 2, "b") holds b0 and b1, the latter at x 1001.5. With 0 records it is an empty cell, which
    // also serves as the question in a lookup.
    static tag_PoiBkgDataElem Cell(int level, int x, int y, int records, const char* name = "p") {
        tag_PoiBkgDataElem cell;
        cell.tileId[0] = level;
        cell.tileId[1] = x;
        cell.tileId[2] = y;
        for (int i = 0; i < records; ++i) {
            tag_PoiBkgBaseData d;
            std::snprintf(d.name, sizeof d.name, "%s%d", name, i);
            d.x = 1000.5 + i;
            d.y = 2000.25 - i;
            cell.pois.SetAtGrow(i, d);
        }
        return cell;
    }
    static RecList<tag_PoiBkgDataElem> Cells(std::initializer_list<tag_PoiBkgDataElem> list) {
        RecList<tag_PoiBkgDataElem> out;
        for (const tag_PoiBkgDataElem& c : list) out.SetAtGrow(out.GetSize(), c);
        return out;
    }

    zmtest::EngineEnv m_env;
};

TEST_F(PoiBkgCache, CellsAreWrittenAndReadBackWithTheLatestBlockAndEmptyCells) {
    CPoiBkgDataCache cache;
    ASSERT_EQ(cache.AddPoiBkgDataToCache(CVString("bank"), Cells({Cell(12, 1, 2, 3, "a"), Cell(12, 1, 3, 0)})), 1);
    EXPECT_TRUE(Exists("POIBKGDATA0.TMP"));
    struct stat st;
    ASSERT_EQ(stat((Dir() + "POIBKGDATA0.TMP").c_str(), &st), 0);
    // Each cell block is a 4-byte count and 152 bytes per record: 460 for the cell with three, 4
    // for the empty one.
    EXPECT_EQ(st.st_size, 4 + 3 * 152 + 4);
    // The same cell again appends a second block; lookups read it.
    ASSERT_EQ(cache.AddPoiBkgDataToCache(CVString("bank"), Cells({Cell(12, 1, 2, 2, "b")})), 1);
    EXPECT_EQ(cache.GetCount(), 1);

    // The lookup fills these cells in place. The first must get the newer block; the second, known
    // to be empty, must lose its five records; only the third was not stored before and so is
    // missing.
    RecList<tag_PoiBkgDataElem> want = Cells({Cell(12, 1, 2, 0), Cell(12, 1, 3, 5), Cell(12, 9, 9, 0)});
    RecList<tag_PoiBkgDataElem> missing;
    ASSERT_EQ(cache.GetPoiBkgData(CVString("bank"), want, missing), 1);
    ASSERT_EQ(want[0].pois.GetSize(), 2);
    EXPECT_STREQ(want[0].pois[1].name, "b1");
    EXPECT_EQ(want[0].pois[1].x, 1001.5);
    EXPECT_EQ(want[1].pois.GetSize(), 0);
    ASSERT_EQ(missing.GetSize(), 1);
    EXPECT_EQ(missing[0].tileId[1], 9);

    // An unknown keyword: every cell is missing.
    RecList<tag_PoiBkgDataElem> other = Cells({Cell(12, 1, 2, 0)});
    EXPECT_EQ(cache.GetPoiBkgData(CVString("hotel"), other, missing), 0);
    EXPECT_EQ(missing.GetSize(), 1);
    // No cells: nothing written.
    EXPECT_EQ(cache.AddPoiBkgDataToCache(CVString("hotel"), RecList<tag_PoiBkgDataElem>()), 0);
    EXPECT_EQ(cache.GetCount(), 1);
}

// The files are numbered by slot, so dropping k0 frees number 0 for k5. The size shows a new
// start: 4 + 2 * 152 is 308, while appending to the old 156 bytes would give 464.
TEST_F(PoiBkgCache, SixthKeywordDropsTheOldestFileAndReusesFileZero) {
    CPoiBkgDataCache cache;
    const char* words[] = {"k0", "k1", "k2", "k3", "k4"};
    for (const char* w : words) ASSERT_EQ(cache.AddPoiBkgDataToCache(CVString(w), Cells({Cell(10, 0, 0, 1)})), 1);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Exists("POIBKGDATA" + std::to_string(i) + ".TMP"));
    ASSERT_EQ(cache.AddPoiBkgDataToCache(CVString("k5"), Cells({Cell(10, 0, 0, 2)})), 1);
    EXPECT_EQ(cache.GetCount(), 5);
    EXPECT_EQ(cache.GetCacheIndexByKeyWd(CVString("k0")), -1);
    EXPECT_EQ(cache.GetCacheIndexByKeyWd(CVString("k5")), 0);
    // k0's file went with it and the new keyword writes file 0 afresh.
    struct stat st;
    ASSERT_EQ(stat((Dir() + "POIBKGDATA0.TMP").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4 + 2 * 152);
    RecList<tag_PoiBkgDataElem> want = Cells({Cell(10, 0, 0, 0)});
    RecList<tag_PoiBkgDataElem> missing;
    ASSERT_EQ(cache.GetPoiBkgData(CVString("k5"), want, missing), 1);
    EXPECT_EQ(want[0].pois.GetSize(), 2);
    // A cached keyword whose file disappeared: 0 and nothing missing.
    ASSERT_EQ(unlink((Dir() + "POIBKGDATA1.TMP").c_str()), 0);
    // Here 0 does not mean that the cells are listed as missing, unlike for an unknown keyword; a
    // caller has to tell the two apart.
    EXPECT_EQ(cache.GetPoiBkgData(CVString("k1"), want, missing), 0);
    EXPECT_EQ(missing.GetSize(), 0);
}

TEST_F(PoiBkgCache, EngineUnInitRemovesEveryFile) {
    CSearchEngine engine;
    engine.Init();
    ASSERT_EQ(engine.m_poiBkgCache.AddPoiBkgDataToCache(CVString("a"), Cells({Cell(1, 2, 3, 1)})), 1);
    ASSERT_EQ(engine.m_poiBkgCache.AddPoiBkgDataToCache(CVString("b"), Cells({Cell(1, 2, 3, 1)})), 1);
    EXPECT_TRUE(Exists("POIBKGDATA0.TMP") && Exists("POIBKGDATA1.TMP"));
    // UnInit has to empty the index along with the files, since an entry without its file can no
    // longer be answered.
    engine.UnInit();
    EXPECT_FALSE(Exists("POIBKGDATA0.TMP"));
    EXPECT_FALSE(Exists("POIBKGDATA1.TMP"));
    EXPECT_EQ(engine.m_poiBkgCache.GetCount(), 0);
}

TEST(PoiBkgKey, FormatsAndReadsBackCellKeys) {
    zmtest::EngineEnv env;
    CVString key;
    // Level, x and y are joined by underscores and keep their sign. Reading back needs all three
    // numbers, so 12_3 is refused with 0.
    CPoiBkgDataCache::FormatLocalKey(key, 12, -3, 40);
    EXPECT_EQ(key.Compare("12_-3_40"), 0);
    int l = 0, x = 0, y = 0;
    EXPECT_EQ(CPoiBkgDataCache::UnFormatLocalKey(key, l, x, y), 1);
    EXPECT_EQ(l, 12);
    EXPECT_EQ(x, -3);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(CPoiBkgDataCache::UnFormatLocalKey(CVString("12_3"), l, x, y), 0);
}

}  // namespace
