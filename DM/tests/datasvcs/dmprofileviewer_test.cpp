// The profile viewer against the real setting service, proxy store and
// plug-in base validators, with the network access point lookup standing
// in (dmprofileviewer_standins.cpp).
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PDS_DMProfileViewer.h"
#include "PLang_Status.h"
#include "PDS_DMSettingSvrSvcHandler.h"
#include "dmprofileviewer_standins.hpp"
#include "dmsettings_fixture.hpp"
#include "allocfail.h"

#include <climits>

namespace {

using dmset::narrow;
using dmset::ustr;

// Filled by keepLine only once a test has installed it as the log hook. SetUp empties it, but
// nothing does so between two calls in one test, so lines add up.
std::vector<std::string> gLines;
void keepLine(int, const char *, const char *text, void *) { gLines.push_back(text); }
// Matches by substring over every line kept since SetUp, so a check that some text is absent has
// to come before the call that is expected to log it.
bool logged(const std::string &text)
{
    for (const std::string &l : gLines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// Settings requests go to the real handler; ACL requests are answered 0.
// The settings server is another component: an allocation-failure test of
// the viewer does not count its allocations.
DM_Status serve(PPMS_IPlugin *self, PPMS_SvrSvcEvent *req)
{
    allocfail::Pause notCounted;
    if (req->eventId != PDS_DMSETTING_ACL_BOOTSTRAP && req->eventId != PDS_DMSETTING_ACL_ADD)
        return PDS_DMSettingSvrSvcHandler_handleEvent(self, req);
    // The two ACL requests do not reach the real handler, so the heap blocks they carry are
    // released here: words 0 and 3 for the bootstrap request, words 0 and 1 for the add request.
    for (int w : {0, req->eventId == PDS_DMSETTING_ACL_BOOTSTRAP ? 3 : 1})
        free(reinterpret_cast<void *>(req->payload[w]));
    PPMS_SvrSvcEvent *a = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, req->eventId, 1);
    // The answer repeats the request's event id and sequence number so that it can be paired with
    // its request. Both are read from req, which is why req is destroyed only at the end.
    a->sequence = req->sequence;
    PPMS_ISvrSession *session = nullptr;
    PPMS_ISvrSession_getSession(&session);
    PPMS_ISvrSession_sendReq(session, a, nullptr, nullptr, nullptr);
    PPMS_SvrSvcEvent_destroy(req);
    return 0;
}

// Runs the viewer against a live server: settings_ and proxies_ are client handles opened for each
// test, and record_ owns the last record given by read(). The base SetUp has to run first because
// it starts the server, and the base TearDown last because it stops it.
class Viewer : public dmset::Store {
protected:
    void SetUp() override
    {
        dmset::Store::SetUp();
        viewertest::napAnswers().clear();
        gLines.clear();
        // Installed after the base SetUp, which resets the services, and before the setting client
        // is created, so requests from that client find this handler.
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, serve);
        ASSERT_EQ(PDS_DMSettingSvc_createIns(&settings_), 0u);
        ASSERT_EQ(PComm_ProxySettingSvc_createIns(&proxies_), 0u);
    }
    void TearDown() override
    {
        // Tests that install keepLine leave it in place, so it is taken out here, before the
        // cleanup below can log anything into gLines.
        androidhost_log_set_hook(nullptr, nullptr);
        PDS_DMProfileViewer_destroyPSTProfileInfo(record_);
        PComm_ProxySettingSvc_destroy(proxies_);
        PDS_DMSettingSvc_destroy(settings_);
        dmset::Store::TearDown();
    }
    // Returns the id that addProfile writes into p. The user name and password are fixed, so a
    // test can tell whether an update of address or port kept them.
    uint16_t addProxy(const std::string &name, const std::string &address, const std::string &port)
    {
        PComm_ProxyInfo p{};
        p.port = ustr(port);
        p.name = ustr(name);
        p.address = ustr(address);
        p.userName = ustr("puser");
        p.password = ustr("ppass");
        EXPECT_EQ(0u, PComm_ProxySettingSvc_addProfile(proxies_, &p));
        // Releases only the strings, as p itself is on the stack; the id is still read from it
        // afterwards.
        PComm_ProxySettingSvc_freeProfileStrings(&p);
        return p.id;
    }
    // Profile 1 as the settings server stores it.
    void storeProfile(uint16_t proxyId, uint8_t napId, const std::function<void(PDS_DMProfile &)> &adjust = {})
    {
        PDS_DMProfile p;
        dmset::fill(p, "srv1", "Operator");
        p.proxyId = proxyId;
        p.napId = napId;
        p.authPref = 2;
        p.masterProfile = 1;
        // fill() names the node "profile1", which is also the text of a connection reference in
        // these tests. With "acc1" the two cannot be confused, and a later write that fell back to
        // a default name would show.
        free(p.pwcAccountNodeName);
        p.pwcAccountNodeName = ustr("acc1");
        if (adjust)
            adjust(p);
        int32_t isNew = -1;
        ASSERT_EQ(0u, PDS_DMSettingSvrSvc_setProfile(&p, &isNew));
        // The viewer's getProfile takes no profile id and these tests expect it to read profile 1,
        // so the first profile in the fresh registry has to get that id.
        ASSERT_EQ(1u, p.profileId);
        // A new profile takes its id as proxy reference; the reference
        // wanted here is stored by a second write.
        p.proxyId = proxyId;
        // p now carries profile id 1, so this call replaces the profile and does not add a second
        // one. For storeProfile(0, 3) it is this write that leaves the proxy reference at 0.
        ASSERT_EQ(0u, PDS_DMSettingSvrSvc_setProfile(&p, &isNew));
        PDS_DMProfile_clear(&p);
    }
    // Frees the record of the previous call, so a pointer from an earlier read() is dead after the
    // next one. Clearing record_ first means a failed read gives null and TearDown does not free
    // the old record twice.
    PDS_PSTProfileInfo *read()
    {
        PDS_DMProfileViewer_destroyPSTProfileInfo(record_);
        record_ = nullptr;
        EXPECT_EQ(0u, PDS_DMProfileViewer_getProfile(settings_, &record_));
        return record_;
    }
    // Reads profile 1 through the setting service and not the viewer, so a mistake in the viewer's
    // own reading cannot hide one in its writing. The caller destroys the result.
    PDS_DMProfile *stored()
    {
        PDS_DMProfile *p = nullptr;
        EXPECT_EQ(0u, PDS_DMSettingSvc_getProfilebyID(settings_, 1, &p));
        return p;
    }
    // Dumps the whole registry table as text. The fixed order and the hex values make two dumps
    // equal exactly when paths, keys and value bytes are equal, so one string comparison shows
    // whether anything was written.
    std::string storedRows() { return sql("select path, keyId, hex(value) from registry_table order by 1, 2;"); }
    PDS_DMSettingSvc *settings_ = nullptr;
    PComm_ProxySettingSvc *proxies_ = nullptr;
    PDS_PSTProfileInfo *record_ = nullptr;
};

// Replaces a string the record owns with a malloc copy, including the terminating zero. A null
// field is fine because free accepts null; an empty value gives an empty string, not null.
void setText(char *&field, const std::string &value)
{
    free(field);
    field = static_cast<char *>(malloc(value.size() + 1));
    memcpy(field, value.c_str(), value.size() + 1);
}

} // namespace

