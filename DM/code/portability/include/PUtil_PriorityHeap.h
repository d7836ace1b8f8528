/* Binary min-heap in an array the caller supplies; allocates nothing after
 * creation. Element i (counting from 1) has children 2i and 2i+1. */
#ifndef PUTIL_PRIORITYHEAP_H
#define PUTIL_PRIORITYHEAP_H

#include "PUtil_Common.h"

DM_BEGIN_DECLS

/* Negative when a sorts first. */
typedef int32_t (*PUtil_HeapCompareFn)(void *context, const void *a, const void *b);
/* 1 when element and key are equal. */
typedef int32_t (*PUtil_HeapEqualsFn)(void *context, const void *element, const void *key);
typedef void (*PUtil_HeapElementDtor)(void *context, void *element, void **array);

typedef struct PUtil_PriorityHeap {
    uint32_t size;
    void **array;
    uint32_t capacity;
    uint8_t allowDuplicates; /* 0: put refuses an element comparing equal to one present */
    uint8_t arrayOwned;      /* destroy frees the array only when set */
    void *compareContext;
    PUtil_HeapCompareFn compare;
    void *equalsContext;
    PUtil_HeapEqualsFn equals;
    void *destructorContext;
    PUtil_HeapElementDtor destructor;
    uint32_t iteratorPosition;
} PUtil_PriorityHeap;

/* Uses the record *heap holds, or allocates one when it holds null. The
 * record is freed by destoryPriorityHeap either way. */
DM_Status PUtil_PriorityHeap_createPriorityHeapWithBuf(void *compareContext, PUtil_HeapCompareFn compare,
                                                       uint8_t allowDuplicates, void **array, uint32_t capacity,
                                                       PUtil_PriorityHeap **heap);
DM_Status PUtil_PriorityHeap_put(PUtil_PriorityHeap *heap, void *element);
/* For entries whose first 32-bit word holds their position (from 1). */
DM_Status PUtil_PriorityHeap_putEntry(PUtil_PriorityHeap *heap, void *entry);
DM_Status PUtil_PriorityHeap_get(PUtil_PriorityHeap *heap, void **out);
DM_Status PUtil_PriorityHeap_peek(PUtil_PriorityHeap *heap, void **out);
/* index: array index, 0 for the first element. */
DM_Status PUtil_PriorityHeap_removeAt(PUtil_PriorityHeap *heap, uint32_t index);
DM_Status PUtil_PriorityHeap_removeEntry(PUtil_PriorityHeap *heap, void *entry);
DM_Status PUtil_PriorityHeap_remove(PUtil_PriorityHeap *heap, const void *element);
int32_t PUtil_PriorityHeap_contains(PUtil_PriorityHeap *heap, const void *element);
DM_Status PUtil_PriorityHeap_getSize(PUtil_PriorityHeap *heap, uint32_t *size);
DM_Status PUtil_PriorityHeap_iteratorInit(PUtil_PriorityHeap *heap);
DM_Status PUtil_PriorityHeap_iteratorHasNext(PUtil_PriorityHeap *heap);
DM_Status PUtil_PriorityHeap_iteratorNext(PUtil_PriorityHeap *heap, void **out);
DM_Status PUtil_PriorityHeap_destoryPriorityHeap(PUtil_PriorityHeap *heap);

DM_END_DECLS

#endif
