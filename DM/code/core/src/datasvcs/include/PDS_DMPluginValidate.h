/* The plug-in base's pure text checks, in their own library so that users
 * outside the engine (the profile viewer) link them without the engine. */
#ifndef PDS_DMPLUGINVALIDATE_H
#define PDS_DMPLUGINVALIDATE_H

#include "DM_Types.h"

DM_BEGIN_DECLS

#define PDS_DMPB_E_PORT_RANGE 0x10002u
#define PDS_DMPB_E_PORT_DIGIT 0x10003u

DM_Status PDS_DMPluginBase_getBooleanValue(const PLang_Char *text, uint32_t length, uint8_t *flag);
uint32_t PDS_DMPluginBase_isValidServerID(const PLang_Char *id);
uint32_t PDS_DMPluginBase_isValidName(const PLang_Char *name);
DM_Status PDS_DMPluginBase_ValidatePortNbr(const PLang_Char *port);

DM_END_DECLS

#endif