TEST_F(Viewer, ReadsProfileOneWithItsProxyProfile)
{
    uint16_t proxy = addProxy("profile1", "proxy.example", "8080");
    storeProfile(proxy, 0, [](PDS_DMProfile &p) {
        p.readOnly = 1;
        p.locked = 1;
        p.allowBackgroundUIMode = 2;
    });
    PDS_PSTProfileInfo *r = read();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1u, bIsUsedProxy);
    EXPECT_STREQ("srv1", r->pcServerAuthName);
    EXPECT_STREQ("srvpass", r->pcServerAuthSecret);
    EXPECT_STREQ("snonce", r->pcServerAuthData);
    // Neither fill() nor storeProfile sets a credential level, an application id or an address
    // type, so SRVCRED, CLCRED, w7 and URI are supplied while the record is built.
    EXPECT_STREQ("SRVCRED", r->pcServerCredLevel);
    EXPECT_STREQ("user", r->pcClientAuthName);
    EXPECT_STREQ("clipass", r->pcClientAuthSecret);
    EXPECT_STREQ("cnonce", r->pcClientAuthData);
    EXPECT_STREQ("CLCRED", r->pcClientCredLevel);
    EXPECT_STREQ("w7", r->pcAppID);
    EXPECT_STREQ("Operator", r->pcName);
    EXPECT_STREQ("srv1", r->pcServerID);
    EXPECT_STREQ("profile1", r->pcPrefConRef);
    EXPECT_STREQ("profile1", r->pcConRef);
    EXPECT_STREQ("URI", r->pcAddrType);
    EXPECT_STREQ("http://127.0.0.1/dm", r->pcServerAddr);
    EXPECT_STREQ("80", r->pcServerPort);
    EXPECT_STREQ("proxy.example", r->pcProxyAddr);
    EXPECT_STREQ("8080", r->pcProxyPort);
    EXPECT_EQ(2u, r->serverAuthType);
    EXPECT_EQ(2u, r->authPref);
    EXPECT_EQ(2u, r->backgroundUIMode);
    EXPECT_EQ(1u, r->informativeUIMode);
    EXPECT_EQ(1u, r->serverAlertsAllowed);
    EXPECT_EQ(1u, r->locked);
    // writable is the inverse of the stored readOnly: 1 was stored, so 0 is read. The update test
    // goes the other way, writing writable 0 and finding readOnly 1.
    EXPECT_EQ(0u, r->writable);
    EXPECT_EQ(1u, r->visible);
}

