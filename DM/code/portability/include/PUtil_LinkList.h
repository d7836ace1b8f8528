/* Singly linked list and linked stack of words, and their 32-bit integer
 * variants. */
#ifndef PUTIL_LINKLIST_H
#define PUTIL_LINKLIST_H

#include "PUtil_Common.h"

/* Declares singly linked lists and linked stacks, each for untyped pointers and for uint32_t
   values. Every element sits in a node of its own; a list record keeps both ends of the chain, a
   stack record only the top. Nodes link forward only, so reaching an index or a key means
   following next from the head. A list also holds one iterator position, while the stacks offer no
   iteration. */
DM_BEGIN_DECLS

typedef struct PUtil_LinkNode {
    void *element;
    struct PUtil_LinkNode *next;
} PUtil_LinkNode;

typedef struct PUtil_LinkList {
    PUtil_LinkNode *head;
    uint32_t size;
    /* Takes two arguments, so an equality callback written for PUtil_ArrayList, which takes a byte
       offset as well, does not fit here. */
    PUtil_EqualsFn equals;
    PUtil_ElementDtor destructor;
    void *userWord;
    /* Points into the chain itself, so removing that node during a walk would leave it dangling;
       iterationState records that the list has changed. */
    PUtil_LinkNode *iteratorNode;
    uint32_t iterationState; /* 1 running, 2 changed since the start */
    /* Lets an element be appended without a walk. It has to follow every change at the end of the
       chain, and removing the last node means finding its predecessor from head, since nodes have
       no back link. */
    PUtil_LinkNode *tail;
} PUtil_LinkList;

/* A record of its own, not an alias of the list as PUtil_ArrayStack is. It lacks the iterator and
   tail fields, so it must not be cast to a list. */
typedef struct PUtil_LLStack {
    PUtil_LinkNode *top;
    uint32_t size;
    PUtil_EqualsFn equals;
    PUtil_ElementDtor destructor;
    void *userWord;
} PUtil_LLStack;

/* userWord comes first here, while the array list creators take it after the callbacks. */
DM_Status PUtil_LinkList_createLinkList(void *userWord, PUtil_EqualsFn equals, PUtil_LinkList **out);
DM_Status PUtil_LinkList_createLinkList_Ex(void *userWord, PUtil_EqualsFn equals, PUtil_ElementDtor destructor,
                                           PUtil_LinkList **out);
DM_Status PUtil_LinkList_add(PUtil_LinkList *list, void *element);
DM_Status PUtil_LinkList_insert(PUtil_LinkList *list, uint32_t index, void *element);
/* secondKey stands before firstKey in the parameter list. Both have the same type, so the compiler
   does not notice a swap. */
DM_Status PUtil_LinkList_insert_Between(PUtil_LinkList *list, uint32_t flag, const void *secondKey,
                                        const void *firstKey, void *element);
DM_Status PUtil_LinkList_Set(PUtil_LinkList *list, uint32_t index, void *element);
/* Reaching an index means walking the chain, so reading 1000 elements by index follows about
   500,000 links; the iterator suits a full pass better. */
DM_Status PUtil_LinkList_get(PUtil_LinkList *list, uint32_t index, void **out);
DM_Status PUtil_LinkList_getAsQueue(PUtil_LinkList *list, void **out);
DM_Status PUtil_LinkList_getAsStack(PUtil_LinkList *list, void **out);
DM_Status PUtil_LinkList_getSize(PUtil_LinkList *list, uint32_t *size);
/* Removes by key; unlike the array list, this one has no call to remove by index. */
DM_Status PUtil_LinkList_remove(PUtil_LinkList *list, const void *key);
int32_t PUtil_LinkList_contains(PUtil_LinkList *list, const void *key);
DM_Status PUtil_LinkList_indexOf(PUtil_LinkList *list, const void *key, uint32_t *index);
DM_Status PUtil_LinkList_iteratorInit(PUtil_LinkList *list);
DM_Status PUtil_LinkList_iteratorCurrent(PUtil_LinkList *list, void **out);
DM_Status PUtil_LinkList_iteratorHasNext(PUtil_LinkList *list);
DM_Status PUtil_LinkList_iteratorNext(PUtil_LinkList *list, void **out);
DM_Status PUtil_LinkList_destroyLinkList(PUtil_LinkList *list);

DM_Status PUtil_LLStack_createLLStack(void *userWord, PUtil_EqualsFn equals, PUtil_LLStack **out);
DM_Status PUtil_LLStack_createLLStack_Ex(void *userWord, PUtil_EqualsFn equals, PUtil_ElementDtor destructor,
                                         PUtil_LLStack **out);
/* Each element gets its own node, so there is no capacity to set and no isFull call as on the
   array stack. */
