// The objects whose values are Java's, under a real engine in whole
// sessions against the test DM server, with "Java" recorded and answering
// through the plug-in client adaptor (mos_java_double.cpp): the settings
// objects on the product's classes, and LAWMO, which the product's tree
// never binds, under this binary's tree at ./LAWMO with a class id of the
// table that the product does not bind either (FUMO's).
#include "mos_session_fixture.hpp"

#include "PDS_CustomPluginModule.h"
#include "mos_java_double.hpp"

namespace {

using mostest::codes;
using mostest::has;
using mostest::JavaCall;

constexpr uint32_t kLawmoClassId = PDS_MO_FUMO;

class JavaMOSession : public mostest::MOSession {
protected:
    void SetUp() override
    {
        mostest::MOSession::SetUp();
        mostest::resetJava();
    }
    void TearDown() override
    {
        mostest::MOSession::TearDown();
        mostest::resetJava();
    }

    // Edits a DDF file of the data directory with a sed expression.
    void editDDF(const char *file, const std::string &sed)
    {
        PLang_Char *path = nullptr;
        ASSERT_EQ(0u, PIO_DataDir_getPath((std::string("ddf/") + file).c_str(), &path));
        std::string p = reinterpret_cast<char *>(path);
        free(path);
        std::string before = dmtest::commandOutput("md5sum < '" + p + "'");
        dmtest::commandOutput("sed -i '" + sed + "' '" + p + "'");
        ASSERT_NE(before, dmtest::commandOutput("md5sum < '" + p + "'")) << file << " unchanged by " << sed;
    }

