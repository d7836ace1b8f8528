// Whole DM sessions that fail, or must refuse something, against the test
// DM server: challenges that keep failing, server error statuses, a wrong
// VerDTD, server credentials that never come, a wrong MAC mid-session, a
// user abort, and RespURIs the client may or may not follow.
#include "session_e2e_world.hpp"

#include <string>
#include <vector>

namespace {

// The stored profile's last result and status.
std::string outcome(uint32_t result, uint32_t status)
{
    return "\nresultDetail=" + std::to_string(result) + "\nstatus=" + std::to_string(status) + "\n";
}

bool has(const std::string &record, const std::string &text) { return record.find(text) != std::string::npos; }

const char kPackage1[] = "[\"Alert\", \"\", \"1201\"";
const char kGet[] = R"(["Get", "./DevInfo/DevId"])";

// Whether record i holds (or lacks) a text.
struct Expect {
    size_t record;
    std::string text;
    bool present;
};

struct Failure {
    const char *name;
    const char *clientAuth, *serverAuth;
    std::string packages;
    uintptr_t last; // the session's error code, or its last status
    uint32_t result, status;
    size_t records; // client messages the server saw
    std::vector<Expect> expect;
};

// The case's name, not its bytes, in test listings and failures.
void PrintTo(const Failure &c, std::ostream *os) { *os << c.name; }

std::string times(int n, const std::string &package)
{
    std::string out = "[";
    for (int i = 0; i < n; ++i)
        out += (i != 0 ? ", " : "") + package;
    return out + "]";
}

const std::vector<Failure> &failures()
{
    static const std::vector<Failure> cases = {
        // Each challenge gets package 1 again, with a credential over the new
        // nonce (the server finds it good); the third rejection ends it.
        {"Md5ChallengeKeepsFailing", "md5", "md5", times(3, R"({"challenge": true})"), 0x401003A, 1, 2, 3,
         {{0, "\"client_ok\": true", true},
          {1, "\"client_ok\": true", true},
          {1, kPackage1, true},
          {2, "\"client_ok\": true", true},
          {2, kPackage1, true}}},
        {"SyncHdr417", "basic", "basic", times(1, std::string(R"({"status": 417, "commands": [)") + kGet + "]}"),
         0x4010041, 6, 2, 1, {}},
        {"SyncHdr500", "basic", "basic", times(1, std::string(R"({"status": 500, "commands": [)") + kGet + "]}"),
         0x4010041, 6, 2, 1, {}},
        {"VerDtd11", "basic", "basic", times(1, std::string(R"({"verdtd": "1.1", "commands": [)") + kGet + "]}"),
         0x401003B, 6, 2, 1, {}},
        // Commands but never server credentials: challenged twice, then the
        // end; none of the commands runs.
        {"ServerCredentialsMissingThreeTimes", "basic", "basic",
         times(3, std::string(R"({"server_cred": false, "commands": [)") + kGet + "]}"), 0x4010044, 1, 2, 3,
         {{1, "\"hdr_status\": \"407\"", true},
          {2, "\"hdr_status\": \"407\"", true},
          {1, "[\"Results\"", false},
          {2, "[\"Results\"", false}}},
        // The server's own abort: its other commands do not run.
        {"ServerAbort", "basic", "basic",
         times(1, std::string(R"({"commands": [["Alert", "1223"], )") + kGet + "]}"), 6, 4, 3, 1, {}},
    };
    return cases;
}

class FailedSession : public e2e::World, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailedSession, EndsWithItsErrorAndProfileResult)
{
    const Failure &c = GetParam();
    e2e::Account a;
    a.clientAuth = c.clientAuth;
    a.serverAuth = c.serverAuth;
    serve(a, c.packages);
    EXPECT_EQ(0u, connect());
    uintptr_t last = 0;
    ASSERT_TRUE(waitEnd(60, &last)) << serverOutput() << describe();
    EXPECT_EQ(c.last, last) << std::hex << last << serverOutput();
    std::vector<std::string> records = seen(c.records);
    ASSERT_EQ(c.records, records.size()) << serverOutput();
    for (const Expect &e : c.expect)
        EXPECT_EQ(e.present, has(records[e.record], e.text)) << e.record << ": " << e.text << "\n"
                                                             << records[e.record];
    // A session that ends without its end of session writes the profile
    // when it is closed.
    std::string profile;
    EXPECT_TRUE(dmtest::waitFor([&] { return has(profile = storedProfile(), outcome(c.result, c.status)); }))
        << profile;
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedSession, ::testing::ValuesIn(failures()),
                         [](const ::testing::TestParamInfo<Failure> &i) { return std::string(i.param.name); });

class Refusals : public e2e::World {
protected:
    // The first listener's port, from the server address of the profile.
    std::string firstPort()
    {
        size_t at = address_.rfind(':') + 1;
        return address_.substr(at, address_.find('/', at) - at);
    }
    static std::string port(const std::string &record)
    {
        size_t at = record.find("\"port\": ");
        return at == std::string::npos ? "" : record.substr(at + 8, record.find_first_of(",}", at) - at - 8);
    }
};

