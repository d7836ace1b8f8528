/* The integration layer's device information: DevInfo and DevDetail, read
 * from Java once at start-up and handed out as copies. DM thread only. */
#ifndef PDS_DMIVLAYERDEVINFO_H
#define PDS_DMIVLAYERDEVINFO_H
#include "DM_Types.h"
#include "PDS_DMIVLayer.h"
#include "PDS_IME.h"
#include "PDS_PortingAdaptor.h"

DM_BEGIN_DECLS

/* Fills the cache from Java (device start-up); what was cached before is
 * dropped. 0, or the first failing status of the two reads. */
DM_Status PDS_DMIVLayer_storeDevDetails(void);
/* Replaces the cached language (the layer object is not used here); takes
 * the string over. */
DM_Status PDS_DMIVLayer_UpdateLangChange(void *layer, PLang_UChar *language);
/* Drops the cache (at the end of the DM runtime, and for tests). */
void PDS_DMIVLayer_clearDevDetails(void);

DM_END_DECLS
#endif
