// Server-alerted notifications signed by the test DM server: the parsed
// header, the length limits and the digest against the accounts.
#include "MHA_ILogger.h"
#include "PDS_ISyncSAN.h"
#include "PLang_Charset.h"
#include "PLang_UString.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include "command_util.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The arguments of one notification, with defaults that give a well-formed one; a test changes
// just the fields it is about. vendorHex is hex text, so its twelve digits become six bytes at the
// end of the message.
struct San {
    std::string serverId = "dmsrv", password = "srv-secret", nonce = "bm9uY2UtMTIz";
    unsigned session = 0xBEEF, ui = 3, initiator = 1, version = 12;
    std::string vendorHex = "76656e646f72";
    // Makes the header's length byte differ from the server id's real length: 1 with a five-byte
    // id announces six.
    int extraL = 0;
};

// The notification's bytes, from the Python builder.
std::string build(const San &s)
{
    char cmd[1024];
    // The quotes keep an empty id or vendorHex as an argument of its own, so those after it don't
    // shift. A value must not hold a single quote itself, and the whole command must fit in cmd or
    // it is cut.
    snprintf(cmd, sizeof cmd, "python3 %s notify '%s' '%s' '%s' %u %u %u %u '%s' %d", DM_TEST_SERVER, s.serverId.c_str(),
             s.password.c_str(), s.nonce.c_str(), s.session, s.ui, s.initiator, s.version, s.vendorHex.c_str(),
             s.extraL);
    return dmtest_cmd::fromHex(dmtest_cmd::output(cmd));
}

// Parses on construction and holds the record until the end of the scope. It must not be copied,
// as both copies would destroy the same record.
struct Parsed {
    PDS_ISyncSAN *san = static_cast<PDS_ISyncSAN *>(calloc(1, sizeof(PDS_ISyncSAN)));
    DM_Status status = 1;
    explicit Parsed(const std::string &bytes)
    {
        // Ownership of raw passes to processSAN, so it is not freed here even when parsing fails.
        // The extra byte keeps the request above zero for empty input and is not counted in the
        // length passed on.
        auto *raw = static_cast<uint8_t *>(malloc(bytes.size() + 1));
        memcpy(raw, bytes.data(), bytes.size());
        status = PDS_ISyncSAN_processSAN(raw, static_cast<uint32_t>(bytes.size()), san);
    }
    ~Parsed() { PDS_ISyncSAN_destroySANContent(san); }
};

// The caller owns the result and releases it with PLang_UString_destoryUString; it stays null if
// the conversion sets nothing.
PLang_UChar *u(const std::string &s)
{
    PLang_UChar *out = nullptr;
    uint32_t n = 0;
    PLang_UString_createUStringFromCharset(s.c_str(), static_cast<uint32_t>(s.size()), PLANG_CHARSET_UTF8, &out, &n);
    return out;
}

// Accounts as the profile store gives them.
class Accounts {
public:
    void add(const std::string &serverId, const std::string &password, const std::string &nonce)
    {
        auto *p = static_cast<PDS_DMProfile *>(calloc(1, sizeof(PDS_DMProfile)));
        p->pwcServerID = u(serverId);
        p->pwcServerAuthSecret = u(password);
        p->pwcServerNonce = u(nonce);
        profiles_.push_back(p);
        // push_back may move the vector's storage, so the list's pointer is taken again after each
        // add. The profiles are allocated one by one and stay where they are, which lets tests
        // compare found with at(i).
        list_.count = static_cast<uint32_t>(profiles_.size());
        list_.profiles = profiles_.data();
    }
    ~Accounts()
    {
        for (PDS_DMProfile *p : profiles_) {
            for (PLang_UChar *t : {p->pwcServerID, p->pwcServerAuthSecret, p->pwcServerNonce})
                PLang_UString_destoryUString(t);
            free(p);
        }
    }
    const PDS_DMProfileList *list() const { return &list_; }
    const PDS_DMProfile *at(size_t i) const { return profiles_[i]; }

private:
    std::vector<PDS_DMProfile *> profiles_;
    PDS_DMProfileList list_{};
};

