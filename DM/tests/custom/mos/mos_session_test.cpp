// The client's management objects served to the test DM server in whole
// sessions on a real DM thread: the real static tree and factory, DevInfo
// and DevDetail from the device-information cache, DMAcc on the real
// profile store in reg.db (read back with sqlite3 and a Python decoder),
// with the objects' own DDF files in the data directory.
#include "mos_session_fixture.hpp"

namespace {

using mostest::MOSession;
using mostest::codes;
using mostest::has;

TEST_F(MOSession, DevInfoAndDevDetailAreServedFromTheCache)
{
    std::vector<std::string> r = run(R"([{"commands": [
        ["Get", "./DevInfo/DevId", "./DevInfo/Man", "./DevInfo/Mod", "./DevInfo/DmV", "./DevInfo/Lang"],
        ["Get", "./DevInfo"],
        ["Get", "./DevDetail/URI/MaxDepth", "./DevDetail/URI/MaxTotLen", "./DevDetail/URI/MaxSegLen",
                "./DevDetail/DevTyp", "./DevDetail/OEM", "./DevDetail/FwV", "./DevDetail/SwV", "./DevDetail/HwV",
                "./DevDetail/LrgObj"],
        ["Get", "./DevDetail/URI"],
        ["Get", "./FwUpdate"],
        ["Get", "./LAWMO/State"]]}])",
                                     2);
    ASSERT_EQ(2u, r.size());
    const std::string &a = r[1];
    for (const char *line :
         {"Results 4 ./DevInfo/DevId=" "IMEI:004999010640000", "Results 4 ./DevInfo/Man=Quenor", "Results 4 ./DevInfo/Mod=Q7",
          "Results 4 ./DevInfo/DmV=1.2", "Results 4 ./DevInfo/Lang=en-US", "Results 5 ./DevInfo=DevId/Man/Mod/DmV/Lang",
          "Results 6 ./DevDetail/URI/MaxDepth=16", "Results 6 ./DevDetail/URI/MaxTotLen=255",
          "Results 6 ./DevDetail/URI/MaxSegLen=31", "Results 6 ./DevDetail/DevTyp=phone", "Results 6 ./DevDetail/OEM=Quenor",
          "Results 6 ./DevDetail/FwV=fw-1.0.7", "Results 6 ./DevDetail/SwV=sw-2.3.4", "Results 6 ./DevDetail/HwV=hw-B",
          "Results 6 ./DevDetail/LrgObj=TRUE", "Results 7 ./DevDetail/URI=MaxDepth/MaxTotLen/MaxSegLen",
          "Status Get 4 200", "Status Get 6 200", "Status Get 8 200", "Status Get 9 404"})
        EXPECT_TRUE(has(a, line)) << line << "\n" << a;
}

