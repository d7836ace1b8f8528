// The offline package import from a copied city folder: descriptors and
// checksum lists written here, digests computed by Python, and the refusals
// that leave a package where it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "CacheTestUtil.h"
#include "EngineEnv.h"
#include "OLEngine.h"
#include "OLGridMan.h"
#include "OLGridTestUtil.h"

using namespace zmengine;
using zmtest::TempDir;
using zmtest::GridHost;
using zmtest::QuietOLHost;

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void WriteText(const std::string& path, const std::string& text) {
    zmtest::WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string Side(char s, int id, const std::vector<std::string>& grids, const char* cv) {
    std::string o;
    auto kv = [&](const char* k, const std::string& v) { o += std::string("\"") + s + k + "\":" + v + ","; };
    kv("i", "\"" + std::to_string(id) + "\"");
    kv("n", "\"city\"");
    kv("r", "100");
    kv("u", "1");
    kv("l", "4");
    kv("x", "0");
    kv("y", "0");
    kv("dv", "\"1\"");
    kv("mv", "\"1\"");
    kv("b", "3");
    kv("s", "3");
    kv("e", "10");
    kv("cv", std::string("\"") + cv + "\"");
    std::string t;
    for (const std::string& g : grids) t += (t.empty() ? "" : ",") + ("{\"d\":\"" + g + "\"}");
    o += std::string("\"") + s + "t\":[" + t + "]";
    return o;
}

std::string Descriptor(int id, const std::vector<std::string>& grids, const char* cv = "1", int copies = 1) {
    const std::string one = "{" + Side('l', id, grids, cv) + "," + Side('s', id, grids, cv) + "}";
    std::string all = one;
    for (int i = 1; i < copies; ++i) all += "," + one;
    return "[" + all + "]";
}

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, mkdir((dir / "eng").c_str(), 0700));
        COLUpdate u;
        u.m_dir = CVString((dir / "eng/").c_str());
        ASSERT_EQ(1, u.Save());
        engine.reset(new COLEngine(&host));
        engine->Init(u.m_dir, 0);
        gm.reset(new COLGridMan(engine.get(), 1, &ui));
    }
    std::string Mapdata() const { return dir / "ZorvanMapSdk/Mapdata/"; }
    std::string Data() const { return dir / "ZorvanMapSdk/data/"; }
    // A region file of n bytes seeded by its name, in its folder.
    void Region(const std::string& folder, const std::string& name, size_t n) {
        mkdir((dir / "ZorvanMapSdk").c_str(), 0700);
        mkdir(Mapdata().c_str(), 0700);
        mkdir((Mapdata() + folder).c_str(), 0700);
        std::vector<unsigned char> b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 31 + name.size() * 7 + (i >> 8));
        zmtest::WriteFileBytes(Mapdata() + folder + "/" + name, b);
    }
    // The checksum entry of a file as Python computes it.
    std::string Entry(const std::string& folder, const std::string& name, const std::string& listed = "") {
        const std::string py =
            "import hashlib,json,sys\n"
            "b=open(sys.argv[1],'rb').read()\n"
            "print(json.dumps({'size':len(b),'name':sys.argv[2],'smd5':hashlib.md5(b[:1024]).hexdigest().upper(),"
            "'emd5':hashlib.md5(b[-1024:]).hexdigest()}))\n";
        WriteText(dir / "chk.py", py);
        std::string out = zmtest::RunTool(std::string(ZM_MAP_PYTHON3) + " '" + (dir / "chk.py") + "' '" + Mapdata() +
                                          folder + "/" + name + "' '" + (listed.empty() ? name : listed) + "'");
        std::remove((dir / "chk.py").c_str());
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    void City(const std::string& base, const std::string& descriptor, const std::vector<std::string>& entries) {
        WriteText(Mapdata() + base + ".cfg", descriptor);
        std::string list;
        for (const std::string& e : entries) list += (list.empty() ? "" : ",") + e;
        WriteText(Mapdata() + base + ".chk", "[" + list + "]");
    }
    int Scan() { return gm->ScanOfflineMap(CVString((dir.path() + "/").c_str())); }
    const COLUpdateRecord* Stored(int id) {
        void* out = nullptr;
        return engine->OnCommand(OL_RECORD_GET_AT, &id, &out) ? static_cast<COLUpdateRecord*>(out) : nullptr;
    }

    zmtest::EngineEnv env;
    TempDir dir;
    QuietOLHost host;
    GridHost ui;
    std::unique_ptr<COLEngine> engine;
    std::unique_ptr<COLGridMan> gm;
};

