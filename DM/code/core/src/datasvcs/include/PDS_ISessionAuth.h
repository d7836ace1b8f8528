/* Authentication of a DM session: the credentials it sends (Basic, MD5,
 * HMAC), the nonces it issues and follows, the check of the server's
 * credentials and the SyncHdr Status with its challenge. The record is the
 * part of the session that these operations keep; no value of it is ever
 * logged. DM thread only. */
#ifndef PDS_ISESSIONAUTH_H
#define PDS_ISESSIONAUTH_H

#include "PDS_ISyncMsg.h"

DM_BEGIN_DECLS

enum { PDS_AUTH_NONE = 0, PDS_AUTH_BASIC = 1, PDS_AUTH_MD5 = 2, PDS_AUTH_HMAC = 3 };

/* Server authentication statuses. */
enum {
    PDS_SERVER_AUTH_UNCHECKED = 0,
    PDS_SERVER_AUTH_OK = 1,
    PDS_SERVER_AUTH_MISSING = 3,
    PDS_SERVER_AUTH_FAILED = 4
};

/* Client authentication statuses. */
enum { PDS_CLIENT_AUTH_UNKNOWN = 0, PDS_CLIENT_AUTH_ACCEPTED = 1, PDS_CLIENT_AUTH_REJECTED = 2 };

/* Session states the check reads or sets. */
#define PDS_SM_AUTH_CHALLENGE_SENT 6u
#define PDS_SM_UNTRUSTED_SERVER 8u

#define PDS_AUTH_MAX_RETRIES 3u

typedef struct PDS_ISessionAuth {
    uint8_t serverAuthenticatedInMessage;
    uint16_t serverRetries;
    uint32_t clientAuthStatus;
    uint32_t serverAuthStatus;
    uint32_t clientAuthType;
    uint32_t serverAuthType; /* the profile's: 0 and 1 Basic, 2 MD5, 3 HMAC */
    char *clientBasic;
    char *clientDigest; /* Base64(MD5(name ":" password)) */
    char *serverBasic;
    char *serverDigest;
    char *serverMAC;  /* of the last response's x-syncml-hmac */
    char *bodyDigest; /* Base64(MD5(last response body)) */
    PLang_UString serverNonce; /* issued by the client, Base64 text */
    PLang_UString clientNonce; /* issued by the server, Base64 text */
    uint32_t syncHdrStatus;
} PDS_ISessionAuth;

/* Frees every credential, digest and nonce (cleared first). */
void PDS_ISessionAuth_release(PDS_ISessionAuth *auth);

/* Type 2: Base64(MD5(name ":" password)); any other: Base64(name ":"
 * password). Base64 text on one line, allocated for the caller. */
DM_Status ISession_createCredential(const PLang_UChar *name, const PLang_UChar *password, char **out, uint32_t type);
/* Always the MD5 digest, with its length. */
DM_Status PDS_ISession_createCred(const PLang_UChar *name, const PLang_UChar *password, char **out,
                                  uint32_t *outLength);
/* Base64(MD5(digest ":" Base64-decoded nonce)). */
DM_Status ISession_createNonceCredential(const char *digest, const PLang_UChar *nonce, char **out);
/* The four credentials of a session, replacing any before. */
DM_Status ISession_setCredentials(PDS_ISessionAuth *auth, const PLang_UChar *serverName,
                                  const PLang_UChar *serverPassword, const PLang_UChar *clientName,
                                  const PLang_UChar *clientPassword);
/* The credential to send (forClient 1) or to expect (0), as UTF-16. */
DM_Status ISession_createClientDigest(PDS_ISessionAuth *auth, uint32_t type, uint8_t forClient, PLang_UString *out);
/* A new server nonce: 16 random bytes, Base64; replaces the old one. */
DM_Status ISession_createServerNonce(PDS_ISessionAuth *auth);
/* The server's Status for the client's SyncHdr: its Chal sets the client
 * authentication type and, for MD5 and HMAC, its NextNonce the client
 * nonce. */
DM_Status ISession_followChallenge(PDS_ISessionAuth *auth, PDS_ICommand *status);
/* Adds the SyncHdr Status (first in the body) for the server's SyncHdr. */
DM_Status ISession_FillHeaderStatus(PDS_ISessionAuth *auth, PDS_ISyncHdr *serverHdr, PDS_ISyncBody *body,
                                    uint32_t code);
/* Checks the server's credentials of one message: sets the server
 * authentication status and the SyncHdr status to send. `state` is the
 * session's; *newState becomes PDS_SM_UNTRUSTED_SERVER once retries are
 * spent, else stays `state`; *progress is 1 when progress status 5 is due.
 * The MAC and body digest are released. */
DM_Status ISession_checkServerCredential(PDS_ISessionAuth *auth, PDS_ISyncHdr *serverHdr, uint32_t state,
                                         uint32_t *newState, uint8_t *progress);

DM_END_DECLS

#endif
