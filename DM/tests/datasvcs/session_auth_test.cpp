// The session's credentials, nonces, server check and SyncHdr Status;
// every digest is judged against Python's hashlib and base64.
#include "MHA_ILogger.h"
#include "PDS_ISessionAuth.h"
#include "PLang_Charset.h"
#include "command_util.hpp"
#include "dm_doubles.hpp"
#include "syncml_test_util.hpp"

#include <android/log.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <set>
#include <vector>

namespace {

using syncml_test::str;

std::string hex(const std::string &s)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a plain char may be negative for bytes from 0x80 up, and the
    // shift would then give an index outside the table. Byte 0xff gives "ff".
    for (unsigned char c : s)
        out += {d[c >> 4], d[c & 15]};
    return out;
}

// Runs a Python expression over hex-coded arguments a[0..] (bytes) with
// hashlib as h and base64 as b; returns what it prints.
std::string py(const std::string &expr, const std::vector<std::string> &args = {})
{
    // The shell passes the program in single quotes, so an expression must not contain one, and it
    // must yield bytes because the result is decoded. Arguments travel as hex because zero bytes
    // and shell characters would not survive otherwise. The helper m returns the raw 16 digest
    // bytes, not hex text.
    std::string cmd = "python3 -c 'import sys, hashlib as h, base64 as b\n"
                      "a = [bytes.fromhex(x) for x in sys.argv[1:]]\n"
                      "m = lambda x: h.md5(x).digest()\n"
                      "e = lambda x: b.b64encode(x)\n"
                      "sys.stdout.write((" +
                      expr + ").decode())'";
    // An empty argument is written as '' to keep its place; without it an empty password would
    // leave a[1] undefined.
    for (const std::string &a : args)
        cmd += " " + (a.empty() ? std::string("''") : hex(a));
    return dmtest_cmd::output(cmd);
}

// Owns one converted string for the length of a statement or scope. It must not be copied, since
// both copies would free the same pointer.
struct U {
    PLang_UString s = nullptr;
    explicit U(const std::string &utf8)
    {
        uint32_t n = 0;
        PLang_UString_createUStringFromCharset(utf8.c_str(), static_cast<uint32_t>(utf8.size()), PLANG_CHARSET_UTF8,
                                               &s, &n);
    }
    ~U() { PLang_UString_destoryUString(s); }
    // Passes ownership to the caller and clears the member, so the destructor does not free the
    // string as well.
    PLang_UString take()
    {
        PLang_UString t = s;
        s = nullptr;
        return t;
    }
};

// Keeps the low byte of each unit, so it suits ASCII text such as base64 and status codes. Null
// gives an empty string, so the two cannot be told apart here.
std::string narrow(const PLang_UChar *s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s)
        out += static_cast<char>(*s);
    return out;
}

// Copies the text and frees the original. A null result turns into "(null)", so the comparison
// fails instead of crashing.
std::string take(char *s)
{
    std::string out = s != nullptr ? s : "(null)";
    free(s);
    return out;
}

// With "secret-password" the credential input is 70+1+15 = 86 bytes, or 116 base64 characters,
// longer than the 76 columns at which MIME encoders break lines.
const std::string kLongName(70, 'n');

// The server's SyncHdr of one message, with a Cred when `credType` is set.
PDS_ISyncHdr *serverHdr(const char16_t *credType = nullptr, const std::string &data = "")
{
    using syncml_test::u;
    // The message id, source and target set here are what the Status must refer back to. The
    // caller destroys the header.
    PDS_ISyncHdr *h = nullptr;
    PDS_ISyncHdr_create(&h);
    h->MsgID = u(u"4");
    PDS_ISyncMsg_createSource(&h->Source);
    h->Source->LocURI = u(u"https://dm.example/srv");
    PDS_ISyncMsg_createTarget(&h->Target);
    h->Target->LocURI = u(u"IMEI:1");
    if (credType != nullptr) {
        PDS_ISyncMsg_createCred(&h->Cred);
        PDS_ISyncMsg_createMeta(&h->Cred->Meta);
        h->Cred->Meta->Type = u(credType);
        // The header takes over the string, hence take() and not the bare member.
        h->Cred->Data = U(data).take();
    }
    return h;
}

