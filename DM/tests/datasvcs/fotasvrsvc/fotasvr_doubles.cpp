// The FOTA server service's fixture without the DM thread: a recording FOTA
// porting adaptor, the client adaptor's clock and the application side.
#include <cstring>

#include "PDS_PortingAdaptor.h"
#include "PIO_File.h"
#include "fotasvr_fixture.hpp"

namespace fotasvr {

namespace {
// One recorder shared by the C hooks at the end and by the tests through adaptor(). The hooks take
// no context argument, so the state has to be global.
Adaptor gAdaptor;

std::string narrowU(const PLang_UChar *u) { return narrow(u); }
} // namespace

Adaptor &adaptor() { return gAdaptor; }

void Service::SetUp()
{
    // Cleared before the store comes up, so that what the service calls while it starts is
    // recorded for this test and nothing is left from the one before.
    gAdaptor = Adaptor();
    dmset::Store::SetUp();
    PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server_);
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(service(), nullptr);
    // The application side's session comes first: the service keeps it.
    ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(server_->pluginContext->svcMgr, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC,
                                            record, this, &app_),
              0u);
    // Creating the session only queues work on the server. The service has its svrSession once
    // that queue is handled, so the check below must come after.
    pump();
    ASSERT_NE(service()->svrSession, nullptr);
    ASSERT_EQ(PDS_FOTASettingSvc_createIns(&settings_), 0u);
}

void Service::TearDown()
{
    PDS_FOTASettingSvc_destroy(settings_);
    if (app_ != nullptr)
        PPMS_IAppSession_close(app_);
    // Handles what closing the session queued while the server still exists; the store's teardown
    // must come last.
    pump();
    dmset::Store::TearDown();
}

uint16_t Service::storePackage(uint32_t execType, uint32_t state, bool pending, const std::string &node,
                               const std::string &pkgPath, uint16_t id)
{
    PDS_FOTAPkgInfo p = {};
    // An id of 0 asks for a new package. The setter writes the id it gave into p, so the code
    // below uses p.usPkgID and not the argument.
    p.usPkgID = id;
    p.pkgName = ustr("Firmware7");
    p.pkgVersion = ustr("7.1");
    p.nodeName = ustr(node);
    p.downloadAndUpdateUrl = ustr("");
    p.pkgPath = ustr(pkgPath);
    p.correlator = ustr("corr-42");
    p.promptBeforeDownload = ustr("Download now?");
    p.askTimeoutBeforeDownload = 180;
    p.deferralTime = PDS_FOTASETTING_NEW_DEFERRAL;
    p.execType = execType;
    p.ePkgState = state;
    p.dmProfileId = 1;
    EXPECT_EQ(PDS_FOTASettingSvc_setPkgInfo(settings_, &p), 0u);
    // The setter leaves the strings with the caller: the seven ustr copies made above are freed
    // here, whether or not the call succeeded.
    PDS_FOTAPkgInfo *stored = &p;
    free(stored->pkgName);
    free(stored->pkgVersion);
    free(stored->nodeName);
    free(stored->downloadAndUpdateUrl);
    free(stored->pkgPath);
    free(stored->correlator);
    free(stored->promptBeforeDownload);
    if (pending) {
        PDS_FOTAPendingReq q = {};
        q.execType = execType;
        q.pkgName = ustr("Firmware7");
        q.usPkgID = p.usPkgID;
        q.deferralTime = PDS_FOTASETTING_NEW_DEFERRAL;
        EXPECT_EQ(PDS_FOTASettingSvc_setPendingReq(settings_, p.usPkgID, &q), 0u);
        free(q.pkgName);
    }
    return p.usPkgID;
}

