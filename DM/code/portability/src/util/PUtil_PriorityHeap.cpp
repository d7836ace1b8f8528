// Min-heap in a caller-supplied array.
#include "PUtil_PriorityHeap.h"
#include "PLang_Status.h"

#include <stdlib.h>

namespace {

// Keeps element pointers in a binary heap whose lowest element, as the compare callback orders
// them, sits at index 0. Adding appends at the end and sifts up; taking an element out moves the
// last one into the gap and restores the order from there. Lookups by element use the equals
// callback instead, which by default matches only the same pointer. Elements still present at
// destruction go to the destructor callback, by default free; those taken out are left to the
// caller.
int32_t identityEquals(void *, const void *element, const void *key) { return element == key ? 1 : 0; }
void freeElement(void *, void *element, void **) { free(element); }

bool before(PUtil_PriorityHeap *h, uint32_t i, uint32_t j)
{
    return h->compare(h->compareContext, h->array[i], h->array[j]) < 0;
}

void swap(PUtil_PriorityHeap *h, uint32_t i, uint32_t j)
{
    void *t = h->array[i];
    h->array[i] = h->array[j];
    h->array[j] = t;
}

// Array indexes from 0; the parent of i is (i - 1) / 2.
uint32_t siftUp(PUtil_PriorityHeap *h, uint32_t i)
{
    while (i > 0 && before(h, i, (i - 1) / 2)) {
        swap(h, i, (i - 1) / 2);
        i = (i - 1) / 2;
    }
    return i;
}

// The right child is tried first, then the left against the candidate;
// ties keep the element where it is.
uint32_t siftDown(PUtil_PriorityHeap *h, uint32_t i)
{
    // With 5 at i, 3 on its left and 2 on its right, the right child becomes the candidate and 3
    // does not beat it, so 5 swaps with 2. Moving 3 up instead would leave it above the smaller 2.
    for (;;) {
        uint32_t left = 2 * i + 1, right = 2 * i + 2, candidate = i;
        if (right < h->size && before(h, right, candidate))
            candidate = right;
        if (left < h->size && before(h, left, candidate))
            candidate = left;
        if (candidate == i)
            return i;
        swap(h, i, candidate);
        i = candidate;
    }
}

DM_Status insert(PUtil_PriorityHeap *h, void *element)
{
    h->array[h->size] = element;
    // siftUp gets the old size, which is the slot just filled, while size already counts the new
    // element. Capacity is not checked here; both callers do that first.
    siftUp(h, h->size++);
    return PLANG_OK;
}

} // namespace