class SessionAuth : public ::testing::Test {
protected:
    void SetUp() override { root_ = dmtest::makeRoot(); }
    void TearDown() override
    {
        // Frees whatever strings the test left in a_, so helpers must store only strings that a_
        // may own.
        PDS_ISessionAuth_release(&a_);
        dmtest::removeTree(root_);
    }
    void credentials(const std::string &serverName, const std::string &serverPw, const std::string &clientName,
                     const std::string &clientPw)
    {
        // The temporaries free their strings at the end of this statement, so the session must not
        // keep these pointers.
        ASSERT_EQ(0u, ISession_setCredentials(&a_, U(serverName).s, U(serverPw).s, U(clientName).s,
                                              U(clientPw).s));
    }
    // Frees the old nonces before storing new ones, so a test may call it again at any point.
    // Values are base64 text, as the session holds them.
    void nonces(const std::string &server, const std::string &client)
    {
        PLang_UString_destoryUString(a_.serverNonce);
        PLang_UString_destoryUString(a_.clientNonce);
        a_.serverNonce = U(server).take();
        a_.clientNonce = U(client).take();
    }
    // The braces zero every field, so the pointers start as null and the helpers and release see
    // no garbage.
    PDS_ISessionAuth a_{};
    std::string root_;
};

TEST_F(SessionAuth, BuildsBasicAndMd5CredentialsOnOneLine)
{
    // The cases cover an empty password, plain text, a long name and non-ASCII text. The last
    // shows that digests are taken over the UTF-8 bytes, since Python receives the same ones.
    struct Case {
        std::string name, password;
    } cases[] = {{"abc", ""}, {"user", "pass"}, {kLongName, "secret-password"}, {"j\xc3\xa9r\xc3\xb4me", "p\xc3\xa4ss"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string basic, md5;
        char *out = nullptr;
        ASSERT_EQ(0u, ISession_createCredential(U(c.name).s, U(c.password).s, &out, PDS_AUTH_BASIC));
        basic = take(out);
        ASSERT_EQ(0u, ISession_createCredential(U(c.name).s, U(c.password).s, &out, PDS_AUTH_MD5));
        md5 = take(out);
        EXPECT_EQ(py("e(a[0] + b\":\" + a[1])", {c.name, c.password}), basic);
        EXPECT_EQ(py("e(m(a[0] + b\":\" + a[1]))", {c.name, c.password}), md5);
        // Long names once came out with line breaks inside the credential.
        EXPECT_EQ(std::string::npos, basic.find_first_of("\r\n"));
        // This variant takes no type and yields the MD5 form. The text is built from the returned
        // length, which checks that length too.
        uint32_t length = 0;
        ASSERT_EQ(0u, PDS_ISession_createCred(U(c.name).s, U(c.password).s, &out, &length));
        EXPECT_EQ(md5, std::string(out, length));
        free(out);
    }
    char *out = nullptr;
    // Type 0 falls back to Basic: "abc:" is 4 bytes and encodes to the 8 characters below.
    ASSERT_EQ(0u, ISession_createCredential(U("abc").s, U("").s, &out, 0));
    EXPECT_EQ("YWJjOg==", take(out));
}

TEST_F(SessionAuth, DigestsForBothSidesFollowTheirNonces)
{
    credentials("srv", "srvpw", "cli", "clipw");
    // The server nonce has bytes outside ASCII and the client nonce is 100 bytes long (136 base64
    // characters), so neither plain text nor a short nonce may be assumed.
    const std::string serverNonceBytes = "\x01\x02\xff server nonce", clientNonceBytes(100, '\x5a');
    std::string serverNonce = py("e(a[0])", {serverNonceBytes}), clientNonce = py("e(a[0])", {clientNonceBytes});
    nonces(serverNonce, clientNonce);
    // The MD5 form hashes the base64 of MD5(name:password), a colon and the raw nonce bytes, so
    // the session must decode its stored nonce first. forClient selects both the name and password
    // pair and the nonce. Basic uses no nonce, and type NONE gives the Basic form.
    struct Case {
        uint32_t type;
        uint8_t forClient;
        std::string expected;
    } cases[] = {
        {PDS_AUTH_MD5, 1, py("e(m(e(m(b\"cli:clipw\")) + b\":\" + a[0]))", {clientNonceBytes})},
        {PDS_AUTH_MD5, 0, py("e(m(e(m(b\"srv:srvpw\")) + b\":\" + a[0]))", {serverNonceBytes})},
        {PDS_AUTH_BASIC, 1, py("e(b\"cli:clipw\")")},
        {PDS_AUTH_NONE, 0, py("e(b\"srv:srvpw\")")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        PLang_UString out = nullptr;
        ASSERT_EQ(0u, ISession_createClientDigest(&a_, c.type, c.forClient, &out));
        EXPECT_EQ(c.expected, narrow(out));
        PLang_UString_destoryUString(out);
    }
}

TEST_F(SessionAuth, IssuesRandomSixteenByteServerNonces)
{
    // A set drops duplicates, so four entries at the end mean that all four nonces differ.
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0u, ISession_createServerNonce(&a_));
        std::string nonce = narrow(a_.serverNonce);
        // validate=True makes Python refuse characters outside the base64 alphabet instead of
        // skipping them.
        EXPECT_EQ("16", py("str(len(b.b64decode(a[0], validate=True))).encode()", {nonce}));
        // 16 bytes make six groups of three, the last one padded, and so 24 characters.
        EXPECT_EQ(24u, nonce.size());
        seen.insert(nonce);
    }
    EXPECT_EQ(4u, seen.size());
}

