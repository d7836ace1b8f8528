// Whole DM sessions against the test DM server: package 1 checked by the
// server, the server's Get of ./DevInfo/DevId answered by a plug-in on the
// plug-in base, a Status-only end; the profile's result and nonces in the
// registry; plain and over TLS, for each authentication scheme. No log line
// holds a password, a nonce or a credential.
#include "session_e2e_world.hpp"

#include "PDS_DMAppToolsAgent.h"

namespace {

using E2E = e2e::World;
using e2e::kDevId;

// The framework's module table reaches the data-services and security
// factories by the names the app-tools agent defines them under: the DM
// server's services are the real ones, not the test doubles' stand-ins.
TEST_F(E2E, TheFrameworkStartsTheRealServices)
{
    e2e::Account a;
    serve(a, "[]");
    EXPECT_EQ(g_PPMS_IPluginManager_gStaticModules[1]->createPlugin, &PDS_DataSvcsPluginModule_createPlugin);
    EXPECT_EQ(g_PPMS_IPluginManager_gStaticModules[2]->createPlugin, &PDS_SecurityPluginModule_createPlugin);
    PPMS_IPlugin *none = nullptr;
    EXPECT_EQ(PPMS_E_NOT_SUPPORTED, PDS_DataSvcsPluginModule_createPlugin(0x1030001, &none));
    EXPECT_EQ(nullptr, none);
    for (const std::string &line : dmtest::journal())
        EXPECT_NE(0u, line.find("start 40100")) << line;
}

struct Case {
    const char *name;
    const char *clientAuth, *serverAuth;
    bool tls;
};

// The case's name, not its bytes, in test listings and failures.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class WholeSession : public E2E, public ::testing::WithParamInterface<Case> {};

TEST_P(WholeSession, Package1GetDevIdAndAStatusOnlyEnd)
{
    const Case &c = GetParam();
    e2e::Account a;
    a.clientAuth = c.clientAuth;
    a.serverAuth = c.serverAuth;
    serve(a, R"([{"commands": [["Get", "./DevInfo/DevId"]]}])", c.tls);
    EXPECT_EQ(0u, connect());
    uintptr_t last = 0;
    ASSERT_TRUE(waitEnd(60, &last)) << serverOutput() << logText();
    std::vector<std::string> records = seen(2);
    ASSERT_GE(records.size(), 2u) << serverOutput() << describe();
    // Package 1: credentials the server accepts, the session's alert 1201
    // and the device details.
    EXPECT_NE(std::string::npos, records[0].find("\"client_ok\": true")) << records[0];
    EXPECT_NE(std::string::npos, records[0].find("[\"Alert\", \"\", \"1201\"")) << records[0];
    EXPECT_NE(std::string::npos, records[0].find("./DevInfo/DevId")) << records[0];
    // The Get answered with the plug-in's value.
    EXPECT_NE(std::string::npos, records[1].find("\"client_ok\": true")) << records[1];
    EXPECT_NE(std::string::npos, records[1].find(std::string("[\"Results\"")) ) << records[1];
    EXPECT_NE(std::string::npos, records[1].find(kDevId)) << records[1];
    EXPECT_EQ(2u, records.size()) << serverOutput();
    // Under HMAC every client message carries its MAC header.
    const std::string hmac = std::string("\"hmac\": ") + (std::string(c.clientAuth) == "hmac" ? "true" : "false");
    for (const std::string &r : records)
        EXPECT_NE(std::string::npos, r.find(hmac)) << r;
    // A normal end: the last status 7, the profile's status 1 and result 3.
    EXPECT_EQ(7u, last);
    std::string profile = storedProfile();
    EXPECT_NE(std::string::npos, profile.find("\nresultDetail=3\n")) << profile;
    EXPECT_NE(std::string::npos, profile.find("\nstatus=1\n")) << profile;
    // The server gave no new nonce; under MD5 and HMAC the client issued
    // the server a fresh one of 16 random bytes, which is kept.
    std::pair<std::string, std::string> nonces = storedNonces();
    EXPECT_EQ(a.clientNonce, nonces.second);
    if (std::string(c.serverAuth) == "basic") {
        EXPECT_EQ(a.serverNonce, nonces.first);
    } else {
        EXPECT_NE(a.serverNonce, nonces.first);
        EXPECT_EQ(24u, nonces.first.size()) << nonces.first;
        EXPECT_EQ("==", nonces.first.substr(nonces.first.size() >= 2 ? nonces.first.size() - 2 : 0));
    }
    // No secret of the run in any log line.
    std::vector<std::string> all = secrets();
    EXPECT_EQ(14u, all.size());
    std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("server authentication status")) << "no log captured";
    for (const std::string &secret : all)
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
}

