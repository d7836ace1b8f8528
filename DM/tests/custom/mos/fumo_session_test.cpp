// The FUMO object at ./FwUpdate in whole sessions against the test DM
// server on a real DM thread: its packages are records of the FOTA setting
// service (read back and prepared through the service's proxy), an Exec
// is handed to the FOTA server service.
#include "mos_session_fixture.hpp"

#include <map>

#include "PDS_FOTASettingSvc.h"

namespace {

using mostest::codes;
using mostest::has;

std::u16string text16(const PLang_UChar *s)
{
    std::u16string out;
    for (; s != nullptr && *s != 0; ++s)
        out.push_back(static_cast<char16_t>(*s));
    return out;
}

PLang_UChar *copy16(const char *ascii)
{
    size_t n = strlen(ascii);
    auto *out = static_cast<PLang_UChar *>(calloc(n + 1, sizeof(PLang_UChar)));
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<PLang_UChar>(ascii[i]);
    return out;
}

class FUMOSession : public mostest::MOSession {
protected:
    // Stores a package named `node` in `state` with a download URL.
    void storePackage(const char *node, uint32_t state)
    {
        onDm([&] {
            PDS_FOTASettingSvc *svc = nullptr;
            ASSERT_EQ(0u, PDS_FOTASettingSvc_createIns(&svc));
            auto *p = static_cast<PDS_FOTAPkgInfo *>(calloc(1, sizeof(PDS_FOTAPkgInfo)));
            p->nodeName = copy16(node);
            p->pkgName = copy16("Flash");
            p->pkgVersion = copy16("1.0");
            p->downloadAndUpdateUrl = copy16("http://127.0.0.1:1/dd");
            p->ePkgState = state;
            EXPECT_EQ(0u, PDS_FOTASettingSvc_setPkgInfo(svc, p));
            PDS_FotaSettingSvc_DestroyPkgInfo(p);
            PDS_FOTASettingSvc_destroy(svc);
        });
    }

    // The stored packages by node name: "name|version|url|correlator|state".
    std::map<std::u16string, std::string> packages()
    {
        std::map<std::u16string, std::string> out;
        onDm([&] {
            PDS_FOTASettingSvc *svc = nullptr;
            ASSERT_EQ(0u, PDS_FOTASettingSvc_createIns(&svc));
            PDS_FOTAPkgInfoList *list = nullptr;
            if (PDS_FOTASettingSvc_getAllPkgInfo(svc, &list) == 0) {
                for (uint32_t i = 0; i < list->count; ++i) {
                    const PDS_FOTAPkgInfo *p = list->records[i];
                    out[text16(p->nodeName)] = std::string();
                    for (const PLang_UChar *s : {p->pkgName, p->pkgVersion, p->downloadAndUpdateUrl, p->correlator}) {
                        for (char16_t c : text16(s))
                            out[text16(p->nodeName)].push_back(static_cast<char>(c));
                        out[text16(p->nodeName)] += "|";
                    }
                    out[text16(p->nodeName)] += std::to_string(p->ePkgState);
                }
                PDS_FotaSettingSvc_DestroyAllPkgInfo(list);
            }
            PDS_FOTASettingSvc_destroy(svc);
        });
        return out;
    }
};

// From an empty store: the first Add is accepted (its leaves defaulted),
// an incomplete one and one whose URL the download manager could not
// resume are refused; Replace, Get and Exec on the package that was made.
TEST_F(FUMOSession, FirstAddIsAcceptedAndLeavesAreCheckedAndDefaulted)
{
    const std::string fits = "http://127.0.0.1:1/" + std::string(279 - 19, 'a');
    const std::string tooLong = fits + "b";
    std::vector<std::string> r = run(R"([{"commands": [
        ["Add", ["./FwUpdate/p1", "", "node"], ["./FwUpdate/p1/DownloadAndUpdate", "", "node"],
                ["./FwUpdate/p1/DownloadAndUpdate/PkgURL", ")" + fits + R"("], ["./FwUpdate/p1/State", "10", "int"]],
        ["Add", ["./FwUpdate/p2", "", "node"], ["./FwUpdate/p2/DownloadAndUpdate/PkgURL", "http://h/x"]],
        ["Add", ["./FwUpdate/p3", "", "node"], ["./FwUpdate/p3/DownloadAndUpdate/PkgURL", ")" + tooLong + R"("],
                ["./FwUpdate/p3/State", "10", "int"]],
        ["Add", ["./FwUpdate/p4", "", "node"], ["./FwUpdate/p4/DownloadAndUpdate/PkgURL", "http://h/x"],
                ["./FwUpdate/p4/State", "20", "int"]]]},
      {"commands": [
        ["Replace", ["./FwUpdate/p1/PkgVersion", "2.0"], ["./FwUpdate/p1/Ext/AskCountBeforeDownload", "0", "int"],
                    ["./FwUpdate/p1/Ext/AskCountBeforeInstall", "2", "int"],
                    ["./FwUpdate/p1/Ext/AskCountBeforeDownload", "4", "int"], ["./FwUpdate/p1/Ext/FwType", "boot"],
                    ["./FwUpdate/p1/Ext/Mandatory-Optional", "o"], ["./FwUpdate/p1/Ext/FwType", "Kernel"],
                    ["./FwUpdate/p1/State", "50", "int"], ["./FwUpdate/p1/DownloadAndUpdate/PkgURL", ")" + tooLong + R"("]],
        ["Get", "./FwUpdate", "./FwUpdate/p1", "./FwUpdate/p1/State", "./FwUpdate/p1/PkgName",
                "./FwUpdate/p1/PkgVersion", "./FwUpdate/p1/Ext/AskCountBeforeDownload",
                "./FwUpdate/p1/Ext/AskCountBeforeInstall", "./FwUpdate/p1/Ext/FwType",
                "./FwUpdate/p1/Ext/Mandatory-Optional", "./FwUpdate/p1/Ext/AskTimeoutBeforeInstall"]]}])",
                                     3);
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ("200", codes(r[1], "Add", 4)) << r[1];
    EXPECT_EQ("500", codes(r[1], "Add", 5)) << r[1]; // no State
    EXPECT_EQ("500 413", codes(r[1], "Add", 6)) << r[1];
    EXPECT_EQ("500 415", codes(r[1], "Add", 7)) << r[1];
    // PkgVersion, the counts, FwType and Mandatory-Optional taken; a count
    // over its maximum, an unknown FwType, State and a URL too long refused.
    EXPECT_EQ("200 415 405 413", codes(r[2], "Replace", 2)) << r[2];
    for (const char *line :
         {"Results 3 ./FwUpdate/p1=PkgName/PkgVersion/DownloadAndUpdate/State",
          "Results 3 ./FwUpdate/p1/State=10", "Results 3 ./FwUpdate/p1/PkgName=Flash",
          "Results 3 ./FwUpdate/p1/PkgVersion=2.0", "Results 3 ./FwUpdate/p1/Ext/AskCountBeforeDownload=3",
          "Results 3 ./FwUpdate/p1/Ext/AskCountBeforeInstall=2", "Results 3 ./FwUpdate/p1/Ext/FwType=Boot",
          "Results 3 ./FwUpdate/p1/Ext/Mandatory-Optional=O",
          "Results 3 ./FwUpdate/p1/Ext/AskTimeoutBeforeInstall=180"})
        EXPECT_TRUE(has(r[2], line)) << line << "\n" << r[2];
    std::map<std::u16string, std::string> stored = packages();
    for (const char16_t *refused : {u"p2", u"p3", u"p4"})
        EXPECT_EQ(0u, stored.count(refused));
    const std::string p1 = stored[u"p1"];
    EXPECT_EQ("Flash|2.0|" + fits + "||0", p1);
}

