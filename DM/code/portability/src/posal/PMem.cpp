// Memory primitives with null checks.
#include "PMem.h"
#include "PLang_Status.h"

#include <string.h>

extern "C" {

// Wraps the C memory calls so that a null pointer yields PLANG_E_NULL, even when n is 0.
// Overlapping ranges need PMemmove, since PMemCopy goes through memcpy, which does not allow
// overlap.
DM_Status PMemmove(void *target, const void *source, size_t n)
{
    if (target == nullptr || source == nullptr)
        return PLANG_E_NULL;
    memmove(target, source, n);
    return PLANG_OK;
}

DM_Status PMemCopy(void *target, const void *source, size_t n)
{
    if (target == nullptr || source == nullptr)
        return PLANG_E_NULL;
    memcpy(target, source, n);
    return PLANG_OK;
}

DM_Status PMemset(void *target, int value, size_t n)
{
    if (target == nullptr)
        return PLANG_E_NULL;
    memset(target, value, n);
    return PLANG_OK;
}

} // extern "C"