TEST(San, ParsesAValidNotificationAndFindsItsAccount)
{
    San s;
    Parsed p(build(s));
    ASSERT_EQ(0u, p.status);
    EXPECT_EQ(1, p.san->versionMajor);
    EXPECT_EQ(2, p.san->versionMinor);
    EXPECT_EQ(0x30, p.san->uiMode);
    // Both fields keep their bits where they stand in the header byte: mode 3 is 3 << 4 = 0x30,
    // initiator 1 is 1 << 3 = 0x08.
    EXPECT_EQ(0x08, p.san->initiator);
    EXPECT_EQ(0xBEEF, p.san->sessionId);
    EXPECT_EQ(5, p.san->serverIdLength);
    EXPECT_STREQ("dmsrv", p.san->serverId);
    // 16 bytes of digest and 8 of header make the 24, then come the five of the id and the six of
    // vendorHex.
    EXPECT_EQ(24u + 5 + 6, p.san->totalLength);
    EXPECT_EQ(p.san->message + 16, p.san->header);
    // Version 12 is 0000001100 in ten bits. The first eight give 0x03; the last two, 00, followed
    // by mode 11, initiator 1 and three zero bits give 00111000, or 0x38.
    EXPECT_EQ(0x03, p.san->header[0]);
    EXPECT_EQ(0x38, p.san->header[1]);

    Accounts a;
    // Same password and nonce as the right account, so only the server id can tell the two apart.
    a.add("other", "srv-secret", s.nonce);
    a.add("dmsrv", "srv-secret", s.nonce);
    const PDS_DMProfile *found = nullptr;
    EXPECT_EQ(0u, PDS_ISyncSAN_verify(p.san, a.list(), &found));
    EXPECT_EQ(a.at(1), found);
}

TEST(San, ReadsTheHeaderBits)
{
    struct Case {
        // 1023 fills all ten version bits and reads as major 102, minor 3.
        unsigned version, ui, initiator;
    } cases[] = {{12, 0, 0}, {10, 1, 0}, {11, 2, 1}, {1023, 3, 1}};
    for (const Case &c : cases) {
        San s;
        s.version = c.version;
        s.ui = c.ui;
        s.initiator = c.initiator;
        Parsed p(build(s));
        ASSERT_EQ(0u, p.status);
        EXPECT_EQ(c.version / 10, p.san->versionMajor);
        EXPECT_EQ(c.version % 10, p.san->versionMinor);
        EXPECT_EQ(c.ui << 4, p.san->uiMode);
        EXPECT_EQ(c.initiator << 3, p.san->initiator);
    }
}

// A notification that does not carry its account's digest queues nothing.
TEST(San, RefusesWrongDigestsAndUnknownServers)
{
    San s;
    const std::string good = build(s);
    San otherPassword = s;
    otherPassword.password = "guessed";
    std::string tampered = good;
    // Flips one bit in the last byte, which belongs to the vendor part. The lengths still agree,
    // so parsing succeeds and only the digest can refuse it.
    tampered.back() ^= 1;
    struct Case {
        const char *what;
        std::string bytes, accountId, accountPassword, accountNonce;
    } cases[] = {
        {"another password", build(otherPassword), "dmsrv", "srv-secret", s.nonce},
        {"a changed body", tampered, "dmsrv", "srv-secret", s.nonce},
        {"another nonce", good, "dmsrv", "srv-secret", "b3RoZXI="},
        {"an unknown server", good, "dmsrv2", "srv-secret", s.nonce},
        {"a server id that is a prefix", good, "dmsr", "srv-secret", s.nonce},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Parsed p(c.bytes);
        // Parsing checks the layout alone; a wrong digest or unknown server shows up only in
        // verify.
        ASSERT_EQ(0u, p.status);
        Accounts a;
        a.add(c.accountId, c.accountPassword, c.accountNonce);
        const PDS_DMProfile *found = nullptr;
        EXPECT_EQ(1u, PDS_ISyncSAN_verify(p.san, a.list(), &found));
        EXPECT_EQ(nullptr, found);
    }
    Parsed p(good);
    // The wrong password differs only in the case of its last letter.
    PLang_UChar *password = u("srv-secret"), *nonce = u(s.nonce), *wrong = u("srv-secreT");
    EXPECT_EQ(0u, PDS_ISyncSAN_checkDigest(p.san, password, nonce));
    EXPECT_EQ(1u, PDS_ISyncSAN_checkDigest(p.san, wrong, nonce));
    EXPECT_EQ(1u, PDS_ISyncSAN_checkDigest(p.san, password, nullptr));
    for (PLang_UChar *t : {password, nonce, wrong})
        PLang_UString_destoryUString(t);
}