TEST_F(Viewer, AProfileOnANetworkAccessPointReadsWithoutAProxy)
{
    storeProfile(0, 3);
    PDS_PSTProfileInfo *r = read();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0u, bIsUsedProxy);
    // The stored number becomes text: napId 3 reads as "profile3" in both references. Validation
    // passes that text to the lookup, and a write turns "profile4" back into napId 4.
    EXPECT_STREQ("profile3", r->pcPrefConRef);
    EXPECT_STREQ("profile3", r->pcConRef);
    EXPECT_EQ(nullptr, r->pcProxyAddr);
    EXPECT_EQ(nullptr, r->pcProxyPort);
}

TEST_F(Viewer, ValidationTakesTheRulesInTurn)
{
    uint16_t proxy = addProxy("profile1", "proxy.example", "8080");
    storeProfile(proxy, 0);
    // Pairs on either side of a limit: secrets and nonces may have 31 characters but not 32, and
    // addresses 255 but not 256.
    const std::string long31(31, 's'), long32(32, 's'), addr255(255, 'a'), addr256(256, 'a');
    // Each row changes at most one field of a record that is otherwise valid, so a result of 0 can
    // only come from that field. The flags do not share one range: informativeUIMode may be 2,
    // while visible and serverAlertsAllowed may not.
    struct Row {
        const char *what;
        std::function<void(PDS_PSTProfileInfo &)> change;
        int32_t valid;
    } rows[] = {
        {"as read", [](PDS_PSTProfileInfo &) {}, 1},
        {"W7 in capitals", [](PDS_PSTProfileInfo &r) { setText(r.pcAppID, "W7"); }, 1},
        {"another application", [](PDS_PSTProfileInfo &r) { setText(r.pcAppID, "w8"); }, 0},
        {"name with a point", [](PDS_PSTProfileInfo &r) { setText(r.pcName, "Op.er"); }, 0},
        {"server id with a star", [](PDS_PSTProfileInfo &r) { setText(r.pcServerID, "srv*"); }, 0},
        {"unknown proxy name", [](PDS_PSTProfileInfo &r) { setText(r.pcConRef, "profile2"); }, 0},
        {"empty reference", [](PDS_PSTProfileInfo &r) { setText(r.pcPrefConRef, ""); }, 0},
        {"preference 0", [](PDS_PSTProfileInfo &r) { r.authPref = 0; }, 0},
        {"preference 4", [](PDS_PSTProfileInfo &r) { r.authPref = 4; }, 0},
        {"address of 255", [&](PDS_PSTProfileInfo &r) { setText(r.pcServerAddr, addr255); }, 1},
        {"address of 256", [&](PDS_PSTProfileInfo &r) { setText(r.pcServerAddr, addr256); }, 0},
        {"uri in lower case", [](PDS_PSTProfileInfo &r) { setText(r.pcAddrType, "uri"); }, 1},
        {"address type URL", [](PDS_PSTProfileInfo &r) { setText(r.pcAddrType, "URL"); }, 0},
        {"port 0", [](PDS_PSTProfileInfo &r) { setText(r.pcServerPort, "0"); }, 0},
        {"port 65535", [](PDS_PSTProfileInfo &r) { setText(r.pcServerPort, "65535"); }, 1},
        {"port with a letter", [](PDS_PSTProfileInfo &r) { setText(r.pcServerPort, "8a"); }, 0},
        {"srvcred in lower case", [](PDS_PSTProfileInfo &r) { setText(r.pcServerCredLevel, "srvcred"); }, 1},
        {"server level CLCRED", [](PDS_PSTProfileInfo &r) { setText(r.pcServerCredLevel, "CLCRED"); }, 0},
        {"server auth name with =", [](PDS_PSTProfileInfo &r) { setText(r.pcServerAuthName, "a=b"); }, 0},
        {"server secret of 31", [&](PDS_PSTProfileInfo &r) { setText(r.pcServerAuthSecret, long31); }, 1},
        {"server secret of 32", [&](PDS_PSTProfileInfo &r) { setText(r.pcServerAuthSecret, long32); }, 0},
        {"server nonce of 32", [&](PDS_PSTProfileInfo &r) { setText(r.pcServerAuthData, long32); }, 0},
        {"server auth type 4", [](PDS_PSTProfileInfo &r) { r.serverAuthType = 4; }, 0},
        {"client name with a space", [](PDS_PSTProfileInfo &r) { setText(r.pcClientAuthName, "a b"); }, 0},
        {"client secret of 32", [&](PDS_PSTProfileInfo &r) { setText(r.pcClientAuthSecret, long32); }, 0},
        {"client nonce of 32", [&](PDS_PSTProfileInfo &r) { setText(r.pcClientAuthData, long32); }, 0},
        {"client auth type 0", [](PDS_PSTProfileInfo &r) { r.clientAuthType = 0; }, 0},
        {"flag 2", [](PDS_PSTProfileInfo &r) { r.visible = 2; }, 0},
        {"alerts flag 2", [](PDS_PSTProfileInfo &r) { r.serverAlertsAllowed = 2; }, 0},
        {"background mode 3", [](PDS_PSTProfileInfo &r) { r.backgroundUIMode = 3; }, 0},
        {"informative mode 2", [](PDS_PSTProfileInfo &r) { r.informativeUIMode = 2; }, 1},
        {"proxy address of 256", [&](PDS_PSTProfileInfo &r) { setText(r.pcProxyAddr, addr256); }, 0},
        {"proxy port 70000", [](PDS_PSTProfileInfo &r) { setText(r.pcProxyPort, "70000"); }, 0},
    };
    for (const Row &row : rows) {
        // A new record for each row, because change() edits it in place; with a shared one, the
        // first refused value would make every later row fail too.
        PDS_PSTProfileInfo *r = read();
        ASSERT_NE(nullptr, r);
        row.change(*r);
        EXPECT_EQ(row.valid, PDS_DMProfileViewer_isValidatePSTProfileInfo(r)) << row.what;
    }
}