TEST_F(ImportTest, TwoCitiesSharingARegionFileAreImportedAsComplete) {
    Region("1_0", "12_3.map", 5000);
    Region("1_0", "13_3.map", 1024);
    Region("1_0", "14_3_18.map", 3000);
    const std::string shared = Entry("1_0", "12_3.map");
    City("a", Descriptor(1, {"12_3", "13_3"}), {shared, Entry("1_0", "13_3.map")});
    City("b", Descriptor(2, {"12_3", "14_3"}), {shared, Entry("1_0", "14_3_18.map")});
    EXPECT_EQ(Scan(), 2);
    EXPECT_EQ(ui.sent, std::vector<std::string>{"65289/6/2"});
    for (const char* f : {"12_3.dat", "13_3.dat", "14_3_18.dat"}) EXPECT_TRUE(Exists(Data() + "1_0/" + f)) << f;
    for (const char* f : {"1_0/12_3.map", "a.cfg", "b.cfg"}) EXPECT_FALSE(Exists(Mapdata() + f)) << f;
    for (int id : {1, 2}) {
        const COLUpdateRecord* r = Stored(id);
        ASSERT_NE(r, nullptr) << id;
        EXPECT_EQ(r->local.state, COLUpdateElement::kComplete);
        EXPECT_EQ(r->local.ratio, 10000);
    }
    // The same versions again are taken; a lower city version is not.
    Region("1_0", "13_3.map", 1024);
    City("c", Descriptor(1, {"13_3"}), {Entry("1_0", "13_3.map")});
    Region("2_0", "20_3.map", 1024);
    City("d", Descriptor(2, {"20_3"}, "0"), {Entry("2_0", "20_3.map")});
    EXPECT_EQ(Scan(), 1);
    EXPECT_TRUE(Exists(Mapdata() + "d.cfg"));
}