TEST_F(SessionAuth, FollowsTheServersChallenge)
{
    using syncml_test::u;
    // A known starting nonce, so the first row shows a real change.
    nonces("", "b2xk");
    // The rows build on each other, because a_ is not reset. MD5 sets a nonce, and MD5 without one
    // keeps it. Basic changes only the type, a Status without Chal changes nothing, MAC brings a
    // new nonce, and an unknown type gives NONE while the nonce stays.
    struct Case {
        const char16_t *type; // null: no Chal
        const char16_t *nextNonce;
        uint32_t wantType;
        const char *wantNonce;
    } cases[] = {
        {u"syncml:auth-md5", u"bmV3MQ==", PDS_AUTH_MD5, "bmV3MQ=="},
        {u"syncml:auth-md5", nullptr, PDS_AUTH_MD5, "bmV3MQ=="},
        {u"syncml:auth-basic", u"aWdub3JlZA==", PDS_AUTH_BASIC, "bmV3MQ=="},
        {nullptr, nullptr, PDS_AUTH_BASIC, "bmV3MQ=="},
        {u"syncml:auth-MAC", u"bWFj", PDS_AUTH_HMAC, "bWFj"},
        {u"x-other", nullptr, PDS_AUTH_NONE, "bWFj"},
    };
    for (const Case &c : cases) {
        PDS_ICommand *status = syncml_test::command(PDS_CMD_STATUS, u"1", 1);
        if (c.type != nullptr) {
            PDS_ISyncMsg_createChal(&status->Chal);
            PDS_ISyncMsg_createMeta(&status->Chal->Meta);
            status->Chal->Meta->Type = u(c.type);
            if (c.nextNonce != nullptr)
                status->Chal->Meta->NextNonce = u(c.nextNonce);
        }
        ASSERT_EQ(0u, ISession_followChallenge(&a_, status));
        EXPECT_EQ(c.wantType, a_.clientAuthType);
        EXPECT_EQ(c.wantNonce, narrow(a_.clientNonce));
        PDS_ICommand_destroyCommand(status);
    }
}

