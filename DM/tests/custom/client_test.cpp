// The DM client adaptor before and around the runtime, the default
// credentials, and the release of service events (leaks and double frees
// are the sanitizer build's to find).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "DMClientAdaptorExt.h"
#include "PDS_AppRequests.h"
#include "PDS_PluginClientAdaptor.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMProfile.h"
#include "PDS_DMSettingSvc.h"
#include "PLang_Status.h"
#include "custom_fixture.hpp"

namespace {

using customtest::narrow;


// Works out the expected digest through OpenSSL, apart from the code under test, as lower-case
// hex.
std::string md5Hex(const std::string &in)
{
    // Room for the longest digest OpenSSL makes; n then says how many bytes were filled, 16 for
    // MD5.
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), d, &n, EVP_md5(), nullptr);
    std::string out;
    // Two hex digits and the terminator. The zero padding matters: byte 0x0a must add "0a", or the
    // text would fall short of 32 characters.
    char b[3];
    for (unsigned int i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", d[i]);
        out += b;
    }
    return out;
}

using ClientAdaptor = DataDirTest;

TEST_F(ClientAdaptor, BeforeInitNothingIsThere)
{
    // The marker is never dereferenced. It is a recognisable non-null value, so the check below
    // shows that the call reports success yet leaves the caller's pointer as it was.
    auto *marker = reinterpret_cast<PPMS_ISvrContext *>(0x1234);
    PPMS_ISvrContext *ctx = marker;
    EXPECT_EQ(PLANG_OK, DMClientAdaptor_getCurrentSvr(&ctx));
    EXPECT_EQ(marker, ctx);
    EXPECT_EQ(PPMS_E_NULL, DMClientAdaptor_processSAN(nullptr, 4));
}

TEST_F(ClientAdaptor, DeletesTheDatabaseFile)
{
    iotest::writeFile(data("reg.db"), "x");
    EXPECT_EQ(PLANG_OK, DMClientAdaptor_delete_database(data("reg.db").c_str()));
    EXPECT_FALSE(iotest::exists(data("reg.db")));
    // The file went with the first call, so the same path now fails, as a null path does.
    EXPECT_EQ(PLANG_FAILURE, DMClientAdaptor_delete_database(data("reg.db").c_str()));
    EXPECT_EQ(PLANG_FAILURE, DMClientAdaptor_delete_database(nullptr));
}

TEST_F(ClientAdaptor, ErrorWrapperReachesNoJava)
{
    // The response is allocated with calloc and not freed after the call, so sendResp has to
    // release it; the next case starts from a new record.
    auto *r = static_cast<PDS_DMResponseEvent *>(calloc(1, sizeof(PDS_DMResponseEvent)));
    r->error = 1;
    r->result = 5;
    EXPECT_EQ(PLANG_OK, DMClientAdaptor_sendResp(r));
    EXPECT_TRUE(customtest::g_coreEvents.empty());

    // Here error stays 0 from calloc and data points to an inner record, whose id and data are
    // what must arrive as a core event.
    r = static_cast<PDS_DMResponseEvent *>(calloc(1, sizeof(PDS_DMResponseEvent)));
    auto *resp = static_cast<PDS_AppRespEvt *>(calloc(1, sizeof(PDS_AppRespEvt)));
    resp->coreEventId = 1027;
    // A plain number stored in a pointer field, never an address; it comes back as 3 below.
    resp->data = reinterpret_cast<void *>(uintptr_t{3});
    r->data = resp;
    EXPECT_EQ(PLANG_OK, DMClientAdaptor_sendResp(r));
    // An assertion rather than an expectation, because the next lines index the first element.
    ASSERT_EQ(1u, customtest::g_coreEvents.size());
    EXPECT_EQ(1027u, customtest::g_coreEvents[0].id);
    EXPECT_EQ(3u, customtest::g_coreEvents[0].data);
}

TEST_F(ClientAdaptor, DefaultCredentialsAreTheDigestOfPrefixAndLowerCasedText)
{
    // Mixed case on purpose: "IMEI:35ABcd" has to be digested as "imei:35abcd" behind the prefix.
    std::u16string id = u"IMEI:35ABcd";
    PLang_UChar *user = nullptr, *pass = nullptr;
    ASSERT_EQ(PLANG_OK, DMClientAdaptor_createCredentials(reinterpret_cast<const PLang_UChar *>(id.c_str()), &user,
                                                          &pass));
    std::string want = md5Hex("quenor-dm-default-credential" + std::string("imei:35abcd"));
    EXPECT_EQ(32u, want.size());
    EXPECT_EQ(want, narrow(user));
    EXPECT_EQ(want, narrow(pass));
    // The two texts are equal but must be separate buffers, since each is freed on its own.
    EXPECT_NE(user, pass);
    free(user);
    free(pass);
    EXPECT_EQ(PLANG_E_NULL, DMClientAdaptor_createCredentials(nullptr, &user, &pass));
}

// ---- release of service events by id ----