TEST(San, KeepsToTheLengthLimits)
{
    San s;
    s.vendorHex = "";
    const std::string withId = build(s); // 24 + 5 bytes
    s.serverId = "";
    const std::string empty = build(s); // 24 bytes, L = 0
    ASSERT_EQ(29u, withId.size());
    ASSERT_EQ(24u, empty.size());
    // The length byte says six while only the five bytes of the id follow the header.
    San over;
    over.vendorHex = "";
    over.extraL = 1;
    struct Case {
        const char *what;
        std::string bytes;
        DM_Status status;
    } cases[] = {
        {"16 bytes", empty.substr(0, 16), 1},
        {"17 bytes", empty.substr(0, 17), 1},
        {"23 bytes", empty.substr(0, 23), 1},
        {"24 bytes, L 0", empty, 0},
        {"L the rest exactly", withId, 0},
        {"L one more than the rest", build(over), 1},
        {"L 255 in 24 bytes", empty.substr(0, 23) + "\xff", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Parsed p(c.bytes);
        EXPECT_EQ(c.status, p.status);
        // Checked for refused messages too: the total length is recorded whatever the status.
        EXPECT_EQ(c.bytes.size(), p.san->totalLength);
        if (c.status == 0) {
            // With L 0 the id must be an empty string, not null, since std::string is built from
            // it.
            EXPECT_EQ(c.bytes.substr(24, p.san->serverIdLength), std::string(p.san->serverId));
        }
    }
    // A null message, or no record to fill, is refused; the bytes are freed.
    auto *record = static_cast<PDS_ISyncSAN *>(calloc(1, sizeof(PDS_ISyncSAN)));
    EXPECT_EQ(1u, PDS_ISyncSAN_processSAN(nullptr, 30, record));
    PDS_ISyncSAN_destroySANContent(record);
    // The pointer is not kept here, so only processSAN can release these bytes, even though it has
    // no record to store them in.
    EXPECT_EQ(1u, PDS_ISyncSAN_processSAN(static_cast<uint8_t *>(malloc(30)), 30, nullptr));
    PDS_ISyncSAN_destroySANContent(nullptr);
}

void capture(int, const char *, const char *text, void *ctx)
{
    // Pushing the text makes a std::string copy, so the line outlasts the logger's buffer. ctx is
    // the vector given to androidhost_log_set_hook.
    static_cast<std::vector<std::string> *>(ctx)->push_back(text);
}

TEST(San, LogsNoPasswordOrNonce)
{
    San s;
    Parsed p(build(s));
    std::vector<std::string> lines;
    ASSERT_EQ(0u, MHA_ILogger_createClientLoggers());
    androidhost_log_set_hook(capture, &lines);
    // Each password is tried under the matching server id and under an unknown one, so both the
    // accepting path and the refusing ones get to log.
    for (const char *password : {"srv-secret", "wrong-secret"}) {
        Accounts a;
        a.add("dmsrv", password, s.nonce);
        PDS_ISyncSAN_verify(p.san, a.list(), nullptr);
        Accounts none;
        none.add("nobody", password, s.nonce);
        PDS_ISyncSAN_verify(p.san, none.list(), nullptr);
    }
    // Unhooked before the loggers go, so nothing logged later reaches lines.
    androidhost_log_set_hook(nullptr, nullptr);
    MHA_ILogger_destroyClientLoggers();
    // Without a captured line the search below would pass having checked nothing.
    EXPECT_FALSE(lines.empty());
    for (const std::string &l : lines)
        for (const char *secret : {"srv-secret", "wrong-secret", "bm9uY2UtMTIz", "nonce-123"})
            EXPECT_EQ(std::string::npos, l.find(secret)) << l;
}

} // namespace