// Replace of the leaves of the running account, one command each, and what
// the store holds afterwards.
TEST_F(MOSession, DMAccReplaceValidatesEachLeaf)
{
    struct Case {
        const char *uri, *data, *status, *format = nullptr;
    };
    const std::string acc = "./DMAcc/E2E";
    const Case cases[] = {
        {"/AppAuth/clientAuth/AAuthType", "digest", "200"},
        {"/AppAuth/serverAuth/AAuthType", "KERBEROS", "415"},
        {"/AppAuth/otherAuth/AAuthType", "BASIC", "404"},
        {"/AppAddr/SvrAddr/Port/Port/PortNbr", "0", "415", "int"},
        {"/AppAddr/SvrAddr/Port/Port/PortNbr", "65536", "415", "int"},
        {"/AppAddr/SvrAddr/Port/Port/PortNbr", "8443", "200", "int"},
        {"/AppAddr/SvrAddr/AddrType", "uri", "200"},
        {"/AppAddr/SvrAddr/AddrType", "IPv4", "415"},
        {"/AppID", "w5", "415"},
        {"/AAuthPref", "HMAC", "200"},
        {"/Ext/Quenor/NodeLocked", "true", "200", "bool"},
        {"/Ext/Quenor/ServerNotification", "maybe", "415", "bool"},
        {"/Ext/Quenor/AllowInformativeAlerts", "prompt", "200"},
        {"/AppAuth/serverAuth/AAuthName", "srv.name", "415"},
        {"/AppAuth/serverAuth/AAuthName", "srvname2", "200"},
    };
    std::string commands;
    for (const Case &c : cases)
        commands += std::string(commands.empty() ? "" : ", ") + "[\"Replace\", [\"" + acc + c.uri + "\", \"" + c.data +
                    "\"" + (c.format != nullptr ? std::string(", \"") + c.format + "\"" : "") + "]]";
    std::vector<std::string> r = run("[{\"commands\": [" + commands +
                                         "]}, {\"commands\": [[\"Get\", \"" + acc + "/Ext/Quenor/NodeLocked\", \"" +
                                         acc + "/Ext/Quenor/AllowInformativeAlerts\", \"" + acc +
                                         "/AppAddr/SvrAddr/Port/Port/PortNbr\"]]}]",
                                     3);
    ASSERT_EQ(3u, r.size());
    int ref = 4;
    for (const Case &c : cases)
        EXPECT_EQ(c.status, codes(r[1], "Replace", ref++)) << c.uri << " " << c.data << "\n" << r[1];
    for (const char *line : {"Results 2 ./DMAcc/E2E/Ext/Quenor/NodeLocked=TRUE",
                             "Results 2 ./DMAcc/E2E/Ext/Quenor/AllowInformativeAlerts=PROMPT",
                             "Results 2 ./DMAcc/E2E/AppAddr/SvrAddr/Port/Port/PortNbr=8443"})
        EXPECT_TRUE(has(r[2], line)) << line << "\n" << r[2];
    // (The session's end writes the preference of the scheme it ran with.)
    std::string stored = profile(1);
    for (const char *field : {"clientAuth=2", "serverPort=8443", "informative=2", "serverAuthName=srvname2"})
        EXPECT_TRUE(has(stored, field)) << field << "\n" << stored;
}

// Even a DDF that lets the secrets be read gets no secret out of DMAcc.
TEST_F(MOSession, DMAccNeverReturnsASecretWhateverTheDDFSays)
{
    PLang_Char *ddf = nullptr;
    ASSERT_EQ(0u, PIO_DataDir_getPath("ddf/DMAcc.ddf", &ddf));
    dmtest::commandOutput(std::string("sed -i 's|<AccessType><Add/><Replace/></AccessType>|<AccessType><Add/><Get/>"
                                      "<Replace/></AccessType>|' '") +
                          reinterpret_cast<char *>(ddf) + "'");
    EXPECT_NE("0\n", dmtest::commandOutput(std::string("grep -c '<Add/><Get/><Replace/>' '") +
                                           reinterpret_cast<char *>(ddf) + "'"));
    free(ddf);
    std::vector<std::string> r = run(R"([{"commands": [
        ["Get", "./DMAcc/E2E/AppAuth/clientAuth/AAuthSecret"], ["Get", "./DMAcc/E2E/AppAuth/serverAuth/AAuthSecret"],
        ["Get", "./DMAcc/E2E/AppAuth/clientAuth/AAuthData"], ["Get", "./DMAcc/E2E/AppAuth/serverAuth/AAuthName"]]}])",
                                     2);
    ASSERT_EQ(2u, r.size());
    for (int ref = 4; ref <= 6; ++ref)
        EXPECT_EQ("405", codes(r[1], "Get", ref)) << r[1];
    EXPECT_TRUE(has(r[1], "Results 7 ./DMAcc/E2E/AppAuth/serverAuth/AAuthName=e2e.srv")) << r[1];
    e2e::Account a;
    for (const std::string &secret : {a.clientPassword, a.serverPassword, a.clientNonce, a.serverNonce})
        EXPECT_EQ(std::string::npos, serverOutput().find(secret)) << secret;
}

// The items of a complete account's Add; `skip` leaves one leaf out.
std::string accountItems(const std::string &name, const std::string &serverId, const std::string &skip = "")
{
    const std::string at = "./DMAcc/" + name;
    std::vector<std::pair<std::string, std::string>> leaves = {
        {"/AppID", "w7"},
        {"/ServerID", serverId},
        {"/PrefConRef", "internet"},
        {"/AppAddr/a1/Addr", "http://127.0.0.1:9/" + name},
        {"/AppAddr/a1/AddrType", "URI"},
        {"/AAuthPref", "DIGEST"},
        {"/AppAuth/clientAuth/AAuthType", "digest"},
        {"/AppAuth/clientAuth/AAuthName", "user-" + name},
        {"/AppAuth/clientAuth/AAuthSecret", "pw-" + name + "-secret"},
    };
    std::string out = "[\"" + at + "\", \"\", \"node\"], [\"" + at + "/AppAddr/a1\", \"\", \"node\"], [\"" + at +
                      "/AppAuth/clientAuth\", \"\", \"node\"]";
    for (const auto &l : leaves)
        if (l.first != skip)
            out += ", [\"" + at + l.first + "\", \"" + l.second + "\"]";
    return out;
}

