// The real DM thread, and the real DM server service on it with an
// application session, for the tests that run events through both.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <pthread.h>

#include "DM_Signals.h"
#include "DM_Task.h"
#include "PDS_DMSvrSvc.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"
#include "dm_doubles.hpp"

namespace dmtest {

// Blocks the DM thread's signals here, starts dm_task and waits until it
// is initialized.
inline void startDmTask(pthread_t *thread, bool *running)
{
    sigset_t set;
    DM_Signals_fillWaitSet(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ASSERT_EQ(pthread_create(thread, nullptr, dm_task, nullptr), 0);
    *running = true;
    ASSERT_TRUE(waitFor([] { return dm_task_isWaiting() == 1; }));
    ASSERT_EQ(pthread_kill(*thread, DM_SIG_INIT), 0);
    ASSERT_TRUE(waitFor([] { return dm_task_isInitialized() == 1; }));
}

inline void stopDmTask(pthread_t thread, int seconds = 5)
{
    dm_task_requestStop();
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += seconds;
    if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0)
        std::_Exit(3); // a DM thread that does not stop would hang the process
}

// The DM server's first service hands its events to the real DM server
// service once it exists.
inline Handler toDmSvrSvc(void **svc)
{
    return [svc](PPMS_IPlugin *, PPMS_SvrSvcEvent *ev) -> DM_Status {
        if (*svc == nullptr) {
            PPMS_SvrSvcEvent_destroy(ev);
            return 1;
        }
        return DM_PBASE_CALL(*svc, PPMS_PLUGIN_SLOT_HANDLE_EVENT, PPMS_PluginEventFn)(*svc, ev);
    };
}

// On the DM thread: the real DM server service, started.
inline void startDmSvrSvc(void **svc)
{
    ASSERT_EQ(DM_PBase_Object_createIns(PDS_DMSvrSvc_getClassInfo, svc), 0u);
    ASSERT_EQ(DM_PBASE_CALL(*svc, PPMS_PLUGIN_SLOT_START, PPMS_PluginFn)(*svc), 0u);
}

// On the DM thread: the real DM server service, started, and an
// application session to it whose events go to `fromService`.
inline void startDmSvrSvc(void **svc, PPMS_IAppSession **app, PPMS_ResponseFn fromService, void *context)
{
    startDmSvrSvc(svc);
    PPMS_ISvrMgr *mgr = nullptr;
    PPMS_ISvrContext *server = nullptr;
    PPMS_ISvrMgr_getSvrMgr(&mgr);
    PPMS_ISvrMgr_getSvr(mgr, PPMS_PLUGIN_DMSVR, &server);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(server->pluginContext->svcMgr, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC,
                                            fromService, context, app),
              0u);
}

// On the DM thread: the service stopped and destroyed.
inline void stopDmSvrSvc(void **svc)
{
    if (*svc != nullptr) {
        DM_PBASE_CALL(*svc, PPMS_PLUGIN_SLOT_STOP, PPMS_PluginFn)(*svc);
        DM_PBase_Object_destoryIns(PDS_DMSvrSvc_getClassInfo, *svc);
        *svc = nullptr;
    }
}

// On the DM thread: the session closed, the service stopped and destroyed.
inline void stopDmSvrSvc(void **svc, PPMS_IAppSession **app)
{
    if (*app != nullptr)
        PPMS_IAppSession_close(*app);
    *app = nullptr;
    stopDmSvrSvc(svc);
}

} // namespace dmtest
