// Package 1: the client's first message of a session, with its header and
// credential, the session alerts, the stored generic alerts and the device
// details.
#include <cstdlib>

#include "PDS_GenericAlert.h"
#include "PDS_ISession.h"
#include "PDS_ISessionDMInternal.hpp"
#include "PDS_ISyncSession.h"
#include "PLang_Status.h"
#include "PLang_UString.h"

using namespace pds_session;

namespace {

// Format and type are both optional and are copied, so the caller keeps its own texts. Null means
// that no Meta could be created.
PDS_IMeta *meta(const char *format, const PLang_UChar *type)
{
    PDS_IMeta *m = nullptr;
    if (PDS_ISyncMsg_createMeta(&m) != PLANG_OK)
        return nullptr;
    if (format != nullptr)
        PDS_IMeta_setFormat(m, asciiText(format));
    if (hasText(type))
        PDS_IMeta_setType(m, copyText(type));
    return m;
}

// An Item {format, type, data, source URI} added to a command.
DM_Status ISession_addItem(PDS_ICommand *cmd, const PLang_UChar *format, const PLang_UChar *type, const PLang_UChar *data,
                  const PLang_UChar *uri)
{
    PDS_IItem *item = nullptr;
    if (PDS_ISyncMsg_createItem(&item) != PLANG_OK)
        return PLANG_FAILURE;
    // Empty parts are left out, not sent as empty elements: an item with neither format nor type
    // gets no Meta.
    if (hasText(format) || hasText(type)) {
        PDS_IMeta *m = meta(nullptr, type);
        if (m != nullptr && hasText(format))
            PDS_IMeta_setFormat(m, copyText(format));
        PDS_IItem_setMeta(item, m);
    }
    if (hasText(uri)) {
        PDS_ISource *src = nullptr;
        if (PDS_ISyncMsg_createSource(&src) == PLANG_OK) {
            src->LocURI = copyText(uri);
            PDS_IItem_setSource(item, src);
        }
    }
    if (hasText(data))
        PDS_IItem_setData(item, copyText(data));
    // The command owns the item only once it has been added; after a failure it must be destroyed
    // here.
    DM_Status st = PDS_ICommand_addItem(cmd, item);
    if (st != PLANG_OK)
        PDS_IItem_destroyItem(item);
    return st;
}


const char *authTypeName(uint32_t type)
{
    return type == PDS_AUTH_MD5 ? "syncml:auth-md5" : type == PDS_AUTH_HMAC ? "syncml:auth-MAC" : "syncml:auth-basic";
}

// Fills Source, Cred and Meta of the header. The texts are copied because ISession_createPackage1
// frees the device details afterwards.
DM_Status fillHeader(PDS_ISession *s, PDS_ISyncHdr *hdr, const PDS_IME_DeviceDetails &dd, uint32_t type)
{
    PDS_ISource *src = nullptr;
    if (PDS_ISyncMsg_createSource(&src) != PLANG_OK)
        return PLANG_FAILURE;
    src->LocURI = copyText(dd.items[0].value);
    // The first device detail serves as the client's address. Only under MD5 is the account name
    // sent beside it, as LocName.
    if (type == PDS_AUTH_MD5)
        src->LocName = copyText(s->profile.pwcClientAuthName);
    PDS_ISource_destroySource(hdr->Source);
    hdr->Source = src;
    // Tests the type held by the session's auth data, not the type argument. This return also
    // skips the Meta with the size limits below.
    if (s->auth.clientAuthType == PDS_AUTH_HMAC)
        return PLANG_OK; // the MAC goes in the HTTP header instead
    PDS_ICred *cred = nullptr;
    if (PDS_ISyncMsg_createCred(&cred) != PLANG_OK)
        return PLANG_FAILURE;
    PLang_UString typeName = asciiText(authTypeName(type));
    PDS_ICred_setMeta(cred, meta("b64", typeName));
    free(typeName);
    // An HMAC account has no credential for the SyncHdr; the Basic one
    // would give its password away.
    PLang_UString data = nullptr;
    // With HMAC as the type, the Cred goes out with its Meta but without data. The digest is
    // passed to the Cred when it has text, and is freed here otherwise.
    if (type != PDS_AUTH_HMAC && ISession_createClientDigest(&s->auth, type, 1, &data) == PLANG_OK && hasText(data))
        PDS_ICred_setData(cred, data);
    else
        free(data);
    // A credential already in the header is destroyed before its pointer is overwritten, as with
    // Source and Meta; otherwise it would leak.
    PDS_ICred_destroyCred(hdr->Cred);
    hdr->Cred = cred;
    PDS_IMeta *m = nullptr;
    if (PDS_ISyncMsg_createMeta(&m) != PLANG_OK)
        return PLANG_FAILURE;
    PDS_IMeta_setMaxMsgSize(m, asciiText("20000"));
    PDS_IMeta_setMaxObjSize(m, asciiText("40000"));
    PDS_IMeta_destroyMeta(hdr->Meta);
    hdr->Meta = m;
    return PLANG_OK;
}

// Adds one 1226 alert for each stored generic alert of this profile and stops at the first
// failure, which makes package 1 fail too.
DM_Status addStoredAlerts(PDS_ISession *s, PDS_ISyncBody *body)
{
    PDS_GenericAlertList list = {};
    if (PDS_GenericAlert_getAllGenericAlert(&list, s->profile.profileId) != PLANG_OK)
        return PLANG_OK; // none stored
    DM_Status st = PLANG_OK;
    for (uint32_t i = 0; i < list.count && st == PLANG_OK; ++i) {
        const PDS_GenericAlertInfo *g = list.alerts[i];
        PDS_ICommand *alert = nullptr;
        st = addAlert(body, "1226", &alert);
        if (st != PLANG_OK)
            break;
        // The alert is already in the body at this point and is completed through the returned
        // pointer. Without stored data it goes out with no item.
        if (hasText(g->pwcCorrelator))
            PDS_ICommand_setCorrelator(alert, copyText(g->pwcCorrelator));
        if (hasText(g->pwcData))
            st = ISession_addItem(alert, g->pwcFormat, g->pwcAlertType, g->pwcData, g->pwcSourceURI);
    }
    // Set only when the whole list was added, so a partly built package does not mark the alerts
    // as sent. An empty list leaves the flag as it was.
    if (list.count > 0 && st == PLANG_OK)
        s->genericAlertsSent = 1;
    PDS_GenericAlert_freeAllGenericAlert(&list);
    return st;
}

// The Meta Type of the generic alert that opens a session of this type;
// null for the types that open without one.
const char *sessionTypeAlert(uint32_t index)
{
    static const char *const kFirmware = "org.openmobilealliance.dm.firmwareupdate.userrequest";
    // Indexed by session type: 3 and 5 give the firmware alert, 4 the PRL alert and 6 the HFA
    // alert. An index of 10 or more is outside the table and gives null.
    static const char *const kTypes[] = {
        nullptr, nullptr, nullptr, kFirmware, "org.openmobilealliance.dm.prlupdate.userrequest", kFirmware,
        "org.openmobilealliance.dm.deviceconfiguration.hfa", nullptr, nullptr, nullptr};
    return index < sizeof kTypes / sizeof kTypes[0] ? kTypes[index] : nullptr;
}

// A notification's alert type, when it brought one, stands for the
// session type.
DM_Status ISession_createGeneticAlert(PDS_ISession *s, PDS_ISyncBody *body)
{
    uint32_t sessionType = 0, alertType = 0;
    if (PDS_ISessionMgr_getSessionType(s->sessionMgr, &sessionType, &alertType) != PLANG_OK)
        return PLANG_OK;
    // For a session the server started, alert type 4 with session type 3 selects the PRL alert. If
    // the client started it, or the alert type is 0, session type 3 selects the firmware alert.
    const char *type = sessionTypeAlert(!s->clientInitiated && alertType != 0 ? alertType : sessionType);
    if (type == nullptr)
        return PLANG_OK;
    PDS_ICommand *alert = nullptr;
    DM_Status st = addAlert(body, "1226", &alert);
    if (st != PLANG_OK)
        return st;
    // Both texts are temporary: ISession_addItem copies them, so they are freed whatever the
    // result. The item has a Meta but no data or source.
    PLang_UString format = asciiText("int"), typeText = asciiText(type);
    st = format != nullptr && typeText != nullptr ? ISession_addItem(alert, format, typeText, nullptr, nullptr) : PLANG_FAILURE;
    free(format);
    free(typeText);
    return st;
}

// Sends the device details as one Replace command with an item for each detail that has a value;
// details without one are skipped.
DM_Status addDeviceDetails(PDS_ISyncBody *body, const PDS_IME_DeviceDetails &dd)
{
    PDS_ICommand *replace = nullptr;
    if (PDS_ISyncMsg_createCommand(PDS_CMD_REPLACE, &replace) != PLANG_OK)
        return PLANG_FAILURE;
    DM_Status st = PLANG_OK;
    for (const PDS_IME_DevDetailItem &item : dd.items)
        if (item.value != nullptr && st == PLANG_OK)
            st = ISession_addItem(replace, item.format, item.type, item.value, item.uri);
    // The Replace joins the body only when complete. Until that succeeds it belongs to this
    // function, which destroys it on failure.
    if (st == PLANG_OK)
        st = PDS_ISyncBody_addCommand(body, replace);
    if (st != PLANG_OK)
        PDS_ICommand_destroyCommand(replace);
    return st;
}

} // namespace