// A NextNonce in the server's Status for package 1 replaces the client
// nonce: the profile in the registry keeps the new one after the session.
TEST_F(E2E, TheServersNextNonceIsStoredWithTheProfile)
{
    e2e::Account a;
    a.clientAuth = a.serverAuth = "md5";
    serve(a, R"([{"next_nonce": true, "commands": [["Get", "./DevInfo/DevId"]]}])");
    EXPECT_EQ(0u, connect());
    uintptr_t last = 0;
    ASSERT_TRUE(waitEnd(60, &last)) << serverOutput() << describe();
    EXPECT_EQ(7u, last);
    std::vector<std::string> records = seen(2);
    ASSERT_EQ(2u, records.size()) << serverOutput();
    EXPECT_NE(std::string::npos, records[1].find("\"client_ok\": true")) << records[1];
    std::string client = storedNonces().second;
    EXPECT_NE(a.clientNonce, client);
    EXPECT_EQ(24u, client.size()) << client;
}

// A notification signed for the account is queued and alerted; once the
// user accepts it, the session it starts carries the notification's
// session id, in hexadecimal, in every SyncHdr the server sees.
TEST_F(E2E, ANotificationSessionCarriesTheNotificationsSessionId)
{
    e2e::Account a;
    serve(a, R"([{"commands": [["Get", "./DevInfo/DevId"]]}])");
    std::string hex = dmtest::commandOutput("python3 " DM_TEST_SERVER " notify '" + a.serverId + "' '" +
                                            a.serverPassword + "' '" + a.serverNonce + "' 48879 1 1");
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    ASSERT_GT(bytes.size(), 24u) << hex;
    auto *raw = static_cast<uint8_t *>(malloc(bytes.size()));
    memcpy(raw, bytes.data(), bytes.size());
    size_t from = heardCount();
    post(PDS_DMSVRSVC_SANIND, {reinterpret_cast<uintptr_t>(raw), bytes.size()});
    const e2e::Heard *h = nullptr;
    ASSERT_TRUE(waitHeard([](const e2e::Heard &e) { return e.id == PDS_SAN_IND_FIRST; }, from, 10, &h)) << describe();
    EXPECT_EQ(0xBEEFu | (static_cast<uintptr_t>(profileId_) << 16), h->w[0]);
    post(PDS_DMSVRSVC_START_FIRST_SAN_EVT, {});
    ASSERT_TRUE(waitHeard([](const e2e::Heard &e) { return e.id == PDS_DMSVRSVC_SANALERT; }, from, 10, &h))
        << describe();
    EXPECT_EQ(profileId_ | (0xBEEFu << 16), h->w[4]);

    post(PDS_DMSVRSVC_SANRESPONSE, {0, 0, 0, 0, 0, 1, 1200, 0xBEEFu | (static_cast<uintptr_t>(profileId_) << 16)});
    uintptr_t last = 0;
    ASSERT_TRUE(waitEnd(60, &last)) << serverOutput() << describe();
    EXPECT_EQ(7u, last);
    std::vector<std::string> records = seen(2);
    ASSERT_EQ(2u, records.size()) << serverOutput();
    for (const std::string &r : records)
        EXPECT_NE(std::string::npos, r.find("\"session\": \"BEEF\"")) << r;
    EXPECT_NE(std::string::npos, records[0].find("\"client_ok\": true")) << records[0];
    EXPECT_NE(std::string::npos, records[0].find("[\"Alert\", \"\", \"1200\"")) << records[0];
    EXPECT_EQ("", sql("select value from registry_table where path like '%/DM/SESSIONMGR' and keyId=1;"))
        << "the session counter is not used";
}

// Every plain request asks for the connection's close; a server that closes
// without saying so still gets the next message, on a new connection.
TEST_F(E2E, AServerThatClosesSilentlyGetsTheNextMessageOnANewConnection)
{
    e2e::Account a;
    a.announceClose = false;
    serve(a, R"([{"commands": [["Get", "./DevInfo/DevId"]]}])");
    EXPECT_EQ(0u, connect());
    uintptr_t last = 0;
    ASSERT_TRUE(waitEnd(60, &last)) << serverOutput() << describe();
    EXPECT_EQ(7u, last) << describe();
    std::vector<std::string> records = seen(2);
    ASSERT_EQ(2u, records.size()) << serverOutput();
    EXPECT_NE(std::string::npos, records[1].find(kDevId)) << records[1];
}

INSTANTIATE_TEST_SUITE_P(Schemes, WholeSession,
                         ::testing::Values(Case{"Basic", "basic", "basic", false}, Case{"Md5", "md5", "md5", false},
                                           Case{"Hmac", "hmac", "hmac", false},
                                           Case{"BasicOverTls", "basic", "basic", true},
                                           Case{"Md5OverTls", "md5", "md5", true},
                                           Case{"HmacOverTls", "hmac", "hmac", true}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