TEST_F(Viewer, ANetworkAccessPointReferenceNeedsANonZeroNapId)
{
    storeProfile(0, 3);
    PDS_PSTProfileInfo *r = read();
    ASSERT_NE(nullptr, r);
    viewertest::napId() = 1;
    EXPECT_EQ(1, PDS_DMProfileViewer_isValidatePSTProfileInfo(r));
    // Both references are looked up, the preferred one and the actual one, hence two equal
    // entries. The list is compared here because the next validation may add to it.
    EXPECT_EQ((std::vector<std::string>{"profile3", "profile3"}), viewertest::napAnswers());
    viewertest::napId() = 0;
    EXPECT_EQ(0, PDS_DMProfileViewer_isValidatePSTProfileInfo(r));
    // The id is a static that SetUp does not restore, so leaving it at 0 would make network access
    // point references invalid in later tests of the same process.
    viewertest::napId() = 1;
}

TEST_F(Viewer, ARecordThatFailsValidationIsRefusedAndStoresNothing)
{
    uint16_t proxy = addProxy("profile1", "proxy.example", "8080");
    storeProfile(proxy, 0);
    PDS_PSTProfileInfo *r = read();
    ASSERT_NE(nullptr, r);
    setText(r->pcName, "Renamed");
    setText(r->pcProxyPort, "9090");
    // Only this field is invalid; the new name and proxy port are acceptable. If the proxy profile
    // were written before the whole record was checked, port 9090 would show in the rows compared
    // below.
    setText(r->pcServerPort, "0");
    std::string before = storedRows();
    EXPECT_EQ(PDS_DMPROFILEVIEWER_E_INVALID, PDS_DMProfileViewer_updateProfile(settings_, r));
    EXPECT_EQ(before, storedRows());
}

