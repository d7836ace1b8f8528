// Single steps of the integration layer's state machine on a layer of the
// test's own, without proxies or a DM thread: what Java hears and what
// becomes of the records the layer takes over.
#include <gtest/gtest.h>

#include <cstdlib>

#include "PDS_AppRequests.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMIVLayerDevInfo.h"
#include "PDS_DMIVLayerFota.h"
#include "PDS_DMIVLayerQueue.h"
#include "PLang_Charset.h"
#include "PLang_UString.h"
#include "integration_java.hpp"

namespace {

class IVLayerStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        ivtest::resetJava();
        ASSERT_EQ(nullptr, g_PDS_DMIVRef);
        g_PDS_DMIVRef = static_cast<PDS_DMIVLayer *>(calloc(1, sizeof(PDS_DMIVLayer)));
        l_ = g_PDS_DMIVRef;
        l_->config.retryCount = 2;
        l_->config.maxUpdatePostpone = 3;
    }
    void TearDown() override { PDS_DMIVLayer_uninit(); }

    // A service's answer as an agent wraps it.
    DM_Status answer(uint32_t id, std::initializer_list<uintptr_t> words, uint32_t room = 8)
    {
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_INDICATION, id, room);
        size_t i = 0;
        for (uintptr_t w : words)
            ev->payload[i++] = w;
        auto *w = static_cast<PDS_DMResponseEvent *>(calloc(1, sizeof(PDS_DMResponseEvent)));
        w->data = ev;
        return PDS_DMIVLayer_handleDMResponse(w);
    }
    // An app request as the agent offers it; the agent frees the record.
    DM_Status request(uint32_t code, void *data)
    {
        auto *r = static_cast<PDS_AppBaseEvt *>(calloc(1, sizeof(PDS_AppBaseEvt)));
        r->code = code;
        r->data = reinterpret_cast<uintptr_t>(data);
        DM_Status st = PDS_DMIVLayer_handleDMRequest(r);
        free(r);
        return st;
    }
    std::vector<ivtest::CoreEvent> heard(uint32_t id)
    {
        std::vector<ivtest::CoreEvent> out;
        for (const ivtest::CoreEvent &e : ivtest::coreEvents())
            if (e.id == id)
                out.push_back(e);
        return out;
    }
    PDS_DMIVLayer *l_ = nullptr;
};

// A user alert without display times is shown for 20 to 30 seconds; a
// missing minimum takes the maximum.
TEST_F(IVLayerStates, AUserAlertGetsDefaultDisplayTimes)
{
    struct Case {
        uint32_t min, max, shownMin, shownMax;
    };
    const Case cases[] = {{0, 0, 20, 30}, {0, 5, 5, 5}, {3, 0, 3, 30}, {4, 9, 4, 9}};
    for (const Case &c : cases) {
        l_->state = DMIV_STATE_DATA_SESSION;
        l_->dataKind = 0;
        auto *alert = static_cast<PDS_DMAppTA_UserAlert *>(calloc(1, sizeof(PDS_DMAppTA_UserAlert)));
        alert->minDisplayTime = c.min;
        alert->maxDisplayTime = c.max;
        ivtest::resetJava();
        EXPECT_EQ(0u, answer(2009, {reinterpret_cast<uintptr_t>(alert)}));
        std::vector<ivtest::CoreEvent> shown = heard(1007);
        ASSERT_EQ(1u, shown.size());
        EXPECT_EQ((std::vector<uint32_t>{c.shownMin, c.shownMax}), shown[0].words) << c.min << "/" << c.max;
        EXPECT_EQ(static_cast<uint32_t>(DMIV_STATE_USER_WAIT), l_->state);
    }
}

