/* The parsed header of a server-alerted notification, as the sync stack
 * hands it to the session manager and the notification queue. */
#ifndef PDS_ISYNCSAN_H
#define PDS_ISYNCSAN_H
#include "PDS_DMProfile.h"

DM_BEGIN_DECLS

#define PDS_SAN_UI_MASK 0x30u
#define PDS_SAN_INITIATOR_MASK 0x08u

typedef struct PDS_ISyncSAN {
    uint8_t digest[16];
    uint16_t sessionId;
    uint8_t uiMode;    /* masked header byte: 0x00, 0x10, 0x20 or 0x30 */
    uint8_t initiator; /* masked header byte: 0x00 or 0x08 */
    uint8_t serverIdLength;
    uint8_t versionMajor;
    uint8_t versionMinor;
    uint32_t totalLength;
    PLang_Char *serverId; /* serverIdLength bytes and a zero, owned */
    uint8_t *message;     /* the whole notification, owned */
    const uint8_t *header;
} PDS_ISyncSAN;

/* Parses a notification (package 0). Takes the raw message over in every
 * case: it is freed with the parsed record, or at once when there is none.
 * 1 for a null, too short or inconsistent message or missing memory; the
 * caller destroys the record either way. */
DM_Status PDS_ISyncSAN_processSAN(uint8_t *message, uint32_t length, PDS_ISyncSAN *parsed);
/* Major version from the header's first 10 bits; stores major and minor. */
uint8_t ISyncSAN_getVersion(const uint8_t *header, PDS_ISyncSAN *parsed);
/* Frees the server identifier, the raw message and the record; null is
 * accepted. */
void PDS_ISyncSAN_destroySANContent(PDS_ISyncSAN *san);
/* 0 when the notification's digest is
 * MD5(B64(MD5(server identifier ":" password)) ":" nonce ":" B64(MD5(header
 * and body))), the nonce the Base64-decoded bytes of the account's server
 * nonce text; 1 otherwise. */
DM_Status PDS_ISyncSAN_checkDigest(const PDS_ISyncSAN *san, const PLang_UChar *serverPassword,
                                   const PLang_UChar *serverNonce);
/* The check before a notification is queued: the account whose server id
 * is the notification's server identifier, and its digest. 0 and the
 * account (when `account` is given); 1 for an unknown server or a wrong
 * digest. */
DM_Status PDS_ISyncSAN_verify(const PDS_ISyncSAN *san, const PDS_DMProfileList *accounts,
                              const PDS_DMProfile **account);

DM_END_DECLS
#endif