// State is ten times the package state plus one; a package the FOTA
// service works on refuses Replace, Delete and Exec; a sixth is refused.
TEST_F(FUMOSession, StateValuesBusyPackagesExecAndTheFiveLimit)
{
    const std::pair<const char *, uint32_t> prepared[] = {{"a", 1}, {"b", 2}, {"c", 4}, {"d", 7}, {"e", 9}};
    std::vector<std::string> r = run(R"([{"commands": [
        ["Get", "./FwUpdate/a/State", "./FwUpdate/b/State", "./FwUpdate/c/State", "./FwUpdate/d/State",
                "./FwUpdate/e/State", "./FwUpdate"],
        ["Replace", ["./FwUpdate/b/PkgVersion", "9.9"]],
        ["Exec", "./FwUpdate/b/DownloadAndUpdate", "corr-b"],
        ["Exec", "./FwUpdate/c/Update", "corr-c"],
        ["Exec", "./FwUpdate/a/DownloadAndUpdate", "corr-a"],
        ["Delete", "./FwUpdate/b"],
        ["Add", ["./FwUpdate/f", "", "node"], ["./FwUpdate/f/DownloadAndUpdate/PkgURL", "http://h/x"],
                ["./FwUpdate/f/State", "10", "int"]]]}])",
                                     2, [&] {
                                         for (const auto &p : prepared)
                                             storePackage(p.first, p.second);
                                     });
    ASSERT_EQ(2u, r.size());
    for (const char *line :
         {"Results 4 ./FwUpdate/a/State=20", "Results 4 ./FwUpdate/b/State=30", "Results 4 ./FwUpdate/c/State=50",
          "Results 4 ./FwUpdate/d/State=80", "Results 4 ./FwUpdate/e/State=100"})
        EXPECT_TRUE(has(r[1], line)) << line << "\n" << r[1];
    EXPECT_EQ("403", codes(r[1], "Replace", 5)) << r[1];
    EXPECT_EQ("403", codes(r[1], "Exec", 6)) << r[1];
    EXPECT_EQ("403", codes(r[1], "Exec", 7)) << r[1];
    EXPECT_EQ("202", codes(r[1], "Exec", 8)) << r[1];
    EXPECT_EQ("403", codes(r[1], "Delete", 9)) << r[1];
    EXPECT_EQ("420", codes(r[1], "Add", 10).substr(0, 3)) << r[1];
    EXPECT_NE(std::string::npos, r[1].find("a/b/c/d/e\n")) << r[1];
    std::map<std::u16string, std::string> stored = packages();
    EXPECT_EQ(0u, stored.count(u"f"));
    EXPECT_EQ("Flash|1.0|http://127.0.0.1:1/dd||2", stored[u"b"]);
    // The accepted Exec left its correlator with the package.
    EXPECT_EQ(0u, stored[u"a"].rfind("Flash|1.0|http://127.0.0.1:1/dd|corr-a|", 0)) << stored[u"a"];
}

} // namespace