TEST_F(SessionAuth, PutsTheSyncHdrStatusFirstWithItsChallenge)
{
    // Code 200 becomes 212 only when the server sent a Cred. The challenge follows the server's
    // type, with 0 shown as Basic and without a nonce. Type 3 gets a challenge with a next nonce
    // even on 212, because its next message needs a MAC again.
    struct Case {
        uint32_t code, serverType;
        bool cred;
        const char *data;
        const char16_t *chalType; // null: no Chal
        bool nextNonce;
    } cases[] = {
        {200, 1, false, "200", nullptr, false},
        {200, 1, true, "212", nullptr, false},
        {401, 2, true, "401", u"syncml:auth-md5", true},
        {407, 0, false, "407", u"syncml:auth-basic", false},
        {212, 3, false, "212", u"syncml:auth-MAC", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        a_.serverAuthType = c.serverType;
        PDS_ISyncHdr *hdr = serverHdr(c.cred ? u"syncml:auth-basic" : nullptr, "x");
        PDS_ISyncBody *body = nullptr;
        PDS_ISyncBody_create(&body);
        // A Status is already in the body, with CmdRef "1", so finding "0" in front shows that the
        // new one was inserted and not appended.
        PDS_ISyncBody_addCommand(body, syncml_test::command(PDS_CMD_STATUS, u"1", 1));
        ASSERT_EQ(0u, ISession_FillHeaderStatus(&a_, hdr, body, c.code));
        PDS_ICommand *first = nullptr;
        PDS_ISyncBody_iterateCommandInit(body);
        PDS_ISyncBody_getCurrentCommand(body, &first);
        ASSERT_NE(nullptr, first);
        // SyncML refers to the SyncHdr as command "0".
        EXPECT_EQ(u"0", str(first->CmdRef));
        EXPECT_EQ(u"SyncHdr", str(first->Cmd));
        EXPECT_EQ(u"4", str(first->MsgRef));
        EXPECT_EQ(u"https://dm.example/srv", str(first->SourceRef));
        EXPECT_EQ(u"IMEI:1", str(first->TargetRef));
        EXPECT_EQ(c.data, narrow(first->Data));
        if (c.chalType == nullptr) {
            EXPECT_EQ(nullptr, first->Chal);
        } else {
            ASSERT_NE(nullptr, first->Chal);
            ASSERT_NE(nullptr, first->Chal->Meta);
            EXPECT_EQ(c.chalType, str(first->Chal->Meta->Type));
            EXPECT_EQ(u"b64", str(first->Chal->Meta->Format));
            if (c.nextNonce) {
                // The nonce sent must be the one the session keeps, or the server's next digest
                // could not be matched.
                EXPECT_EQ(narrow(a_.serverNonce), narrow(first->Chal->Meta->NextNonce));
                EXPECT_EQ(24u, narrow(a_.serverNonce).size());
            } else {
                EXPECT_EQ(nullptr, first->Chal->Meta->NextNonce);
            }
        }
        // The body owns its commands, so first is not valid after this.
        PDS_ISyncBody_destroy(body);
        PDS_ISyncHdr_destroy(hdr);
    }
}

// One server message checked against the session's expectations.
struct Check {
    // Tests fill this by position, so the field order matters: {1, 212, 1, 0, 1, 1} reads as
    // server status 1, SyncHdr 212, state 1, no retries, progress due and authenticated in this
    // message.
    uint32_t serverStatus, syncHdrStatus, newState;
    uint16_t retries;
    uint8_t progress, inMessage;
};

class ServerCheck : public SessionAuth {
protected:
    void SetUp() override
    {
        SessionAuth::SetUp();
        credentials("srvname", "srvpw", "cli", "clipw");
        // The explicit length keeps the zero byte, which would otherwise end the string; decoding
        // must not stop there either.
        serverNonceBytes_ = std::string("\x10\x00\x20 nonce", 8);
        nonces(py("e(a[0])", {serverNonceBytes_}), "");
        // Progress is reported only once the client is accepted too, so the tests start from that
        // state.
        a_.clientAuthStatus = PDS_CLIENT_AUTH_ACCEPTED;
        a_.syncHdrStatus = 200;
    }
    // Runs one message through the check, destroys the header and gathers the outcome. The call
    // returns 0 for refused servers too; the verdict is in the fields.
    Check check(PDS_ISyncHdr *hdr, uint32_t state = 1)
    {
        Check c{};
        // Reset by hand because it describes a single message. The retry count is left alone, so
        // it carries over between calls within a test.
        a_.serverAuthenticatedInMessage = 0;
        EXPECT_EQ(0u, ISession_checkServerCredential(&a_, hdr, state, &c.newState, &c.progress));
        PDS_ISyncHdr_destroy(hdr);
        c.serverStatus = a_.serverAuthStatus;
        c.syncHdrStatus = a_.syncHdrStatus;
        c.retries = a_.serverRetries;
        c.inMessage = a_.serverAuthenticatedInMessage;
        return c;
    }
    // Sets what the session would hold after receiving a signed reply. Both are heap copies
    // because the session takes them over and clears them once checked.
    void mac(const std::string &value, const std::string &body)
    {
        a_.serverMAC = strdup(value.c_str());
        a_.bodyDigest = strdup(py("e(m(a[0]))", {body}).c_str());
    }
    // Computed from the nonce set in SetUp, so the result stops matching once the session has
    // issued a new one.
    std::string md5Cred(const std::string &password)
    {
        return py("e(m(e(m(b\"srvname:\" + a[1])) + b\":\" + a[0]))", {serverNonceBytes_, password});
    }
    std::string serverNonceBytes_;
};

void expectCheck(const Check &want, const Check &got)
{
    EXPECT_EQ(want.serverStatus, got.serverStatus);
    EXPECT_EQ(want.syncHdrStatus, got.syncHdrStatus);
    EXPECT_EQ(want.newState, got.newState);
    EXPECT_EQ(want.retries, got.retries);
    EXPECT_EQ(want.progress, got.progress);
    EXPECT_EQ(want.inMessage, got.inMessage);
}

TEST_F(ServerCheck, AcceptsTheRightBasicAndMd5Credentials)
{
    const std::string basic = py("e(b\"srvname:srvpw\")");
    // Each part of this test sets its own type, since the same credential is judged by what the
    // profile expects.
    a_.serverAuthType = PDS_AUTH_BASIC;
    expectCheck({1, 212, 1, 0, 1, 1}, check(serverHdr(u"syncml:auth-basic", basic)));
    // A profile's server type 0 accepts Basic.
    a_.serverAuthType = PDS_AUTH_NONE;
    expectCheck({1, 212, 1, 0, 1, 1}, check(serverHdr(u"syncml:auth-basic", basic)));
    a_.serverAuthType = PDS_AUTH_MD5;
    expectCheck({1, 212, 1, 0, 1, 1}, check(serverHdr(u"syncml:auth-md5", md5Cred("srvpw"))));
    // After a challenge was sent no progress is due.
    expectCheck({1, 212, 6, 0, 0, 1}, check(serverHdr(u"syncml:auth-md5", md5Cred("srvpw")), 6));
    // Nor before the client is accepted.
    a_.clientAuthStatus = PDS_CLIENT_AUTH_UNKNOWN;
    expectCheck({1, 212, 1, 0, 0, 1}, check(serverHdr(u"syncml:auth-md5", md5Cred("srvpw"))));
}

TEST_F(ServerCheck, RefusesWrongValuesWithoutCountingThem)
{
    a_.serverAuthType = PDS_AUTH_MD5;
    const std::string wrong = md5Cred("wrong");
    // Four rounds are one more than the limit for missing credentials, yet retries stay at 0 and
    // the state stays 1: a wrong value is refused without being counted.
    for (int i = 0; i < 4; ++i)
        expectCheck({4, 401, 1, 0, 0, 0}, check(serverHdr(u"syncml:auth-md5", wrong)));
    a_.serverAuthType = PDS_AUTH_BASIC;
    expectCheck({4, 401, 1, 0, 0, 0}, check(serverHdr(u"syncml:auth-basic", py("e(b\"srvname:nope\")"))));
}

TEST_F(ServerCheck, CountsMissingAndMistypedCredentialsUpToThree)
{
    a_.serverAuthType = PDS_AUTH_MD5;
    // Basic to an MD5 profile: 401 and, in the Status, a fresh MD5 nonce.
    std::string before = narrow(a_.serverNonce);
    // The name and password are right but the type is not, so this gives 401 and counts as the
    // first retry.
    expectCheck({4, 401, 1, 1, 0, 0}, check(serverHdr(u"syncml:auth-basic", py("e(b\"srvname:srvpw\")"))));
    PDS_ISyncHdr *hdr = serverHdr();
    PDS_ISyncBody *body = nullptr;
    PDS_ISyncBody_create(&body);
    // Passes on the 401 left by the check, which makes the Status carry a challenge and replaces
    // the server nonce.
    ASSERT_EQ(0u, ISession_FillHeaderStatus(&a_, hdr, body, a_.syncHdrStatus));
    PDS_ICommand *status = nullptr;
    PDS_ISyncBody_iterateCommandInit(body);
    PDS_ISyncBody_getCurrentCommand(body, &status);
    ASSERT_NE(nullptr, status);
    ASSERT_NE(nullptr, status->Chal);
    EXPECT_EQ(u"syncml:auth-md5", str(status->Chal->Meta->Type));
    // The old nonce must not be offered again after a refusal.
    EXPECT_NE(before, narrow(a_.serverNonce));
    EXPECT_EQ(narrow(a_.serverNonce), narrow(status->Chal->Meta->NextNonce));
    PDS_ISyncBody_destroy(body);
    PDS_ISyncHdr_destroy(hdr);

    // A missing credential gives 407, not 401, and shares the counter with the mistyped one: this
    // is the second and the next is the third.
    expectCheck({3, 407, 1, 2, 0, 0}, check(serverHdr()));
    expectCheck({3, 407, 1, 3, 0, 0}, check(serverHdr()));
    // The fourth failure ends in the untrusted state, and the counter stays at 3.
    Check last = check(serverHdr());
    EXPECT_EQ(PDS_SM_UNTRUSTED_SERVER, last.newState);
    EXPECT_EQ(3u, last.retries);
}

TEST_F(ServerCheck, ChecksTheMacOfEveryHmacResponse)
{
    a_.serverAuthType = PDS_AUTH_HMAC;
    const std::string body = "<SyncML>reply</SyncML>";
    // The MAC covers the password digest, the raw nonce and the base64 MD5 of the body, joined by
    // colons, so a change to any of them gives another value.
    const std::string good =
        py("e(m(e(m(b\"srvname:srvpw\")) + b\":\" + a[0] + b\":\" + e(m(a[1]))))", {serverNonceBytes_, body});
    // The MAC decides even when the SyncHdr also holds a Cred.
    mac(good, body);
    expectCheck({1, 212, 1, 0, 1, 1}, check(serverHdr(u"syncml:auth-basic", "garbage")));
    // Both values are dropped once used, so they cannot count for a later message.
    EXPECT_EQ(nullptr, a_.serverMAC);
    EXPECT_EQ(nullptr, a_.bodyDigest);
    // The MAC is valid for the original body only, and a mismatch is a wrong value: 401, not
    // counted.
    mac(good, body + " changed");
    expectCheck({4, 401, 1, 0, 0, 0}, check(serverHdr()));
    // A message without a MAC is not vouched for by the last one.
    expectCheck({3, 407, 1, 1, 0, 0}, check(serverHdr()));
}

// Matches the log hook's signature; ctx is the vector to fill. push_back makes a copy, so the text
// need not outlive the call.
void capture(int, const char *, const char *text, void *ctx)
{
    static_cast<std::vector<std::string> *>(ctx)->push_back(text);
}

TEST_F(ServerCheck, LogsNoPasswordNonceOrCredential)
{
    std::vector<std::string> lines;
    ASSERT_EQ(0u, MHA_ILogger_createClientLoggers());
    // Installed after the loggers exist, and removed below while the vector it writes to is still
    // alive.
    androidhost_log_set_hook(capture, &lines);
    a_.serverAuthType = PDS_AUTH_MD5;
    const std::string cred = md5Cred("srvpw"), nonce = narrow(a_.serverNonce);
    // The three calls take the accepting, the refusing and the missing-credential path, as each
    // may log something different.
    check(serverHdr(u"syncml:auth-md5", cred));
    check(serverHdr(u"syncml:auth-md5", md5Cred("wrong")));
    check(serverHdr());
    PDS_ISyncHdr *hdr = serverHdr(u"syncml:auth-md5", cred);
    PDS_ISyncBody *body = nullptr;
    PDS_ISyncBody_create(&body);
    // The 401 makes the session issue a new nonce, which must stay out of the log as well.
    ISession_FillHeaderStatus(&a_, hdr, body, 401);
    const std::string newNonce = narrow(a_.serverNonce);
    PDS_ISyncBody_destroy(body);
    PDS_ISyncHdr_destroy(hdr);
    // No entry may be empty: find() reports an empty string in every line, and the test would fail
    // for nothing.
    std::vector<std::string> secrets = {"srvpw", "clipw", cred, nonce, newNonce, a_.serverDigest, a_.clientDigest,
                                        a_.serverBasic, a_.clientBasic};
    androidhost_log_set_hook(nullptr, nullptr);
    MHA_ILogger_destroyClientLoggers();
    // Without any captured lines the loop below would pass without checking anything.
    EXPECT_FALSE(lines.empty());
    for (const std::string &l : lines)
        for (const std::string &secret : secrets)
            EXPECT_EQ(std::string::npos, l.find(secret)) << l;
}

} // namespace
