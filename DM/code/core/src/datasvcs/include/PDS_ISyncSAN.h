/* The parsed header of a server-alerted notification, as the sync stack
 * hands it to the session manager and the notification queue. */
#ifndef PDS_ISYNCSAN_H
#define PDS_ISYNCSAN_H
#include "DM_Types.h"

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

DM_END_DECLS
#endif
