/* The DM setting-service side of a profile: the checks and completions a
 * profile gets before it is stored. */
#ifndef PDS_DMSETTINGSVC_H
#define PDS_DMSETTINGSVC_H
#include "PDS_DMProfile.h"

DM_BEGIN_DECLS

#define PDS_DMPROFILE_MAX_NAME 31u
#define PDS_DMPROFILE_MAX_ADDRESS 255u

/* Validates and completes the record in place: 0x4010019 for a missing
 * server id, name or address, 0x4010016 for a value too long, 0x4010017
 * for a forbidden character in the server id or credential name. */
DM_Status PDS_DMSettingSvc_Checkprofile(PDS_DMProfile *profile);

DM_END_DECLS
#endif