    // The parameter requests (not the created events) Java heard.
    static std::vector<JavaCall> requests()
    {
        std::vector<JavaCall> out;
        for (const JavaCall &c : mostest::javaCalls())
            if (c.event < 227)
                out.push_back(c);
        return out;
    }
};

std::string ids(const JavaCall &c)
{
    std::string out;
    for (uint32_t id : c.ids)
        out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

// Each object's name table: the event and parameter id a leaf reaches Java
// with, and the value Java gives back in Results.
TEST_F(JavaMOSession, LeavesReachJavaUnderTheirParameterIds)
{
    struct Case {
        const char *cmd, *uri, *data;
        uint32_t event;
        const char *ids;
    };
    // (Java answers 200 and "v<id>".)
    const Case cases[] = {
        {"Get", "./Settings/GPRS/TLWap/APN", nullptr, 202, "22"},
        {"Get", "./Settings/GPRS/TLNet/ProxyPortNbr", nullptr, 202, "16"},
        {"Replace", "./Settings/GPRS/TLNet/UserName", "bob", 203, "13"},
        {"Replace", "./Settings/GPRS/TLWap/PassWord", "new-pw", 203, "24"},
        {"Get", "./Settings/MMS/MMSC", nullptr, 216, "0"},
        {"Replace", "./Settings/MMS/MMSPort", "8080", 217, "7"},
        {"Get", "./Settings/WAP/StartPage", nullptr, 200, "2"},
        {"Get", "./Settings/AGPS/AGPSServer", nullptr, 218, "6"},
        {"Replace", "./Settings/AGPS/IAPID", "3", 219, "1"},
        {"Get", "./Settings/PushMail/Recvpro", nullptr, 220, "8"},
        {"Get", "./Settings/Streaming/MaxUdpPort", nullptr, 222, "7"},
        {"Replace", "./Settings/Streaming/ProxyPort", "8554", 223, "4"},
        {"Get", "./Settings/DM/UserName", nullptr, 224, "2"},
        {"Replace", "./Settings/DM/PassWord", "dm-pw", 225, "3"},
        {"Get", "./Settings/PIM/CalendarURI", nullptr, 204, "4"},
        {"Replace", "./Settings/PIM/Addr", "pim.example", 205, "1"},
    };
    std::string commands;
    for (const Case &c : cases)
        commands += std::string(commands.empty() ? "" : ", ") + "[\"" + c.cmd + "\", " +
                    (c.data != nullptr ? "[\"" + std::string(c.uri) + "\", \"" + c.data + "\"]"
                                       : "\"" + std::string(c.uri) + "\"") +
                    "]";
    // Answered by the objects themselves, without Java.
    commands += R"(, ["Get", "./Settings/GPRS"], ["Get", "./Settings/Streaming/NetInfo"], ["Get", "./Settings/WAP"])";
    std::vector<std::string> r = run("[{\"commands\": [" + commands + "]}]", 2);
    ASSERT_EQ(2u, r.size());
    // The engine hands consecutive commands on one object over as one
    // request: Java hears their leaves together, in order.
    struct Heard {
        uint32_t event, id;
        std::string value;
    };
    std::vector<Heard> heard;
    for (const JavaCall &c : requests())
        for (size_t k = 0; k < c.ids.size(); ++k)
            heard.push_back({c.event, c.ids[k], k < c.values.size() ? c.values[k] : ""});
    ASSERT_EQ(std::size(cases), heard.size()) << r[1];
    int ref = 4;
    for (size_t i = 0; i < std::size(cases); ++i, ++ref) {
        const Case &c = cases[i];
        EXPECT_EQ(c.event, heard[i].event) << c.uri;
        EXPECT_EQ(c.ids, std::to_string(heard[i].id)) << c.uri;
        EXPECT_EQ("200", codes(r[1], c.cmd, ref)) << c.uri << "\n" << r[1];
        if (c.data != nullptr)
            EXPECT_EQ(c.data, heard[i].value) << c.uri;
        else
            EXPECT_TRUE(has(r[1], "Results " + std::to_string(ref) + " " + c.uri + "=v" + c.ids)) << c.uri << "\n" << r[1];
    }
    for (const std::string &line :
         {"Results " + std::to_string(ref) + " ./Settings/GPRS=TLNet/TLWap",
          "Results " + std::to_string(ref + 1) + " ./Settings/Streaming/NetInfo=EGPRS,10,100",
          "Results " + std::to_string(ref + 2) + " ./Settings/WAP=ConnProfile/StartPage"})
        EXPECT_TRUE(has(r[1], line)) << line << "\n" << r[1];
    // Each object told Java it was created.
    std::string created;
    for (const JavaCall &c : mostest::javaCalls())
        if (c.event >= 227 && created.find(std::to_string(c.event)) == std::string::npos)
            created += std::to_string(c.event) + " ";
    EXPECT_EQ("227 229 228 230 231 ", created);
}

// A Replace of an object's root among leaves (a DDF that lets it through)
// and a Get of the root with a leaf: every item its own answer, in place.
TEST_F(JavaMOSession, EachItemOfAMixedCommandGetsItsOwnAnswer)
{
    editDDF("MMS.ddf", "0,/<AccessType><Get\\/><\\/AccessType>/s//<AccessType><Get\\/><Replace\\/><\\/AccessType>/");
    mostest::javaAnswer(1, 403);
    mostest::javaAnswer(0, 200, "http://mmsc.example/");
    std::vector<std::string> r = run(R"([{"commands": [
        ["Replace", ["./Settings/MMS/MMSC", "c"], ["./Settings/MMS", "", "node"], ["./Settings/MMS/APN", "a"]],
        ["Get", "./Settings/MMS", "./Settings/MMS/MMSC"]]}])",
                                     2);
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ("200 405 403", codes(r[1], "Replace", 4)) << r[1];
    EXPECT_TRUE(has(r[1], "Results 5 ./Settings/MMS=MMSC/APN/UserName/PassWord/ProxyAddr/ProxyPort")) << r[1];
    EXPECT_TRUE(has(r[1], "Results 5 ./Settings/MMS/MMSC=http://mmsc.example/")) << r[1];
    std::vector<JavaCall> heard = requests();
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ(217u, heard[0].event);
    EXPECT_EQ("0,1", ids(heard[0])) << "the root is not Java's";
    EXPECT_EQ((std::vector<std::string>{"c", "a"}), heard[0].values);
    EXPECT_EQ(216u, heard[1].event);
    EXPECT_EQ("0", ids(heard[1]));
}

// A command kind the objects do not serve (DDFs that let an Exec through)
// is refused item by item, and the session goes on.
TEST_F(JavaMOSession, OtherCommandKindsAreRefusedAndTheSessionGoesOn)
{
    for (const char *ddf : {"Streaming.ddf", "Gprs.ddf"})
        editDDF(ddf, "0,/<AccessType><Get\\/><Replace\\/><\\/AccessType>/s//<AccessType><Exec\\/><Get\\/><Replace\\/>"
                     "<\\/AccessType>/");
    std::vector<std::string> r = run(R"([{"commands": [
        ["Exec", "./Settings/Streaming/ConnProfile", "c1"], ["Exec", "./Settings/GPRS/TLNet/ConnProfileName", "c2"],
        ["Get", "./Settings/Streaming/ProxyAddr"]]}])",
                                     2);
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ("405", codes(r[1], "Exec", 4)) << r[1];
    EXPECT_EQ("405", codes(r[1], "Exec", 5)) << r[1];
    EXPECT_TRUE(has(r[1], "Results 6 ./Settings/Streaming/ProxyAddr=v3")) << r[1];
}