// The server adds accounts (one without its address, one past the five the
// store holds), reads them back, replaces leaves and deletes; the statuses
// on the wire and the profiles in reg.db. No secret is ever sent back.
TEST_F(MOSession, DMAccAddReplaceGetAndDeleteOnTheProfileStore)
{
    const std::string packages =
        "[{\"commands\": ["
        "[\"Add\", " + accountItems("acc2", "srv2") + "],"
        "[\"Add\", " + accountItems("acc3", "srv3", "/AppAddr/a1/Addr") + "],"
        "[\"Add\", " + accountItems("acc4", "srv2") + "],"
        "[\"Add\", " + accountItems("acc.8", "srv8") + "],"
        "[\"Add\", " + accountItems("acc5", "srv5") + "],"
        "[\"Add\", " + accountItems("acc6", "srv6") + "],"
        "[\"Add\", " + accountItems("acc7", "srv7") + "],"
        "[\"Add\", " + accountItems("acc9", "srv9") + "]]},"
        "{\"commands\": ["
        "[\"Get\", \"./DMAcc\"], [\"Get\", \"./DMAcc/acc2/ServerID\"],"
        "[\"Get\", \"./DMAcc/acc2/AppAuth/clientAuth/AAuthSecret\"], [\"Get\", \"./DMAcc/E2E/AppAuth/clientAuth/AAuthSecret\"],"
        "[\"Replace\", [\"./DMAcc/acc2/ServerID\", \"srv6\"]],"
        "[\"Replace\", [\"./DMAcc/acc2/ServerID\", \"*\"]],"
        "[\"Replace\", [\"./DMAcc/acc6/Name\", \"acc6b\"]],"
        "[\"Replace\", [\"./DMAcc/acc2/AAuthPref\", \"hmac\"]],"
        "[\"Replace\", [\"./DMAcc/acc2/Name\", \"acc.bad\"]],"
        "[\"Replace\", [\"./DMAcc/acc2/Name\", \"E2E\"]],"
        "[\"Add\", " + accountItems("acc2", "srv9") + "],"
        "[\"Delete\", \"./DMAcc/E2E\"], [\"Delete\", \"./DMAcc/acc5\"], [\"Delete\", \"./DMAcc/nosuch\"],"
        "[\"Replace\", [\"./DMAcc/acc7/ServerID\", \"srv77\"]]]},"
        "{\"commands\": [[\"Get\", \"./DMAcc\"], [\"Get\", \"./DMAcc/acc2/AAuthPref\"],"
        "[\"Get\", \"./DMAcc/acc2/ServerID\"]]}]";
    std::vector<std::string> r = run(packages, 4);
    ASSERT_EQ(4u, r.size());
    // Every item of a complete account 200; without Addr 500; a server id
    // another account has 418; a name with a dot 415; a sixth account 420.
    const std::pair<int, const char *> adds[] = {{4, "200"}, {5, "500"}, {6, "418"}, {7, "415"},
                                                 {8, "200"}, {9, "200"}, {10, "200"}, {11, "420"}};
    for (const auto &e : adds)
        EXPECT_EQ(e.second, codes(r[1], "Add", e.first)) << e.first << "\n" << r[1];
    const char *second[] = {
        "Results 2 ./DMAcc=E2E/acc2/acc5/acc6/acc7", "Results 3 ./DMAcc/acc2/ServerID=srv2",
        "Status Get 4 405",     // a secret is never read
        "Status Get 5 405",     //
        "Status Replace 6 418", // another account's server id
        "Status Replace 7 415", // "*" would hand the account's rights to every server
        "Status Replace 8 200", // a rename
        "Status Replace 9 200", "Status Replace 10 415", "Status Replace 11 418",
        "Status Delete 13 403", // the account of the running session
        "Status Delete 14 200", "Status Delete 15 404",
        "Status Replace 16 200"}; // a new server id, its ACL entries moved along
    for (const char *line : second)
        EXPECT_TRUE(has(r[2], line)) << line << "\n" << r[2];
    EXPECT_EQ("418", codes(r[2], "Add", 12)) << r[2];
    EXPECT_EQ(std::string::npos, r[2].find("Results 4 ")) << r[2];
    EXPECT_EQ(std::string::npos, r[2].find("Results 5 ")) << r[2];
    for (const char *line : {"Results 4 ./DMAcc=E2E/acc2/acc6b/acc7", "Results 5 ./DMAcc/acc2/AAuthPref=HMAC",
                             "Results 6 ./DMAcc/acc2/ServerID=srv2"})
        EXPECT_TRUE(has(r[3], line)) << line << "\n" << r[3];
    // No password of any account went out.
    for (const char *secret : {"pw-acc2-secret", "pw-acc5-secret", "cli-secret-9", "srv-secret-7"})
        EXPECT_EQ(std::string::npos, serverOutput().find(secret)) << secret;

    // The store: profiles 1, 2, 4 and 5 (acc5, profile 3, was deleted).
    EXPECT_EQ("1\n2\n4\n5\n", sql("select keyId from registry_table where path like '%/DMSettings' order by keyId;"));
    std::string acc2 = profile(2);
    for (const char *field : {"serverID=srv2", "profileName=acc2", "serverAddress=http://127.0.0.1:9/acc2",
                              "clientAuthName=user-acc2", "accountNode=internet", "addrNode=a1", "portNode=Port",
                              "authPref=3", "clientAuth=2", "nap=1"})
        EXPECT_TRUE(has(acc2, field)) << field << "\n" << acc2;
    EXPECT_TRUE(has(profile(4), "profileName=acc6b"));
    EXPECT_TRUE(has(profile(5), "serverID=srv77"));
    // The renamed account's registry folder moved with its ACLs.
    EXPECT_EQ("0\n", sql("select count(*) from registry_table where path like '%/./DMAcc/acc6' or path like "
                         "'%/./DMAcc/acc6/%';"));
    EXPECT_EQ("3\n", sql("select count(*) from registry_table where path like '%/./DMAcc/acc6b%';"));
    // Nothing of the deleted account is left: no ACL of its inner nodes.
    EXPECT_EQ("0\n", sql("select count(*) from registry_table where path like '%/./DMAcc/acc5' or path like "
                         "'%/./DMAcc/acc5/%';"));
}

