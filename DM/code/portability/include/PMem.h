/* Memory primitives with null checks. */
#ifndef PMEM_H
#define PMEM_H

#include "DM_Types.h"

/* Declares counterparts of memmove, memcpy and memset that answer with a DM_Status instead of the
   target pointer. */
DM_BEGIN_DECLS

DM_Status PMemmove(void *target, const void *source, size_t n);
DM_Status PMemCopy(void *target, const void *source, size_t n);
DM_Status PMemset(void *target, int value, size_t n);

DM_END_DECLS

#endif
