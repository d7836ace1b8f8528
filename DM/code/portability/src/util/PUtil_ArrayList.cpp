// Array list and array stack, for pointer words and for 32-bit integers.
// One implementation serves both element kinds through a small traits type.
#include "PUtil_ArrayList.h"
#include "Iteration.hpp"
#include "PLang_Status.h"

#include <stdlib.h>
#include <string.h>

namespace {

using putil::kChanged;
using putil::kRunning;

// Implements growable lists and fixed-size stacks over one contiguous array, with a single
// template, Ops, serving both pointers and 32-bit integers. The exported functions forward to one
// of its two instances, and lists and stacks share the same structure. Lists make room before
// inserting, while a stack reports that it is full until its capacity is raised explicitly.
// Operations that add or remove elements mark the iteration as changed, so a walk must be started
// again with iteratorInit. The element destructor runs on replacement and on final destruction,
// not on removal, clear or pop. There is no locking.
int32_t defaultListEquals(const void *element, const void *key, uint32_t)
{
    return PUtil_equalsKeys(element, key);
}

// Null is refused as an element. Each matching test goes through the list's equals callback, for
// contains as well as for indexOf.
struct PtrTraits {
    using List = PUtil_ArrayList;
    using Elem = void *;
    using Key = const void *;
    static bool refused(Elem e) { return e == nullptr; }
    static bool matches(List *l, Elem e, Key key, uint32_t index)
    {
        // The callback's third argument is a byte offset rather than an index: with 8-byte
        // pointers, element 3 is passed as 24.
        return l->equals(e, key, index * static_cast<uint32_t>(sizeof(void *))) != 0;
    }
    static bool containsMatch(List *l, Elem e, Key key, uint32_t index) { return matches(l, e, key, index); }
    static void destroy(List *l, uint32_t index)
    {
        // Unlike the equals callback, the destructor receives the plain index, along with the
        // element and the array holding it.
        if (l->destructor != nullptr)
            l->destructor(l->items[index], index, l->items);
    }
};

// Zero is an ordinary element here, so nothing is refused, and integers own nothing that needs
// destroying.
struct IntTraits {
    using List = PUtil_PUIntArrayList;
    using Elem = uint32_t;
    using Key = uint32_t;
    static bool refused(Elem) { return false; }
    static bool matches(List *l, Elem e, Key key, uint32_t) { return l->equals(e, key) != 0; }
    // Compares values directly and ignores the list's equals callback. With a custom callback,
    // contains can therefore disagree with indexOf and remove, which do use it.
    static bool containsMatch(List *, Elem e, Key key, uint32_t) { return e == key; }
    static void destroy(List *, uint32_t) {}
};

template <class T> struct Ops {
    using List = typename T::List;
    using Elem = typename T::Elem;
    using Key = typename T::Key;

    // Hands the new list back twice: out is the caller's result, and made lets the typed creators
    // fill in the callbacks. Neither is written on failure.
    static DM_Status create(uint32_t capacity, List **out, List **made)
    {
        if (out == nullptr)
            return PUTIL_E_NULL;
        if (capacity == 0)
            return PUTIL_E_INVALID;
        // Zeroed memory leaves the iteration state neither running nor changed, so iterator calls
        // report an empty list until iteratorInit succeeds.
        List *l = static_cast<List *>(calloc(1, sizeof(List)));
        if (l == nullptr)
            return PUTIL_E_NO_MEMORY;
        l->items = static_cast<Elem *>(calloc(capacity, sizeof(Elem)));
        if (l->items == nullptr) {
            free(l);
            return PUTIL_E_NO_MEMORY;
        }
        l->capacity = capacity;
        *made = l;
        *out = l;
        return PLANG_OK;
    }

    // Only grows: a capacity equal to the present one is refused too. The element array moves, so
    // pointers into the old one become invalid, but indexes and a running iteration stay good.
    static DM_Status increaseCapacity(List *l, uint32_t capacity)
    {
        if (l == nullptr)
            return PUTIL_E_NULL;
        if (capacity <= l->capacity)
            return PUTIL_E_INVALID;
        // The new array is obtained before the old one is touched, so a failed allocation leaves
        // the list intact.
        Elem *items = static_cast<Elem *>(calloc(capacity, sizeof(Elem)));
        if (items == nullptr)
            return PUTIL_E_NO_MEMORY;
        // Only the used elements are copied; the slots beyond them are already zero from calloc.
        memcpy(items, l->items, sizeof(Elem) * l->size);
        free(l->items);
        l->items = items;
        l->capacity = capacity;
        return PLANG_OK;
    }

    // Keeps one free slot: doubles before an insertion that would fill the array.
    static DM_Status makeRoom(List *l)
    {
        // With capacity 4, the third insertion (size 2) fits, but the fourth (size 3) doubles the
        // array to 8 first. A list created with capacity 1 grows on its first insertion.
        if (l->size + 1 < l->capacity)
            return PLANG_OK;
        // Prevents the doubling from wrapping: 0x80000000 times 2 would become 0 in 32 bits.
        if (l->capacity > UINT32_MAX / 2)
            return PUTIL_E_NO_MEMORY;
        return increaseCapacity(l, l->capacity * 2);
    }

    // An index equal to the size appends. A failure at any check, or while growing, leaves the
    // elements and the iteration state unchanged.
    static DM_Status insert(List *l, uint32_t index, Elem e)
    {
        if (l == nullptr || T::refused(e))
            return PUTIL_E_NULL;
        if (index > l->size)
            return PUTIL_E_INVALID;
        DM_Status st = makeRoom(l);
        if (st != PLANG_OK)
            return st;
        // The ranges overlap, so this has to be memmove. Inserting at 1 in a list of 3 shifts
        // elements 1 and 2 to slots 2 and 3; makeRoom has already guaranteed the extra slot.
        memmove(l->items + index + 1, l->items + index, sizeof(Elem) * (l->size - index));
        l->items[index] = e;
        l->size++;
        l->iterationState = kChanged;
        return PLANG_OK;
    }

    // The null test is needed here because l->size is read before insert can make its own check.
    static DM_Status add(List *l, Elem e) { return l == nullptr ? PUTIL_E_NULL : insert(l, l->size, e); }

    static DM_Status set(List *l, uint32_t index, Elem e)
    {
        if (l == nullptr || T::refused(e))
            return PUTIL_E_NULL;
        if (index >= l->size)
            return PUTIL_E_INVALID;
        // The old element is destroyed only once the new one and the index have been accepted. No
        // positions shift, so a running iteration is not marked as changed.
        T::destroy(l, index);
        l->items[index] = e;
        return PLANG_OK;
    }

    static DM_Status get(List *l, uint32_t index, Elem *out)
    {
        if (l == nullptr || out == nullptr)
            return PUTIL_E_NULL;
        if (index >= l->size)
            return PUTIL_E_INVALID;
        *out = l->items[index];
        return PLANG_OK;
    }

    // Does not call the destructor, so whoever owns the removed elements must still release them.
    static DM_Status removeRange(List *l, uint32_t index, uint32_t count)
    {
        if (l == nullptr)
            return PUTIL_E_NULL;
        // Subtracting from the size avoids the wrap that index + count could suffer, and cannot go
        // below zero because index < size has been tested first.
        if (count == 0 || l->size == 0 || index >= l->size || count > l->size - index)
            return PUTIL_E_INVALID;
        // Removing 2 at index 1 from a list of 5 moves elements 3 and 4 down to 1 and 2. The next
        // step clears slots 3 and 4, so no stale values remain beyond the new size.
        memmove(l->items + index, l->items + index + count, sizeof(Elem) * (l->size - index - count));
        memset(static_cast<void *>(l->items + l->size - count), 0, sizeof(Elem) * count);
        l->size -= count;
        l->iterationState = kChanged;
        return PLANG_OK;
    }

    static DM_Status removeAt(List *l, uint32_t index) { return removeRange(l, index, 1); }

    // Scans from the front and returns the first match. When there is none, *index is left
    // untouched.
    static DM_Status indexOf(List *l, Key key, uint32_t *index)
    {
        if (l == nullptr || index == nullptr)
            return PUTIL_E_NULL;
        for (uint32_t i = 0; i < l->size; ++i)
            if (T::matches(l, l->items[i], key, i)) {
                *index = i;
                return PLANG_OK;
            }
        return PUTIL_E_NOT_FOUND;
    }

    // Removes only the first match; later duplicates stay. A null list is caught by indexOf.
    static DM_Status remove(List *l, Key key)
    {
        uint32_t i = 0;
        DM_Status st = indexOf(l, key, &i);
        return st != PLANG_OK ? st : removeAt(l, i);
    }

    // A null list answers 0, the same as a missing key.
    static int32_t contains(List *l, Key key)
    {
        if (l == nullptr)
            return 0;
        for (uint32_t i = 0; i < l->size; ++i)
            if (T::containsMatch(l, l->items[i], key, i))
                return 1;
        return 0;
    }

    static DM_Status clear(List *l)
    {
        if (l == nullptr)
            return PUTIL_E_NULL;
        // The capacity and the array are kept for reuse. Elements are zeroed without running the
        // destructor.
        memset(static_cast<void *>(l->items), 0, sizeof(Elem) * l->size);
        l->size = 0;
        l->iterationState = kChanged;
        return PLANG_OK;
    }

    static DM_Status getSize(List *l, uint32_t *size)
    {
        if (l == nullptr || size == nullptr)
            return PUTIL_E_NULL;
        *size = l->size;
        return PLANG_OK;
    }

    // Puts the position on the first element, so iteratorCurrent reads that one and iteratorNext
    // steps before it reads. For a, b, c the order is init, current gives a, next gives b, next
    // gives c, and another next returns PUTIL_E_LIST_END.
    static DM_Status iteratorInit(List *l)
    {
        if (l == nullptr)
            return PUTIL_E_NULL;
        // An empty list is refused before the state is touched, so it does not become running.
        if (l->size == 0)
            return PUTIL_E_LIST_EMPTY;
        l->iteratorIndex = 0;
        l->iterationState = kRunning;
        return PLANG_OK;
    }

    // Supplies the position rules that Iteration needs. Its value and advance are called only
    // after the state and bounds have been checked.
    struct Walk {
        static constexpr DM_Status kEmpty = PUTIL_E_LIST_EMPTY;
        static constexpr DM_Status kEnd = PUTIL_E_LIST_END;
        static bool positioned(List *l) { return l->iteratorIndex < l->size; }
        static Elem value(List *l) { return l->items[l->iteratorIndex]; }
        static bool hasSuccessor(List *l) { return l->iteratorIndex + 1 < l->size; }
        static void advance(List *l) { ++l->iteratorIndex; }
    };
    using It = putil::Iteration<List, Walk>;
    static DM_Status iteratorCurrent(List *l, Elem *out) { return It::current(l, out); }
    static DM_Status iteratorHasNext(List *l) { return It::hasNext(l); }
    static DM_Status iteratorNext(List *l, Elem *out) { return It::next(l, out); }

    static DM_Status destroy(List *l)
    {
        if (l == nullptr)
            return PUTIL_E_NULL;
        // Elements go first because each destructor call is given the array, which must still
        // exist. The list structure itself is freed as well, so the caller's pointer is dead
        // afterwards.
        for (uint32_t i = 0; i < l->size; ++i)
            T::destroy(l, i);
        free(l->items);
        free(l);
        return PLANG_OK;
    }

    // Stack: the top is the last element; the array never grows by itself.
    static DM_Status push(List *l, Elem e)
    {
        if (l == nullptr || T::refused(e))
            return PUTIL_E_NULL;
        // A stack may use every slot, whereas a list keeps one free. After PUTIL_E_STACK_FULL the
        // caller can raise the capacity and push again.
        if (l->size >= l->capacity)
            return PUTIL_E_STACK_FULL;
        l->items[l->size++] = e;
        l->iterationState = kChanged;
        return PLANG_OK;
    }

    static DM_Status peek(List *l, Elem *out)
    {
        if (l == nullptr || out == nullptr)
            return PUTIL_E_NULL;
        if (l->size == 0)
            return PUTIL_E_STACK_EMPTY;
        *out = l->items[l->size - 1];
        return PLANG_OK;
    }

    // Lets peek do the checks and the read, so a failed pop changes nothing. The destructor is not
    // run, since the element passes to the caller.
    static DM_Status pop(List *l, Elem *out)
    {
        DM_Status st = peek(l, out);
        if (st != PLANG_OK)
            return st;
        // Clears the vacated slot to null or 0, so the array does not keep a popped pointer.
        l->items[--l->size] = Elem();
        l->iterationState = kChanged;
        return PLANG_OK;
    }

    // A null stack reports 0, not full.
    static int32_t isFull(List *l) { return l != nullptr && l->size >= l->capacity ? 1 : 0; }

    static DM_Status getCapacity(List *l, uint32_t *capacity)
    {
        if (l == nullptr || capacity == nullptr)
            return PUTIL_E_NULL;
        *capacity = l->capacity;
        return PLANG_OK;
    }
};

using P = Ops<PtrTraits>;
using I = Ops<IntTraits>;

// Shared by the pointer lists and stacks. The callbacks are set only after creation succeeds,
// because l is still null otherwise.
DM_Status createPtr(uint32_t capacity, PUtil_ArrayListEqualsFn equals, PUtil_ArrayListElementDtor destructor,
                    void *userWord, PUtil_ArrayList **out)
{
    PUtil_ArrayList *l = nullptr;
    DM_Status st = P::create(capacity, out, &l);
    if (st == PLANG_OK) {
        // Without a callback, elements match by address. A null destructor is also accepted and
        // means elements are not destroyed by the list.
        l->equals = equals != nullptr ? equals : defaultListEquals;
        l->destructor = destructor;
        l->userWord = userWord;
    }
    return st;
}

DM_Status createInt(uint32_t capacity, PUtil_IntEqualsFn equals, void *userWord, PUtil_PUIntArrayList **out)
{
    PUtil_PUIntArrayList *l = nullptr;
    DM_Status st = I::create(capacity, out, &l);
    if (st == PLANG_OK) {
        // A null callback falls back to plain equality, so l->equals can be called without a test.
        l->equals = equals != nullptr ? equals : PUtil_equalsIntKeys;
        l->userWord = userWord;
    }
    return st;
}

} // namespace

