// Incoming messages of a DM session: whose session they are, the server's
// credentials (each message under HMAC), and the reply to each state.
#include <cstdlib>

#include "MHA_ILogger.h"
#include "PDS_ISession.h"
#include "PDS_ISessionDMInternal.hpp"
#include "PDS_ISyncSession.h"
#include "PLang_Status.h"
#include "PLang_UString.h"

using namespace pds_session;

namespace {

// Exact comparison of a PLang_UChar text with an ASCII literal. A null text equals nothing, so a
// header Status without Data counts as neither accepted nor rejected.
bool textIs(const PLang_UChar *t, const char *ascii)
{
    if (t == nullptr)
        return false;
    for (; *ascii != 0; ++t, ++ascii)
        if (*t != static_cast<unsigned char>(*ascii))
            return false;
    // The literal has run out here, so the text must end as well: "2001" is not "200". A shorter
    // text such as "20" has already failed in the loop, at its terminator.
    return *t == 0;
}

// Looks at the first units characters and ignores what follows: "1.2.1" passes for "1.2" with 3
// units. units must not exceed the length of the literal.
bool prefixIs(const PLang_UChar *t, const char *ascii, uint32_t units)
{
    if (t == nullptr)
        return false;
    for (uint32_t i = 0; i < units; ++i)
        if (t[i] != static_cast<unsigned char>(ascii[i]) || t[i] == 0)
            return false;
    return true;
}

// Whether a server message belongs to this session: its SessionID is the
// session's own hexadecimal text (digits compared without regard to case).
// A session without an id of its own takes any.
bool ofThisSession(const PDS_ISession *s, const PLang_UChar *id)
{
    // The ids are compared as text, not as numbers: "1a" matches "1A", but "01A" does not.
    const PLang_UChar *own = s->sessionId;
    if (own == nullptr || own[0] == 0)
        return true;
    if (id == nullptr)
        return false;
    auto lower = [](PLang_UChar c) { return c >= 'A' && c <= 'Z' ? static_cast<PLang_UChar>(c + 32) : c; };
    for (; *own != 0; ++own, ++id)
        if (lower(*own) != lower(*id))
            return false;
    return *id == 0;
}

// A failed send moves the session to the network error state with the status of the send; a good
// one leaves the state alone. The reply remains the caller's to destroy.
void sendOrNetworkError(PDS_ISession *s, PDS_ISyncMsg *reply, uint8_t noResponse)
{
    DM_Status st = PDS_ISyncSession_sendMessage(syncSession(s), reply, noResponse);
    if (st != PLANG_OK)
        PDS_ISession_setSessionState(s, PDS_SM_DM_NETWORK_ERROR, st);
}

// The server's credentials of this message. Under HMAC every message is
// checked, as each carries its own MAC, and one without a valid MAC counts
// a retry like a missing credential.
void checkServer(PDS_ISession *s, PDS_ISyncHdr *hdr)
{
    PDS_ISessionAuth &a = s->auth;
    bool hmac = a.serverAuthType == PDS_AUTH_HMAC;
    // Outside HMAC one good credential holds for later messages. The answer to a challenge is the
    // exception: PDS_ISession_handleMessage accepts it only if serverAuthenticatedInMessage is
    // set, and it clears that flag for each message, so the check must run again.
    if (!hmac && a.serverAuthStatus == PDS_SERVER_AUTH_OK && s->state != PDS_SM_AUTH_CHALLENGE_SENT)
        return;
    // Taken before the check, so that the test below can tell whether
    // ISession_checkServerCredential has itself counted a retry or chosen another state.
    uint16_t retries = a.serverRetries;
    uint32_t next = s->state;
    uint8_t progress = 0;
    if (ISession_checkServerCredential(&a, hdr, s->state, &next, &progress) != PLANG_OK)
        return;
    // Charges a message without a valid MAC once only. Below PDS_AUTH_MAX_RETRIES the counter goes
    // up and the state stays; when the counter is already at the limit, the next such message
    // makes the server untrusted.
    if (hmac && !a.serverAuthenticatedInMessage && a.serverRetries == retries && next == s->state) {
        if (a.serverRetries < PDS_AUTH_MAX_RETRIES)
            ++a.serverRetries;
        else
            next = PDS_SM_UNTRUSTED_SERVER;
    }
    // Stored directly in the field: PDS_ISession_handleMessage may still replace the value after
    // its version checks, and acts on it only in its switch.
    s->state = next;
    if (progress)
        PDS_ISession_sendIndEvent(s, 5);
}

bool serverAuthenticated(const PDS_ISession *s) { return s->auth.serverAuthStatus == PDS_SERVER_AUTH_OK; }

// Hands both messages to the adapter and does not touch them afterwards.
// PDS_ISession_messageComplete sends the reply, destroys the pair and sets processing back to 0.
void process(PDS_ISession *s, PDS_ISyncMsg *msg, PDS_ISyncMsg *reply)
{
    s->processing = 1;
    DM_Status st = PDS_IRMAdapter_processMessage(static_cast<PDS_IRMAdapter *>(s->rma), msg, reply);
    // A state of challenge sent or session closed must survive this step: the first still needs
    // the server's answer, and the second must not be turned back into a waiting session.
    if (s->state != PDS_SM_AUTH_CHALLENGE_SENT && s->state != PDS_SM_SESSION_CLOSED)
        PDS_ISession_setSessionState(s, PDS_SM_NORMAL_RESPONSE_WAIT, st);
}

PDS_ISyncMsg *createResponse(PDS_ISession *s, PDS_ISyncMsg *msg)
{
    PDS_ISyncMsg *reply = nullptr;
    if (PDS_ISyncSession_createResponseMsg(syncSession(s), msg, &reply) != PLANG_OK)
        return nullptr;
    return reply;
}

// Sends a reply built without failure; both messages are done with.
void finishReply(PDS_ISession *s, PDS_ISyncMsg *msg, PDS_ISyncMsg *reply, DM_Status built, uint8_t noResponse)
{
    // Only this branch reads the reply, so abortResponse may pass a null reply as long as built is
    // a failure. Nothing is sent then, and the session goes to the unknown state.
    if (built == PLANG_OK) {
        PDS_ISyncBody_setFinal(reply->SyncBody, 1);
        sendOrNetworkError(s, reply, noResponse);
    } else {
        PDS_ISession_setSessionState(s, PDS_SM_SESSION_UNKNOWN, built);
    }
    PDS_ISyncMsg_destroyMsg(reply);
    PDS_ISyncMsg_destroyMsg(msg);
}

// A message the server did not sign validly gets its challenge and no
// command of it runs.
void refuseUnauthenticated(PDS_ISession *s, PDS_ISyncMsg *msg, PDS_ISyncMsg *reply)
{
    // The same code answers the header and the commands. If the reply is built and sent, the state
    // is not changed here, so the session goes on waiting for the next message.
    uint32_t code = s->auth.syncHdrStatus;
    DM_Status st = ISession_FillHeaderStatus(&s->auth, msg->SyncHdr, reply->SyncBody, code);
    if (st == PLANG_OK)
        st = ISession_addStatusToAll(msg, reply, code);
    finishReply(s, msg, reply, st, 0);
}

// Takes over both messages on every path. The commands are processed only when server and client
// are both authenticated; otherwise the session ends or another round of setup is sent.
void setupResponse(PDS_ISession *s, PDS_ISyncMsg *msg, PDS_ISyncMsg *reply)
{
    bool accepted = s->auth.clientAuthStatus == PDS_CLIENT_AUTH_ACCEPTED;
    if (serverAuthenticated(s) && accepted) {
        ISession_reportGenericAlerts(s);
        process(s, msg, reply);
        return;
    }
    // The client is accepted and the message holds no management command, so nothing is left to
    // exchange: the session ends as a normal abort and no reply is sent.
    if (accepted && !hasAnyManagementCommand(msg->SyncBody)) {
        // Only an authenticated server may confirm the generic alerts.
        if (serverAuthenticated(s))
            ISession_reportGenericAlerts(s);
        PDS_ISyncMsg_destroyMsg(reply);
        PDS_ISyncMsg_destroyMsg(msg);
        PDS_ISession_handleABORT(s, PDS_SESSION_ABORT_NORMAL);
        return;
    }
    DM_Status st = PLANG_OK;
    // A client that is not yet accepted repeats package 1 inside this reply, with its credential
    // built again; an accepted one sends the statuses alone.
    if (!accepted)
        st = ISession_createPackage1(s, reply);
    if (st == PLANG_OK)
        st = ISession_FillHeaderStatus(&s->auth, msg->SyncHdr, reply->SyncBody, s->auth.syncHdrStatus);
    if (st == PLANG_OK)
        st = ISession_addStatusToAll(msg, reply, s->auth.syncHdrStatus);
    if (st != PLANG_OK) {
        PDS_ISyncMsg_destroyMsg(reply);
        PDS_ISyncMsg_destroyMsg(msg);
        PDS_ISession_setSessionState(s, PDS_SM_SESSION_UNKNOWN, st);
        return;
    }
    PDS_ISyncBody_setFinal(reply->SyncBody, 1);
    // The state the message arrived in decides the next step: WAIT_1 leads to WAIT_2, and WAIT_2
    // to WAIT_3. In WAIT_3 PDS_ISession_handleMessage sends no further setup reply, which bounds
    // the authentication rounds.
    uint32_t was = s->state;
    DM_Status sent = PDS_ISyncSession_sendMessage(syncSession(s), reply, 0);
    PDS_ISyncMsg_destroyMsg(reply);
    PDS_ISyncMsg_destroyMsg(msg);
    if (sent != PLANG_OK)
        PDS_ISession_setSessionState(s, PDS_SM_DM_NETWORK_ERROR, sent);
    else
        PDS_ISession_setSessionState(s, was == PDS_SM_SETUP_RESPONSE_WAIT_2 ? PDS_SM_SETUP_RESPONSE_WAIT_3
                                                                         : PDS_SM_SETUP_RESPONSE_WAIT_2, 0);
}

void abortResponse(PDS_ISession *s, PDS_ISyncMsg *msg)
{
    if (!hasAnyManagementCommand(msg->SyncBody)) {
        PDS_ISyncMsg_destroyMsg(msg);
        // A close that was requested and stems from a user abort is answered before cleanup
        // starts. Clearing the flag keeps the answer from being sent twice.
        if (s->closeRequested && s->userAbort) {
            sendCloseAnswer(s);
            s->closeRequested = 0;
        }
        PDS_ISession_setSessionState(s, PDS_SM_SESSION_CLEANUP, 0);
        return;
    }
    PDS_ISyncMsg *reply = createResponse(s, msg);
    DM_Status st = reply != nullptr ? PLANG_OK : PLANG_FAILURE;
    if (st == PLANG_OK)
        st = ISession_FillHeaderStatus(&s->auth, msg->SyncHdr, reply->SyncBody, s->auth.syncHdrStatus);
    // The commands get 215, not executed, whatever the header code is. Alert 1223 then tells the
    // server that the client aborts the session.
    if (st == PLANG_OK)
        st = ISession_addStatusToAll(msg, reply, 215);
    if (st == PLANG_OK)
        st = addAlert(reply->SyncBody, "1223", nullptr);
    finishReply(s, msg, reply, st, 1);
}

} // namespace

