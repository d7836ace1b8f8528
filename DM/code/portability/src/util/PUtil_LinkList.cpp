// Linked list and linked stack, for pointer words and for 32-bit integers.
#include "PUtil_LinkList.h"
#include "Iteration.hpp"
#include "PLang_Status.h"
#include "PUtil_SpareBlocks.hpp"

#include <stdlib.h>

namespace {

using putil::kChanged;
using putil::kRunning;

// Policy for pointer elements. Null is refused as an element, and the container's optional
// destructor decides whether it disposes of what it holds.
struct PtrTraits {
    using List = PUtil_LinkList;
    using Stack = PUtil_LLStack;
    using Node = PUtil_LinkNode;
    using Elem = void *;
    using Key = const void *;
    static bool refused(Elem e) { return e == nullptr; }
    // The stored element goes first and the search key second, which matters to a custom equals
    // function that treats the two differently.
    template <class C> static bool matches(C *c, Elem e, Key key) { return c->equals(e, key) != 0; }
    template <class C> static void destroy(C *c, Elem e)
    {
        // Without a destructor the elements remain the caller's to release.
        if (c->destructor != nullptr)
            c->destructor(e);
    }
    static constexpr DM_Status kRemoveFromEmpty = PUTIL_E_NOT_FOUND;
    static constexpr DM_Status kFlagSet = PLANG_OK;      // nothing inserted
    static constexpr DM_Status kNoPair = PLANG_OK;       // nothing inserted
};

// Policy for 32-bit integers. Zero is a valid element and there is nothing to destroy. Some
// failures carry different status codes than for pointers, so callers of the two kinds cannot
// share their status checks blindly.
struct IntTraits {
    using List = PUtil_PUIntLinkList;
    using Stack = PUtil_PUIntLLStack;
    using Node = PUtil_PUIntLinkNode;
    using Elem = uint32_t;
    using Key = uint32_t;
    static bool refused(Elem) { return false; }
    template <class C> static bool matches(C *c, Elem e, Key key) { return c->equals(e, key) != 0; }
    template <class C> static void destroy(C *, Elem) {}
    static constexpr DM_Status kRemoveFromEmpty = PUTIL_E_INTLIST_EMPTY;
    static constexpr DM_Status kFlagSet = PUTIL_E_INVALID;
    static constexpr DM_Status kNoPair = PLANG_E_NOT_FOUND;
};

// The shared list and stack algorithms, with T supplying element handling and status codes. A list
// is singly linked: head is the first node, tail the last, and size their number; when it is empty
// both pointers are null. Changes to its nodes must keep these three in step. A stack is the same
// chain with only a top and a size.
template <class T> struct Ops {
    using List = typename T::List;
    using Stack = typename T::Stack;
    using Node = typename T::Node;
    using Elem = typename T::Elem;
    using Key = typename T::Key;

    // Makes a node that already points to its successor; the caller then links it in. Null means
    // no memory was available.
    static Node *newNode(Elem e, Node *next)
    {
        // From the thread's spare nodes: a message's lists make and free
        // them by the hundred. Both fields are set here anyway.
        Node *n = static_cast<Node *>(putil::takeSpare<Node>());
        if (n != nullptr) {
            *n = Node{};
            n->element = e;
            n->next = next;
        }
        return n;
    }

    // Walks from the head, so the cost grows with index. An index past the end gives null; insert,
    // set and get check the range beforehand and use the result unchecked.
    static Node *nodeAt(List *l, uint32_t index)
    {
        Node *n = l->head;
        while (index-- > 0 && n != nullptr)
            n = n->next;
        return n;
    }

    // Links a new node behind prev, or at the front when prev is null. All insertions into a list
    // end here, so head, tail, size and the iteration state are updated in one place.
    static DM_Status insertAfter(List *l, Node *prev, Elem e)
    {
        // The node takes over the old successor before prev or head is redirected to it; otherwise
        // the rest of the chain would be lost.
        Node *n = newNode(e, prev != nullptr ? prev->next : l->head);
        if (n == nullptr)
            return PUTIL_E_NO_MEMORY;
        if (prev != nullptr)
            prev->next = n;
        else
            l->head = n;
        // A node without a successor is the last one. The test covers both appending and the first
        // element of an empty list.
        if (n->next == nullptr)
            l->tail = n;
        l->size++;
        // Set whether or not an iteration is running, so iteratorInit has to be called after an
        // insertion before iterating.
        l->iterationState = kChanged;
        return PLANG_OK;
    }

    static DM_Status insert(List *l, uint32_t index, Elem e)
    {
        if (l == nullptr || T::refused(e))
            return PUTIL_E_NULL;
        // An index equal to size is allowed and appends.
        if (index > l->size)
            return PUTIL_E_INVALID;
        // Index 0 needs no predecessor and the end uses tail, so both avoid the walk. In a list of
        // 5, index 2 walks to node 1 and inserts behind it. Zero is tested first, which also
        // covers the empty list.
        return insertAfter(l, index == 0 ? nullptr : (index == l->size ? l->tail : nodeAt(l, index - 1)), e);
    }

    // The null check is needed here because l->size is read before insert can test l.
    static DM_Status add(List *l, Elem e) { return l == nullptr ? PUTIL_E_NULL : insert(l, l->size, e); }

    // Inserts between the first adjacent pair whose elements match firstKey
    // and then secondKey.
    static DM_Status insertBetween(List *l, uint32_t flag, Key second, Key first, Elem e)
    {
        if (l == nullptr || T::refused(e))
            return PUTIL_E_NULL;
        if (l->size < 2)
            return PUTIL_E_INVALID;
        if (flag != 0)
            return T::kFlagSet;
        for (Node *n = l->head; n != nullptr && n->next != nullptr; n = n->next) {
            if (T::matches(l, n->element, first) && T::matches(l, n->next->element, second)) {
                // A pair that ends at the tail is refused. In the list 1, 2, 3 an element can go
                // between 1 and 2, but asking for 2 and 3 gives PUTIL_E_INVALID.
                if (n->next == l->tail)
                    return PUTIL_E_INVALID;
                return insertAfter(l, n, e);
            }
        }
        return T::kNoPair;
    }

    // Replaces an element in its node, so positions and size stay the same and an iteration is not
    // marked as changed.
    static DM_Status set(List *l, uint32_t index, Elem e)
    {
        if (l == nullptr || T::refused(e))
            return PUTIL_E_NULL;
        if (index >= l->size)
            return PUTIL_E_INVALID;
        Node *n = nodeAt(l, index);
        // The old element is destroyed first when a destructor is set, so pointers to it obtained
        // earlier from the list are no longer usable.
        T::destroy(l, n->element);
        n->element = e;
        return PLANG_OK;
    }

    // Gives out the stored element itself; for pointers the list goes on holding it.
    static DM_Status get(List *l, uint32_t index, Elem *out)
    {
        if (l == nullptr || out == nullptr)
            return PUTIL_E_NULL;
        if (index >= l->size)
            return PUTIL_E_INVALID;
        *out = nodeAt(l, index)->element;
        return PLANG_OK;
    }

    // Reads one end without removing anything. As add appends at the tail, the head is the oldest
    // element added that way and the tail the newest.
    static DM_Status getEnd(List *l, bool head, Elem *out)
    {
        if (l == nullptr || out == nullptr)
            return PUTIL_E_NULL;
        if (l->size == 0)
            return PUTIL_E_LINKLIST_EMPTY;
        *out = head ? l->head->element : l->tail->element;
        return PLANG_OK;
    }

    static DM_Status getSize(List *l, uint32_t *size)
    {
        if (l == nullptr || size == nullptr)
            return PUTIL_E_NULL;
        *size = l->size;
        return PLANG_OK;
    }

    // Removes the first matching element only; later duplicates stay.
    static DM_Status remove(List *l, Key key)
    {
        if (l == nullptr)
            return PUTIL_E_NULL;
        if (l->size == 0)
            return T::kRemoveFromEmpty;
        Node *prev = nullptr;
        // The predecessor is carried along because nodes have no link backwards. It is null while
        // n is the head.
        for (Node *n = l->head; n != nullptr; prev = n, n = n->next) {
            if (!T::matches(l, n->element, key))
                continue;
            (prev != nullptr ? prev->next : l->head) = n->next;
            // Removing the last node moves tail back to its predecessor. For a single element that
            // is null, which matches the head having become null too.
            if (l->tail == n)
                l->tail = prev;
            l->size--;
            l->iterationState = kChanged;
            // The node is already unlinked and size lowered when the destructor runs, and the node
            // is given up last because its element is still read here.
            T::destroy(l, n->element);
            putil::giveSpare(n);
            return PLANG_OK;
        }
        return PUTIL_E_NOT_FOUND;
    }

    // Counts from 0 and reports the first match. No match gives PUTIL_E_LINKLIST_EMPTY, the same
    // status as for an empty list, and leaves the index output untouched.
    static DM_Status indexOf(List *l, Key key, uint32_t *index)
    {
        if (l == nullptr || index == nullptr)
            return PUTIL_E_NULL;
        uint32_t i = 0;
        for (Node *n = l->head; n != nullptr; n = n->next, ++i)
            if (T::matches(l, n->element, key)) {
                *index = i;
                return PLANG_OK;
            }
        return PUTIL_E_LINKLIST_EMPTY;
    }

    // Any failure of indexOf, a null list included, comes out as 0.
    static int32_t contains(List *l, Key key)
    {
        uint32_t i = 0;
        return indexOf(l, key, &i) == PLANG_OK ? 1 : 0;
    }

    // Makes the head the current element. On an empty list the iterator fields keep their earlier
    // values.
    static DM_Status iteratorInit(List *l)
    {
        if (l == nullptr)
            return PUTIL_E_NULL;
        if (l->size == 0)
            return PUTIL_E_LINKLIST_EMPTY;
        l->iteratorNode = l->head;
        l->iterationState = kRunning;
        return PLANG_OK;
    }

    // Tells putil::Iteration how to step through a list. The value is the element, not the node,
    // so callers never hold a node that could be recycled.
    struct Walk {
        static constexpr DM_Status kEmpty = PUTIL_E_LINKLIST_EMPTY;
        static constexpr DM_Status kEnd = PUTIL_E_LINKLIST_END;
        static bool positioned(List *l) { return l->iteratorNode != nullptr; }
        static Elem value(List *l) { return l->iteratorNode->element; }
        static bool hasSuccessor(List *l) { return l->iteratorNode->next != nullptr; }
        // Without a successor the position becomes null, which positioned reports as having no
        // current element.
        static void advance(List *l) { l->iteratorNode = l->iteratorNode->next; }
    };
    using It = putil::Iteration<List, Walk>;
    static DM_Status iteratorCurrent(List *l, Elem *out) { return It::current(l, out); }
    static DM_Status iteratorHasNext(List *l) { return It::hasNext(l); }
    static DM_Status iteratorNext(List *l, Elem *out) { return It::next(l, out); }

    // Disposes of a whole chain for a list or a stack; the container is passed because it holds
    // the destructor. Its own pointers into the chain are not reset, so both callers give up the
    // container straight afterwards.
    template <class C> static void freeChain(C *c, Node *n)
    {
        while (n != nullptr) {
            // Read before the node is given up, as its contents cannot be relied on afterwards.
            Node *next = n->next;
            T::destroy(c, n->element);
            putil::giveSpare(n);
            n = next;
        }
    }

    static DM_Status destroy(List *l)
    {
        if (l == nullptr)
            return PUTIL_E_NULL;
        freeChain(l, l->head);
        // The record came from takeSpare in createRecord, so it goes back through giveSpare and
        // not through free.
        putil::giveSpare(l);
        return PLANG_OK;
    }

    // The new node points to the old top, which makes the last element pushed the first one
    // popped.
    static DM_Status push(Stack *s, Elem e)
    {
        if (s == nullptr || T::refused(e))
            return PUTIL_E_NULL;
        Node *n = newNode(e, s->top);
        if (n == nullptr)
            return PUTIL_E_NO_MEMORY;
        s->top = n;
        s->size++;
        return PLANG_OK;
    }

    // An empty stack is recognised by its null top, and the output is then left untouched.
    static DM_Status peek(Stack *s, Elem *out)
    {
        if (s == nullptr || out == nullptr)
            return PUTIL_E_NULL;
        if (s->top == nullptr)
            return PUTIL_E_STACK_EMPTY;
        *out = s->top->element;
        return PLANG_OK;
    }

    // Passes the element to the caller without running the destructor, so a popped pointer is the
    // caller's to release. The output is mandatory: peek refuses null before anything is removed.
    static DM_Status pop(Stack *s, Elem *out)
    {
        DM_Status st = peek(s, out);
        if (st != PLANG_OK)
            return st;
        Node *n = s->top;
        s->top = n->next;
        s->size--;
        // Done last, since the next pointer and the element were still needed from the node.
        putil::giveSpare(n);
        return PLANG_OK;
    }

    static DM_Status stackSize(Stack *s, uint32_t *size)
    {
        if (s == nullptr || size == nullptr)
            return PUTIL_E_NULL;
        *size = s->size;
        return PLANG_OK;
    }

    // Elements still on the stack are destroyed from the top down.
    static DM_Status destroyStack(Stack *s)
    {
        if (s == nullptr)
            return PUTIL_E_NULL;
        freeChain(s, s->top);
        putil::giveSpare(s);
        return PLANG_OK;
    }
};

using P = Ops<PtrTraits>;
using I = Ops<IntTraits>;

// Common creation step for lists and stacks of both element kinds. A null equals is replaced by
// the fallback, so matching can call it without a check. The old content of the caller's variable
// is not examined, and it is written only on success.
template <class C, class Eq> DM_Status createRecord(void *userWord, Eq equals, Eq fallback, C **out, C **made)
{
    if (out == nullptr)
        return PUTIL_E_NULL;
    C *c = static_cast<C *>(putil::takeSpare<C>());
    if (c == nullptr)
        return PUTIL_E_NO_MEMORY;
    *c = C{};
    c->userWord = userWord;
    c->equals = equals != nullptr ? equals : fallback;
    *made = c;
    *out = c;
    return PLANG_OK;
}

// Adds the destructor, which the integer containers do not have, to the record made by
// createRecord.
template <class C>
DM_Status createPtr(void *userWord, PUtil_EqualsFn equals, PUtil_ElementDtor destructor, C **out)
{
    C *c = nullptr;
    DM_Status st = createRecord(userWord, equals, PUtil_equalsKeys, out, &c);
    // After a failure c is still null, so the field may be set only on success.
    if (st == PLANG_OK)
        c->destructor = destructor;
    return st;
}

template <class C> DM_Status createInt(void *userWord, PUtil_IntEqualsFn equals, C **out)
{
    // Only there to satisfy createRecord; integer containers need no further setup.
    C *c = nullptr;
    return createRecord(userWord, equals, PUtil_equalsIntKeys, out, &c);
}

} // namespace

