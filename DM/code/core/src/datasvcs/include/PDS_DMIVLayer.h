/* What the DM engine asks of the integration layer and the client adaptor. */
#ifndef PDS_DMIVLAYER_H
#define PDS_DMIVLAYER_H
#include "DM_Types.h"

DM_BEGIN_DECLS

/* A new UTF-8 string of the device identifier without its first five
 * characters; *outFlag is set to 0. */
DM_Status PDS_DMIVLayer_getDeviceId(PLang_Char **out, uint8_t *outFlag);
/* The current software version text, borrowed. */
const PLang_UChar *PDS_DMIVLayer_getCurrSWversion(void);

DM_END_DECLS
#endif