// Even DDFs that let the passwords and the lock code be read give none of
// them out, and Java is never asked for one.
TEST_F(JavaMOSession, NoSecretLeafIsReadable)
{
    for (const char *ddf : {"Gprs.ddf", "MMS.ddf", "DM.ddf", "LockAndWipe.ddf"})
        editDDF(ddf, "s/<AccessType><Replace\\/><\\/AccessType>/<AccessType><Get\\/><Replace\\/><\\/AccessType>/");
    for (uint32_t id : {3u, 14u, 17u, 24u})
        mostest::javaAnswer(id, 200, "secret-" + std::to_string(id));
    std::vector<std::string> r = run(R"([{"commands": [
        ["Get", "./Settings/GPRS/TLNet/PassWord"], ["Get", "./Settings/GPRS/TLWap/PassWord"],
        ["Get", "./Settings/MMS/PassWord"], ["Get", "./Settings/DM/PassWord"], ["Get", "./LAWMO/Ext/LockCode"],
        ["Get", "./Settings/DM/UserName"]]}])",
                                     2);
    ASSERT_EQ(2u, r.size());
    for (int ref = 4; ref <= 8; ++ref)
        EXPECT_EQ("405", codes(r[1], "Get", ref)) << r[1];
    EXPECT_TRUE(has(r[1], "Results 9 ./Settings/DM/UserName=v2")) << r[1];
    std::vector<JavaCall> heard = requests();
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ("224:2", std::to_string(heard[0].event) + ":" + ids(heard[0]));
    EXPECT_EQ(std::string::npos, serverOutput().find("secret-")) << serverOutput();
}

// LAWMO: its own child lists, leaves through events 206 and 207, the
// operations through 208 with the node's URI and the correlator; an
// accepted operation is queued for the end of the session under its id, a
// refused one answers 500; a name outside the table (a DDF with a node the
// object does not know) answers 404 and goes nowhere.
TEST_F(JavaMOSession, LawmoEventsIdsAndTheExecList)
{
    editDDF("LockAndWipe.ddf", "s/<NodeName>Wipe<\\/NodeName>/<NodeName>WipeAll<\\/NodeName>/");
    mostest::javaAnswer(13, 403);
    mostest::javaAnswer(9, 200, "1");
    std::vector<std::string> r = run(R"([{"commands": [
        ["Get", "./LAWMO/Operations"],
        ["Get", "./LAWMO/State", "./LAWMO/LAWMOConfig/NotifyUser"],
        ["Replace", ["./LAWMO/LAWMOConfig/NotifyUser", "0"]],
        ["Exec", "./LAWMO/Operations/PartiallyLock", "corr-77"],
        ["Exec", "./LAWMO/Operations/FactoryReset", "corr-78"],
        ["Exec", "./LAWMO/Operations/WipeAll", "corr-79"],
        ["Get", "./LAWMO/AvailableWipeList/WipeList"]]}])",
                                     2);
    ASSERT_EQ(2u, r.size());
    for (const char *line : {"Results 4 ./LAWMO/Operations=PartiallyLock/Unlock/FactoryReset",
                             "Results 5 ./LAWMO/State=v3", "Results 5 ./LAWMO/LAWMOConfig/NotifyUser=1",
                             "Status Replace 6 200", "Status Exec 7 202", "Status Exec 8 500", "Status Exec 9 404",
                             "Results 10 ./LAWMO/AvailableWipeList/WipeList=ListItemName/ToBeWiped"})
        EXPECT_TRUE(has(r[1], line)) << line << "\n" << r[1];
    std::vector<JavaCall> heard = requests();
    ASSERT_EQ(4u, heard.size()) << r[1];
    EXPECT_EQ("206:3,9", std::to_string(heard[0].event) + ":" + ids(heard[0]));
    EXPECT_EQ("207:9", std::to_string(heard[1].event) + ":" + ids(heard[1]));
    EXPECT_EQ(std::vector<std::string>{"0"}, heard[1].values);
    EXPECT_EQ("208:12 ./LAWMO/Operations/PartiallyLock corr-77",
              std::to_string(heard[2].event) + ":" + ids(heard[2]) + " " + heard[2].uri + " " + heard[2].correlator);
    EXPECT_EQ("208:13", std::to_string(heard[3].event) + ":" + ids(heard[3]));
    EXPECT_EQ((std::vector<std::pair<uint32_t, uintptr_t>>{{1u, 12u}}), mostest::behaviours());
}

} // namespace

