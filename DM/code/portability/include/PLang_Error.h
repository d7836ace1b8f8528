/* The layer's last error message (a pointer to a constant text). */
#ifndef PLANG_ERROR_H
#define PLANG_ERROR_H

#include "DM_Types.h"

DM_BEGIN_DECLS

/* Stores code in *status and keeps message; with a null status or message
 * returns code and changes nothing. */
DM_Status PLang_error(DM_Status code, DM_Status *status, const char *message);
DM_Status PLang_setErrorMessage(const char *message);
DM_Status PLang_getErrorMessage(const char **message);
DM_Status PLang_Err_returnNull(void);
DM_Status PLang_Err_returnFalse(void);

DM_END_DECLS

#endif