uintptr_t str(const char *s) { return reinterpret_cast<uintptr_t>(strdup(s)); }

// Builds a record on the heap as an array of words, in which strings are pointers cast to numbers.
// The release under test has to know which words to free: {7, str("a"), str("b")} holds a number
// first, then two strings.
uintptr_t words(std::initializer_list<uintptr_t> w)
{
    auto *r = static_cast<uintptr_t *>(calloc(w.size(), sizeof(uintptr_t)));
    size_t i = 0;
    for (uintptr_t v : w)
        r[i++] = v;
    return reinterpret_cast<uintptr_t>(r);
}

PPMS_SvrSvcEvent *ev(uint32_t id)
{
    return PPMS_SvrSvcEvent_create(PPMS_EVT_INDICATION, id, 8);
}

// There are no expectations here: each block gives an event heap data in the slots its id uses,
// and the release must free all of it exactly once.
TEST(ReleaseTable, FreesWhatEachEventCarries)
{
    // These ids are released without the test putting anything in their payload.
    for (uint32_t id : {1001u, 1002u, 2001u, 2005u, 2010u, 2011u, 2024u, 2032u, 2060u, 2063u, 2067u, 3010u, 3012u,
                        3016u, 3017u, 3027u, 3032u, 3046u, 3051u, 3052u})
        PDS_DMMemory_destroyBaseEvent(ev(id));
    // Both ids carry strings in slots 0, 1 and 3; slot 2 is left as created.
    for (uint32_t id : {34u, 3019u}) {
        PPMS_SvrSvcEvent *e = ev(id);
        e->payload[0] = str("uri");
        e->payload[1] = str("type");
        e->payload[3] = str("200"); // no correlator
        PDS_DMMemory_destroyBaseEvent(e);
    }
    PPMS_SvrSvcEvent *e = ev(2002);
    e->payload[2] = str("server");
    PDS_DMMemory_destroyBaseEvent(e);

    // The other options and defaultResponse stay null from calloc, which free accepts.
    e = ev(2009);
    auto *alert = static_cast<PDS_DMAppTA_UserAlert *>(calloc(1, sizeof(PDS_DMAppTA_UserAlert)));
    alert->displayMessage = reinterpret_cast<PLang_UChar *>(str("m"));
    alert->options[0] = reinterpret_cast<PLang_UChar *>(str("o"));
    e->payload[0] = reinterpret_cast<uintptr_t>(alert);
    PDS_DMMemory_destroyBaseEvent(e);

    e = ev(2012);
    // Word 0 is the number 7 and must not be freed as a pointer.
    e->payload[1] = words({7, str("a"), str("b")});
    PDS_DMMemory_destroyBaseEvent(e);

    e = ev(2013);
    // Three levels to free: the list, its array of pointers, and the single profile that count
    // announces.
    auto *list = static_cast<PDS_DMProfileInfoList *>(calloc(1, sizeof(PDS_DMProfileInfoList)));
    list->count = 1;
    list->profiles = static_cast<PDS_DMProfileInfo **>(calloc(1, sizeof(PDS_DMProfileInfo *)));
    list->profiles[0] = static_cast<PDS_DMProfileInfo *>(calloc(1, sizeof(PDS_DMProfileInfo)));
    e->payload[1] = reinterpret_cast<uintptr_t>(list);
    PDS_DMMemory_destroyBaseEvent(e);

    e = ev(2014);
    e->payload[1] = reinterpret_cast<uintptr_t>(calloc(1, sizeof(PDS_DMProfile)));
    PDS_DMMemory_destroyBaseEvent(e);

    e = ev(2017);
    e->payload[3] = str("server id");
    PDS_DMMemory_destroyBaseEvent(e);

    e = ev(2019);
    // Both words are numbers, so the array itself is the one allocation.
    e->payload[0] = words({1, 2});
    PDS_DMMemory_destroyBaseEvent(e);

    e = ev(3011);
    // Strings in words 0, 1 and 3, a missing one in word 2, and the number 9 last, which is no
    // pointer.
    e->payload[0] = words({str("a"), str("b"), 0, str("d"), 9});
    PDS_DMMemory_destroyBaseEvent(e);

    e = ev(3015);
    e->payload[2] = str("c");
    e->payload[3] = str("d");
    PDS_DMMemory_destroyBaseEvent(e);

    e = ev(3034);
    // The strings sit at the two ends; the numbers 1, 2 and 3 between them must be left alone.
    e->payload[1] = words({str("first"), 1, 2, 3, str("fifth")});
    PDS_DMMemory_destroyBaseEvent(e);

    e = ev(3040);
    e->payload[1] = words({1});
    PDS_DMMemory_destroyBaseEvent(e);

    // A null event has to be accepted without a crash.
    PDS_DMMemory_destroyBaseEvent(nullptr);
}