TEST_F(Viewer, AnUnchangedWriteLeavesTheProxyProfileAloneAndAChangedOneUpdatesIt)
{
    uint16_t proxy = addProxy("profile1", "proxy.example", "8080");
    // fill() leaves trustedServer at 0, so storing 1 reveals an update that builds the profile
    // from the form alone and does not start from what is stored.
    storeProfile(proxy, 0, [](PDS_DMProfile &p) { p.trustedServer = 1; });
    androidhost_log_set_hook(keepLine, nullptr);
    PDS_PSTProfileInfo *r = read();
    ASSERT_NE(nullptr, r);
    setText(r->pcProxyAddr, "PROXY.example"); // the same without regard to case
    EXPECT_EQ(0u, PDS_DMProfileViewer_updateProfile(settings_, r));
    EXPECT_TRUE(logged("Proxy Settings are not changes so calling destroy proxy profile info"));
    // The two messages differ by the word "not", so neither contains the other. This check has to
    // precede the second update, which does log the line.
    EXPECT_FALSE(logged("Proxy Settings are changes so calling update Profile"));

    setText(r->pcProxyPort, "9090");
    setText(r->pcName, "Renamed");
    // Zero values are used on purpose: both must arrive in the store as given, with writable
    // turned into readOnly 1 and the background mode kept at 0, not replaced by a default.
    r->writable = 0;
    r->backgroundUIMode = 0;
    EXPECT_EQ(0u, PDS_DMProfileViewer_updateProfile(settings_, r));
    EXPECT_TRUE(logged("Proxy Settings are changes so calling update Profile"));
    PComm_ProxyInfo *info = nullptr;
    ASSERT_EQ(0u, PComm_ProxySettingSvc_getProfilebyID(proxies_, proxy, &info));
    EXPECT_EQ("9090", narrow(info->port));
    // The record still says "PROXY.example", yet the stored spelling stays: an address that
    // differs only in case counts as unchanged, even when the port next to it is updated.
    EXPECT_EQ("proxy.example", narrow(info->address));
    EXPECT_EQ("puser", narrow(info->userName));
    PComm_ProxySettingSvc_destroyProxyInfo(info);

    PDS_DMProfile *p = stored();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("Renamed", narrow(p->pwcProfileName));
    EXPECT_EQ(1u, p->readOnly);
    EXPECT_EQ(0u, p->allowBackgroundUIMode);
    EXPECT_EQ(proxy, p->proxyId);
    EXPECT_EQ(0u, p->napId);
    // What the account form does not carry stays as stored.
    EXPECT_EQ("acc1", narrow(p->pwcAccountNodeName));
    EXPECT_EQ(1u, p->masterProfile);
    EXPECT_EQ(1u, p->enabled);
    EXPECT_EQ(1u, p->trustedServer);
    PDS_DMProfile_destroy(p);
}