// A request the state does not handle (an APN answer while idle, the user's
// input outside a session) is consumed without effect: it never reaches
// the agent, and its record is freed (the sanitizer build checks).
TEST_F(IVLayerStates, ARequestTheStateDoesNotHandleIsConsumed)
{
    auto *apn = static_cast<PDS_StatusInfo *>(calloc(1, sizeof(PDS_StatusInfo)));
    EXPECT_EQ(1u, request(36, apn));
    EXPECT_EQ(1u, request(22, PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, 2009, 3)));
    EXPECT_EQ(static_cast<uint32_t>(DMIV_STATE_IDLE), l_->state);
    EXPECT_TRUE(ivtest::coreEvents().empty());
    EXPECT_EQ(0u, request(2, nullptr)) << "a profile request is the agent's";
}

// An update confirmation at the postpone limit says so; one below carries
// no record.
TEST_F(IVLayerStates, AnUpdateConfirmationAtThePostponeLimitSaysSo)
{
    for (uint32_t postponed : {3u, 2u}) {
        l_->state = DMIV_STATE_DATA_SESSION;
        l_->dataKind = 1;
        l_->lastExecType = 1;
        ivtest::resetJava();
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_INDICATION, 3011, 6);
        ev->payload[0] = reinterpret_cast<uintptr_t>(calloc(4, sizeof(uintptr_t)));
        ev->payload[4] = postponed;
        auto *w = static_cast<PDS_DMResponseEvent *>(calloc(1, sizeof(PDS_DMResponseEvent)));
        w->data = ev;
        EXPECT_EQ(0u, PDS_DMIVLayer_handleFOTAResponse(w));
        std::vector<ivtest::CoreEvent> asked = heard(1003);
        ASSERT_EQ(1u, asked.size());
        if (postponed == 3)
            EXPECT_EQ((std::vector<uint32_t>{1, 0}), asked[0].words);
        else
            EXPECT_EQ(0u, asked[0].value);
    }
}

// A download failing for a reason that may pass is retried while the
// reported retry count is at most RetryCount (2): the fourth failure
// reports fail status 6. A final reason is reported as it is.
TEST_F(IVLayerStates, ADownloadFailureIsRetriedUpToTheRetryCount)
{
    struct Case {
        uint32_t reason, retries, failStatus;
    };
    const Case cases[] = {{5, 0, 0}, {5, 1, 0}, {5, 2, 0}, {5, 3, 6}, {9, 0, 0}};
    for (const Case &c : cases) {
        l_->state = DMIV_STATE_DATA_SESSION;
        l_->dataKind = 1;
        ivtest::resetJava();
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_INDICATION, 3012, 8);
        ev->payload[0] = 3;
        ev->payload[2] = c.reason;
        ev->payload[6] = c.retries;
        ev->payload[7] = 1;
        auto *w = static_cast<PDS_DMResponseEvent *>(calloc(1, sizeof(PDS_DMResponseEvent)));
        w->data = ev;
        EXPECT_EQ(0u, PDS_DMIVLayer_handleFOTAResponse(w));
        std::vector<ivtest::CoreEvent> status = heard(1002);
        ASSERT_EQ(1u, status.size());
        EXPECT_EQ((std::vector<uint32_t>{2, c.failStatus, 1}), status[0].words) << c.reason << "/" << c.retries;
        bool retried = c.reason == 5 && c.retries <= 2;
        EXPECT_EQ(retried, !heard(1022).empty()) << "a retry ends the attempt: " << c.retries;
    }
}

// The user rejects or defers a notification: the layer answers the DM
// service itself, so the agent must not answer again with the record the
// layer has freed (the sanitizer build checks). A deferred one is queued.
TEST_F(IVLayerStates, ARejectedOrDeferredNotificationIsAnsweredByTheLayerAlone)
{
    for (uint32_t answer : {2u, 3u}) {
        l_->state = DMIV_STATE_USER_WAIT;
        PPMS_SvrSvcEvent *r = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, 2003, 8);
        r->payload[5] = answer;
        EXPECT_EQ(1u, request(21, r)) << answer;
    }
    EXPECT_EQ(static_cast<uint32_t>(DMIV_STATE_IDLE), l_->state);
    EXPECT_EQ(1u, l_->queueCount);
    EXPECT_EQ(static_cast<uint32_t>(DMIV_DM_SAN_SESSION), l_->queue[0]);
}