extern "C" {

DM_Status PUtil_PriorityHeap_createPriorityHeapWithBuf(void *compareContext, PUtil_HeapCompareFn compare,
                                                       uint8_t allowDuplicates, void **array, uint32_t capacity,
                                                       PUtil_PriorityHeap **heap)
{
    if (compare == nullptr || array == nullptr || heap == nullptr)
        return PUTIL_E_NULL;
    PUtil_PriorityHeap *h = *heap;
    // A null *heap asks for a new record and anything else is reused, so the caller must set *heap
    // before the call. A reused record must be malloc memory, because destruction frees it.
    if (h == nullptr) {
        h = static_cast<PUtil_PriorityHeap *>(calloc(1, sizeof *h));
        if (h == nullptr)
            return PUTIL_E_NO_MEMORY;
    }
    h->size = 0;
    h->array = array;
    h->capacity = capacity;
    h->allowDuplicates = allowDuplicates;
    h->arrayOwned = 0;
    h->compareContext = compareContext;
    h->compare = compare;
    h->equalsContext = nullptr;
    h->equals = identityEquals;
    h->destructorContext = nullptr;
    h->destructor = freeElement;
    h->iteratorPosition = 0;
    *heap = h;
    return PLANG_OK;
}

DM_Status PUtil_PriorityHeap_put(PUtil_PriorityHeap *h, void *element)
{
    if (h == nullptr || element == nullptr)
        return PUTIL_E_NULL;
    if (h->size >= h->capacity)
        return PUTIL_E_HEAP_FULL;
    // The scan asks compare, not equals, so two different elements of equal priority count as
    // duplicates when allowDuplicates is 0.
    if (h->allowDuplicates == 0)
        for (uint32_t i = 0; i < h->size; ++i)
            if (h->compare(h->compareContext, h->array[i], element) == 0)
                return PUTIL_E_DUPLICATE;
    return insert(h, element);
}

DM_Status PUtil_PriorityHeap_putEntry(PUtil_PriorityHeap *h, void *entry)
{
    if (h == nullptr || entry == nullptr)
        return PUTIL_E_NULL;
    if (h->size >= h->capacity)
        return PUTIL_E_HEAP_FULL;
    if (h->allowDuplicates == 1)
        for (uint32_t i = 0; i < h->size; ++i)
            if (h->equals(h->equalsContext, h->array[i], entry) == 1)
                return PUTIL_E_DUPLICATE;
    *static_cast<uint32_t *>(entry) = h->size + 1;
    return insert(h, entry);
}

DM_Status PUtil_PriorityHeap_peek(PUtil_PriorityHeap *h, void **out)
{
    if (h == nullptr || out == nullptr)
        return PUTIL_E_NULL;
    // On an empty heap *out keeps its old value and the status is still PLANG_OK; get writes a
    // null in that case.
    if (h->size > 0)
        *out = h->array[0];
    return PLANG_OK;
}

DM_Status PUtil_PriorityHeap_removeAt(PUtil_PriorityHeap *h, uint32_t index)
{
    if (h == nullptr)
        return PUTIL_E_NULL;
    if (index >= h->size)
        return PUTIL_E_INVALID;
    // In 1, 10, 2, 11, 12, 3, removing index 3 puts the 3 below the 10, so it rises to index 1 and
    // siftDown is skipped. Removing the last index only clears that slot, and no sift runs.
    h->array[index] = h->array[--h->size];
    h->array[h->size] = nullptr;
    // The moved element may belong above its new place as well as below.
    if (index < h->size && siftUp(h, index) == index)
        siftDown(h, index);
    return PLANG_OK;
}

DM_Status PUtil_PriorityHeap_get(PUtil_PriorityHeap *h, void **out)
{
    if (h == nullptr || out == nullptr)
        return PUTIL_E_NULL;
    if (h->size == 0) {
        *out = nullptr;
        return PLANG_OK;
    }
    *out = h->array[0];
    return PUtil_PriorityHeap_removeAt(h, 0);
}

DM_Status PUtil_PriorityHeap_removeEntry(PUtil_PriorityHeap *h, void *entry)
{
    if (h == nullptr || entry == nullptr)
        return PUTIL_E_NULL;
    // The entry must begin with a uint32_t, where putEntry stored a position counted from 1.
    // Ruling out 0 also keeps position - 1 from wrapping.
    uint32_t position = *static_cast<uint32_t *>(entry);
    // The stored position is the one the entry had when it went in; later
    // moves may have taken it elsewhere, so trust it only when it still
    // points at the entry.
    if (position >= 1 && position <= h->size && h->array[position - 1] == entry)
        return PUtil_PriorityHeap_removeAt(h, position - 1);
    for (uint32_t i = 0; i < h->size; ++i)
        if (h->array[i] == entry)
            return PUtil_PriorityHeap_removeAt(h, i);
    return PUTIL_E_INVALID;
}

DM_Status PUtil_PriorityHeap_remove(PUtil_PriorityHeap *h, const void *element)
{
    if (h == nullptr)
        return PUTIL_E_NULL;
    // Finding no match still gives PLANG_OK, unlike removeEntry, which returns PUTIL_E_INVALID.
    for (uint32_t i = 0; i < h->size; ++i)
        if (h->equals(h->equalsContext, h->array[i], element) == 1)
            return PUtil_PriorityHeap_removeAt(h, i);
    return PLANG_OK;
}

int32_t PUtil_PriorityHeap_contains(PUtil_PriorityHeap *h, const void *element)
{
    if (h == nullptr)
        return 0;
    for (uint32_t i = 0; i < h->size; ++i)
        if (h->equals(h->equalsContext, h->array[i], element) == 1)
            return 1;
    return 0;
}

DM_Status PUtil_PriorityHeap_getSize(PUtil_PriorityHeap *h, uint32_t *size)
{
    if (h == nullptr || size == nullptr)
        return PUTIL_E_NULL;
    *size = h->size;
    return PLANG_OK;
}

DM_Status PUtil_PriorityHeap_iteratorInit(PUtil_PriorityHeap *h)
{
    if (h == nullptr)
        return PUTIL_E_NULL;
    // The position lives in the heap, so only one walk can run at a time. It follows array order,
    // not sorted order, and adding or removing during a walk can make it skip or repeat elements.
    h->iteratorPosition = 0;
    return PLANG_OK;
}

DM_Status PUtil_PriorityHeap_iteratorHasNext(PUtil_PriorityHeap *h)
{
    if (h == nullptr)
        return PUTIL_E_NULL;
    return h->iteratorPosition < h->size ? PLANG_OK : PUTIL_E_HEAP_END;
}

DM_Status PUtil_PriorityHeap_iteratorNext(PUtil_PriorityHeap *h, void **out)
{
    if (h == nullptr || out == nullptr)
        return PUTIL_E_NULL;
    if (h->iteratorPosition >= h->size)
        return PUTIL_E_HEAP_END;
    *out = h->array[h->iteratorPosition++];
    return PLANG_OK;
}

DM_Status PUtil_PriorityHeap_destoryPriorityHeap(PUtil_PriorityHeap *h)
{
    if (h == nullptr)
        return PUTIL_E_NULL;
    for (uint32_t i = 0; i < h->size; ++i)
        if (h->destructor != nullptr)
            h->destructor(h->destructorContext, h->array[i], h->array);
    // A heap built on the caller's array has arrayOwned 0, so the array outlives it.
    if (h->arrayOwned)
        free(h->array);
    free(h);
    return PLANG_OK;
}

} // extern "C"
