// The last error message: one shared pointer to a constant text,
// overwritten by every failure that records one.
#include "PLang_Error.h"
#include "PLang_Status.h"

namespace {
const char *gLastMessage;
}

extern "C" {

DM_Status PLang_error(DM_Status code, DM_Status *status, const char *message)
{
    if (status == nullptr || message == nullptr)
        return code;
    *status = code;
    gLastMessage = message;
    return PLANG_OK;
}

DM_Status PLang_setErrorMessage(const char *message)
{
    gLastMessage = message;
    return PLANG_OK;
}

DM_Status PLang_getErrorMessage(const char **message)
{
    if (message == nullptr)
        return PLANG_E_NULL;
    *message = gLastMessage;
    return PLANG_OK;
}

DM_Status PLang_Err_returnNull(void) { return PLANG_E_NULL; }
DM_Status PLang_Err_returnFalse(void) { return 0; }

} // extern "C"
