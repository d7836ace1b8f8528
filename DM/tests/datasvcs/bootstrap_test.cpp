// The factory bootstrap and client provisioning against the DM server
// service, the profile store and the proxy store of a fresh registry; the
// stored rows are read with the sqlite3 tool, the fixtures judged by
// xmllint first.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "PDS_DMBootstrap.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_DMSvrSvc.h"
#include "PDS_GenericAlert.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "bootstrap_doubles.hpp"
#include "dmsettings_fixture.hpp"
#include "dmsvrsvc_doubles.hpp"

namespace {

using dmset::fill;
using dmset::narrow;
using dmset::ustr;

// Tool output ends in a newline, so "0\n" from a shell echo becomes "0" and can be compared
// directly.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// What a test keeps of a service request: its event id and the first payload word, copied out
// while the handler holds the event.
struct Arrived {
    uint32_t id;
    uintptr_t word0;
};

// Runs the bootstrap against a fresh store with a started DM server service. Tests put a document
// into dataDir_, call bootstrap() and then judge the stored rows, the recorded FOTA calls, the
// marker file and the log.
class Bootstrap : public dmset::Store {
protected:
    void SetUp() override
    {
        // The base goes first because it provides root_, from which the data directory is built.
        dmset::Store::SetUp();
        svrdbl::reset();
        bootdbl::reset();
        dataDir_ = root_ + "/data/data/com.quenor.android.dmclient/";
        dmtest::commandOutput("mkdir -p '" + dataDir_ + "'");
        ASSERT_EQ(DM_PBase_Object_createIns(PDS_DMSvrSvc_getClassInfo, &svc_), 0u);
        ASSERT_EQ(DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_START, PPMS_PluginFn)(svc_), 0u);
        // Service requests are noted and then passed on to the real service, so a test sees the
        // arrival and the service still acts on it. Other event types are passed on without being
        // noted.
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, [this](PPMS_IPlugin *, PPMS_SvrSvcEvent *req) {
            if (req->type == PPMS_EVT_SERVICE_REQUEST)
                arrived_.push_back({req->eventId, req->payload[0]});
            return DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_HANDLE_EVENT, PPMS_PluginEventFn)(svc_, req);
        });
        log_.start();
    }
    void TearDown() override
    {
        log_.stop();
        // The store goes down while svc_ still exists, because the handler set in SetUp forwards
        // to that object.
        dmset::Store::TearDown();
        DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_STOP, PPMS_PluginFn)(svc_);
        DM_PBase_Object_destoryIns(PDS_DMSvrSvc_getClassInfo, svc_);
    }
    void useDocument(const std::string &fixture)
    {
        std::string path = std::string(DM_BOOTSTRAP_DATA) + "/" + fixture;
        // The exit code is echoed after the tool's own messages, so the text equals "0" only when
        // xmllint both succeeded and printed nothing.
        ASSERT_EQ(trimmed(dmtest::commandOutput("xmllint --noout '" + path + "' 2>&1; echo $?")), "0") << fixture;
        dmtest::commandOutput("cp '" + path + "' '" + dataDir_ + "dmfactorybootstrap.xml'");
    }
    // Skips the xmllint check, which lets tests write malformed text. The temporary stream closes
    // at the end of the statement, so the file is complete before the bootstrap reads it.
    void writeDocument(const std::string &text) { std::ofstream(dataDir_ + "dmfactorybootstrap.xml") << text; }
    bool markerExists() { return std::ifstream(dataDir_ + "bootstrap.dat").good(); }
    // Clears done first, so a 1 seen afterwards was written by the call itself.
    DM_Status bootstrap(uint8_t *done)
    {
        *done = 0;
        return PDS_DMBootstrap_handleFactoryBootstrap(done);
    }
    // The stored profiles' ids, in id order.
    std::string profileIds()
    {
        // Cuts the settings path off each row and leaves the id, one per line: accounts 1 and 2
        // give "1\n2\n". One keyId is selected so that a profile counts once, however many rows it
        // has. The order is that of text, which matches the numbers for single digits.
        return sql("select substr(path, length('" + settingsPath("/") +
                   "') + 1) from registry_table where keyId=34 and path like '" + settingsPath("/%") +
                   "' order by path;");
    }
    std::map<std::string, std::string> profile(int id)
    {
        // The value is fetched as hex so that its bytes survive the tool's text output, then
        // decoded into name and value pairs.
        return dmset::decode(trimmed(sql("select hex(value) from registry_table where keyId=34 and path='" +
                                         settingsPath("/" + std::to_string(id)) + "';")));
    }
    // The proxy store's profiles, read back through its own decoder.
    std::vector<PComm_ProxyInfo *> proxies()
    {
        // Tries ids 1 to 5 and skips those without a profile, so the result may be shorter and an
        // index is not an id. The caller must release each record with
        // PComm_ProxySettingSvc_destroyProxyInfo.
        std::vector<PComm_ProxyInfo *> out;
        PComm_ProxySettingSvc *svc = nullptr;
        PComm_ProxySettingSvc_createIns(&svc);
        for (uint16_t id = 1; id <= 5; ++id) {
            PComm_ProxyInfo *p = nullptr;
            if (PComm_ProxySettingSvc_getProfilebyID(svc, id, &p) == 0 && p != nullptr)
                out.push_back(p);
        }
        PComm_ProxySettingSvc_destroy(svc);
        return out;
    }
    // Writes each proxy as id:name/flag and a space, and releases the records on the way. A proxy
    // 1 named corp with flag 1 gives "1:corp/1 ".
    std::string proxyNames()
    {
        std::string out;
        for (PComm_ProxyInfo *p : proxies()) {
            out += std::to_string(p->id) + ":" + narrow(p->name) + "/" + std::to_string(p->flag) + " ";
            PComm_ProxySettingSvc_destroyProxyInfo(p);
        }
        return out;
    }
    // Counts raw rows, so it also notices a proxy row that the decoder in proxies() would not
    // return.
    std::string proxyRows() { return sql("select count(*) from registry_table where path like '%proxy%';"); }
    bool logHas(const std::string &needle) { return log_.has(needle); }
    void *svc_ = nullptr;
    std::string dataDir_;
    std::vector<Arrived> arrived_;
    dmset::LogLines log_;
};

