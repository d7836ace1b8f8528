// The app-tools agent on a real DM thread: application requests posted from
// another thread, the DM server service behind it, and the service's
// indications held until the awaited answer, then delivered in order.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>

#include "DM_Signals.h"
#include "DM_Task.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMSvrSvc.h"
#include "dm_doubles.hpp"
#include "dmapp_doubles.hpp"
#include "dm_svrsvc_thread.hpp"
#include "dmsvrsvc_doubles.hpp"

namespace {

using dmtest::waitFor;

// Test-only requests to plug-in 0x4010002, run on the DM thread: send an
// event on the agent's session as the session manager would, or shut the
// real plug-ins down.
const uint32_t kControlSend = 9001;
const uint32_t kControlShutdown = 9002;

// The plug-in pointers are filled in by the handlers on the DM thread. The atomics tell the test
// thread how far that thread has got: agentSession is stored before sessionKnown turns true.
struct OnThread {
    void *svc = nullptr;
    PPMS_IPlugin *agent = nullptr;
    PPMS_ISvrSession *agentSession = nullptr;
    std::atomic<bool> sessionKnown{false};
    std::atomic<bool> shutDown{false};
    std::atomic<bool> onDmThread{true};
};
OnThread *g = nullptr;

// The flag only ever goes from true to false, so one check at the end of the test covers each
// handler call before it.
void checkThread()
{
    if (!pthread_equal(pthread_self(), dm_task_threadId()))
        g->onDmThread = false;
}

DM_Status service(PPMS_IPlugin *, PPMS_SvrSvcEvent *req)
{
    checkThread();
    // Created on the first request rather than in SetUp, so that construction and start also
    // happen on the DM thread.
    if (g->svc == nullptr) {
        DM_PBase_Object_createIns(PDS_DMSvrSvc_getClassInfo, &g->svc);
        DM_PBASE_CALL(g->svc, PPMS_PLUGIN_SLOT_START, PPMS_PluginFn)(g->svc);
    }
    if (req->type == PPMS_EVT_SERVICE_REQUEST && req->eventId == kControlSend) {
        // The three words are read in the order control() stores them: event type, event id, then
        // the word to carry.
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(static_cast<uint16_t>(req->payload[0]),
                                                       static_cast<uint32_t>(req->payload[1]), 1);
        // The word has to be copied before the request that holds it is destroyed.
        ev->payload[0] = req->payload[2];
        PPMS_SvrSvcEvent_destroy(req);
        return PPMS_ISvrSession_sendReq(g->agentSession, ev, nullptr, nullptr, nullptr);
    }
    if (req->type == PPMS_EVT_SERVICE_REQUEST && req->eventId == kControlShutdown) {
        PPMS_SvrSvcEvent_destroy(req);
        // The agent stops and goes away first, while the service is still there. shutDown is set
        // last, so whoever waits on it knows both are gone.
        DM_PBASE_CALL(g->agent, PPMS_PLUGIN_SLOT_STOP, PPMS_PluginFn)(g->agent);
        DM_PBase_Object_destoryInsSelf(g->agent);
        DM_PBASE_CALL(g->svc, PPMS_PLUGIN_SLOT_STOP, PPMS_PluginFn)(g->svc);
        DM_PBase_Object_destoryIns(PDS_DMSvrSvc_getClassInfo, g->svc);
        g->shutDown = true;
        return 0;
    }
    // The session is noted before the service handles the connect, so control requests posted once
    // sessionKnown is true find agentSession set.
    if (req->eventId == PDS_DMSVRSVC_SESSIONCONNECT) {
        PPMS_ISvrSession_getSession(&g->agentSession);
        g->sessionKnown = true;
    }
    return DM_PBASE_CALL(g->svc, PPMS_PLUGIN_SLOT_HANDLE_EVENT, PPMS_PluginEventFn)(g->svc, req);
}

DM_Status agent(PPMS_IPlugin *, PPMS_SvrSvcEvent *ev)
{
    checkThread();
    if (g->agent == nullptr) {
        PDS_DMFunGroup_createPlugin(PDS_DMATTA_PLUGIN_ID, &g->agent);
        DM_PBASE_CALL(g->agent, PPMS_PLUGIN_SLOT_START, PPMS_PluginFn)(g->agent);
    }
    return DM_PBASE_CALL(g->agent, PPMS_PLUGIN_SLOT_HANDLE_EVENT, PPMS_PluginEventFn)(g->agent, ev);
}

// The record travels as a pointer inside a payload word. It is allocated on the heap because the
// event is handled after this function has returned.
PPMS_SvrSvcEvent *appRequest(uint32_t code, uint32_t profileId)
{
    auto *r = static_cast<PDS_AppBaseEvt *>(calloc(1, sizeof(PDS_AppBaseEvt)));
    *r = {code, 0, profileId, 1};
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, code, 2);
    ev->payload[PDS_DMATTA_WORD_CLASS] = PDS_DMATTA_CLASS_SERVICE;
    ev->payload[PDS_DMATTA_WORD_RECORD] = reinterpret_cast<uintptr_t>(r);
    return ev;
}