extern "C" {

// Compares the pointers themselves, not what they point to: two equal strings at different
// addresses do not match.
int32_t PUtil_equalsKeys(const void *a, const void *b) { return a == b ? 1 : 0; }
int32_t PUtil_equalsIntKeys(uint32_t a, uint32_t b) { return a == b ? 1 : 0; }

// Creates the list without a destructor, so replacing elements or destroying the list leaves the
// pointed-to objects for the caller to release.
DM_Status PUtil_ArrayList_createArrayList(uint32_t capacity, PUtil_ArrayListEqualsFn equals, void *userWord,
                                          PUtil_ArrayList **out)
{
    return createPtr(capacity, equals, nullptr, userWord, out);
}
// With a destructor, the list releases elements on set and on destroyArrayList; elements taken out
// by remove, removeRange or clear remain the caller's concern.
DM_Status PUtil_ArrayList_createArrayList_Ex(uint32_t capacity, PUtil_ArrayListEqualsFn equals,
                                             PUtil_ArrayListElementDtor destructor, void *userWord,
                                             PUtil_ArrayList **out)
{
    return createPtr(capacity, equals, destructor, userWord, out);
}
DM_Status PUtil_ArrayList_add(PUtil_ArrayList *l, void *e) { return P::add(l, e); }
DM_Status PUtil_ArrayList_insert(PUtil_ArrayList *l, uint32_t i, void *e) { return P::insert(l, i, e); }
DM_Status PUtil_ArrayList_set(PUtil_ArrayList *l, uint32_t i, void *e) { return P::set(l, i, e); }
DM_Status PUtil_ArrayList_get(PUtil_ArrayList *l, uint32_t i, void **out) { return P::get(l, i, out); }
DM_Status PUtil_ArrayList_removeAt(PUtil_ArrayList *l, uint32_t i) { return P::removeAt(l, i); }
DM_Status PUtil_ArrayList_remove(PUtil_ArrayList *l, const void *key) { return P::remove(l, key); }
DM_Status PUtil_ArrayList_removeRange(PUtil_ArrayList *l, uint32_t i, uint32_t n) { return P::removeRange(l, i, n); }
DM_Status PUtil_ArrayList_clear(PUtil_ArrayList *l) { return P::clear(l); }
int32_t PUtil_ArrayList_contains(PUtil_ArrayList *l, const void *key) { return P::contains(l, key); }
DM_Status PUtil_ArrayList_indexOf(PUtil_ArrayList *l, const void *key, uint32_t *i) { return P::indexOf(l, key, i); }
DM_Status PUtil_ArrayList_getSize(PUtil_ArrayList *l, uint32_t *n) { return P::getSize(l, n); }
DM_Status PUtil_ArrayList_increaseCapacity(PUtil_ArrayList *l, uint32_t c) { return P::increaseCapacity(l, c); }
DM_Status PUtil_ArrayList_iteratorInit(PUtil_ArrayList *l) { return P::iteratorInit(l); }
DM_Status PUtil_ArrayList_iteratorCurrent(PUtil_ArrayList *l, void **out) { return P::iteratorCurrent(l, out); }
DM_Status PUtil_ArrayList_iteratorHasNext(PUtil_ArrayList *l) { return P::iteratorHasNext(l); }
DM_Status PUtil_ArrayList_iteratorNext(PUtil_ArrayList *l, void **out) { return P::iteratorNext(l, out); }
DM_Status PUtil_ArrayList_destroyArrayList(PUtil_ArrayList *l) { return P::destroy(l); }

// A stack's capacity is its hard limit until PUtil_ArrayStack_increaseCapacity is called, so
// choose it for the expected depth.
DM_Status PUtil_ArrayStack_createArrayStack(uint32_t capacity, PUtil_ArrayListEqualsFn equals, void *userWord,
                                            PUtil_ArrayStack **out)
{
    return createPtr(capacity, equals, nullptr, userWord, out);
}
DM_Status PUtil_ArrayStack_createArrayStack_Ex(uint32_t capacity, PUtil_ArrayListEqualsFn equals,
                                               PUtil_ArrayListElementDtor destructor, void *userWord,
                                               PUtil_ArrayStack **out)
{
    return createPtr(capacity, equals, destructor, userWord, out);
}
DM_Status PUtil_ArrayStack_push(PUtil_ArrayStack *s, void *e) { return P::push(s, e); }
DM_Status PUtil_ArrayStack_pop(PUtil_ArrayStack *s, void **out) { return P::pop(s, out); }
DM_Status PUtil_ArrayStack_peek(PUtil_ArrayStack *s, void **out) { return P::peek(s, out); }
int32_t PUtil_ArrayStack_isFull(PUtil_ArrayStack *s) { return P::isFull(s); }
DM_Status PUtil_ArrayStack_getSize(PUtil_ArrayStack *s, uint32_t *n) { return P::getSize(s, n); }
DM_Status PUtil_ArrayStack_getCapacity(PUtil_ArrayStack *s, uint32_t *c) { return P::getCapacity(s, c); }
DM_Status PUtil_ArrayStack_increaseCapacity(PUtil_ArrayStack *s, uint32_t c) { return P::increaseCapacity(s, c); }
// Runs the destructor, if one was given, on elements still on the stack; those already popped are
// not affected.
DM_Status PUtil_ArrayStack_destroyArrayStack(PUtil_ArrayStack *s) { return P::destroy(s); }

DM_Status PUtil_PUIntArrayList_createPUIntArrayList(uint32_t capacity, void *userWord, PUtil_PUIntArrayList **out)
{
    return createInt(capacity, PUtil_equalsIntKeys, userWord, out);
}
// The callback steers indexOf and remove only; contains keeps to exact equality.
DM_Status PUtil_PUIntArrayList_createPUIntArrayList1(uint32_t capacity, PUtil_IntEqualsFn equals, void *userWord,
                                                     PUtil_PUIntArrayList **out)
{
    return createInt(capacity, equals, userWord, out);
}
DM_Status PUtil_PUIntArrayList_add(PUtil_PUIntArrayList *l, uint32_t e) { return I::add(l, e); }
DM_Status PUtil_PUIntArrayList_insert(PUtil_PUIntArrayList *l, uint32_t i, uint32_t e) { return I::insert(l, i, e); }
DM_Status PUtil_PUIntArrayList_set(PUtil_PUIntArrayList *l, uint32_t i, uint32_t e) { return I::set(l, i, e); }
DM_Status PUtil_PUIntArrayList_get(PUtil_PUIntArrayList *l, uint32_t i, uint32_t *out) { return I::get(l, i, out); }
DM_Status PUtil_PUIntArrayList_removeAt(PUtil_PUIntArrayList *l, uint32_t i) { return I::removeAt(l, i); }
DM_Status PUtil_PUIntArrayList_remove(PUtil_PUIntArrayList *l, uint32_t key) { return I::remove(l, key); }
DM_Status PUtil_PUIntArrayList_removeRange(PUtil_PUIntArrayList *l, uint32_t i, uint32_t n)
{
    return I::removeRange(l, i, n);
}
DM_Status PUtil_PUIntArrayList_clear(PUtil_PUIntArrayList *l) { return I::clear(l); }
int32_t PUtil_PUIntArrayList_contains(PUtil_PUIntArrayList *l, uint32_t key) { return I::contains(l, key); }
DM_Status PUtil_PUIntArrayList_indexOf(PUtil_PUIntArrayList *l, uint32_t key, uint32_t *i)
{
    return I::indexOf(l, key, i);
}
DM_Status PUtil_PUIntArrayList_getSize(PUtil_PUIntArrayList *l, uint32_t *n) { return I::getSize(l, n); }
DM_Status PUtil_PUIntArrayList_increaseCapacity(PUtil_PUIntArrayList *l, uint32_t c)
{
    return I::increaseCapacity(l, c);
}
DM_Status PUtil_PUIntArrayList_iteratorInit(PUtil_PUIntArrayList *l) { return I::iteratorInit(l); }
DM_Status PUtil_PUIntArrayList_iteratorCurrent(PUtil_PUIntArrayList *l, uint32_t *out)
{
    return I::iteratorCurrent(l, out);
}
DM_Status PUtil_PUIntArrayList_iteratorHasNext(PUtil_PUIntArrayList *l) { return I::iteratorHasNext(l); }
DM_Status PUtil_PUIntArrayList_iteratorNext(PUtil_PUIntArrayList *l, uint32_t *out) { return I::iteratorNext(l, out); }
// Frees the array and the list; the integers need no cleanup of their own.
DM_Status PUtil_PUIntArrayList_destroyPUIntArrayList(PUtil_PUIntArrayList *l) { return I::destroy(l); }

DM_Status PUtil_PUIntArrayStack_createPUIntArrayStack(uint32_t capacity, void *userWord, PUtil_PUIntArrayStack **out)
{
    return createInt(capacity, PUtil_equalsIntKeys, userWord, out);
}
// The callback is stored, but none of the stack calls below consult it, as push, pop and peek work
// by position.
DM_Status PUtil_PUIntArrayStack_createPUIntArrayStack1(uint32_t capacity, PUtil_IntEqualsFn equals, void *userWord,
                                                       PUtil_PUIntArrayStack **out)
{
    return createInt(capacity, equals, userWord, out);
}
DM_Status PUtil_PUIntArrayStack_push(PUtil_PUIntArrayStack *s, uint32_t e) { return I::push(s, e); }
// Zero is a valid element, so the returned status, not the value, tells an empty stack from a
// popped 0.
DM_Status PUtil_PUIntArrayStack_pop(PUtil_PUIntArrayStack *s, uint32_t *out) { return I::pop(s, out); }
DM_Status PUtil_PUIntArrayStack_peek(PUtil_PUIntArrayStack *s, uint32_t *out) { return I::peek(s, out); }
int32_t PUtil_PUIntArrayStack_isFull(PUtil_PUIntArrayStack *s) { return I::isFull(s); }
DM_Status PUtil_PUIntArrayStack_getSize(PUtil_PUIntArrayStack *s, uint32_t *n) { return I::getSize(s, n); }
DM_Status PUtil_PUIntArrayStack_getCapacity(PUtil_PUIntArrayStack *s, uint32_t *c) { return I::getCapacity(s, c); }
DM_Status PUtil_PUIntArrayStack_increaseCapacity(PUtil_PUIntArrayStack *s, uint32_t c)
{
    return I::increaseCapacity(s, c);
}
DM_Status PUtil_PUIntArrayStack_destroyPUIntArrayStack(PUtil_PUIntArrayStack *s) { return I::destroy(s); }

} // extern "C"