// The widest run: accounts, their proxies, the FOTA package, the call order, what the log may
// hold, and a second request after success.
TEST_F(Bootstrap, TwoAccountsWithoutProxyElementGetFlagOnlyProxiesThePackageAndTheMarker)
{
    useDocument("two_accounts.xml");
    uint8_t done = 0;
    ASSERT_EQ(bootstrap(&done), 0u);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(markerExists());
    EXPECT_EQ(profileIds(), "1\n2\n") << "the parameters before DMAcc made no account";

    auto one = profile(1);
    EXPECT_EQ(one["serverID"], "op.srv");
    EXPECT_EQ(one["serverAuthSecret"], "a&b") << "a reference inside a value keeps the value whole";
    EXPECT_EQ(one["serverAuth"], "3");
    EXPECT_EQ(one["clientAuth"], "1");
    EXPECT_EQ(one["authPref"], "2") << "an unknown name is digest";
    EXPECT_EQ(one["background"], "2");
    EXPECT_EQ(one["nap"], "7");
    EXPECT_EQ(one["proxyId"], "1") << "the store gives an account its own id as proxy id";
    // The flags are checked through the setting proxy's decoded record rather than the raw row.
    // Each fetched profile is destroyed before p is used again.
    PDS_DMProfile *p = nullptr;
    PDS_DMSettingSvc *proxy = nullptr;
    ASSERT_EQ(PDS_DMSettingSvc_createIns(&proxy), 0u);
    ASSERT_EQ(PDS_DMSettingSvc_getProfilebyID(proxy, 1, &p), 0u);
    EXPECT_EQ(p->locked, 0) << "a text other than YES or NO leaves the flag";
    EXPECT_EQ(p->allowServerAlerts, 1);
    EXPECT_EQ(p->enabled, 1);
    PDS_DMSettingSvc_DestroyProfile(p);
    ASSERT_EQ(PDS_DMSettingSvc_getProfilebyID(proxy, 2, &p), 0u);
    EXPECT_EQ(narrow(p->pwcServerID), "second.srv");
    EXPECT_EQ(p->trustedServer, 1);
    EXPECT_EQ(p->allowInformativeUIMode, 0u);
    PDS_DMSettingSvc_DestroyProfile(p);
    PDS_DMSettingSvc_destroy(proxy);

    EXPECT_EQ(proxyNames(), "1:1/1 2:2/1 ") << "no early proxy parameter reached a record";

    ASSERT_EQ(bootdbl::rec().packages.size(), 1u);
    const bootdbl::Package &pkg = bootdbl::rec().packages[0];
    // The package record itself carries id 0, while field2 holds what was passed as dmProfileId
    // and ties it to account 1.
    EXPECT_EQ(pkg.id, 0);
    EXPECT_EQ(pkg.field2, 1);
    EXPECT_EQ(pkg.askCountDl, 3u);
    EXPECT_EQ(pkg.askIntervalDl, 1u);
    EXPECT_EQ(pkg.askTimeoutDl, 180u);
    EXPECT_EQ(pkg.askCountIn, 3u);
    EXPECT_EQ(pkg.askIntervalIn, 1u);
    EXPECT_EQ(pkg.askTimeoutIn, 180u);
    EXPECT_EQ(pkg.severity, 2u);
    EXPECT_EQ(pkg.mandatory, 0u);
    EXPECT_EQ(pkg.fwType, 0u);
    EXPECT_EQ(pkg.dldType, 1u);
    EXPECT_EQ(pkg.name, "Flash");
    EXPECT_EQ(pkg.node, "Package");
    EXPECT_EQ(pkg.version, bootdbl::kSwVersion);
    EXPECT_EQ(pkg.promptDl, "A new software update for your phone is available. Download now?");
    EXPECT_EQ(pkg.promptIn, "A new software update for your phone has been downloaded. Install now?");
    std::vector<std::string> fota(bootdbl::rec().calls.begin() + 1, bootdbl::rec().calls.end());
    EXPECT_EQ(fota, (std::vector<std::string>{"fota create", "fota delete 1", "fota set", "fota destroy"}));

    EXPECT_EQ(bootdbl::rec().calls.front(), "device id");
    EXPECT_TRUE(logHas("Device MEID read"));
    // The log may say that the identifier was read but must not contain it, nor the first
    // account's server secret.
    for (const std::string &l : log_.lines) {
        EXPECT_EQ(l.find(bootdbl::kDeviceId), std::string::npos) << l;
        EXPECT_EQ(l.find("a&b"), std::string::npos) << l;
    }

    // Once the marker exists nothing more is stored.
    bootdbl::reset();
    // Counts the whole table, so an extra row of whatever kind would show. The second request
    // succeeds with done at 0 and does not even read the device id.
    std::string rows = sql("select count(*) from registry_table;");
    ASSERT_EQ(bootstrap(&done), 0u);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(sql("select count(*) from registry_table;"), rows);
    EXPECT_TRUE(bootdbl::rec().calls.empty());
}

