/* Growable array list of words, the fixed array stack on the same record,
 * and their 32-bit integer variants. */
#ifndef PUTIL_ARRAYLIST_H
#define PUTIL_ARRAYLIST_H

#include "PUtil_Common.h"

/* Declares an array-backed list in two forms, one of untyped pointers and one of uint32_t values,
   each with a stack interface working on the same record type. A caller creates a record through
   an out pointer, hands it to the later calls and ends with the matching destroy function. Results
   travel through out parameters because the return value carries the status; contains and isFull
   answer with an int32_t instead. The iterator position lives in the record, so a list supports
   one walk at a time. */
DM_BEGIN_DECLS

/* equals(element, key, byte offset of the element in the items array) */
typedef int32_t (*PUtil_ArrayListEqualsFn)(const void *element, const void *key, uint32_t byteOffset);
/* destructor(element, index, items) */
typedef void (*PUtil_ArrayListElementDtor)(void *element, uint32_t index, void **items);

typedef struct PUtil_ArrayList {
    /* Holds addresses, not copies of what they point at. The byte offset given to equals counts
       from the start of this array: with 8-byte pointers, the element at index 3 has offset 24. */
    void **items;
    uint32_t capacity;
    uint32_t size;
    /* The only cursor of the list; two nested walks over one list would move each other's
       position. */
    uint32_t iteratorIndex;
    uint32_t iterationState; /* 1 running, 2 changed since the start */
    /* Neither callback type has a parameter for this word, so equals and destructor cannot receive
       it directly. */
    void *userWord;
    /* Gets the stored element first and the searched key second; the order matters when the two
       are of different types. */
    PUtil_ArrayListEqualsFn equals;
    PUtil_ArrayListElementDtor destructor;
} PUtil_ArrayList;
/* An alias, not a distinct type: the compiler accepts a stack wherever a list is expected, and the
   other way round. */
typedef PUtil_ArrayList PUtil_ArrayStack;

DM_Status PUtil_ArrayList_createArrayList(uint32_t capacity, PUtil_ArrayListEqualsFn equals, void *userWord,
                                          PUtil_ArrayList **out);
/* The plain creator has no destructor parameter, so a list that needs an element destructor is
   created here. */
DM_Status PUtil_ArrayList_createArrayList_Ex(uint32_t capacity, PUtil_ArrayListEqualsFn equals,
                                             PUtil_ArrayListElementDtor destructor, void *userWord,
                                             PUtil_ArrayList **out);
DM_Status PUtil_ArrayList_add(PUtil_ArrayList *list, void *element);
DM_Status PUtil_ArrayList_insert(PUtil_ArrayList *list, uint32_t index, void *element);
DM_Status PUtil_ArrayList_set(PUtil_ArrayList *list, uint32_t index, void *element);
DM_Status PUtil_ArrayList_get(PUtil_ArrayList *list, uint32_t index, void **out);
DM_Status PUtil_ArrayList_removeAt(PUtil_ArrayList *list, uint32_t index);
DM_Status PUtil_ArrayList_remove(PUtil_ArrayList *list, const void *key);
DM_Status PUtil_ArrayList_removeRange(PUtil_ArrayList *list, uint32_t index, uint32_t count);
DM_Status PUtil_ArrayList_clear(PUtil_ArrayList *list);
/* The answer is an int32_t, not a DM_Status, so it must not be compared with status codes. */
int32_t PUtil_ArrayList_contains(PUtil_ArrayList *list, const void *key);
DM_Status PUtil_ArrayList_indexOf(PUtil_ArrayList *list, const void *key, uint32_t *index);
DM_Status PUtil_ArrayList_getSize(PUtil_ArrayList *list, uint32_t *size);
DM_Status PUtil_ArrayList_increaseCapacity(PUtil_ArrayList *list, uint32_t capacity);
/* Starts the walk that the other iterator calls continue, so it has to come first. */
DM_Status PUtil_ArrayList_iteratorInit(PUtil_ArrayList *list);
DM_Status PUtil_ArrayList_iteratorCurrent(PUtil_ArrayList *list, void **out);
/* Unlike contains, this answers with a status code; compare it with one instead of using it as a
   truth value. */
DM_Status PUtil_ArrayList_iteratorHasNext(PUtil_ArrayList *list);
DM_Status PUtil_ArrayList_iteratorNext(PUtil_ArrayList *list, void **out);
/* The pointer is passed by value, so the caller's variable keeps the old address and must not be
   used afterwards. */
DM_Status PUtil_ArrayList_destroyArrayList(PUtil_ArrayList *list);

/* The stack is fixed in size, so capacity limits how many elements fit until
   PUtil_ArrayStack_increaseCapacity is called. */
DM_Status PUtil_ArrayStack_createArrayStack(uint32_t capacity, PUtil_ArrayListEqualsFn equals, void *userWord,
                                            PUtil_ArrayStack **out);
DM_Status PUtil_ArrayStack_createArrayStack_Ex(uint32_t capacity, PUtil_ArrayListEqualsFn equals,
                                               PUtil_ArrayListElementDtor destructor, void *userWord,
                                               PUtil_ArrayStack **out);