TEST_F(Viewer, ANetworkAccessPointProfileWritesBackWithoutTheProxyStore)
{
    storeProfile(0, 3);
    PDS_PSTProfileInfo *r = read();
    ASSERT_NE(nullptr, r);
    setText(r->pcPrefConRef, "profile4");
    setText(r->pcConRef, "profile4");
    androidhost_log_set_hook(keepLine, nullptr);
    EXPECT_EQ(0u, PDS_DMProfileViewer_updateProfile(settings_, r));
    EXPECT_FALSE(logged("PComm_ProxySettingSvc_getProfilebyID"));
    PDS_DMProfile *p = stored();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(4u, p->napId);
    EXPECT_EQ(0u, p->proxyId);
    PDS_DMProfile_destroy(p);

    // A number no NAP reference can hold is refused, not cut down.
    setText(r->pcPrefConRef, "profile300");
    setText(r->pcConRef, "profile300");
    std::string before = storedRows();
    // The lookup answers 1 for any text, so validation lets "profile300" pass and the refusal
    // comes from the conversion. Cut to eight bits, 300 would become 44 and point to another
    // access point.
    EXPECT_EQ(PLANG_E_RANGE, PDS_DMProfileViewer_updateProfile(settings_, r));
    EXPECT_EQ(before, storedRows());
}

TEST_F(Viewer, SmallValidatorsAndConversions)
{
    EXPECT_EQ(1, PDS_DMProfileViewer_isValidAuthType(3));
    EXPECT_EQ(0, PDS_DMProfileViewer_isValidAuthType(0));
    EXPECT_EQ(1, PDS_DMProfileViewer_isValidBoolData(1));
    EXPECT_EQ(0, PDS_DMProfileViewer_isValidBoolData(2));
    EXPECT_EQ(1, PDS_DMProfileViewer_isValidllowSANMode(2));
    EXPECT_EQ(0, PDS_DMProfileViewer_isValidllowSANMode(3));
    // A null string counts as having length 0, so it passes a limit of 0, while the two characters
    // of "ab" exceed a limit of 1.
    EXPECT_EQ(1, PDS_DMProfileViewer_isValidLength(nullptr, 0));
    EXPECT_EQ(0, PDS_DMProfileViewer_isValidLength("ab", 1));
    PDS_DMProfileViewer_destroyPSTProfileInfo(nullptr);

    // UTF-8 both ways, and malformed UTF-8 refused.
    storeProfile(0, 3, [](PDS_DMProfile &p) {
        free(p.pwcProfileName);
        // Room for three units and a terminator, which calloc leaves zero.
        p.pwcProfileName = static_cast<PLang_UChar *>(calloc(4, sizeof(PLang_UChar)));
        p.pwcProfileName[0] = 0x00E9;
        // A surrogate pair for one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. It must
        // become the single four-byte sequence F0 9F 98 80, not three bytes for each half; 0x00E9
        // before it becomes C3 A9.
        p.pwcProfileName[1] = 0xD83D;
        p.pwcProfileName[2] = 0xDE00;
    });
    PDS_PSTProfileInfo *r = read();
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("\xC3\xA9\xF0\x9F\x98\x80", r->pcName);
    PDS_DMProfile *p = nullptr;
    ASSERT_EQ(0u, PDS_DMProfileViewer_setAppDMProfileInfo(r, &p));
    EXPECT_EQ(0x00E9u, p->pwcProfileName[0]);
    EXPECT_EQ(0xD83Du, p->pwcProfileName[1]);
    EXPECT_EQ(0xDE00u, p->pwcProfileName[2]);
    EXPECT_EQ(1u, p->profileId);
    PDS_DMProfile_destroy(p);
    // C3 opens a two-byte sequence, but the terminator follows it, so the conversion has to fail
    // and not read past the end.
    setText(r->pcName, "\xC3");
    EXPECT_NE(0u, PDS_DMProfileViewer_setAppDMProfileInfo(r, &p));
}