// Account 1 takes the document's proxy, named corp. Account 2 has none of its own and gets a
// flag-only record named after its id, as when the document has no proxy element.
TEST_F(Bootstrap, AProxyCountBelowTheAccountsIsRaisedAndSurplusElementsAreIgnored)
{
    useDocument("proxy_below.xml");
    uint8_t done = 0;
    ASSERT_EQ(bootstrap(&done), 0u);
    EXPECT_EQ(profileIds(), "1\n2\n");
    EXPECT_EQ(proxyNames(), "1:corp/1 2:2/1 ");
    // proxyNames() released the records it read, so they are fetched again here and released at
    // the end of the test.
    std::vector<PComm_ProxyInfo *> stored = proxies();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(narrow(stored[0]->address), "10.0.0.8");
    EXPECT_EQ(narrow(stored[0]->port), "3128");
    EXPECT_EQ(narrow(stored[0]->userName), "pu");
    EXPECT_EQ(narrow(stored[0]->password), "pp");
    for (PComm_ProxyInfo *p : stored)
        PComm_ProxySettingSvc_destroyProxyInfo(p);
}

TEST_F(Bootstrap, ElementsBeyondTheCountsAndALowerCaseEndTagStoreNothingMore)
{
    useDocument("surplus.xml");
    uint8_t done = 0;
    ASSERT_EQ(bootstrap(&done), 0u);
    EXPECT_EQ(profileIds(), "1\n");
    auto one = profile(1);
    EXPECT_EQ(one["serverID"], "only.srv");
    EXPECT_EQ(one["profileName"], "Only");
    EXPECT_EQ(one["serverPort"], "8081") << "the lower-case end tag did not advance";
    EXPECT_EQ(proxyNames(), "1:first/1 ");
}

