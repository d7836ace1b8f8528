// The FOTA package records and pending requests through requests 3037-3044,
// their stored form decoded by a Python struct reader, and the limits of
// the store.
#include <map>
#include <vector>

#include "fotasettings_fixture.hpp"

namespace {

using fotaset::Answer;
using fotaset::narrow;
using fotaset::ustr;

class FotaSettings : public fotaset::Requests {};

// A package with every field set to a value of its own.
void fillPackage(PDS_FOTAPkgInfo &p)
{
    // Zeroing leaves usPkgID at 0, so the first store of this package adds it instead of updating
    // one.
    memset(&p, 0, sizeof p);
    p.timeStamp = 0x1122334455ull;
    p.askCountBeforeDownload = 3;
    p.askIntervalBeforeDownload = 1;
    p.askTimeoutBeforeDownload = 180;
    p.askCountBeforeInstall = 4;
    p.askIntervalBeforeInstall = 2;
    p.askTimeoutBeforeInstall = 181;
    p.deferralTime = 60000;
    p.postponementTime = 0x99887766ull;
    p.ePkgState = 7;
    p.severity = 2;
    p.mandatory = 1;
    p.execType = 2;
    p.fwType = 1;
    p.pkgName = ustr("Flash");
    p.nodeName = ustr("Pkg1");
    p.pkgVersion = ustr("1.0");
    p.downloadUrl = ustr("http://127.0.0.1/dd");
    p.downloadAndUpdateUrl = ustr("http://127.0.0.1/du");
    p.pkgPath = ustr("");
    p.promptBeforeDownload = nullptr; // stored as an empty string
    p.promptBeforeInstall = ustr("Install?");
    p.correlator = ustr("corr-1");
    p.dmProfileId = 1;
    p.eDldType = 5;
    p.estimatedDownloadTime = 30;
    p.estimatedInstallTime = 90;
}

// Frees the nine strings, which must come from the heap or be null, and zeroes the rest. The id
// goes too, so a test that still wants to update the package must not clear it first.
void clearPackage(PDS_FOTAPkgInfo &p)
{
    for (PLang_UChar *s : {p.pkgName, p.nodeName, p.pkgVersion, p.downloadUrl, p.downloadAndUpdateUrl, p.pkgPath,
                           p.promptBeforeDownload, p.promptBeforeInstall, p.correlator})
        free(s);
    memset(&p, 0, sizeof p);
}

std::map<std::string, std::string> decode(const std::string &hex) { return dmset::decodeWith(FOTA_PKG_DECODER, hex); }

TEST_F(FotaSettings, StoredRecordFollowsItsLayout)
{
    PDS_FOTAPkgInfo p;
    fillPackage(p);
    // A name outside ASCII keeps its UTF-16 units.
    free(p.pkgName);
    // Three units and the zero that ends them, which calloc supplies; heap memory is needed
    // because clearPackage frees the name.
    p.pkgName = static_cast<PLang_UChar *>(calloc(4, sizeof(PLang_UChar)));
    p.pkgName[0] = 0x00E9;
    p.pkgName[1] = 0x4E2D;
    p.pkgName[2] = 'x';
    ASSERT_EQ(store(p), 1u);
    EXPECT_EQ(p.usPkgID, 1u);
    clearPackage(p);

    // Key 1 of the PACKAGEDATA folder holds the id as text: "1" is the single UTF-16 unit 0x0031,
    // stored low byte first as 3100 with no terminator.
    EXPECT_EQ(sql("select keyType, hex(value) from registry_table where path='" + fotaset::path() + "' and keyId=1;"),
              "2|3100\n");
    // The record is key 1 of the package's own folder, so one package takes two rows.
    EXPECT_EQ(sql("select keyType from registry_table where path='" + fotaset::path("/1") + "' and keyId=1;"), "9\n");
    std::string hex = blob(1);
    auto f = decode(hex);
    // The nine strings in their stored order have 3, 0, 19, 0, 8, 4, 19, 3
    // and 6 units.
    unsigned units = 3 + 0 + 19 + 0 + 8 + 4 + 19 + 3 + 6;
    // A string costs two bytes for a unit plus a two-byte length and a two-byte separator. Here
    // the units sum to 62, so the size is 2 * (62 + 18) + 105 = 265 bytes. Of the fixed 105, the
    // decoder reports 104 as the tail below.
    EXPECT_EQ(hex.size() / 2, 2 * (units + 2 * 9) + 105);
    // The decoder gives text for every field, numbers in decimal and strings in UTF-8: units 00E9
    // and 4E2D become the bytes C3 A9 and E4 B8 AD. The counters, the last attempt and the
    // noPending flag are not set by fillPackage; they show what a new record starts with.
    std::map<std::string, std::string> expected = {
        {"pkgName", "\xC3\xA9\xE4\xB8\xADx"},
        {"pkgPath", ""},
        {"downloadUrl", "http://127.0.0.1/dd"},
        {"promptBeforeDownload", ""},
        {"promptBeforeInstall", "Install?"},
        {"nodeName", "Pkg1"},
        {"downloadAndUpdateUrl", "http://127.0.0.1/du"},
        {"pkgVersion", "1.0"},
        {"correlator", "corr-1"},
        {"separators_ok", "True"},
        {"size_ok", "True"},
        {"tail_size", "104"},
        {"end_zero", "True"},
        {"pkgId", "1"},
        {"profileId", "1"},
        {"askCountBD", "3"},
        {"askIntervalBD", "1"},
        {"askTimeoutBD", "180"},
        {"askCountBI", "4"},
        {"askIntervalBI", "2"},
        {"askTimeoutBI", "181"},
        {"retryCount", "0"},
        {"reservedCounter", "0"},
        {"deferral", "60000"},
        {"estDownload", "30"},
        {"estInstall", "90"},
        {"state", "7"},
        {"severity", "2"},
        {"mandatory", "1"},
        {"execType", "2"},
        {"fwType", "1"},
        {"noPending", "1"},
        {"reserved", "0"},
        {"postponement", std::to_string(0x99887766ull)},
        {"timeStamp", std::to_string(0x1122334455ull)},
        {"lastAttempt", "0"},
        {"dldType", "5"},
    };
    for (const auto &e : expected)
        EXPECT_EQ(f[e.first], e.second) << e.first;

    // An empty string is its zero length and the separator alone.
    EXPECT_NE(hex.find("0000" "3000" "1300"), std::string::npos) << "empty PkgData before the 19-unit URL";
}

TEST_F(FotaSettings, PackagesRoundTripThroughTheRequests)
{
    // With no package stored the list request fails with this status; it does not answer with a
    // list of count 0.
    expectFailure(PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ, 0, PDS_FOTASETTING_E_NONE);
    PDS_FOTAPkgInfo p;
    fillPackage(p);
    ASSERT_EQ(store(p), 1u);
    PDS_FOTAPkgInfo *got = get(1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(narrow(got->pkgName), "Flash");
    EXPECT_EQ(narrow(got->nodeName), "Pkg1");
    EXPECT_EQ(narrow(got->correlator), "corr-1");
    // The prompt was stored from a null pointer and comes back as an allocated empty string, so
    // null and empty are one and the same once stored.
    ASSERT_NE(got->promptBeforeDownload, nullptr);
    EXPECT_EQ(narrow(got->promptBeforeDownload), "");
    EXPECT_EQ(got->timeStamp, p.timeStamp);
    EXPECT_EQ(got->postponementTime, p.postponementTime);
    EXPECT_EQ(got->askTimeoutBeforeInstall, 181u);
    EXPECT_EQ(got->estimatedInstallTime, 90u);
    EXPECT_EQ(got->eDldType, 5u);
    EXPECT_EQ(got->usPkgID, 1u);
    PDS_FotaSettingSvc_DestroyPkgInfo(got);

    // An update replaces the client's fields; the caller keeps its strings.
    p.ePkgState = 3;
    free(p.pkgVersion);
    p.pkgVersion = ustr("2.0");
    free(p.correlator);
    p.correlator = nullptr;
    // p still holds usPkgID 1 from the first store, so this replaces record 1 and adds nothing.
    // The null correlator overwrites "corr-1" and is read back as "" below.
    ASSERT_EQ(store(p), 1u);
    EXPECT_EQ(narrow(p.pkgVersion), "2.0");
    EXPECT_EQ(storeNew("Second"), 2u);

    Answer a = request(PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ);
    ASSERT_EQ(a.kind, PPMS_EVT_ANSWER);
    auto *list = reinterpret_cast<PDS_FOTAPkgInfoList *>(a.w[1]);
    ASSERT_EQ(list->count, 2u);
    // Because the records lie side by side in one block, the list has to be released as a whole
    // through PDS_FotaSettingSvc_DestroyAllPkgInfo.
    EXPECT_EQ(list->records[1], list->records[0] + 1) << "the records share one block";
    EXPECT_EQ(list->records[0]->ePkgState, 3u);
    EXPECT_EQ(narrow(list->records[0]->pkgVersion), "2.0");
    EXPECT_EQ(narrow(list->records[0]->correlator), "");
    EXPECT_EQ(narrow(list->records[1]->pkgName), "Second");
    EXPECT_EQ(list->records[1]->usPkgID, 2u);
    PDS_FotaSettingSvc_DestroyAllPkgInfo(list);

    expectDone(PDS_FOTASettingSvc_DELETE_PKGINFO_REQ, 1);
    EXPECT_EQ(sql("select count(*) from registry_table where path='" + fotaset::path("/1") + "';"), "0\n");
    expectFailure(PDS_FOTASettingSvc_GET_PKGINFO_REQ, 1, PPMS_REG_E_NO_KEY);
    // Deleting twice is an error, not a silent success, with the same status as reading a package
    // that is gone.
    expectFailure(PDS_FOTASettingSvc_DELETE_PKGINFO_REQ, 1, PPMS_REG_E_NO_KEY);
    // An update of a package that is gone is refused and stores nothing.
    std::string before = rows();
    // p still carries id 1 while only package 2 is left. An unknown id is not taken as a request
    // to add, so the row count must stay the same.
    expectFailure(PDS_FOTASettingSvc_SET_PKGINFO_REQ, reinterpret_cast<uintptr_t>(&p), PPMS_REG_E_NO_KEY);
    EXPECT_EQ(rows(), before);
    clearPackage(p);
    // Word 0 is the address of the package; 0 stands for a null pointer and is refused as such.
    expectFailure(PDS_FOTASettingSvc_SET_PKGINFO_REQ, 0, PLANG_E_NULL);
}

TEST_F(FotaSettings, IdsAreReusedAndTheEleventhPackageIsRefused)
{
    // On an empty store the ids run upwards from 1, and ten packages fill it.
    for (uint16_t id = 1; id <= 10; ++id)
        ASSERT_EQ(storeNew("P" + std::to_string(id)), id);
    std::string before = rows();
    PDS_FOTAPkgInfo extra = {};
    extra.pkgName = ustr("P11");
    expectFailure(PDS_FOTASettingSvc_SET_PKGINFO_REQ, reinterpret_cast<uintptr_t>(&extra), PDS_FOTASETTING_E_FULL);
    // A refused add leaves the caller's id at 0, so the same structure could be stored again as a
    // new package.
    EXPECT_EQ(extra.usPkgID, 0u);
    EXPECT_EQ(rows(), before) << "nothing of the eleventh package is written";
    free(extra.pkgName);

    // The lowest free id is taken: with 1, 2 and 4 left, the next is 3.
    for (uint16_t id : {10, 9, 8, 7, 6, 5, 3})
        expectDone(PDS_FOTASettingSvc_DELETE_PKGINFO_REQ, id);
    EXPECT_EQ(storeNew("again"), 3u);
    // Now 1, 2, 3 and 4 are taken, so the search passes over 4 and stops at 5.
    EXPECT_EQ(storeNew("next"), 5u);
    PDS_FOTAPkgInfo *got = get(3);
    ASSERT_NE(got, nullptr);
    // The reused id must show the new package, with nothing left of the deleted "P3".
    EXPECT_EQ(narrow(got->pkgName), "again");
    PDS_FotaSettingSvc_DestroyPkgInfo(got);
}

TEST_F(FotaSettings, PendingRequestsLiveInThePackageRecord)
{
    // On an empty store this request fails with the registry's own status, unlike the package
    // list, which answers PDS_FOTASETTING_E_NONE there.
    expectFailure(PDS_FOTASettingSvc_GET_ALL_PENDINGREQ_REQ, 0, PPMS_REG_E_NO_KEY);
    PDS_FOTAPkgInfo p;
    fillPackage(p);
    ASSERT_EQ(store(p), 1u);
    // The second package gets no pending request, so the list further down must leave it out.
    ASSERT_EQ(storeNew("Other"), 2u);
    // A package that exists without a request is told apart from a missing package, which gives
    // PPMS_REG_E_NO_KEY.
    expectFailure(PDS_FOTASettingSvc_GET_PENDINGREQ_REQ, 1, PDS_FOTASETTING_E_NO_PENDING);
    expectFailure(PDS_FOTASettingSvc_GET_ALL_PENDINGREQ_REQ, 0, PDS_FOTASETTING_E_NO_PENDING);

    // The values differ from those of fillPackage, so a field that was not written, or was taken
    // from the package, shows up when the request is read back.
    PDS_FOTAPendingReq q = {};
    q.requestTime = 1000;
    q.lastAttemptTime = 2000;
    q.retryCount = 2;
    q.reservedCounter = 0;
    q.deferralTime = 300000;
    q.execType = 1;
    q.mandatory = 0;
    q.ePkgState = 9; // read only
    q.pkgName = ustr("Renamed");
    q.usPkgID = 1;
    q.postponementTime = 3000;
    q.eDldType = 4;
    expectDone(PDS_FOTASettingSvc_SET_PENDINGREQ_REQ, 1, reinterpret_cast<uintptr_t>(&q));
    expectFailure(PDS_FOTASettingSvc_SET_PENDINGREQ_REQ, 1, PLANG_E_NULL, 0);
    // Word 0 picks the package, not the structure: q.usPkgID is 1, yet with 7 in word 0 the call
    // fails because package 7 does not exist.
    expectFailure(PDS_FOTASettingSvc_SET_PENDINGREQ_REQ, 7, PPMS_REG_E_NO_KEY, reinterpret_cast<uintptr_t>(&q));
    free(q.pkgName);

    Answer a = request(PDS_FOTASettingSvc_GET_PENDINGREQ_REQ, 1);
    ASSERT_EQ(a.kind, PPMS_EVT_ANSWER);
    auto *got = reinterpret_cast<PDS_FOTAPendingReq *>(a.w[1]);
    EXPECT_EQ(got->requestTime, 1000u);
    EXPECT_EQ(got->lastAttemptTime, 2000u);
    EXPECT_EQ(got->retryCount, 2u);
    EXPECT_EQ(got->deferralTime, 300000u);
    EXPECT_EQ(got->execType, 1u);
    EXPECT_EQ(got->mandatory, 0u);
    // 7 is the state set by fillPackage; the 9 in q was dropped.
    EXPECT_EQ(got->ePkgState, 7u) << "the state is not written back";
    EXPECT_EQ(narrow(got->pkgName), "Renamed");
    EXPECT_EQ(got->usPkgID, 1u);
    EXPECT_EQ(got->postponementTime, 3000u);
    EXPECT_EQ(got->eDldType, 4u);
    PDS_FotaSettingSvc_DestroyPendingReq(got);

    // The package's name, exec type and times are the request's now.
    PDS_FOTAPkgInfo *pkg = get(1);
    ASSERT_NE(pkg, nullptr);
    EXPECT_EQ(narrow(pkg->pkgName), "Renamed");
    EXPECT_EQ(pkg->execType, 1u);
    // Package and request share one stored field here: the request time of 1000 has replaced the
    // time stamp 0x1122334455.
    EXPECT_EQ(pkg->timeStamp, 1000u);
    EXPECT_EQ(pkg->postponementTime, 3000u);
    PDS_FotaSettingSvc_DestroyPkgInfo(pkg);

    // A package update keeps the pending request and its own fields.
    ASSERT_EQ(store(p), 1u);
    clearPackage(p);
    auto f = decode(blob(1));
    // The flag is inverted: 0 means a request is pending. A new record has 1.
    EXPECT_EQ(f["noPending"], "0");
    // These two came from q, and p has not overwritten them although it was stored later.
    EXPECT_EQ(f["retryCount"], "2");
    EXPECT_EQ(f["lastAttempt"], "2000");

    a = request(PDS_FOTASettingSvc_GET_ALL_PENDINGREQ_REQ);
    ASSERT_EQ(a.kind, PPMS_EVT_ANSWER);
    auto *list = reinterpret_cast<PDS_FOTAPendingReqList *>(a.w[1]);
    // Two packages are stored, but only package 1 has a request.
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(list->records[0]->usPkgID, 1u);
    PDS_FotaSettingSvc_DestroyAllPendingReq(list);

    // Deleting the request keeps the package with the deferral reset.
    expectDone(PDS_FOTASettingSvc_DELETE_PENDINGREQ_REQ, 1);
    expectFailure(PDS_FOTASettingSvc_GET_PENDINGREQ_REQ, 1, PDS_FOTASETTING_E_NO_PENDING);
    pkg = get(1);
    ASSERT_NE(pkg, nullptr);
    EXPECT_EQ(pkg->deferralTime, 60000u);
    // Neither q (3000) nor p (0x99887766) had a postponement of 0, so this value can come only
    // from deleting the request.
    EXPECT_EQ(pkg->postponementTime, 0u);
    PDS_FotaSettingSvc_DestroyPkgInfo(pkg);
    expectFailure(PDS_FOTASettingSvc_DELETE_PENDINGREQ_REQ, 4, PPMS_REG_E_NO_KEY);
}

// The value is 2 * sum(n + 2) + 105 bytes and may not exceed 3500: with
// the other strings empty, PkgData of n units gives 2n + 141 bytes, so
// 1679 units (3499 bytes) are the most that fit.
TEST_F(FotaSettings, ARecordThatWouldNotFitIsRefusedBeforeAnythingIsWritten)
{
    struct Case {
        const char *what;
        // Lengths of the two strings under test; the other seven stay null and are stored as
        // empty.
        size_t pkgDataUnits, correlatorUnits;
        bool fits;
    } cases[] = {
        {"the longest that fits", 1679, 0, true},
        {"one unit over", 1680, 0, false},
        {"split between PkgData and correlator", 1000, 680, false},
        {"past a 16-bit length", 70000, 0, false},
    };
    // The fixed part is 2 * 18 + 105 = 141 bytes. 1679 units make 3499 bytes; 1680 make 3501, one
    // past the limit, and so do 1000 + 680, since the sum counts and not a single string. 70000
    // units do not fit the two-byte length field, so the check must work on the full length.
    for (const Case &c : cases) {
        std::string before = rows();
        PDS_FOTAPkgInfo p = {};
        p.pkgPath = ustr(std::string(c.pkgDataUnits, 'p'));
        p.correlator = ustr(std::string(c.correlatorUnits, 'c'));
        Answer a = request(PDS_FOTASettingSvc_SET_PKGINFO_REQ, reinterpret_cast<uintptr_t>(&p));
        if (c.fits) {
            EXPECT_EQ(a.kind, PPMS_EVT_ANSWER) << c.what;
            // Two hex digits stand for one byte.
            EXPECT_EQ(blob(p.usPkgID).size(), 2u * 3499) << c.what;
            // Removing the package lets the following cases start from an empty store again.
            expectDone(PDS_FOTASettingSvc_DELETE_PKGINFO_REQ, p.usPkgID);
        } else {
            EXPECT_EQ(a.kind, PPMS_EVT_ERROR_ANSWER) << c.what;
            EXPECT_EQ(a.w[0], PDS_FOTASETTING_E_TOO_LONG) << c.what;
            // The id is handed out only when the record fits; neither the caller's structure nor
            // the table shows a trace of the refused package.
            EXPECT_EQ(p.usPkgID, 0u) << c.what;
            EXPECT_EQ(rows(), before) << c.what;
        }
        free(p.pkgPath);
        free(p.correlator);
    }

    // An update that would not fit leaves the stored record as it was.
    ASSERT_EQ(storeNew("Kept"), 1u);
    std::string stored = blob(1);
    PDS_FOTAPkgInfo p = {};
    p.usPkgID = 1;
    p.pkgName = ustr("Kept");
    // With the four units of "Kept" this gives 2 * (2004 + 18) + 105 = 4149 bytes, well over 3500.
    p.correlator = ustr(std::string(2000, 'c'));
    expectFailure(PDS_FOTASettingSvc_SET_PKGINFO_REQ, reinterpret_cast<uintptr_t>(&p), PDS_FOTASETTING_E_TOO_LONG);
    // The size is checked before the old value is replaced, so the record stays the same byte for
    // byte.
    EXPECT_EQ(blob(1), stored);
    free(p.pkgName);
    free(p.correlator);
}

TEST_F(FotaSettings, ADamagedRecordIsRefused)
{
    ASSERT_EQ(storeNew("Whole"), 1u);
    // "Whole" has five units, so the intact record is 2 * (5 + 18) + 105 = 151 bytes, or 302 hex
    // digits. Cutting 20 digits takes 10 bytes off the end; keeping 10 digits leaves the first
    // length and one and a half units of the name. FFFF replaces that first length by 65535, far
    // more than the record holds.
    std::string whole = blob(1);
    struct Case {
        const char *what;
        std::string hex;
    } cases[] = {
        {"empty", ""},
        {"cut in the tail", whole.substr(0, whole.size() - 20)},
        {"a length past the end", "FFFF" + whole.substr(4)},
        {"cut in the strings", whole.substr(0, 10)},
    };
    for (const Case &c : cases) {
        // The tool changes the row while the server is running, and the next request has to see
        // the new value.
        sql("update registry_table set value=X'" + c.hex + "' where path='" + fotaset::path("/1") + "' and keyId=1;");
        // A record that cannot be parsed gives the status of an empty store, not a partly filled
        // package.
        expectFailure(PDS_FOTASettingSvc_GET_PKGINFO_REQ, 1, PDS_FOTASETTING_E_NONE);
        EXPECT_EQ(blob(1), c.hex) << c.what << ": the damaged record is not touched";
    }
    // The last damaged value is still in place and belongs to the sole package, so both lists fail
    // as well.
    expectFailure(PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ, 0, PDS_FOTASETTING_E_NONE);
    expectFailure(PDS_FOTASettingSvc_GET_ALL_PENDINGREQ_REQ, 0, PDS_FOTASETTING_E_NONE);
}

TEST_F(FotaSettings, OtherEventsAreLeftAlone)
{
    // Called directly, without a session: a null event returns 1.
    EXPECT_EQ(PDS_FOTASettingSvrSvcHandler_handleEvent(nullptr, nullptr), 1u);
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, 3007, 2);
    // 3007 lies outside the requests 3037 to 3044, so the handler returns 0 and leaves the event
    // alone; the test still owns it and destroys it.
    EXPECT_EQ(PDS_FOTASettingSvrSvcHandler_handleEvent(nullptr, ev), 0u);
    PPMS_SvrSvcEvent_destroy(ev);
}

TEST_F(FotaSettings, PackagesAndPendingRequestsSurviveARestart)
{
    PDS_FOTAPkgInfo p;
    fillPackage(p);
    ASSERT_EQ(store(p), 1u);
    clearPackage(p);
    ASSERT_EQ(storeNew("Two"), 2u);
    PDS_FOTAPendingReq q = {};
    q.pkgName = ustr("Two");
    q.retryCount = 1;
    expectDone(PDS_FOTASettingSvc_SET_PENDINGREQ_REQ, 2, reinterpret_cast<uintptr_t>(&q));
    free(q.pkgName);
    // Both records are kept as hex so that the comparison after the restart covers every stored
    // byte.
    std::string stored = blob(1) + blob(2);

    FILE *marker = fopen((root_ + "/data/data/com.quenor.android.dmclient/bootstrap.dat").c_str(), "w");
    ASSERT_NE(marker, nullptr);
    fclose(marker);
    // Shutdown runs from the inside out: session, server, adaptor.
    PPMS_IAppSession_close(app_);
    // If an assertion fails before openSession sets a new session, TearDown must not get the
    // closed one.
    app_ = nullptr;
    PPMS_ISvrMgr_stopSvr(svrMgr_, PPMS_PLUGIN_DMSVR);
    dmtest::adaptorUninit();
    // Counted while the server is down, so the rows are in the database and not just in its
    // memory: two id keys and two records.
    EXPECT_EQ(sql("select count(*) from registry_table where path like '%PACKAGEDATA%';"), "4\n");
    dmtest::adaptorInit();
    // The manager is fetched again because openSession and TearDown use svrMgr_ for the new run.
    DMClientAdaptor_getSvrMgr(&svrMgr_);
    ASSERT_EQ(PPMS_ISvrMgr_startSvr(svrMgr_, PPMS_PLUGIN_DMSVR), 0u);
    openSession();

    EXPECT_EQ(blob(1) + blob(2), stored);
    PDS_FOTAPkgInfo *got = get(1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(narrow(got->downloadAndUpdateUrl), "http://127.0.0.1/du");
    EXPECT_EQ(got->timeStamp, 0x1122334455ull);
    PDS_FotaSettingSvc_DestroyPkgInfo(got);
    Answer a = request(PDS_FOTASettingSvc_GET_ALL_PENDINGREQ_REQ);
    ASSERT_EQ(a.kind, PPMS_EVT_ANSWER);
    auto *list = reinterpret_cast<PDS_FOTAPendingReqList *>(a.w[1]);
    // Package 1 has no request, so the flag that tells the two apart has survived too.
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(list->records[0]->usPkgID, 2u);
    EXPECT_EQ(list->records[0]->retryCount, 1u);
    PDS_FotaSettingSvc_DestroyAllPendingReq(list);
    // The ids 1 and 2 are known to be taken after the restart, so the numbering goes on at 3 and
    // overwrites nothing.
    EXPECT_EQ(storeNew("Three"), 3u);
}

} // namespace