extern "C" {

// Without a destructor the list manages its nodes alone: removing elements or destroying the list
// leaves what they point to alive.
DM_Status PUtil_LinkList_createLinkList(void *userWord, PUtil_EqualsFn equals, PUtil_LinkList **out)
{
    return createPtr(userWord, equals, nullptr, out);
}
// With a destructor the list disposes of elements on remove, Set and destroy, so they must not be
// released elsewhere while it holds them.
DM_Status PUtil_LinkList_createLinkList_Ex(void *userWord, PUtil_EqualsFn equals, PUtil_ElementDtor destructor,
                                           PUtil_LinkList **out)
{
    return createPtr(userWord, equals, destructor, out);
}
DM_Status PUtil_LinkList_add(PUtil_LinkList *l, void *e) { return P::add(l, e); }
DM_Status PUtil_LinkList_insert(PUtil_LinkList *l, uint32_t i, void *e) { return P::insert(l, i, e); }
DM_Status PUtil_LinkList_insert_Between(PUtil_LinkList *l, uint32_t flag, const void *second, const void *first,
                                        void *e)
{
    return P::insertBetween(l, flag, second, first, e);
}
DM_Status PUtil_LinkList_Set(PUtil_LinkList *l, uint32_t i, void *e) { return P::set(l, i, e); }
DM_Status PUtil_LinkList_get(PUtil_LinkList *l, uint32_t i, void **out) { return P::get(l, i, out); }
// The name refers to the end being read: the element stays in the list and has to be removed
// separately.
DM_Status PUtil_LinkList_getAsQueue(PUtil_LinkList *l, void **out) { return P::getEnd(l, true, out); }
DM_Status PUtil_LinkList_getAsStack(PUtil_LinkList *l, void **out) { return P::getEnd(l, false, out); }
DM_Status PUtil_LinkList_getSize(PUtil_LinkList *l, uint32_t *n) { return P::getSize(l, n); }
DM_Status PUtil_LinkList_remove(PUtil_LinkList *l, const void *key) { return P::remove(l, key); }
int32_t PUtil_LinkList_contains(PUtil_LinkList *l, const void *key) { return P::contains(l, key); }
// The index is a snapshot and shifts when an element is inserted or removed in front of it.
DM_Status PUtil_LinkList_indexOf(PUtil_LinkList *l, const void *key, uint32_t *i) { return P::indexOf(l, key, i); }
DM_Status PUtil_LinkList_iteratorInit(PUtil_LinkList *l) { return P::iteratorInit(l); }
DM_Status PUtil_LinkList_iteratorCurrent(PUtil_LinkList *l, void **out) { return P::iteratorCurrent(l, out); }
DM_Status PUtil_LinkList_iteratorHasNext(PUtil_LinkList *l) { return P::iteratorHasNext(l); }
DM_Status PUtil_LinkList_iteratorNext(PUtil_LinkList *l, void **out) { return P::iteratorNext(l, out); }
DM_Status PUtil_LinkList_destroyLinkList(PUtil_LinkList *l) { return P::destroy(l); }

DM_Status PUtil_LLStack_createLLStack(void *userWord, PUtil_EqualsFn equals, PUtil_LLStack **out)
{
    return createPtr(userWord, equals, nullptr, out);
}
// The destructor serves elements still present when the stack is destroyed; popped ones are not
// passed to it.
DM_Status PUtil_LLStack_createLLStack_Ex(void *userWord, PUtil_EqualsFn equals, PUtil_ElementDtor destructor,
                                         PUtil_LLStack **out)
{
    return createPtr(userWord, equals, destructor, out);
}
DM_Status PUtil_LLStack_push(PUtil_LLStack *s, void *e) { return P::push(s, e); }
DM_Status PUtil_LLStack_pop(PUtil_LLStack *s, void **out) { return P::pop(s, out); }
DM_Status PUtil_LLStack_peek(PUtil_LLStack *s, void **out) { return P::peek(s, out); }
DM_Status PUtil_LLStack_getSize(PUtil_LLStack *s, uint32_t *n) { return P::stackSize(s, n); }
DM_Status PUtil_LLStack_destroyLLStack(PUtil_LLStack *s) { return P::destroyStack(s); }

DM_Status PUtil_PUIntLinkList_createPUIntLinkList(void *userWord, PUtil_PUIntLinkList **out)
{
    return createInt(userWord, PUtil_equalsIntKeys, out);
}
// A null equals is allowed and selects the default integer comparison.
DM_Status PUtil_PUIntLinkList_createPUIntLinkList1(void *userWord, PUtil_IntEqualsFn equals,
                                                   PUtil_PUIntLinkList **out)
{
    return createInt(userWord, equals, out);
}
DM_Status PUtil_PUIntLinkList_add(PUtil_PUIntLinkList *l, uint32_t e) { return I::add(l, e); }
DM_Status PUtil_PUIntLinkList_insert(PUtil_PUIntLinkList *l, uint32_t i, uint32_t e) { return I::insert(l, i, e); }
// Status codes differ from the pointer list: a non-zero flag gives PUTIL_E_INVALID and a pair that
// is not found PLANG_E_NOT_FOUND, where the pointer list returns PLANG_OK for both.
DM_Status PUtil_PUIntLinkList_insert_Between(PUtil_PUIntLinkList *l, uint32_t flag, uint32_t second, uint32_t first,
                                             uint32_t e)
{
    return I::insertBetween(l, flag, second, first, e);
}
DM_Status PUtil_PUIntLinkList_Set(PUtil_PUIntLinkList *l, uint32_t i, uint32_t e) { return I::set(l, i, e); }
DM_Status PUtil_PUIntLinkList_get(PUtil_PUIntLinkList *l, uint32_t i, uint32_t *out) { return I::get(l, i, out); }
DM_Status PUtil_PUIntLinkList_getAsQueue(PUtil_PUIntLinkList *l, uint32_t *out) { return I::getEnd(l, true, out); }
DM_Status PUtil_PUIntLinkList_getAsStack(PUtil_PUIntLinkList *l, uint32_t *out) { return I::getEnd(l, false, out); }
DM_Status PUtil_PUIntLinkList_getSize(PUtil_PUIntLinkList *l, uint32_t *n) { return I::getSize(l, n); }
// The key is an element value, not an index; an empty list gives PUTIL_E_INTLIST_EMPTY.
DM_Status PUtil_PUIntLinkList_remove(PUtil_PUIntLinkList *l, uint32_t key) { return I::remove(l, key); }
int32_t PUtil_PUIntLinkList_contains(PUtil_PUIntLinkList *l, uint32_t key) { return I::contains(l, key); }
DM_Status PUtil_PUIntLinkList_indexOf(PUtil_PUIntLinkList *l, uint32_t key, uint32_t *i) { return I::indexOf(l, key, i); }
DM_Status PUtil_PUIntLinkList_iteratorInit(PUtil_PUIntLinkList *l) { return I::iteratorInit(l); }
DM_Status PUtil_PUIntLinkList_iteratorCurrent(PUtil_PUIntLinkList *l, uint32_t *out) { return I::iteratorCurrent(l, out); }
DM_Status PUtil_PUIntLinkList_iteratorHasNext(PUtil_PUIntLinkList *l) { return I::iteratorHasNext(l); }
DM_Status PUtil_PUIntLinkList_iteratorNext(PUtil_PUIntLinkList *l, uint32_t *out) { return I::iteratorNext(l, out); }
DM_Status PUtil_PUIntLinkList_destroyPUIntLinkList(PUtil_PUIntLinkList *l) { return I::destroy(l); }

DM_Status PUtil_PUIntLLStack_createPUIntLLStack(void *userWord, PUtil_PUIntLLStack **out)
{
    return createInt(userWord, PUtil_equalsIntKeys, out);
}
DM_Status PUtil_PUIntLLStack_createPUIntLLStack1(void *userWord, PUtil_IntEqualsFn equals, PUtil_PUIntLLStack **out)
{
    return createInt(userWord, equals, out);
}
DM_Status PUtil_PUIntLLStack_push(PUtil_PUIntLLStack *s, uint32_t e) { return I::push(s, e); }
// Zero can be a genuine element, so only the status tells an empty stack from a popped 0.
DM_Status PUtil_PUIntLLStack_pop(PUtil_PUIntLLStack *s, uint32_t *out) { return I::pop(s, out); }
DM_Status PUtil_PUIntLLStack_peek(PUtil_PUIntLLStack *s, uint32_t *out) { return I::peek(s, out); }
DM_Status PUtil_PUIntLLStack_getSize(PUtil_PUIntLLStack *s, uint32_t *n) { return I::stackSize(s, n); }
// The pointer is invalid afterwards, because the record itself is given up together with the
// nodes.
DM_Status PUtil_PUIntLLStack_destroyPUIntLLStack(PUtil_PUIntLLStack *s) { return I::destroyStack(s); }

} // extern "C"
