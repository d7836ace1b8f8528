/*
 * Plays the Java side of the integration tests. Each core event arrives with a record that the
 * sink owns: it copies the fields tests look at, frees the record and appends the event to a list
 * shared with the test thread. Tests read that list as a copy or poll it with waitEvent, and call
 * resetJava to start from empty lists. Device information is answered with fresh copies of fixed
 * texts.
 */
#include "integration_java.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "JniAppAdaptor.h"
#include "PDS_DMAppToolsAgent.h"
#include "PLang_Status.h"

namespace {

// Guards both lists below, which one thread fills while another reads them.
std::mutex gLock;
std::vector<ivtest::CoreEvent> gEvents;
std::vector<std::pair<uint32_t, uintptr_t>> gPluginCalls;

// Frees the strings before the alert that points to them; unused options may be null, which free
// accepts. Event 1007 and Java_JniAppAdaptor_freeUserAlertData both end here.
void freeAlert(void *p)
{
    auto *a = static_cast<PDS_DMAppTA_UserAlert *>(p);
    if (a == nullptr)
        return;
    free(a->displayMessage);
    free(a->defaultResponse);
    for (PLang_UChar *o : a->options)
        free(o);
    free(a);
}

PLang_UChar *owned(const char16_t *s)
{
    // The length leaves out the closing zero, so one unit is added: "Q7" is copied as three units.
    size_t n = std::char_traits<char16_t>::length(s);
    auto *out = static_cast<PLang_UChar *>(malloc((n + 1) * sizeof(PLang_UChar)));
    memcpy(out, s, (n + 1) * sizeof(PLang_UChar));
    return out;
}

} // namespace

namespace ivtest {

void resetJava()
{
    std::lock_guard<std::mutex> g(gLock);
    gEvents.clear();
    gPluginCalls.clear();
}

std::vector<CoreEvent> coreEvents()
{
    std::lock_guard<std::mutex> g(gLock);
    return gEvents;
}

std::vector<std::pair<uint32_t, uintptr_t>> pluginCalls()
{
    std::lock_guard<std::mutex> g(gLock);
    return gPluginCalls;
}

// The list only grows until resetJava, so a returned index stays valid, and passing it plus one as
// from finds the next event of that id. The list is searched before the time is checked, so even 0
// seconds looks once.
int waitEvent(uint32_t id, size_t from, double seconds, CoreEvent *out)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (;;) {
        {
            // The lock is let go before the sleep; held through it, it would keep the sender from
            // adding the awaited event.
            std::lock_guard<std::mutex> g(gLock);
            for (size_t i = from; i < gEvents.size(); ++i)
                if (gEvents[i].id == id) {
                    if (out != nullptr)
                        *out = gEvents[i];
                    return static_cast<int>(i);
                }
        }
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace ivtest

extern "C" {

DM_Status jniappadaptorHandleAppResp(void *, uint32_t id, void *data)
{
    // For ids that carry a record, value is just the old address and must not be followed, as the
    // record is freed below.
    ivtest::CoreEvent e{id, reinterpret_cast<uintptr_t>(data), {}, {},
                        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()};
    switch (id) {
    case 1000:
        if (auto *r = static_cast<PDS_SessionIndInfo *>(data))
            e.words = {r->status, r->failReason, r->sessionType, r->action, r->reachedMaxRetries};
        // Stands outside the if because free accepts null.
        free(data);
        break;
    case 1002:
        if (auto *r = static_cast<PDS_DownloadStatusInfo *>(data))
            e.words = {r->status, r->failStatus, r->downloadType};
        free(data);
        break;
    case 1001:
    case 1003:
        if (auto *r = static_cast<PDS_ExecConfirmInfo *>(data))
            e.words = {r->maxPostponeReached, r->downloadType};
        free(data);
        break;
    case 1018:
        free(data);
        break;
    case 1009:
        if (auto *r = static_cast<PDS_SANIndInfo *>(data)) {
            e.words = {r->sanType};
            // The text is copied into the event before serverId, a block of its own, is freed; a
            // null id becomes an empty text.
            e.text = r->serverId != nullptr ? r->serverId : "";
            free(r->serverId);
        }
        free(data);
        break;
    case 1007:
        if (auto *a = static_cast<PDS_DMAppTA_UserAlert *>(data))
            e.words = {a->minDisplayTime, a->maxDisplayTime};
        freeAlert(data);
        break;
    case 1023:
        if (auto *u = static_cast<PDS_UpdateStatusInfo *>(data)) {
            free(u->spare);
            free(u->firmwareVersion);
            free(u);
        }
        break;
    // For the other ids data stays a bare value. Some of them carry an integer, which must never
    // reach free.
    default:
        break;
    }
    // Taken only once the event is complete, so a reader never sees it half filled and the freeing
    // happens outside the lock.
    std::lock_guard<std::mutex> g(gLock);
    gEvents.push_back(e);
    return PLANG_OK;
}

void jniappadaptorHandleGenericAppRequest(PLang_UChar **record, int32_t requestId)
{
    static const char16_t *const kInfo[] = {u"IMEI:004999010640000", u"Quenor", u"Q7", u"en-US"};
    static const char16_t *const kDetail[] = {u"phone", u"Quenor", u"fw-1.0.7", u"sw-2.3.4", u"hw-B"};
    bool info = requestId == static_cast<int32_t>(JNIAPPADAPTOR_REQ_DEVINFO);
    // The record needs four slots for DEVINFO and five for any other id; the caller owns the
    // copies.
    for (size_t i = 0; i < (info ? 4u : 5u); ++i)
        record[i] = owned(info ? kInfo[i] : kDetail[i]);
}

void jniappadaptorHandlePluginRequest(uint32_t eventId, void *data)
{
    std::lock_guard<std::mutex> g(gLock);
    gPluginCalls.emplace_back(eventId, reinterpret_cast<uintptr_t>(data));
}

DM_Status jniappadaptor_keepStoredSecrets(struct PDS_DMSettingSvc *, struct PDS_DMProfileInfo *) { return PLANG_OK; }

void Java_JniAppAdaptor_freeUserAlertData(void *alert) { freeAlert(alert); }

// No FOTA side in these tests.
DM_Status PDS_FOTAFunGroup_createPlugin(uint32_t, PPMS_IPlugin **) { return PPMS_E_NOT_SUPPORTED; }

} // extern "C"