// A failed account does not stop the others, but it withholds both the package and the marker. The
// account that was accepted gets id 1, so the refused one used up no id.
TEST_F(Bootstrap, ARefusedAccountLeavesNoMarkerAndTheNextRequestRunsAgain)
{
    useDocument("refused.xml");
    uint8_t done = 0;
    EXPECT_EQ(bootstrap(&done), PDS_DMPROFILE_E_BAD_CHAR) << "the first failure, not the last proxy's status";
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(markerExists());
    EXPECT_TRUE(bootdbl::rec().packages.empty());
    EXPECT_EQ(profileIds(), "1\n") << "the other account is still stored";
    EXPECT_EQ(profile(1)["serverID"], "good.srv");

    // Through the server service: event 1009 is answered with 2060 and
    // the whole bootstrap runs again.
    PPMS_ISvrContext *server = nullptr;
    PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server);
    // Forgets the direct call's records, so the device id entry checked below can only come from
    // the run started by the event.
    bootdbl::reset();
    PPMS_SvrSvcEvent *req = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_DMSVRSVC_FACTORY_BOOTSTRAP, 1);
    ASSERT_EQ(PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, req), 0u);
    // Handles events until the request has arrived, at most 20 times, so a lost request fails the
    // assertion below instead of hanging. The handler notes the request and forwards it within one
    // call, so the service has had its turn when the loop ends.
    for (int i = 0; i < 20 && arrived_.empty(); ++i)
        PPMS_ISvrContext_handleEvent(server);
    ASSERT_FALSE(arrived_.empty());
    EXPECT_EQ(arrived_[0].id, PDS_DMSVRSVC_FACTORY_BOOTSTRAP);
    EXPECT_EQ(bootdbl::rec().calls.front(), "device id") << "the bootstrap ran again";
    EXPECT_FALSE(markerExists());

    // Mended, the document completes.
    writeDocument("<DMFactorysetting><DMAcc count=\"1\"><Profile><Name>Fixed</Name><ServerID>fixed.srv</ServerID>"
                  "<ServerAddress>http://h/</ServerAddress></Profile></DMAcc></DMFactorysetting>");
    // The marker appears only now, after a run in which no account failed.
    EXPECT_EQ(bootstrap(&done), 0u);
    EXPECT_TRUE(markerExists());
}

// Each case must fail with done set to 1 and leave profiles, proxies, package and marker absent.
// Only a nonzero status is asked for, not a particular one.
TEST_F(Bootstrap, DocumentsThatCannotBeReadStoreNothing)
{
    struct Case {
        const char *name;
        const char *text; // null: no document at all
    };
    for (const Case &c : {Case{"missing", nullptr}, Case{"not well-formed", "<DMFactorysetting><DMAcc count=\"1\">"},
                          Case{"count too large", "<DMAcc count=\"100000000\"/>"}}) {
        SCOPED_TRACE(c.name);
        // Removes the document of the pass before, without which the case with null text would
        // read an old one.
        remove((dataDir_ + "dmfactorybootstrap.xml").c_str());
        if (c.text != nullptr)
            writeDocument(c.text);
        bootdbl::reset();
        uint8_t done = 0;
        EXPECT_NE(bootstrap(&done), 0u);
        EXPECT_EQ(done, 1);
        EXPECT_FALSE(markerExists());
        EXPECT_EQ(profileIds(), "");
        EXPECT_EQ(proxyRows(), "0\n");
        EXPECT_TRUE(bootdbl::rec().packages.empty());
        EXPECT_TRUE(logHas("Bootstrap parse error"));
    }
    // A null done pointer is answered with status 1.
    EXPECT_EQ(PDS_DMBootstrap_handleFactoryBootstrap(nullptr), 1u);
}