DM_Status PUtil_ArrayStack_push(PUtil_ArrayStack *stack, void *element);
DM_Status PUtil_ArrayStack_pop(PUtil_ArrayStack *stack, void **out);
DM_Status PUtil_ArrayStack_peek(PUtil_ArrayStack *stack, void **out);
int32_t PUtil_ArrayStack_isFull(PUtil_ArrayStack *stack);
DM_Status PUtil_ArrayStack_getSize(PUtil_ArrayStack *stack, uint32_t *size);
DM_Status PUtil_ArrayStack_getCapacity(PUtil_ArrayStack *stack, uint32_t *capacity);
DM_Status PUtil_ArrayStack_increaseCapacity(PUtil_ArrayStack *stack, uint32_t capacity);
DM_Status PUtil_ArrayStack_destroyArrayStack(PUtil_ArrayStack *stack);

/* Integer elements (0 allowed); no element destructor. */
typedef struct PUtil_PUIntArrayList {
    /* Values lie in the array itself, four bytes each, so index 3 is at byte offset 12 whatever
       the pointer size. */
    uint32_t *items;
    uint32_t capacity;
    uint32_t size;
    uint32_t iteratorIndex;
    uint32_t iterationState;
    void *userWord;
    /* Compares two plain values; unlike the callback of the pointer list it gets no byte offset. */
    PUtil_IntEqualsFn equals;
} PUtil_PUIntArrayList;
typedef PUtil_PUIntArrayList PUtil_PUIntArrayStack;

DM_Status PUtil_PUIntArrayList_createPUIntArrayList(uint32_t capacity, void *userWord, PUtil_PUIntArrayList **out);
DM_Status PUtil_PUIntArrayList_createPUIntArrayList1(uint32_t capacity, PUtil_IntEqualsFn equals, void *userWord,
                                                     PUtil_PUIntArrayList **out);
DM_Status PUtil_PUIntArrayList_add(PUtil_PUIntArrayList *list, uint32_t element);
/* index and element have the same type, so swapped arguments compile without complaint: (list, 2,
   40) means value 40 at index 2. The same holds for set. */
DM_Status PUtil_PUIntArrayList_insert(PUtil_PUIntArrayList *list, uint32_t index, uint32_t element);
DM_Status PUtil_PUIntArrayList_set(PUtil_PUIntArrayList *list, uint32_t index, uint32_t element);
/* Since 0 is a valid element, the status and not the value in *out tells whether the call
   succeeded. */
DM_Status PUtil_PUIntArrayList_get(PUtil_PUIntArrayList *list, uint32_t index, uint32_t *out);
DM_Status PUtil_PUIntArrayList_removeAt(PUtil_PUIntArrayList *list, uint32_t index);
/* Takes a value to look for, whereas removeAt takes a position. Both are uint32_t, so the compiler
   cannot catch a mix-up. */
DM_Status PUtil_PUIntArrayList_remove(PUtil_PUIntArrayList *list, uint32_t key);
DM_Status PUtil_PUIntArrayList_removeRange(PUtil_PUIntArrayList *list, uint32_t index, uint32_t count);
DM_Status PUtil_PUIntArrayList_clear(PUtil_PUIntArrayList *list);
int32_t PUtil_PUIntArrayList_contains(PUtil_PUIntArrayList *list, uint32_t key);
DM_Status PUtil_PUIntArrayList_indexOf(PUtil_PUIntArrayList *list, uint32_t key, uint32_t *index);
DM_Status PUtil_PUIntArrayList_getSize(PUtil_PUIntArrayList *list, uint32_t *size);
DM_Status PUtil_PUIntArrayList_increaseCapacity(PUtil_PUIntArrayList *list, uint32_t capacity);
DM_Status PUtil_PUIntArrayList_iteratorInit(PUtil_PUIntArrayList *list);
DM_Status PUtil_PUIntArrayList_iteratorCurrent(PUtil_PUIntArrayList *list, uint32_t *out);
DM_Status PUtil_PUIntArrayList_iteratorHasNext(PUtil_PUIntArrayList *list);
DM_Status PUtil_PUIntArrayList_iteratorNext(PUtil_PUIntArrayList *list, uint32_t *out);
DM_Status PUtil_PUIntArrayList_destroyPUIntArrayList(PUtil_PUIntArrayList *list);

DM_Status PUtil_PUIntArrayStack_createPUIntArrayStack(uint32_t capacity, void *userWord, PUtil_PUIntArrayStack **out);
DM_Status PUtil_PUIntArrayStack_createPUIntArrayStack1(uint32_t capacity, PUtil_IntEqualsFn equals, void *userWord,
                                                       PUtil_PUIntArrayStack **out);
DM_Status PUtil_PUIntArrayStack_push(PUtil_PUIntArrayStack *stack, uint32_t element);
/* As with get, a result of 0 does not mean that the stack was empty; check the status. */
DM_Status PUtil_PUIntArrayStack_pop(PUtil_PUIntArrayStack *stack, uint32_t *out);
DM_Status PUtil_PUIntArrayStack_peek(PUtil_PUIntArrayStack *stack, uint32_t *out);
int32_t PUtil_PUIntArrayStack_isFull(PUtil_PUIntArrayStack *stack);
DM_Status PUtil_PUIntArrayStack_getSize(PUtil_PUIntArrayStack *stack, uint32_t *size);
DM_Status PUtil_PUIntArrayStack_getCapacity(PUtil_PUIntArrayStack *stack, uint32_t *capacity);
DM_Status PUtil_PUIntArrayStack_increaseCapacity(PUtil_PUIntArrayStack *stack, uint32_t capacity);
DM_Status PUtil_PUIntArrayStack_destroyPUIntArrayStack(PUtil_PUIntArrayStack *stack);

DM_END_DECLS

#endif