// An object whose DDF file is missing cannot be bound (DevDetail passes the
// loader's failure on, Streaming keeps an empty descriptor): each of its
// commands answers 500 (a later one tries the binding again and fails the
// same way), the other objects are served and the session comes to its end.
TEST_F(MOSession, AnObjectWithoutItsDDFAnswers500AndTheSessionGoesOn)
{
    for (const char *file : {"ddf/DevDetail.ddf", "ddf/Streaming.ddf"}) {
        PLang_Char *ddf = nullptr;
        ASSERT_EQ(0u, PIO_DataDir_getPath(file, &ddf));
        ASSERT_EQ(0, unlink(reinterpret_cast<char *>(ddf))) << file;
        free(ddf);
    }
    std::vector<std::string> r = run(R"([{"commands": [
        ["Get", "./DevDetail/FwV"],
        ["Get", "./DevInfo/DevId"],
        ["Get", "./DevDetail"],
        ["Get", "./Settings/Streaming/ConnProfile"]]},
        {"commands": [["Get", "./DevDetail/HwV"], ["Get", "./DevInfo/Man"]]}])",
                                     3);
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ("500", codes(r[1], "Get", 4)) << r[1];
    EXPECT_EQ("200", codes(r[1], "Get", 5)) << r[1];
    EXPECT_EQ("500", codes(r[1], "Get", 6)) << r[1];
    EXPECT_EQ("500", codes(r[1], "Get", 7)) << r[1];
    EXPECT_TRUE(has(r[1], "Results 5 ./DevInfo/DevId=IMEI:004999010640000")) << r[1];
    EXPECT_EQ(std::string::npos, r[1].find("./DevDetail/FwV=")) << r[1];
    EXPECT_EQ("500", codes(r[2], "Get", 3)) << r[2];
    EXPECT_EQ("200", codes(r[2], "Get", 4)) << r[2];
}

} // namespace