// Such a count is not an error: the run succeeds, but the profile inside the element is not
// stored.
TEST_F(Bootstrap, ACountOfZeroOrNotANumberTakesNoParameter)
{
    for (const char *count : {"0", "two"}) {
        SCOPED_TRACE(count);
        writeDocument(std::string("<DMFactorysetting><DMAcc count=\"") + count +
                      "\"><Profile><Name>X</Name><ServerID>x.srv</ServerID></Profile></DMAcc></DMFactorysetting>");
        uint8_t done = 0;
        // The first pass succeeds and may leave the marker, which would make the second pass
        // return early and prove nothing.
        remove((dataDir_ + "bootstrap.dat").c_str());
        EXPECT_EQ(bootstrap(&done), 0u);
        EXPECT_EQ(profileIds(), "");
    }
}

// The return value is 1 when there is no file, even though its directory exists, and 0 after a
// removal. The content is no real database, so the file is removed whatever it holds.
TEST_F(Bootstrap, DeletingTheDatabaseRemovesOnlyAnExistingFile)
{
    std::string dir = root_ + "/dmregistry";
    dmtest::commandOutput("mkdir -p '" + dir + "'");
    EXPECT_EQ(PDS_deleteAllDetails(), 1u) << "no file";
    std::ofstream(dir + "/registry.db") << "x";
    EXPECT_EQ(PDS_deleteAllDetails(), 0u);
    EXPECT_FALSE(std::ifstream(dir + "/registry.db").good());
}

// Client provisioning: records handed over as the server service would.
class Provisioning : public Bootstrap {
protected:
    // Stores an account directly; its last session start as given.
    uint16_t stored(const std::string &serverId, int64_t lastStart, uint8_t locked = 0, uint8_t master = 0)
    {
        PDS_DMProfile p;
        fill(p, serverId, "N" + serverId);
        p.lastSessionStartTime = lastStart;
        p.locked = locked;
        p.masterProfile = master;
        int32_t isNew = 0;
        EXPECT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), 0u);
        // The id was assigned by the store during setProfile and is taken before the profile is
        // cleared.
        uint16_t id = p.profileId;
        PDS_DMProfile_clear(&p);
        PComm_ProxySettingSvc *svc = nullptr;
        PComm_ProxySettingSvc_createIns(&svc);
        PComm_ProxyInfo x{};
        x.flag = 1;
        // Named after the account's id, so a later check can tell an old proxy record that was
        // rewritten from a newly added one.
        x.name = ustr("px" + std::to_string(id));
        PComm_ProxySettingSvc_addProfile(svc, &x);
        PComm_ProxySettingSvc_freeProfileStrings(&x);
        PComm_ProxySettingSvc_destroy(svc);
        return id;
    }
    DM_Status provision(const std::string &serverId, uint8_t mode = 0, const std::string &proxyAddr = "10.1.1.1")
    {
        // Both records are allocated on the heap and handed over. This helper neither reads nor
        // frees them after the call.
        auto *p = static_cast<PDS_DMProfile *>(calloc(1, sizeof(PDS_DMProfile)));
        fill(*p, serverId, "P" + serverId);
        auto *x = static_cast<PComm_ProxyInfo *>(calloc(1, sizeof(PComm_ProxyInfo)));
        x->flag = 1;
        x->address = ustr(proxyAddr);
        x->name = ustr("newproxy");
        return PDS_DMClientProvisioning(mode, p, x);
    }
    std::string serverOf(int id) { return profile(id)["serverID"]; }
};

