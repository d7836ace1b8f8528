// Profiles, queued notifications and generic alerts outlive a restart of
// the DM server once the factory bootstrap has confirmed the registry.
#include "PDS_DMSanSettings.h"
#include "PDS_GenericAlert.h"
#include "dmsettings_fixture.hpp"

namespace {

using dmset::fill;
using dmset::narrow;
using dmset::ustr;

// Takes ownership of the event that storing a notification sends out and destroys it, so the test
// needs no listening client and leaks nothing.
DM_Status dropEvent(void *, PPMS_SvrSvcEvent *event)
{
    PPMS_SvrSvcEvent_destroy(event);
    return 0;
}

class Restart : public dmset::Store {};

// Writes one item into each of the three stores, restarts the server, then reads them back through
// the same server-side calls.
TEST_F(Restart, StoredStateSurvivesARestartOfTheServer)
{
    PDS_DMProfile p;
    fill(p, "srv.r", "R");
    int32_t isNew = 0;
    ASSERT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), 0u);
    PDS_DMProfile_clear(&p);
    PDS_DMSanSessionState state = {};
    state.send = dropEvent;
    PDS_ISyncSAN san = {};
    char serverId[] = "srv.r";
    san.serverId = serverId;
    san.sessionId = 77;
    san.uiMode = PDS_SAN_UI_INFORMATIVE;
    ASSERT_EQ(PDS_DMSanSettings_InsertSan(&state, &san), 0u);
    // The string "410" comes back at the end as the number 410, so the check covers the conversion
    // as well as the storage.
    PDS_GenericAlert alert = {ustr("./src"), ustr("type"), ustr("corr"), ustr("410"), ustr("chr"), 1};
    ASSERT_EQ(PDS_GenericAlert_writeGenericAlert(&alert), 0u);
    // The write leaves the strings with the caller, so they are freed here.
    for (PLang_UChar *s : {alert.pwcSourceURI, alert.pwcAlertType, alert.pwcCorrelator, alert.pwcData,
                           alert.pwcFormat})
        free(s);

    // An empty file is enough. It is made before the stop so that it already exists when the new
    // server starts.
    FILE *marker = fopen((root_ + "/data/data/com.quenor.android.dmclient/bootstrap.dat").c_str(), "w");
    ASSERT_NE(marker, nullptr);
    fclose(marker);
    PPMS_ISvrMgr_stopSvr(svrMgr_, PPMS_PLUGIN_DMSVR);
    dmtest::adaptorUninit();
    dmtest::adaptorInit();
    // The manager pointer is fetched again, because the old one belonged to the adaptor that was
    // just torn down.
    DMClientAdaptor_getSvrMgr(&svrMgr_);
    ASSERT_EQ(PPMS_ISvrMgr_startSvr(svrMgr_, PPMS_PLUGIN_DMSVR), 0u);

    PDS_DMProfileInfoList *infos = nullptr;
    ASSERT_EQ(PDS_DMSettingSvrSvc_getAllProfileInfo(PDS_DMPROFILE_SELECT_ALL, &infos), 0u);
    ASSERT_EQ(infos->count, 1u);
    EXPECT_EQ(narrow(infos->profiles[0]->pwcServerID), "srv.r");
    PDS_DMSettingSvc_DestroyAllProfileInfo(infos);
    PDS_DMSanInfo entry;
    ASSERT_EQ(PDS_DMSanSettings_getFirstSanInfo(&entry), 0u);
    EXPECT_EQ(entry.sessionId, 77);
    EXPECT_EQ(entry.uiMode, PDS_SAN_UI_INFORMATIVE);
    uint32_t code = 0;
    ASSERT_EQ(PDS_GenericAlert_getGenericAlertStatusCode(1, &code), 0u);
    EXPECT_EQ(code, 410u);
}

} // namespace