void control(uint32_t id, uintptr_t type = 0, uintptr_t eventId = 0, uintptr_t word = 0)
{
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, id, 3);
    ev->payload[0] = type;
    ev->payload[1] = eventId;
    ev->payload[2] = word;
    PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, ev);
}

class AgentThread : public ::testing::Test {
protected:
    // The handlers dereference g, so g and both handlers must be in place before the DM task
    // starts.
    void SetUp() override
    {
        root_ = dmtest::makeRoot();
        dmtest::resetServices();
        svrdbl::reset();
        appdbl::reset();
        g = new OnThread();
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, service);
        dmtest::setHandler(PDS_DMATTA_PLUGIN_ID, agent);
        dmtest::startDmTask(&thread_, &running_);
    }
    void TearDown() override
    {
        // Still true only when the test stopped early. The plug-ins are then shut down by a
        // request, which needs the DM thread running, and g is deleted only after that thread has
        // stopped.
        if (running_) {
            if (g->agent != nullptr) {
                control(kControlShutdown);
                EXPECT_TRUE(waitFor([] { return g->shutDown.load(); }));
            }
            dmtest::stopDmTask(thread_);
        }
        delete g;
        g = nullptr;
        dmtest::resetServices();
        dmtest::removeTree(root_);
    }
    std::string root_;
    pthread_t thread_{};
    bool running_ = false;
};

TEST_F(AgentThread, IndicationsHeldDuringAStartFollowItsAnswerInOrder)
{
    ASSERT_EQ(PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PDS_DMATTA_PLUGIN_ID, appRequest(14, 2)), 0u);
    ASSERT_TRUE(waitFor([] { return g->sessionKnown.load(); })) << "the start reached the server service";
    // Two indications go in ahead of the answer and one after it.
    control(kControlSend, PPMS_EVT_INDICATION, 2017, 1);
    control(kControlSend, PPMS_EVT_INDICATION, 1002, 2);
    control(kControlSend, PPMS_EVT_ANSWER, PDS_DMSVRSVC_SESSIONCONNECT, 0);
    control(kControlSend, PPMS_EVT_INDICATION, 2017, 3);
    ASSERT_TRUE(waitFor([] { return appdbl::layerResponses() == 4; }));
    control(kControlShutdown);
    ASSERT_TRUE(waitFor([] { return g->shutDown.load(); }));
    // Joining the thread before reading the recorded responses means nothing is still adding to
    // them. Clearing running_ keeps TearDown from stopping the task again.
    dm_task_requestStop();
    ASSERT_EQ(pthread_join(thread_, nullptr), 0);
    running_ = false;

    EXPECT_TRUE(g->onDmThread.load()) << "every plug-in call ran on the DM thread";
    std::vector<std::string> got;
    for (const appdbl::Response &r : appdbl::rec().responses)
        got.push_back(std::to_string(r.type) + " " + std::to_string(r.code) + " " + std::to_string(r.eventId) + " " +
                      std::to_string(r.word0));
    // Each entry is type, code, event id and first word. The answer to request 14 was sent third
    // but comes first; the indications carrying 1 and 2 follow in the order sent, then 3.
    EXPECT_EQ(got, (std::vector<std::string>{"1 14 2002 0", "2 0 2017 1", "4 0 1002 2", "2 0 2017 3"}));
    EXPECT_EQ(appdbl::rec().offered, std::vector<uint32_t>{14});
}

} // namespace