// The application side: what the service sends, with the texts it carries;
// the records it hands over are freed here.
DM_Status Service::record(void *self, PPMS_SvrSvcEvent *ev)
{
    Sent s;
    s.kind = ev->type;
    s.id = ev->eventId;
    auto text = [](uintptr_t w) { return reinterpret_cast<PLang_UChar *>(w); };
    switch (ev->eventId) {
    case PDS_FOTASVRSVC_CONFIRM_REQ:
        // The first word arrives as a pointer to the info record. It is overwritten with the
        // timeout before the record is destroyed; without a record it stays 0 and there are no
        // texts.
        memcpy(s.w, ev->payload, 6 * sizeof(uintptr_t));
        if (auto *info = reinterpret_cast<PDS_PkgMgrConfirmInfo *>(ev->payload[0])) {
            s.texts = std::vector<std::string>{narrowU(info->name), narrowU(info->vendor), narrowU(info->type),
                                               narrowU(info->description)};
            s.w[0] = info->timeoutMs;
            PDS_PackageMgr_destroyConfirmInfo(info);
        }
        break;
    case PDS_FOTASVRSVC_GENERICALERT_REQ:
        // Each text is copied before it is freed. The first four words of w stay 0, as they were
        // only pointers.
        for (int i = 0; i < 4; ++i) {
            s.texts.push_back(narrowU(text(ev->payload[i])));
            free(text(ev->payload[i]));
        }
        s.w[4] = ev->payload[4];
        break;
    case PDS_FOTASVRSVC_UPDATE_RESULT_IND:
        // Words 2 and 3 are the name and version, freed below: tests read them from texts, and the
        // flags from w[4] and w[5].
        memcpy(s.w, ev->payload, 6 * sizeof(uintptr_t));
        s.texts = std::vector<std::string>{narrowU(text(ev->payload[2])), narrowU(text(ev->payload[3]))};
        free(text(ev->payload[2]));
        free(text(ev->payload[3]));
        break;
    case PDS_FOTASVRSVC_GETUPDATELOG_RES:
        s.w[0] = ev->payload[0];
        // Without a log only the first word is kept and texts stays empty, which tells a test that
        // there was none.
        if (auto *log = reinterpret_cast<PDS_PkgMgrUpdateLog *>(ev->payload[1])) {
            s.texts = std::vector<std::string>{narrowU(log->pkgName), narrowU(log->pkgVersion)};
            s.w[1] = static_cast<uintptr_t>(log->time);
            PDS_PackageMgr_destroyUpdateLog(log);
        }
        break;
    case PDS_FOTASVRSVC_EXEC_STATUS_RES:
        // Eight words fill w completely; a wider event would need a larger array in Sent.
        memcpy(s.w, ev->payload, 8 * sizeof(uintptr_t));
        break;
    case PDS_FOTASVRSVC_EXEC_IND_EVT:
        memcpy(s.w, ev->payload, 4 * sizeof(uintptr_t));
        break;
    case PDS_FOTASVRSVC_REGISTER_IND:
        memcpy(s.w, ev->payload, 5 * sizeof(uintptr_t));
        break;
    case PDS_FOTASVRSVC_NWDETAILS_IND:
        memcpy(s.w, ev->payload, 3 * sizeof(uintptr_t));
        break;
    default:
        s.w[0] = ev->payload[0];
        break;
    }
    static_cast<Service *>(self)->sent_.push_back(s);
    PPMS_SvrSvcEvent_destroy(ev);
    return 0;
}

} // namespace fotasvr

extern "C" {

// A fixed clock lets tests compare stored times exactly, such as the package's timeStamp and the
// time in the update log.
int64_t DMClientAdaptor_GetCurrentSystemTime(void) { return 1767225600; }

// The comma expression records the call, then returns 1.
uint32_t PDS_FOTAAdaptor_initDownload(void) { return fotasvr::gAdaptor.calls.push_back("init"), 1; }
uint32_t PDS_FOTAAdaptor_writeDownloadedContent(const uint8_t *, uint32_t) { return 0; }
uint32_t PDS_FOTAAdaptor_getDownloadedPkgsize(uint64_t *out)
{
    *out = 0;
    return 0;
}
uint64_t PDS_FOTAAdaptor_getAvailableSize(void) { return 1u << 20; }
int32_t PDS_FOTAAdaptor_clearDownloadContent(void) { return fotasvr::gAdaptor.calls.push_back("clear"), 0; }
void PDS_FOTAAdaptor_downloadComplete(uint32_t) {}
uint32_t PDS_FOTAAdaptor_setExpectedPackageSize(uint64_t) { return 0; }
uint32_t PDS_FOTAAdaptor_startFotaUpdate(const PLang_UChar *path)
{
    // The path goes into the same entry, so one comparison checks both the call and its argument,
    // as in "start /x/package.app".
    fotasvr::gAdaptor.calls.push_back("start " + fotasvr::narrowU(path));
    return 1;
}
uint32_t PDS_FOTAAdaptor_getFotaUpdateStatus(uint32_t *out)
{
    // The code handed out is 200 unless a test sets updateCode after SetUp, which resets it.
    fotasvr::gAdaptor.calls.push_back("status");
    *out = fotasvr::gAdaptor.updateCode;
    return 1;
}
// Only recorded: updateCode keeps its value, so a later status call would answer the same again.
uint32_t PDS_FOTAAdaptor_resetFOTAUpdateStatus(void) { return fotasvr::gAdaptor.calls.push_back("reset"), 1; }
DM_Status PDS_DMAdaptor_GetDownloadUserAgent(char **out)
{
    *out = strdup("User-Agent: Quenor/Q7 Quenor/1.2\n");
    return 0;
}

} // extern "C"
