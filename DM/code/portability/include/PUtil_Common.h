/* Key functions shared by the containers. */
#ifndef PUTIL_COMMON_H
#define PUTIL_COMMON_H

#include "DM_Types.h"

DM_BEGIN_DECLS

/* Non-zero when the two words are equal. */
typedef int32_t (*PUtil_EqualsFn)(const void *a, const void *b);
typedef int32_t (*PUtil_IntEqualsFn)(uint32_t a, uint32_t b);
/* Frees one element or value. */
typedef void (*PUtil_ElementDtor)(void *element);

/* 1 when the two words are identical (the default equality). */
int32_t PUtil_equalsKeys(const void *a, const void *b);
int32_t PUtil_equalsIntKeys(uint32_t a, uint32_t b);

DM_END_DECLS

#endif