TEST_F(ImportTest, EveryBadPackageIsRefusedAndLeftInPlace) {
    struct Case {
        const char* what;
        int copies;
        size_t bytes;
        const char* listed;  // the name in the checksum list
        bool spoilTail;
    };
    const Case cases[] = {
        {"a file of 1023 bytes", 1, 1023, "", false},
        {"a last KiB that changed", 1, 4096, "", true},
        {"a descriptor of two records", 2, 2048, "", false},
        {"a name climbing out", 1, 2048, "../../../12_3.map", false},
        {"a name that is no number pair", 1, 2048, "12_3x.map", false},
        {"a name with a folder", 1, 2048, "1_0/12_3.map", false},
    };
    for (const Case& c : cases) {
        Region("1_0", "12_3.map", c.bytes);
        City("a", Descriptor(1, {"12_3"}, "1", c.copies), {Entry("1_0", "12_3.map", c.listed)});
        if (c.spoilTail) {
            FILE* f = std::fopen((Mapdata() + "1_0/12_3.map").c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            std::fseek(f, -1, SEEK_END);
            std::fputc('!', f);
            std::fclose(f);
        }
        ui.sent.clear();
        EXPECT_EQ(Scan(), 0) << c.what;
        EXPECT_EQ(ui.sent, std::vector<std::string>{"65289/6/0"}) << c.what;
        EXPECT_TRUE(Exists(Mapdata() + "a.cfg")) << c.what;
        EXPECT_TRUE(Exists(Mapdata() + "1_0/12_3.map")) << c.what;
        EXPECT_FALSE(Exists(Data() + "1_0/12_3.dat")) << c.what;
        EXPECT_EQ(Stored(1), nullptr) << c.what;
    }
    EXPECT_EQ(zmtest::RunTool("find '" + dir.path() + "' -newer '" + Mapdata() + "a.cfg' -name '*.dat' | wc -l"), "0\n");
}

TEST_F(ImportTest, NoMapdataFolderImportsNothingAndSaysNothing) {
    EXPECT_EQ(Scan(), 0);
    EXPECT_TRUE(ui.sent.empty());
}

// Zip packages made by Python's zipfile: the descriptor, a region file and
// the member that must be refused.
class ZipImportTest : public ImportTest {
protected:
    std::string Dest() const { return dir / "ZorvanMap/"; }
    void Package(const std::string& name, const std::string& bad) {
        mkdir(Dest().c_str(), 0700);
        mkdir((Dest() + "data").c_str(), 0700);
        WriteText(dir / "desc.json", Descriptor(1, {"12_3"}));
        const std::string py =
            "import sys,zipfile\n"
            "z=zipfile.ZipFile(sys.argv[1],'w')\n"
            "z.write(sys.argv[2],'data/'+sys.argv[3])\n"
            "z.writestr('data/1_0/12_3.dat',b'tile'*300)\n"
            "bad=sys.argv[4]\n"
            "if bad=='link':\n"
            "  i=zipfile.ZipInfo('data/lnk'); i.external_attr=(0o120777<<16); z.writestr(i,sys.argv[5])\n"
            "  z.writestr('data/lnk/x.dat',b'x')\n"
            "elif bad: z.writestr(bad,b'evil')\n"
            "z.close()\n";
        WriteText(dir / "zip.py", py);
        const std::string base = name.substr(0, name.find(".zmap"));
        zmtest::RunTool(std::string(ZM_MAP_PYTHON3) + " '" + (dir / "zip.py") + "' '" + Dest() + "data/" + name +
                        "' '" + (dir / "desc.json") + "' '" + base + ".txt' '" + bad + "' '" + (dir / "outside") + "'");
        std::remove((dir / "zip.py").c_str());
        std::remove((dir / "desc.json").c_str());
    }
    void Import() {
        gm->SetOffLineDestination(CVString(Dest().c_str()));
        ui.sent.clear();
        ASSERT_EQ(1, gm->OnCommand(14, 1));
        gm->JoinImport();
        EXPECT_EQ(gm->IsImporting(), 0);
    }
};

TEST_F(ZipImportTest, PackagesWithClimbingAbsoluteOrLinkMembersAreRefused) {
    mkdir((dir / "outside").c_str(), 0700);
    Package("up.zmap.zip", "../evil.dat");
    Package("abs.zmap", dir / "abs.dat");
    Package("link.zmap.zmap", "link");
    Import();
    EXPECT_EQ(ui.sent, (std::vector<std::string>{"65289/3/255", "65289/5/0"}));
    for (const char* f : {"up.zmap.zip", "abs.zmap", "link.zmap.zmap"}) EXPECT_TRUE(Exists(Dest() + "data/" + f)) << f;
    EXPECT_FALSE(Exists(dir / "evil.dat"));
    EXPECT_FALSE(Exists(dir / "abs.dat"));
    EXPECT_EQ(zmtest::RunTool("ls -A '" + (dir / "outside") + "' | wc -l"), "0\n");
    EXPECT_EQ(Stored(1), nullptr);
    EXPECT_EQ(zmtest::RunTool("find '" + Dest() + "data' -name '*.txt' | wc -l"), "0\n");
}

TEST_F(ZipImportTest, GoodPackageBecomesACompleteCityAndGoes) {
    Package("city.zmap.zip", "");
    EXPECT_EQ(1, gm->OnCommand(14, 0));  // no package asked for: nothing runs
    EXPECT_EQ(gm->IsImporting(), 0);
    Import();
    EXPECT_EQ(ui.sent, (std::vector<std::string>{"65289/3/1", "65289/5/0"}));
    EXPECT_FALSE(Exists(Dest() + "data/city.zmap.zip"));
    EXPECT_TRUE(Exists(Dest() + "data/1_0/12_3.dat"));
    EXPECT_FALSE(Exists(Dest() + "data/city.txt"));
    const COLUpdateRecord* r = Stored(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->local.state, COLUpdateElement::kComplete);
}

}  // namespace