// Rows run from an empty store to a full one of five accounts, and each checks the id taken, the
// proxy id, the locked flag and the number of profiles.
TEST_F(Provisioning, TheAccountGoesWhereTheTableSays)
{
    struct Case {
        const char *name;
        std::vector<int64_t> lastStarts; // one stored account each, servers s1..sN
        std::string serverId;
        int replaced;  // the id that holds the new account afterwards
        uint8_t locked; // its locked flag
    };
    // In a full store the lowest last start wins, the first entry is passed over and a tie keeps
    // the earlier id. With {5, 9, 0, 3, 0} ids 3 and 5 were never used and 3 comes first. With {1,
    // 9, 4, 3, 8} the lowest is id 1, which is skipped, so the 3 at id 4 is taken. With {5, 3, 4,
    // 3, 8} ids 2 and 4 tie and 2 is taken. Only the account put into an empty store becomes
    // locked.
    const Case cases[] = {
        {"empty store", {}, "new.srv", 1, 1},
        {"same server replaced in place", {5, 9}, "s2", 2, 0},
        {"fewer than five: a new id", {5, 9}, "new.srv", 3, 0},
        {"five: a never-used one first", {5, 9, 0, 3, 0}, "new.srv", 3, 0},
        {"five: the least recently used", {5, 9, 4, 3, 8}, "new.srv", 4, 0},
        {"five: the first entry never chosen", {1, 9, 4, 3, 8}, "new.srv", 4, 0},
        {"five: a tie goes to the earlier entry", {5, 3, 4, 3, 8}, "new.srv", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs an empty store, so that the accounts stored next get ids 1 to N in order.
        // The framework's own SetUp and TearDown surround the loop, which keeps the pairs
        // balanced.
        TearDown();
        SetUp();
        for (size_t i = 0; i < c.lastStarts.size(); ++i)
            stored("s" + std::to_string(i + 1), c.lastStarts[i]);
        ASSERT_EQ(provision(c.serverId), 0u);
        EXPECT_EQ(serverOf(c.replaced), c.serverId);
        auto f = profile(c.replaced);
        EXPECT_EQ(f["proxyId"], std::to_string(c.replaced));
        PDS_DMSettingSvc *proxy = nullptr;
        PDS_DMProfile *p = nullptr;
        ASSERT_EQ(PDS_DMSettingSvc_createIns(&proxy), 0u);
        ASSERT_EQ(PDS_DMSettingSvc_getProfilebyID(proxy, c.replaced, &p), 0u);
        EXPECT_EQ(p->locked, c.locked);
        PDS_DMSettingSvc_DestroyProfile(p);
        PDS_DMSettingSvc_destroy(proxy);
        // A replacement keeps the number of accounts and a new id adds one: two stored and id 3
        // taken give 3, five stored and id 4 taken give 5, an empty store gives 1.
        size_t count = std::max<size_t>(c.lastStarts.size(), static_cast<size_t>(c.replaced));
        std::string ids = profileIds();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), static_cast<long>(count));
        // A replaced account's proxy profile is rewritten under its name.
        for (PComm_ProxyInfo *x : proxies()) {
            // Holds only for an account that was replaced. The record handed over was named
            // newproxy, yet the stored name stays px2 for id 2 while the address becomes the new
            // one.
            if (x->id == c.replaced && c.replaced <= static_cast<int>(c.lastStarts.size())) {
                EXPECT_EQ(narrow(x->name), "px" + std::to_string(c.replaced));
                EXPECT_EQ(narrow(x->address), "10.1.1.1");
            }
            PComm_ProxySettingSvc_destroyProxyInfo(x);
        }
    }
}