// This binary's tree: the product's settings objects, PIM (which the
// product's tree does not bind) and LAWMO.
namespace {
PLang_UChar gDot[] = {'.', 0};
PLang_UChar gSettings[] = {'S', 'e', 't', 't', 'i', 'n', 'g', 's', 0};
PLang_UChar gLawmo[] = {'L', 'A', 'W', 'M', 'O', 0};
PLang_UChar gGPRS[] = {'G', 'P', 'R', 'S', 0}, gMMS[] = {'M', 'M', 'S', 0}, gWAP[] = {'W', 'A', 'P', 0},
            gAGPS[] = {'A', 'G', 'P', 'S', 0}, gPushMail[] = {'P', 'u', 's', 'h', 'M', 'a', 'i', 'l', 0},
            gStreaming[] = {'S', 't', 'r', 'e', 'a', 'm', 'i', 'n', 'g', 0}, gDM[] = {'D', 'M', 0},
            gPIM[] = {'P', 'I', 'M', 0};
struct Bound {
    PLang_UChar *name;
    uint32_t id;
    DM_PBase_GetClassInfo getter;
};
const Bound kBound[] = {{gGPRS, PDS_MO_GPRS, PDS_GPRSPlugin_getClassInfo},
                        {gMMS, PDS_MO_MMS, PDS_MMSPlugin_getClassInfo},
                        {gWAP, PDS_MO_WAP, PDS_WAPPlugin_getClassInfo},
                        {gAGPS, PDS_MO_AGPS, PDS_AGPSPlugin_getClassInfo},
                        {gPushMail, PDS_MO_PUSHMAIL, PDS_PushMailPlugin_getClassInfo},
                        {gStreaming, PDS_MO_STREAMING, PDS_StreamingPlugin_getClassInfo},
                        {gDM, PDS_MO_DMCONNREF, PDS_DMPlugin_getClassInfo},
                        {gPIM, PDS_MO_PIM, PDS_PIMPlugin_getClassInfo},
                        {gLawmo, kLawmoClassId, PDS_LawmoPlugin_getClassInfo}};
constexpr size_t kSettingsCount = std::size(kBound) - 1;
PDS_MgmtTreeBinding gBindings[std::size(kBound)];
PDS_MgmtTreeNode gNodes[std::size(kBound)], gSettingsNode, gRoot;
PDS_MgmtTreeNode *gSettingsKids[kSettingsCount + 1];
PDS_MgmtTreeNode *gRootKids[] = {&gSettingsNode, &gNodes[kSettingsCount], nullptr};
PDS_MgmtTree gTree;

void interior(PDS_MgmtTreeNode &n, PLang_UChar *name, PDS_MgmtTreeNode **children)
{
    n.name = name;
    n.accessType = PDS_ME_CMD_GET;
    n.format = PDS_ME_FORMAT_NODE;
    n.children = children;
}
} // namespace

extern "C" {
DM_Status PDS_IME_getMgmtTree(PDS_IME_MgmtTree **out)
{
    for (size_t i = 0; i < std::size(kBound); ++i) {
        gBindings[i] = PDS_MgmtTreeBinding{PDS_ME_BINDING_MARK, kBound[i].id, 0};
        interior(gNodes[i], kBound[i].name, reinterpret_cast<PDS_MgmtTreeNode **>(&gBindings[i]));
        if (i < kSettingsCount)
            gSettingsKids[i] = &gNodes[i];
    }
    interior(gSettingsNode, gSettings, gSettingsKids);
    interior(gRoot, gDot, gRootKids);
    gTree.root = &gRoot;
    *out = &gTree;
    return 0;
}
DM_Status PDS_CustomPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    for (const Bound &b : kBound)
        if (b.id == id)
            return DM_PBase_Object_createIns(b.getter, reinterpret_cast<void **>(out));
    return PDS_MO_E_NO_CLASS;
}
}