TEST(ReleaseTable, LeavesOtherEventsAlone)
{
    // For these ids the release must free neither the string nor the event, so the test reads both
    // afterwards and then frees them itself. 35 lies right beside 34, which is released.
    for (uint32_t id : {3013u, 0u, 35u, 9999u}) {
        PPMS_SvrSvcEvent *e = ev(id);
        e->payload[0] = str("kept");
        PDS_DMMemory_destroyBaseEvent(e);
        // Still ours: freeing it again would be a double free.
        EXPECT_STREQ("kept", reinterpret_cast<const char *>(e->payload[0]));
        // The string goes first, because its address is read out of the event.
        free(reinterpret_cast<void *>(e->payload[0]));
        PPMS_SvrSvcEvent_destroy(e);
    }
}

} // namespace

namespace {

TEST(PluginPortingAdaptor, PassesRequestsToJava)
{
    // The exact count and the indexes below rely on no earlier requests being recorded.
    customtest::reset();
    PDS_PluginParamInfo p{};
    PDS_PluginParamInfo *params[1] = {&p};
    // Only the addresses of plugin and exec matter; they serve as identities to compare.
    int plugin = 0;
    PDS_pluginAdaptor_handleCommand(&plugin, 202, params, 1);
    int exec = 0;
    PDS_pluginAdaptor_handleExecCmd(209, &exec);
    PDS_pluginAdaptor_handleExecReq(213, &exec);
    ASSERT_EQ(3u, customtest::g_pluginRequests.size());
    EXPECT_EQ(202u, customtest::g_pluginRequests[0].first);
    auto *req = static_cast<PDS_PluginReqData *>(customtest::g_pluginRequests[0].second);
    EXPECT_EQ(&plugin, req->pluginReference);
    // The same array pointer is expected, so the parameters are passed on without a copy and have
    // to outlive the request.
    EXPECT_EQ(params, req->params);
    EXPECT_EQ(1u, req->count);
    free(req); // the JNI side frees the request record, not the parameters
    EXPECT_EQ(209u, customtest::g_pluginRequests[1].first);
    // Unlike the first request, this one passes the caller's pointer itself, with no record around
    // it to free.
    EXPECT_EQ(&exec, customtest::g_pluginRequests[1].second);
    EXPECT_EQ(213u, customtest::g_pluginRequests[2].first);
}

} // namespace

namespace {

// Before the server runs (or after it stopped) a post is refused: the
// framework drops the event, the sender frees its own records, and nothing
// is freed twice (the sanitizer build's to see).
TEST(SendersWithoutServer, RefuseAndFreeTheirRecordsOnce)
{
    // Refusal looks different from call to call: some return PPMS_E_NULL, some 1, AtSendSanReq 0,
    // and for two of them the test asks only for a nonzero status.
    EXPECT_EQ(PPMS_E_NULL, DmUiInterface_getAllProfileInfo(2));
    EXPECT_EQ(PPMS_E_NULL, DMClientAdaptor_handleDeviceReady(1, 2, 3));
    EXPECT_EQ(1u, DMClientAdaptor_SetAPNStatus(1));
    // The message lives on the stack, so the call may free only records of its own.
    const uint8_t san[] = {1, 2, 3};
    EXPECT_EQ(PPMS_E_NULL, DMClientAdaptor_processSAN(san, sizeof san));
    std::u16string server = u"srv";
    EXPECT_EQ(PPMS_E_NULL, DmUiInterface_StartSessionReq(1, reinterpret_cast<const PLang_UChar *>(server.c_str()), 0));
    EXPECT_EQ(PPMS_E_NULL, DmUiInterface_HandleSANRes(1));
    // Room for one character and the terminator calloc leaves. The text is on the heap and not
    // freed here, so the call has to release it even when refused.
    auto *lang = static_cast<PLang_UChar *>(calloc(2, sizeof(PLang_UChar)));
    lang[0] = 'x';
    EXPECT_EQ(PPMS_E_NULL, DmUiInterface_updateLangChange(lang));
    EXPECT_EQ(0u, DmUiInterface_AtSendSanReq("text", 1, 2));
    EXPECT_EQ(1u, FotaUiInterface_abortDownload());
    EXPECT_EQ(1u, FotaUiInterface_sendUserResp(1, 2));
    std::u16string t = u"t";
    EXPECT_NE(0u, FotaClientAdaptor_OMADldStatus(0, 1, reinterpret_cast<const PLang_UChar *>(t.c_str())));
    // The answer and its array are on the stack as well, so a refusal must not free them.
    PDS_PluginParamInfo a{};
    PDS_PluginParamInfo *answers[1] = {&a};
    EXPECT_NE(0u, PDS_pluginAdaptor_handleResponse(reinterpret_cast<void *>(uintptr_t{5}), answers, 1, 202));
    // Asks with the same reference 5 and command 202 as the refused response, so a stored answer
    // would show up as a nonzero count.
    EXPECT_EQ(0u, PDS_pluginAdaptor_takeAnswers(5, 202, answers, 1)) << "a refused answer is not kept";
}

} // namespace
