// The DM server service's way to the application, recorded: tests that run
// the real server service link without it.
#include "me_doubles.hpp"

extern "C" {

DM_Status PDS_DMSvrSvc_sendSvcData(void *, PPMS_SvrSvcEvent *event)
{
    metest::DoubleScope scope;
    if (metest::sendFails()) {
        // As the framework does when no session takes it: the record goes,
        // what it points to stays the sender's.
        PPMS_SvrSvcEvent_destroy(event);
        return PPMS_E_NULL;
    }
    metest::SentEvent s{event->type, event->eventId, event->sequence, event->payload[0], 0, "-", u""};
    if (event->type == PPMS_EVT_REQUEST && event->eventId == PDS_ME_EVT_USER_ANSWER) {
        auto *ui = reinterpret_cast<PDS_MEUserAlert *>(event->payload[0]);
        s.alertCode = ui != nullptr ? ui->alertCode : 0;
        if (ui != nullptr && ui->defaultResponse != nullptr)
            s.defaultResponse = metest::text(ui->defaultResponse);
        if (ui != nullptr && ui->displayText != nullptr)
            s.displayText = reinterpret_cast<const char16_t *>(ui->displayText);
        PDS_ME_freeUserAlertEvent(event);
    } else {
        PPMS_SvrSvcEvent_destroy(event);
    }
    metest::sent().push_back(s);
    return 0;
}

} // extern "C"