DM_Status PUtil_LLStack_push(PUtil_LLStack *stack, void *element);
DM_Status PUtil_LLStack_pop(PUtil_LLStack *stack, void **out);
DM_Status PUtil_LLStack_peek(PUtil_LLStack *stack, void **out);
DM_Status PUtil_LLStack_getSize(PUtil_LLStack *stack, uint32_t *size);
DM_Status PUtil_LLStack_destroyLLStack(PUtil_LLStack *stack);

typedef struct PUtil_PUIntLinkNode {
    /* With 8-byte pointers a node usually takes 16 bytes for this 4-byte value, as next has to be
       aligned. */
    uint32_t element;
    struct PUtil_PUIntLinkNode *next;
} PUtil_PUIntLinkNode;

/* Has no destructor field, unlike PUtil_LinkList, because the elements are plain numbers. */
typedef struct PUtil_PUIntLinkList {
    PUtil_PUIntLinkNode *head;
    uint32_t size;
    PUtil_IntEqualsFn equals;
    void *userWord;
    PUtil_PUIntLinkNode *iteratorNode;
    uint32_t iterationState;
    PUtil_PUIntLinkNode *tail;
} PUtil_PUIntLinkList;

typedef struct PUtil_PUIntLLStack {
    PUtil_PUIntLinkNode *top;
    uint32_t size;
    PUtil_IntEqualsFn equals;
    void *userWord;
} PUtil_PUIntLLStack;

DM_Status PUtil_PUIntLinkList_createPUIntLinkList(void *userWord, PUtil_PUIntLinkList **out);
DM_Status PUtil_PUIntLinkList_createPUIntLinkList1(void *userWord, PUtil_IntEqualsFn equals,
                                                   PUtil_PUIntLinkList **out);
DM_Status PUtil_PUIntLinkList_add(PUtil_PUIntLinkList *list, uint32_t element);
DM_Status PUtil_PUIntLinkList_insert(PUtil_PUIntLinkList *list, uint32_t index, uint32_t element);
/* All four arguments after list are uint32_t, so only their order tells them apart: flag, second
   key, first key, new element. */
DM_Status PUtil_PUIntLinkList_insert_Between(PUtil_PUIntLinkList *list, uint32_t flag, uint32_t secondKey,
                                             uint32_t firstKey, uint32_t element);
DM_Status PUtil_PUIntLinkList_Set(PUtil_PUIntLinkList *list, uint32_t index, uint32_t element);
DM_Status PUtil_PUIntLinkList_get(PUtil_PUIntLinkList *list, uint32_t index, uint32_t *out);
DM_Status PUtil_PUIntLinkList_getAsQueue(PUtil_PUIntLinkList *list, uint32_t *out);
DM_Status PUtil_PUIntLinkList_getAsStack(PUtil_PUIntLinkList *list, uint32_t *out);
DM_Status PUtil_PUIntLinkList_getSize(PUtil_PUIntLinkList *list, uint32_t *size);
/* The argument is a value to match, not a position, although both would be uint32_t. */
DM_Status PUtil_PUIntLinkList_remove(PUtil_PUIntLinkList *list, uint32_t key);
int32_t PUtil_PUIntLinkList_contains(PUtil_PUIntLinkList *list, uint32_t key);
DM_Status PUtil_PUIntLinkList_indexOf(PUtil_PUIntLinkList *list, uint32_t key, uint32_t *index);
DM_Status PUtil_PUIntLinkList_iteratorInit(PUtil_PUIntLinkList *list);
DM_Status PUtil_PUIntLinkList_iteratorCurrent(PUtil_PUIntLinkList *list, uint32_t *out);
DM_Status PUtil_PUIntLinkList_iteratorHasNext(PUtil_PUIntLinkList *list);
DM_Status PUtil_PUIntLinkList_iteratorNext(PUtil_PUIntLinkList *list, uint32_t *out);
DM_Status PUtil_PUIntLinkList_destroyPUIntLinkList(PUtil_PUIntLinkList *list);

DM_Status PUtil_PUIntLLStack_createPUIntLLStack(void *userWord, PUtil_PUIntLLStack **out);
DM_Status PUtil_PUIntLLStack_createPUIntLLStack1(void *userWord, PUtil_IntEqualsFn equals, PUtil_PUIntLLStack **out);
DM_Status PUtil_PUIntLLStack_push(PUtil_PUIntLLStack *stack, uint32_t element);
/* Any 32-bit number may come out, so rely on the status, not on *out, to see whether a value was
   popped. */
DM_Status PUtil_PUIntLLStack_pop(PUtil_PUIntLLStack *stack, uint32_t *out);
DM_Status PUtil_PUIntLLStack_peek(PUtil_PUIntLLStack *stack, uint32_t *out);
DM_Status PUtil_PUIntLLStack_getSize(PUtil_PUIntLLStack *stack, uint32_t *size);
DM_Status PUtil_PUIntLLStack_destroyPUIntLLStack(PUtil_PUIntLLStack *stack);

DM_END_DECLS

#endif
