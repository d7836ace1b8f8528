/* Boolean texts "TRUE" and "FALSE". */
#ifndef PLANG_BOOLEAN_H
#define PLANG_BOOLEAN_H

#include "DM_Types.h"

DM_BEGIN_DECLS

DM_Status PLang_Boolean_initBoolean(void);
DM_Status PLang_Boolean_uninitBoolean(void);
/* A new copy of "TRUE" (length 4) or "FALSE" (length 5). */
DM_Status PLang_Boolean_toASCIIString(int32_t value, PLang_Char **out, uint32_t *len);
DM_Status PLang_Boolean_toString(int32_t value, PLang_UChar **out, uint32_t *len);
/* 1 when the text is the four characters TRUE in any case, else 0. */
DM_Status PLang_Boolean_parseBooleanFromStr(const PLang_Char *s, uint32_t len, int32_t *value);
DM_Status PLang_Boolean_parseBoolean(const PLang_UChar *s, uint32_t len, int32_t *value);

DM_END_DECLS

#endif