extern "C" {

// Works in two ways. Given a message, it only fills it, and the caller sends and destroys it, as
// setupResponse does with its reply. Given null, it creates a request, sends it and destroys it.
DM_Status ISession_createPackage1(PDS_ISession *s, PDS_ISyncMsg *msg)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    PDS_ISyncMsg *own = nullptr;
    if (msg == nullptr) {
        if (PDS_ISyncSession_createRequestMsg(syncSession(s), &own) != PLANG_OK || own == nullptr)
            return PLANG_FAILURE;
        msg = own;
    }
    // The type in the session's auth data comes first, then the profile's preference, then the
    // profile's client type; 0 means not set. With auth 0, preference 0 and a client type of MD5,
    // MD5 is used.
    uint32_t type = s->profile.authPref != 0 ? s->profile.authPref : s->profile.clientAuthType;
    if (s->auth.clientAuthType != 0)
        type = s->auth.clientAuthType;
    PDS_IME_DeviceDetails dd = {};
    DM_Status st = PDS_IME_getDeviceDetails(s->me, &dd);
    if (st == PLANG_OK)
        st = fillHeader(s, msg->SyncHdr, dd, type);
    // Alert 1201 announces a session started by the client, 1200 one started by the server. The
    // generic alerts and the device details follow it in the body.
    if (st == PLANG_OK)
        st = addAlert(msg->SyncBody, s->clientInitiated ? "1201" : "1200", nullptr);
    if (st == PLANG_OK)
        st = ISession_createGeneticAlert(s, msg->SyncBody);
    if (st == PLANG_OK)
        st = addStoredAlerts(s, msg->SyncBody);
    if (st == PLANG_OK)
        st = addDeviceDetails(msg->SyncBody, dd);
    if (st == PLANG_OK)
        PDS_ISyncBody_setFinal(msg->SyncBody, 1);
    PDS_IME_freeDeviceDetails(&dd);
    // Only a message created here is sent and destroyed here. After a build failure it is
    // destroyed unsent, and the status of the failed step is returned.
    if (own != nullptr) {
        if (st == PLANG_OK)
            st = PDS_ISyncSession_sendMessage(syncSession(s), own, 0);
        PDS_ISyncMsg_destroyMsg(own);
    }
    return st;
}


} // extern "C"