// The DM service raises the next queued notification by itself once the
// user has refused one, whatever the layer is doing by then. Idle, or only
// releasing the access point, the layer asks the user at once; busy with
// another session, it queues a notification session, so the alert is asked
// for again (2062) when the layer is free. Dropped, the DM service would
// wait for an answer for ever and refuse every later session.
TEST_F(IVLayerStates, ANotificationAlertOutsideTheBusyStateIsNotLost)
{
    struct Case {
        uint32_t state, waitingRequest;
        bool asksUser;
    };
    const Case cases[] = {
        {DMIV_STATE_IDLE, 0, true},
        {DMIV_STATE_APN_WAIT, 0, true},
        {DMIV_STATE_APN_WAIT, 4, false},
        {DMIV_STATE_DATA_SESSION, 0, false},
        {DMIV_STATE_APP_WAIT, 4, false},
    };
    for (const Case &c : cases) {
        ivtest::resetJava();
        l_->state = c.state;
        l_->waitingRequest = c.waitingRequest;
        l_->queueCount = 0;
        l_->dataKind = 0;
        PLang_UChar *id = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(0u, PLang_UString_createUStringFromCharset("iv.srv", 6, PLANG_CHARSET_UTF8, &id, &n));
        uintptr_t ids = (uintptr_t{0x5A07} << 16) | 1u;
        EXPECT_EQ(0u, answer(2017, {0, 0, 0x30, reinterpret_cast<uintptr_t>(id), ids, 0}));
        std::vector<ivtest::CoreEvent> raised = heard(1009);
        if (c.asksUser) {
            ASSERT_EQ(1u, raised.size()) << c.state;
            EXPECT_EQ(std::vector<uint32_t>{0x30}, raised[0].words);
            EXPECT_EQ("iv.srv", raised[0].text);
            EXPECT_EQ(static_cast<uint32_t>(DMIV_STATE_USER_WAIT), l_->state);
            EXPECT_EQ(0x5A07u, l_->sanSessionId);
            EXPECT_EQ(1u, l_->sanProfileId);
            EXPECT_EQ(0u, l_->queueCount);
        } else {
            EXPECT_TRUE(raised.empty()) << c.state << "/" << c.waitingRequest;
            EXPECT_EQ(c.state, l_->state);
            ASSERT_EQ(1u, l_->queueCount) << c.state << "/" << c.waitingRequest;
            EXPECT_EQ(static_cast<uint32_t>(DMIV_DM_SAN_SESSION), l_->queue[0]);
        }
    }
}

// Request 40 replaces the cached language and takes the string over.
TEST_F(IVLayerStates, ALanguageChangeIsTheLayers)
{
    auto *lang = static_cast<PLang_UChar *>(calloc(3, sizeof(PLang_UChar)));
    lang[0] = 'd';
    lang[1] = 'e';
    EXPECT_EQ(1u, request(40, lang));
    PDS_DMIVLayer_clearDevDetails();
}

} // namespace

namespace {

// A management object's registration (request 44) during a DM session puts
// its operation into the exec list with the record's type and argument, to
// be run when the session has ended.
TEST_F(IVLayerStates, ALawmoRegistrationJoinsTheExecList)
{
    l_->state = DMIV_STATE_DATA_SESSION;
    l_->dataKind = 0;
    auto *record = static_cast<PDS_PluginBehaviorRecord *>(calloc(1, sizeof(PDS_PluginBehaviorRecord)));
    record->execType = DMIV_EXEC_LAWMO;
    record->argument = 7;
    EXPECT_EQ(1u, request(44, record));
    ASSERT_NE(nullptr, l_->execHead);
    EXPECT_EQ(static_cast<uint32_t>(DMIV_EXEC_LAWMO), l_->execHead->execType);
    EXPECT_EQ(7u, l_->execHead->argument);
    EXPECT_EQ(nullptr, l_->execHead->next);
}

} // namespace
