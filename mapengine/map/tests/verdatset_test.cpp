/*
 * Follows a version list from loading to saving. Load reads the local list from a temporary
 * directory, or takes the defaults, and then attaches a recording queue. Service passes in the
 * service's JSON list, which is compared with the local records and puts the files to fetch on
 * that queue. SetUpdatedFlag then copies the service's version into the local record and saves the
 * list, so it needs both lists loaded first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "CVerDatsetEngine.h"
#include "CacheTestUtil.h"
#include "EngineEnv.h"
#include "NarrowText.h"
#include "VCMMap.h"

using zmengine::CSysUserDataMan;
using zmengine::CVerDatsetEngine;
using zmengine::CVString;
using zmtest::TempDir;

namespace {

// The code page 0 bytes of a text.
std::string Gbk(const CVString& s) {
    // Leaves room for two bytes per character, plus one; the resize below cuts it to what was
    // written, or to nothing if the conversion fails.
    std::string out(static_cast<size_t>(s.GetLength()) * 2 + 1, '\0');
    const int n = zmengine::VUtil_WideCharToMultiByte(0, s, s.GetLength(), &out[0], static_cast<int>(out.size()),
                                                      nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

class Recorder : public zmengine::IConfigureFileQueue {
public:
    // Accepts each task and only notes it, so a test can compare names, subtypes and order without
    // any fetching.
    int AddConfigureFileTask(const CVString& name, int subType) override {
        calls.emplace_back(zmtest::Narrow(name), subType);
        return 1;
    }
    std::vector<std::pair<std::string, int>> calls;
};

class VerDatsetTest : public ::testing::Test {
protected:
    zmtest::EngineEnv env;
    TempDir dir;
    // Declared before owner, whose engine is given a pointer to it: members are destroyed in
    // reverse order, so the queue outlives its user.
    Recorder queue;
    CSysUserDataMan owner;

    CVerDatsetEngine& engine() { return owner.Engine(); }
    std::string LocalFile() const { return dir / "VerDatset.dat"; }
    void WriteLocal(const std::string& text) {
        zmtest::WriteFileBytes(LocalFile(), std::vector<unsigned char>(text.begin(), text.end()));
    }
    // Returns 1 when a local list was read and 0 when the defaults were taken. Calling it again
    // rereads the file, which is how the tests check what was saved.
    int Load() {
        const int r = owner.Init(CVString((dir.path() + "/").c_str()));
        engine().SetConfigureFileQueue(&queue);
        return r;
    }
    // Takes the text by value because the engine wants a writable buffer.
    int Service(std::string text) { return engine().LoadVerDatsetData(&text[0], static_cast<int>(text.size())); }
    std::string Version(const char* name) const {
        const auto& l = const_cast<VerDatsetTest*>(this)->engine().LocalVersions();
        for (int i = 0; i < l.GetSize(); ++i)
            if (zmtest::Narrow(l[i].fileName) == name) return Gbk(l[i].version);
        // Tells a missing record from one with an empty version.
        return "<none>";
    }
};

const char kServiceList[] =
    "[{\"f\":\"OfflineHotcity.dat\",\"a\":\"2.0.1\"},{\"f\":\"OfflineSearch.dat\",\"a\":\"1.0.0\"},"
    "{\"f\":\"CMRequire.dat\",\"a\":\"7\"},{\"f\":\"Unknown.dat\",\"a\":\"9\"},{\"f\":\"MPZoomCtl.dat\",\"d\":\"4\"}]";

TEST_F(VerDatsetTest, WithoutALocalFileTheDefaultsAreCompared) {
    EXPECT_EQ(0, Load());
    EXPECT_EQ("1.0.0", Version("OfflineHotcity.dat"));
    EXPECT_EQ("1.0.0", Version("OfflineSearch.dat"));
    ASSERT_EQ(1, Service(kServiceList));
    // The defaults hold two records. OfflineHotcity.dat goes from 1.0.0 to 2.0.1 and is queued,
    // OfflineSearch.dat is equal, and the other three have no local record to compare.
    ASSERT_EQ(1u, queue.calls.size());
    EXPECT_EQ(std::make_pair(std::string("OfflineHotcity.dat"), 3), queue.calls[0]);
    EXPECT_EQ(5, engine().ServiceVersions().GetSize());
    EXPECT_EQ(0, Service("not json"));
    EXPECT_EQ(0, Service("{\"f\":\"x\"}"));
}

TEST_F(VerDatsetTest, LocalListDecidesWhatIsFetched) {
    WriteLocal("[{\"f\":\"CMRequire.dat\",\"a\":\"6\"},{\"f\":\"MPZoomCtl.dat\",\"d\":\"3\"},"
               "{\"f\":\"Unknown.dat\",\"a\":\"1\"},{\"f\":\"OfflineSearch.dat\"},{\"a\":\"1\"}]");
    EXPECT_EQ(1, Load());
    EXPECT_EQ("3", Version("MPZoomCtl.dat"));  // "d" stands for "a"
    EXPECT_EQ("<none>", Version("OfflineSearch.dat"));
    // Five entries were written, but the one without a version and the one without a name are
    // dropped.
    EXPECT_EQ(3, engine().LocalVersions().GetSize());
    ASSERT_EQ(1, Service(kServiceList));
    // Unknown.dat also changes, from 1 to 9, yet isn't queued.
    const std::vector<std::pair<std::string, int>> want = {{"CMRequire.dat", 1}, {"MPZoomCtl.dat", 2}};
    EXPECT_EQ(want, queue.calls);
    // A broken local file falls back to the defaults.
    WriteLocal("[{\"f\":");
    EXPECT_EQ(0, Load());
    EXPECT_EQ("1.0.0", Version("OfflineHotcity.dat"));
}

TEST_F(VerDatsetTest, ReplacedFileTakesTheServiceVersionAndIsSaved) {
    Load();
    ASSERT_EQ(1, Service(kServiceList));
    EXPECT_EQ(0, engine().SetUpdatedFlag(CVString("CMRequire.dat")));  // no local record
    ASSERT_EQ(1, engine().SetUpdatedFlag(CVString("OfflineHotcity.dat")));
    const std::vector<unsigned char> bytes = zmtest::ReadFileBytes(LocalFile());
    // The saved bytes are compared exactly, including the closing zero byte, which has to be
    // appended by hand because a string built from a literal stops before it.
    const std::string want =
        std::string("[\r\n{\"f\":\"OfflineHotcity.dat\",\"a\":\"2.0.1\"},\r\n{\"f\":\"OfflineSearch.dat\",\"a\":\"1.0.0\"}\r\n]") +
        '\0';
    EXPECT_EQ(want, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(1, Load());
    EXPECT_EQ("2.0.1", Version("OfflineHotcity.dat"));
}

TEST_F(VerDatsetTest, VersionsWithQuotesBackslashesAndControlsRoundTrip) {
    Load();
    const std::string tricky = std::string("1\"2\\3\x01\t") + "\xB0\xA1" + "]},{";
    // The same text as above in JSON escapes. Its "]},{" sits inside the quotes, so a reader that
    // looks for brackets without tracking strings would miscount the records.
    const std::string list = "[{\"f\":\"OfflineSearch.dat\",\"a\":\"1\\\"2\\\\3\\u0001\\t\xB0\xA1]},{\"}]";
    ASSERT_EQ(1, Service(list));
    ASSERT_EQ(1, engine().SetUpdatedFlag(CVString("OfflineSearch.dat")));
    EXPECT_EQ(tricky, Version("OfflineSearch.dat"));
    // Reads the version back from disk, which tests the escaping on writing as well as the
    // parsing.
    EXPECT_EQ(1, Load());
    EXPECT_EQ(2, engine().LocalVersions().GetSize());
    EXPECT_EQ(tricky, Version("OfflineSearch.dat"));
}

TEST_F(VerDatsetTest, FailedSaveKeepsTheOldFileAndTheOldVersion) {
    Load();
    ASSERT_EQ(1, engine().Save());
    const std::vector<unsigned char> before = zmtest::ReadFileBytes(LocalFile());
    ASSERT_EQ(1, Service(kServiceList));
    // The file beside cannot be made.
    ASSERT_EQ(0, mkdir((LocalFile() + ".tmp").c_str(), 0700));
    EXPECT_EQ(0, engine().SetUpdatedFlag(CVString("OfflineHotcity.dat")));
    // The version in memory must stay in step with the file, so that 2.0.1 still counts as a
    // change.
    EXPECT_EQ("1.0.0", Version("OfflineHotcity.dat"));
    EXPECT_EQ(before, zmtest::ReadFileBytes(LocalFile()));
}

}  // namespace