// An update with each allocation failing in turn (and, in the second pass,
// every one after it): it stores the new account and its proxy profile
// whole, or answers a failure and leaves both as they were; everything is
// freed (the AddressSanitizer build's leak check).
TEST_F(Viewer, AnUpdateRunningOutOfMemoryStoresTheRecordWholeOrNothing)
{
    uint16_t proxy = addProxy("profile1", "proxy.example", "8080");
    storeProfile(proxy, 0);
    // Two records are needed side by side, one to apply the change and one to undo it. read()
    // would free the first, so these are fetched directly and freed at the end of the test.
    PDS_PSTProfileInfo *old = nullptr, *fresh = nullptr;
    ASSERT_EQ(0u, PDS_DMProfileViewer_getProfile(settings_, &old));
    ASSERT_EQ(0u, PDS_DMProfileViewer_getProfile(settings_, &fresh));
    setText(fresh->pcProxyPort, "9090");
    setText(fresh->pcName, "Renamed");
    // The stored form as this viewer writes it, before and after.
    ASSERT_EQ(0u, PDS_DMProfileViewer_updateProfile(settings_, old));
    const std::string before = storedRows();
    // With a limit that is never reached no allocation fails; this run only counts them, and
    // disarm returns the count that bounds the loop.
    allocfail_arm(LONG_MAX, 0);
    ASSERT_EQ(0u, PDS_DMProfileViewer_updateProfile(settings_, fresh));
    long total = allocfail_disarm();
    const std::string after = storedRows();
    // If the two states were equal, the comparison in the loop would hold whatever the update did.
    ASSERT_NE(before, after);
    ASSERT_GT(total, 20);
    ASSERT_EQ(0u, PDS_DMProfileViewer_updateProfile(settings_, old));
    for (int persistent = 0; persistent < 2; ++persistent)
        for (long k = 1; k <= total; ++k) {
            const std::string at = "failing allocation " + std::to_string(k) + (persistent ? " and on" : "");
            allocfail_arm(k, persistent);
            DM_Status st = PDS_DMProfileViewer_updateProfile(settings_, fresh);
            // Disarmed before the checks, since reading the rows and building the message allocate
            // as well.
            allocfail_disarm();
            // Read by another connection: a transaction left open shows too.
            EXPECT_EQ(st == 0 ? after : before, storedRows()) << at << ": " << st;
            // Leaves the loop and not the test, so both records are still freed. The second pass
            // stops after its first step because the failure stays set.
            if (HasFailure())
                break;
            // Success is possible although an allocation failed, provided everything was stored.
            // Only then is the old record written back; after a failure the store is already in
            // its earlier state.
            if (st == 0) {
                ASSERT_EQ(0u, PDS_DMProfileViewer_updateProfile(settings_, old)) << at;
            }
        }
    PDS_DMProfileViewer_destroyPSTProfileInfo(old);
    PDS_DMProfileViewer_destroyPSTProfileInfo(fresh);
}