// Under HMAC every server message is checked: one whose MAC is wrong gets
// 401 for its header and its commands, none of which runs; the next one,
// signed again, is served.
TEST_F(Refusals, WrongMacMidSessionIsRefused)
{
    e2e::Account a;
    a.clientAuth = a.serverAuth = "hmac";
    serve(a, std::string("[{\"commands\": [") + kGet + "]}, {\"bad_mac\": true, \"commands\": [[\"Get\", "
             "\"./DevInfo/Man\"]]}, {\"commands\": [[\"Get\", \"./DevInfo/Mod\"]]}]");
    EXPECT_EQ(0u, connect());
    ASSERT_TRUE(waitEnd(60)) << serverOutput() << describe();
    std::vector<std::string> r = seen(4);
    ASSERT_EQ(4u, r.size()) << serverOutput();
    EXPECT_TRUE(has(r[1], "[\"Results\"")) << r[1];
    EXPECT_TRUE(has(r[2], "\"hdr_status\": \"401\"")) << r[2];
    EXPECT_TRUE(has(r[2], "[\"Status\", \"Get\", \"401\"")) << r[2];
    EXPECT_FALSE(has(r[2], "[\"Results\"")) << r[2];
    EXPECT_TRUE(has(r[3], "[\"Results\"")) << r[3];
    EXPECT_TRUE(has(r[3], "./DevInfo/Mod")) << r[3];
    EXPECT_TRUE(has(storedProfile(), outcome(3, 1))) << storedProfile();
}

// A user abort while the reply to package 1 is on its way: the reply's
// commands get 215 and the client says 1223.
TEST_F(Refusals, UserAbortAnswersWith215And1223)
{
    e2e::Account a;
    serve(a, std::string("[{\"hold\": true, \"commands\": [") + kGet + "]}]");
    EXPECT_EQ(0u, connect());
    ASSERT_TRUE(serverWait("HELD ")) << serverOutput();
    // Connected: the close request is then a user abort.
    ASSERT_TRUE(waitHeard([](const e2e::Heard &e) { return e.id == PDS_DMSVRSVC_SESSIONSTATUS && e.w[1] == 3; }, 0,
                          10, nullptr))
        << describe();
    size_t from = heardCount();
    post(PDS_DMSVRSVC_CLOSEDMSESSION, {0});
    releaseReply();
    ASSERT_TRUE(waitHeard([](const e2e::Heard &e) { return e.id == PDS_DMSVRSVC_CLOSEDMSESSION; }, from, 30,
                          nullptr))
        << serverOutput() << describe();
    std::vector<std::string> r = seen(2);
    ASSERT_EQ(2u, r.size()) << serverOutput();
    EXPECT_TRUE(has(r[1], "\"abort\": true")) << r[1];
    EXPECT_TRUE(has(r[1], "[\"Status\", \"Get\", \"215\"")) << r[1];
    EXPECT_TRUE(has(r[1], "[\"Alert\", \"\", \"1223\"")) << r[1];
    EXPECT_TRUE(has(storedProfile(), outcome(5, 3))) << storedProfile();
}

// A RespURI in a reply the server did not sign is dropped; the one of the
// next, authenticated, reply moves the following POST.
TEST_F(Refusals, RespUriMovesTheNextPostOnlyAfterAuthentication)
{
    e2e::Account a;
    serve(a, std::string("[{\"server_cred\": false, \"respuri\": true, \"commands\": [") + kGet +
                 "]}, {\"respuri\": true, \"commands\": [" + kGet + "]}]");
    EXPECT_EQ(0u, connect());
    ASSERT_TRUE(waitEnd(60)) << serverOutput() << describe();
    std::vector<std::string> r = seen(3);
    ASSERT_EQ(3u, r.size()) << serverOutput();
    EXPECT_EQ(firstPort(), port(r[0]));
    EXPECT_EQ(firstPort(), port(r[1])) << r[1];
    EXPECT_NE(firstPort(), port(r[2])) << r[2];
    EXPECT_TRUE(has(r[2], "[\"Results\"")) << r[2];
}

// Over TLS a RespURI that leaves it is ignored; the session goes on where
// it was.
TEST_F(Refusals, HttpsToHttpRespUriIsIgnored)
{
    e2e::Account a;
    serve(a, std::string("[{\"respuri\": \"http\", \"commands\": [") + kGet + "]}]", true);
    EXPECT_EQ(0u, connect());
    ASSERT_TRUE(waitEnd(60)) << serverOutput() << describe();
    std::vector<std::string> r = seen(2);
    ASSERT_EQ(2u, r.size()) << serverOutput();
    EXPECT_EQ(firstPort(), port(r[1])) << r[1];
    EXPECT_TRUE(has(r[1], "[\"Results\"")) << r[1];
    EXPECT_TRUE(has(storedProfile(), outcome(3, 1))) << storedProfile();
}

} // namespace