// Both accounts have an alert waiting. Replacing s2 must drop the alert of profile 2 and leave
// that of profile 1.
TEST_F(Provisioning, AReplacedAccountLosesItsPendingGenericAlert)
{
    stored("s1", 5);
    stored("s2", 9);
    for (uint16_t id : {1, 2}) {
        PDS_GenericAlert alert = {ustr("./FwUpdate/x"), ustr("org.x"), ustr("c"), ustr("d"), ustr("text/plain"), id};
        ASSERT_EQ(PDS_GenericAlert_writeGenericAlert(&alert), 0u);
        // The strings still belong to the test after the write and are freed here one by one.
        for (PLang_UChar *t : {alert.pwcSourceURI, alert.pwcAlertType, alert.pwcCorrelator, alert.pwcData,
                               alert.pwcFormat})
            free(t);
    }
    ASSERT_EQ(provision("s2"), 0u);
    for (uint16_t id : {1, 2}) {
        PDS_GenericAlertList list = {};
        ASSERT_EQ(PDS_GenericAlert_getAllGenericAlert(&list, id), 0u);
        EXPECT_EQ(list.count, id == 1 ? 1u : 0u) << "profile " << id;
        PDS_GenericAlert_freeAllGenericAlert(&list);
    }
}

TEST_F(Provisioning, ALockedOrMasterAccountIsNeverReplaced)
{
    struct Case {
        const char *name;
        std::vector<std::pair<uint8_t, uint8_t>> flags; // {locked, master} of s1..sN
        std::vector<int64_t> lastStarts;
        std::string serverId;
        DM_Status status;
        int replaced; // 0: nothing changed
    };
    // In the third row ids 2 and 3 were never used but are protected, and id 1 is never chosen, so
    // 5 with start 7 beats 4 with start 9. In the last row only id 1 is unprotected, which leaves
    // no candidate. A server match with a protected account fails at once, although free ids
    // remain.
    const Case cases[] = {
        {"locked match", {{0, 0}, {1, 0}}, {5, 9}, "s2", PDS_DMPROFILE_E_LOCKED, 0},
        {"master match", {{0, 1}, {0, 0}}, {5, 9}, "s1", PDS_DMPROFILE_E_LOCKED, 0},
        {"protected entries skipped by the choice",
         {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 0}},
         {5, 0, 0, 9, 7},
         "new.srv",
         0,
         5},
        {"nothing left to choose",
         {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 1}},
         {5, 0, 0, 9, 7},
         "new.srv",
         PDS_DMPROFILE_E_NO_FREE_ID,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (size_t i = 0; i < c.flags.size(); ++i)
            stored("s" + std::to_string(i + 1), c.lastStarts[i], c.flags[i].first, c.flags[i].second);
        // The snapshot holds the values as well as the keys, so a row changed in place is noticed,
        // not just one added or removed.
        std::string before = sql("select path, keyId, hex(value) from registry_table order by path, keyId;");
        EXPECT_EQ(provision(c.serverId, 1), c.status);
        if (c.replaced == 0) {
            EXPECT_EQ(sql("select path, keyId, hex(value) from registry_table order by path, keyId;"), before);
        } else {
            EXPECT_EQ(serverOf(c.replaced), c.serverId);
        }
    }
}

// The three accounts get ids 1, 2 and 3 in the order they are stored, so the single event must
// carry 3. A post from the mode 0 call would have carried 2.
TEST_F(Provisioning, ModeOnePostsTheNewAccountsId)
{
    PPMS_ISvrContext *server = nullptr;
    PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server);
    stored("s1", 5);
    ASSERT_EQ(provision("new.srv", 0), 0u);
    ASSERT_EQ(provision("other.srv", 1), 0u);
    for (int i = 0; i < 20 && arrived_.empty(); ++i)
        PPMS_ISvrContext_handleEvent(server);
    ASSERT_EQ(arrived_.size(), 1u) << "mode 0 posted nothing";
    EXPECT_EQ(arrived_[0].id, PDS_DMSVRSVC_CPBOOTSTRAP);
    EXPECT_EQ(arrived_[0].word0, 3u);
    EXPECT_TRUE(logHas("PDS_DMClientProvisioning: Profile Bootstraped"));
    // Without a profile the call returns 1.
    EXPECT_EQ(PDS_DMClientProvisioning(1, nullptr, nullptr), 1u);
}

} // namespace