extern "C" {

// Owns msg from the call on: every path destroys it or passes it on together with the reply. The
// header Status and the credential check first settle the state, and the switch then acts on it.
// PLANG_OK does not prove that a reply went out, as helpers record their failures in the session
// state.
DM_Status PDS_ISession_handleMessage(PDS_ISession *s, PDS_ISyncMsg *msg)
{
    if (s == nullptr || msg == nullptr || msg->SyncHdr == nullptr || msg->SyncBody == nullptr) {
        PDS_ISyncMsg_destroyMsg(msg);
        return PLANG_E_NULL;
    }
    // A message of another session is not answered and none of its
    // commands runs: it ends this session as corrupted.
    if (!ofThisSession(s, msg->SyncHdr->SessionID)) {
        DM_LOG(MHA_MODULE_DM, 1, "server message of another session refused");
        PDS_ISyncMsg_destroyMsg(msg);
        return PDS_ISession_setSessionState(s, PDS_SM_SYNCML_CORRUPTEDMSG, PDS_SESSION_E_CORRUPTED);
    }
    PDS_ISessionAuth &a = s->auth;
    // Both values belong to one message. Without the reset, the valid credential of an earlier
    // message would vouch for this one.
    a.syncHdrStatus = 200;
    a.serverAuthenticatedInMessage = 0;
    PDS_ICommand *hdrStatus = nullptr;
    if (ISession_getHeaderStatus(msg->SyncBody, &hdrStatus) != PLANG_OK) {
        PDS_ISyncMsg_destroyMsg(msg);
        return PDS_ISession_setSessionState(s, PDS_SM_SYNCML_CORRUPTEDMSG, PDS_SESSION_E_CORRUPTED);
    }
    const PLang_UChar *data = hdrStatus->Data;
    // 200 and 212 accept the client's credential, 401 and 407 reject it. Any other code is a
    // server error, except while a user abort is waiting, which goes on regardless.
    if (textIs(data, "200") || textIs(data, "212"))
        a.clientAuthStatus = PDS_CLIENT_AUTH_ACCEPTED;
    else if (textIs(data, "401") || textIs(data, "407"))
        a.clientAuthStatus = PDS_CLIENT_AUTH_REJECTED;
    else if (s->state != PDS_SM_USER_ABORT_WAIT)
        s->state = PDS_SM_SESSION_SERVERR;
    if (s->state != PDS_SM_SESSION_SERVERR) {
        // A user abort outlasts these checks: the credential check or a version mismatch may
        // change the state, but the abort state is put back so that abortResponse still runs.
        uint32_t was = s->state;
        ISession_followChallenge(&a, hdrStatus);
        checkServer(s, msg->SyncHdr);
        if (!prefixIs(msg->SyncHdr->VerDTD, "1.2", 3))
            s->state = PDS_SM_VERDTD_MISMATCH;
        else if (!prefixIs(msg->SyncHdr->VerProto, "DM/1.2", 5))
            s->state = PDS_SM_VERPROTO_MISMATCH;
        if (was == PDS_SM_USER_ABORT_WAIT)
            s->state = was;
    }
    PDS_ISyncMsg *reply = nullptr;
    switch (s->state) {
    case PDS_SM_SETUP_RESPONSE_WAIT_1:
    case PDS_SM_SETUP_RESPONSE_WAIT_2:
        reply = createResponse(s, msg);
        if (reply == nullptr)
            break;
        setupResponse(s, msg, reply);
        return PLANG_OK;
    case PDS_SM_SETUP_RESPONSE_WAIT_3:
        // This is the last setup round. Both sides must be authenticated by now, or the session
        // ends with the state that names the failing side.
        if (serverAuthenticated(s) && a.clientAuthStatus == PDS_CLIENT_AUTH_ACCEPTED) {
            reply = createResponse(s, msg);
            if (reply == nullptr)
                break;
            ISession_reportGenericAlerts(s);
            process(s, msg, reply);
            return PLANG_OK;
        }
        PDS_ISyncMsg_destroyMsg(msg);
        return PDS_ISession_setSessionState(s, serverAuthenticated(s)                             ? PDS_SM_INVALID_CLIENT_CRED
                                               : a.serverAuthStatus == PDS_SERVER_AUTH_MISSING ? PDS_SM_SERVERERR_MISSING_CRED
                                                                                                : PDS_SM_UNTRUSTED_SERVER,
                                            0);
    case PDS_SM_NORMAL_RESPONSE_WAIT:
        reply = createResponse(s, msg);
        if (reply == nullptr)
            break;
        // Under HMAC an earlier authentication does not cover this message. Without a valid MAC of
        // its own it is refused before the adapter sees any command.
        if (a.serverAuthType == PDS_AUTH_HMAC && !a.serverAuthenticatedInMessage)
            refuseUnauthenticated(s, msg, reply);
        else
            process(s, msg, reply);
        return PLANG_OK;
    case PDS_SM_AUTH_CHALLENGE_SENT:
        // The answer to a challenge must carry a valid credential itself; an earlier good status
        // is not enough, and there is no second challenge from here.
        if (!a.serverAuthenticatedInMessage) {
            PDS_ISyncMsg_destroyMsg(msg);
            return PDS_ISession_setSessionState(s, PDS_SM_UNTRUSTED_SERVER, 0);
        }
        reply = createResponse(s, msg);
        if (reply == nullptr)
            break;
        // Must come before process, which leaves the state alone while it is still
        // PDS_SM_AUTH_CHALLENGE_SENT.
        s->state = PDS_SM_NORMAL_RESPONSE_WAIT;
        process(s, msg, reply);
        return PLANG_OK;
    case PDS_SM_USER_ABORT_WAIT:
        abortResponse(s, msg);
        return PLANG_OK;
    case PDS_SM_UNTRUSTED_SERVER:
    case PDS_SM_SESSION_SERVERR:
        PDS_ISyncMsg_destroyMsg(msg);
        // The state was only written to the field so far; this call passes it through
        // PDS_ISession_setSessionState.
        return PDS_ISession_setSessionState(s, s->state, 0);
    case PDS_SM_VERPROTO_MISMATCH:
    case PDS_SM_VERDTD_MISMATCH:
        PDS_ISyncMsg_destroyMsg(msg);
        return PDS_ISession_setSessionState(s, PDS_SM_SYNCML_CORRUPTEDMSG, 0);
    default:
        PDS_ISyncMsg_destroyMsg(msg);
        return PLANG_OK;
    }
    // No response could be made.
    PDS_ISyncMsg_destroyMsg(msg);
    return PDS_ISession_setSessionState(s, PDS_SM_SESSION_UNKNOWN, 0);
}

// Second half of process: completes the header status, sends the reply and frees the pair. Here
// authenticationFailed is a request to challenge the server, and only the value 1 counts.
DM_Status PDS_ISession_messageComplete(PDS_ISession *s, PDS_ISyncMsg *received, PDS_ISyncMsg *reply,
                                       uint32_t authenticationFailed, uint32_t noResponse)
{
    if (s == nullptr || received == nullptr || reply == nullptr) {
        PDS_ISyncMsg_destroyMsg(received);
        PDS_ISyncMsg_destroyMsg(reply);
        return PLANG_E_NULL;
    }
    PDS_ISessionAuth &a = s->auth;
    s->processing = 0;
    uint32_t code = 200;
    uint32_t next = PDS_SM_NORMAL_RESPONSE_WAIT;
    if (a.serverAuthenticatedInMessage)
        code = 212;
    if (authenticationFailed == 1) {
        code = 407;
        next = PDS_SM_AUTH_CHALLENGE_SENT;
    }
    // Later choices win: 200, then 212 for a message authenticated by itself, then 407 for a
    // challenge, then a pending syncHdrStatus. With 407 chosen and 401 pending, 401 is sent, while
    // next still awaits the answer to a challenge. The pending code is used once and reset.
    if (a.syncHdrStatus != 0 && a.syncHdrStatus != 200) {
        code = a.syncHdrStatus;
        a.syncHdrStatus = 200;
    }
    DM_Status st = ISession_FillHeaderStatus(&a, received->SyncHdr, reply->SyncBody, code);
    if (st == PLANG_OK)
        st = PDS_ISyncSession_sendMessage(syncSession(s), reply, static_cast<uint8_t>(noResponse));
    // Cleared only after the send, which adopts a RespURI of an
    // authenticated reply.
    a.serverAuthenticatedInMessage = 0;
    // The session owns both messages whatever the send did with the reply.
    PDS_ISyncMsg_destroyMsg(received);
    PDS_ISyncMsg_destroyMsg(reply);
    // This one status counts as a network error; any other failure first stores next and then ends
    // in the unknown state.
    if (st == 0x4010043u)
        return PDS_ISession_setSessionState(s, PDS_SM_DM_NETWORK_ERROR, st);
    s->state = next;
    if (st != PLANG_OK)
        return PDS_ISession_setSessionState(s, PDS_SM_SESSION_UNKNOWN, st);
    return PLANG_OK;
}


} // extern "C"
