// Containers: growth, statuses, iterator invalidation, and the heap against
// a reference multiset.
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "PUtil_ArrayList.h"
#include "PUtil_HashMap.h"
#include "PUtil_LinkList.h"
#include "PUtil_PriorityHeap.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

// Checks the containers by storing plain numbers in place of real pointers: word() turns a number
// into an element or key and value() turns it back. Number 0 becomes a null pointer, which the
// heap, the lists and the hash map refuse as input, so stored numbers start at 1 and a 0 read back
// from the heap means it was empty. Each test builds its own container, drives it through its
// status-returning calls and destroys it at the end. Several tests also read public fields such as
// capacity, bucketCount or the heap's slots, so they depend on the layout as well as on the
// results.
void *word(uintptr_t v) { return reinterpret_cast<void *>(v); }
uintptr_t value(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Compares instead of subtracting: a difference of two pointer-sized numbers may not fit the
// int32_t result and could come back with the wrong sign.
int32_t compareWords(void *, const void *a, const void *b)
{
    uintptr_t x = value(a), y = value(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Keeps the low 32 bits as the hash, so bucket placement is predictable: with two buckets, even
// keys share one chain and odd keys the other. The iteration test relies on this.
DM_Status hashWord(const void *key, uint32_t *hash)
{
    *hash = static_cast<uint32_t>(value(key));
    return 0;
}
// Returns 1 for equal, the opposite sense of compareWords, where 0 means equal. Equality is
// pointer identity, which is enough for numbers but not for strings.
int32_t equalWords(const void *a, const void *b) { return a == b ? 1 : 0; }

// Pairs a heap with the buffer it works in. The vector must live as long as the heap; the
// destructor body runs before members are released, so the heap is destroyed while its slots still
// exist. Tests read slots directly to check the array layout.
struct Heap {
    std::vector<void *> slots;
    PUtil_PriorityHeap *heap = nullptr;
    // Passing 0 for duplicates makes put refuse an element equal to one already held; the default
    // 1 accepts equal elements.
    explicit Heap(uint32_t capacity, uint8_t duplicates = 1) : slots(capacity)
    {
        EXPECT_EQ(0u, PUtil_PriorityHeap_createPriorityHeapWithBuf(nullptr, compareWords, duplicates, slots.data(),
                                                                   capacity, &heap));
        // Must be cleared before the heap is destroyed with elements in it, since the destructor
        // set at creation would otherwise be given numbers as if they were allocated memory.
        heap->destructor = nullptr; // the elements are plain numbers
    }
    ~Heap() { PUtil_PriorityHeap_destoryPriorityHeap(heap); }
    // Takes the smallest element, or 0 from an empty heap. Presetting 999 tells a get that writes
    // null from one that leaves the output alone.
    uintptr_t get()
    {
        void *out = word(999);
        EXPECT_EQ(0u, PUtil_PriorityHeap_get(heap, &out));
        return value(out);
    }
};

} // namespace

TEST(PUtilPriorityHeap, PopsInOrderAndRefusesFullAndEqual)
{
    Heap h(3, 0);
    EXPECT_EQ(0u, PUtil_PriorityHeap_put(h.heap, word(5)));
    EXPECT_EQ(PUTIL_E_DUPLICATE, PUtil_PriorityHeap_put(h.heap, word(5)));
    EXPECT_EQ(0u, PUtil_PriorityHeap_put(h.heap, word(3)));
    EXPECT_EQ(0u, PUtil_PriorityHeap_put(h.heap, word(9)));
    // The heap holds 5, 3 and 9 and is at its capacity of 3. Even a new minimum is refused;
    // nothing is pushed out to make room.
    EXPECT_EQ(PUTIL_E_HEAP_FULL, PUtil_PriorityHeap_put(h.heap, word(1)));
    // The heap is still full here, so this also fixes the order of the checks: null is reported
    // ahead of full.
    EXPECT_EQ(PUTIL_E_NULL, PUtil_PriorityHeap_put(h.heap, nullptr));
    EXPECT_EQ(3u, h.get());
    EXPECT_EQ(0u, PUtil_PriorityHeap_put(h.heap, word(1)));
    EXPECT_EQ(1u, h.get());
    EXPECT_EQ(5u, h.get());
    EXPECT_EQ(9u, h.get());
    EXPECT_EQ(0u, h.get()); // empty: null and status 0
    // On an empty heap peek also returns 0 but leaves the output untouched, whereas get overwrites
    // it with null. Status alone does not tell a caller that nothing was there.
    void *peeked = word(77);
    EXPECT_EQ(0u, PUtil_PriorityHeap_peek(h.heap, &peeked));
    EXPECT_EQ(77u, value(peeked));
}

TEST(PUtilPriorityHeap, RemoveAtRestoresOrderUpwardsToo)
{
    // A heap where the last element is smaller than the removed one's parent.
    Heap h(16);
    // Each value is larger than its parent at (i - 1) / 2, so no put moves anything and the array
    // keeps insertion order. That is what makes index 4 known to be 22.
    for (uintptr_t v : {1, 20, 5, 21, 22, 6, 7, 23, 24, 25, 26, 8})
        ASSERT_EQ(0u, PUtil_PriorityHeap_put(h.heap, word(v)));
    std::vector<uintptr_t> layout;
    for (uint32_t i = 0; i < h.heap->size; ++i)
        layout.push_back(value(h.slots[i]));
    ASSERT_EQ((std::vector<uintptr_t>{1, 20, 5, 21, 22, 6, 7, 23, 24, 25, 26, 8}), layout);
    // Index 4 has its parent at index 1, which holds 20. The 8 moved in from the end is smaller
    // than 20 and must rise to index 1; a removal that only sifted downwards would leave 8 below
    // 20 and break the order.
    ASSERT_EQ(0u, PUtil_PriorityHeap_removeAt(h.heap, 4)); // 22 goes, 8 takes its place
    std::vector<uintptr_t> popped;
    while (h.heap->size > 0)
        popped.push_back(h.get());
    EXPECT_EQ((std::vector<uintptr_t>{1, 5, 6, 7, 8, 20, 21, 23, 24, 25, 26}), popped);
    // With size 0 even index 0 is out of range.
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_PriorityHeap_removeAt(h.heap, 0));
}

TEST(PUtilPriorityHeap, MatchesAMultisetUnderMixedOperations)
{
    // The fixed seed repeats the same sequence of operations on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(20261221);
    for (int round = 0; round < 20; ++round) {
        const uint32_t capacity = 64;
        Heap h(capacity);
        std::multiset<uintptr_t> ref;
        for (int step = 0; step < 2000; ++step) {
            // Half of the steps put, a fifth get and three tenths remove at an index. Additions
            // and removals balance, so the size wanders and can reach both the empty and the full
            // case.
            int op = rng() % 10;
            if (op < 5) {
                // The range 1 to 50 avoids 0, which would be null. As the capacity is 64, a full
                // heap must contain equal keys.
                uintptr_t v = 1 + rng() % 50; // many equal keys
                DM_Status st = PUtil_PriorityHeap_put(h.heap, word(v));
                // The reference still has its size from before the put, so it tells whether there
                // was room. A refused value must not be added to it.
                if (ref.size() == capacity) {
                    ASSERT_EQ(PUTIL_E_HEAP_FULL, st);
                } else {
                    ASSERT_EQ(0u, st);
                    ref.insert(v);
                }
            } else if (op < 7) {
                uintptr_t got = h.get();
                if (ref.empty()) {
                    ASSERT_EQ(0u, got);
                } else {
                    ASSERT_EQ(*ref.begin(), got);
                    ref.erase(ref.begin());
                }
            } else if (!ref.empty()) {
                uint32_t index = rng() % h.heap->size;
                // Read the element before the removal, as another one may occupy the slot
                // afterwards.
                uintptr_t victim = value(h.slots[index]);
                ASSERT_EQ(0u, PUtil_PriorityHeap_removeAt(h.heap, index));
                // Erasing through the iterator drops one copy. Erasing by value would drop all
                // equal keys and put the reference out of step with the heap.
                ref.erase(ref.find(victim));
            }
            ASSERT_EQ(ref.size(), h.heap->size);
            // Checks each slot but the root against its parent, for example slots 3 and 4 against
            // slot 1. A broken order is caught at the step that caused it, not at some later get.
            for (uint32_t i = 1; i < h.heap->size; ++i)
                ASSERT_LE(value(h.slots[(i - 1) / 2]), value(h.slots[i])) << "heap order broken at " << i;
        }
    }
}

TEST(PUtilPriorityHeap, EntriesRememberTheirPosition)
{
    // putEntry records a one-based position in the entry itself, in its leading field, so position
    // should stay first. The entries start with 0 and the first one put reads 1.
    struct Entry {
        uint32_t position;
        uint32_t key;
    };
    Heap h(8);
    // Replaces compareWords, which would order the entries by address. It has to happen before the
    // first put, as elements already placed would follow the old order. Subtraction is enough for
    // the small keys used here.
    h.heap->compare = [](void *, const void *a, const void *b) {
        return static_cast<int32_t>(static_cast<const Entry *>(a)->key) -
               static_cast<int32_t>(static_cast<const Entry *>(b)->key);
    };
    Entry a{0, 30}, b{0, 10}, c{0, 20};
    ASSERT_EQ(0u, PUtil_PriorityHeap_putEntry(h.heap, &a));
    EXPECT_EQ(1u, a.position);
    ASSERT_EQ(0u, PUtil_PriorityHeap_putEntry(h.heap, &b));
    EXPECT_EQ(2u, b.position); // where it went in; it has moved up since
    ASSERT_EQ(0u, PUtil_PriorityHeap_putEntry(h.heap, &c));
    // After the puts b is at the root, while its recorded position still says 2, a slot now held
    // by a. The three contains checks that follow show that b itself was removed and not whatever
    // sits at the recorded position.
    ASSERT_EQ(0u, PUtil_PriorityHeap_removeEntry(h.heap, &b));
    EXPECT_EQ(0, PUtil_PriorityHeap_contains(h.heap, &b));
    EXPECT_EQ(1, PUtil_PriorityHeap_contains(h.heap, &a));
    EXPECT_EQ(1, PUtil_PriorityHeap_contains(h.heap, &c));
    EXPECT_EQ(0u, PUtil_PriorityHeap_remove(h.heap, &b)); // absent: nothing, 0
    // Two elements are left, and two calls of iteratorNext succeed before the end is reported. The
    // first call therefore delivers the first element, unlike the lists below, where iteratorInit
    // already stands on it.
    ASSERT_EQ(0u, PUtil_PriorityHeap_iteratorInit(h.heap));
    void *out = nullptr;
    EXPECT_EQ(0u, PUtil_PriorityHeap_iteratorNext(h.heap, &out));
    EXPECT_EQ(0u, PUtil_PriorityHeap_iteratorNext(h.heap, &out));
    EXPECT_EQ(PUTIL_E_HEAP_END, PUtil_PriorityHeap_iteratorHasNext(h.heap));
    EXPECT_EQ(PUTIL_E_HEAP_END, PUtil_PriorityHeap_iteratorNext(h.heap, &out));
}

TEST(PUtilPriorityHeap, DestroyFreesElementsAndAllocatedRecord)
{
    void *slots[4];
    PUtil_PriorityHeap *heap = nullptr;
    ASSERT_EQ(0u, PUtil_PriorityHeap_createPriorityHeapWithBuf(nullptr, compareWords, 1, slots, 4, &heap));
    // The destructor set at creation stays in place here, so the elements must be real
    // allocations. compareWords orders them by address, which does not matter for this test.
    ASSERT_EQ(0u, PUtil_PriorityHeap_put(heap, malloc(8)));
    ASSERT_EQ(0u, PUtil_PriorityHeap_put(heap, malloc(8)));
    EXPECT_EQ(0u, PUtil_PriorityHeap_destoryPriorityHeap(heap)); // the sanitizer build checks for leaks
    PUtil_PriorityHeap *none = nullptr;
    EXPECT_EQ(PUTIL_E_NULL, PUtil_PriorityHeap_createPriorityHeapWithBuf(nullptr, nullptr, 1, slots, 4, &none));
    EXPECT_EQ(PUTIL_E_NULL, PUtil_PriorityHeap_createPriorityHeapWithBuf(nullptr, compareWords, 1, nullptr, 4, &none));
}

TEST(PUtilArrayList, GrowsBeforeItFillsAndKeepsOrder)
{
    PUtil_ArrayList *list = nullptr;
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_ArrayList_createArrayList(0, nullptr, nullptr, &list));
    EXPECT_EQ(PUTIL_E_NULL, PUtil_ArrayList_createArrayList(2, nullptr, nullptr, nullptr));
    ASSERT_EQ(0u, PUtil_ArrayList_createArrayList(2, nullptr, nullptr, &list));
    ASSERT_EQ(0u, PUtil_ArrayList_add(list, word(10)));
    EXPECT_EQ(2u, list->capacity);
    ASSERT_EQ(0u, PUtil_ArrayList_add(list, word(30)));
    // The list doubles as soon as an add would leave no free slot: with capacity 2, the second
    // element takes it to 4. The third element leaves one slot free, so the capacity stays at 4.
    EXPECT_EQ(4u, list->capacity);
    ASSERT_EQ(0u, PUtil_ArrayList_insert(list, 1, word(20)));
    // The size is 3 at this point, so index 4 would leave a gap and is refused.
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_ArrayList_insert(list, 4, word(1)));
    EXPECT_EQ(PUTIL_E_NULL, PUtil_ArrayList_add(list, nullptr));
    EXPECT_EQ(4u, list->capacity); // size 3: one slot still free
    uint32_t index = 0;
    EXPECT_EQ(0u, PUtil_ArrayList_indexOf(list, word(30), &index));
    EXPECT_EQ(2u, index);
    EXPECT_EQ(1, PUtil_ArrayList_contains(list, word(20)));
    EXPECT_EQ(PUTIL_E_NOT_FOUND, PUtil_ArrayList_remove(list, word(99)));
    // The last argument is a count, not an end index: three elements from index 1 would run past
    // size 3. A count of 0 is refused as well.
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_ArrayList_removeRange(list, 1, 3));
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_ArrayList_removeRange(list, 0, 0));
    ASSERT_EQ(0u, PUtil_ArrayList_removeRange(list, 0, 2));
    void *out = nullptr;
    ASSERT_EQ(0u, PUtil_ArrayList_get(list, 0, &out));
    EXPECT_EQ(30u, value(out));
    EXPECT_EQ(nullptr, list->items[1]); // freed slots are cleared
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_ArrayList_get(list, 1, &out));
    // 4 is the capacity the list already has, so the request is refused.
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_ArrayList_increaseCapacity(list, 4));
    PUtil_ArrayList_destroyArrayList(list);

    ASSERT_EQ(0u, PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &list));
    for (uintptr_t i = 1; i <= 5; ++i)
        PUtil_ArrayList_add(list, word(i));
    EXPECT_EQ(10u, list->capacity);
    PUtil_ArrayList_destroyArrayList(list);
}

TEST(PUtilArrayList, ChangeDuringIterationIsReported)
{
    PUtil_ArrayList *list = nullptr;
    ASSERT_EQ(0u, PUtil_ArrayList_createArrayList(4, nullptr, nullptr, &list));
    EXPECT_EQ(PUTIL_E_LIST_EMPTY, PUtil_ArrayList_iteratorInit(list));
    for (uintptr_t i = 1; i <= 3; ++i)
        PUtil_ArrayList_add(list, word(i));
    void *out = nullptr;
    // iteratorInit stands on the first element, which iteratorCurrent reads; iteratorNext moves
    // first and then returns, so its first call gives the second element.
    ASSERT_EQ(0u, PUtil_ArrayList_iteratorInit(list));
    ASSERT_EQ(0u, PUtil_ArrayList_iteratorCurrent(list, &out));
    EXPECT_EQ(1u, value(out));
    ASSERT_EQ(0u, PUtil_ArrayList_iteratorNext(list, &out));
    EXPECT_EQ(2u, value(out));
    ASSERT_EQ(0u, PUtil_ArrayList_removeAt(list, 0));
    EXPECT_EQ(PUTIL_E_CHANGED, PUtil_ArrayList_iteratorNext(list, &out));
    EXPECT_EQ(PUTIL_E_CHANGED, PUtil_ArrayList_iteratorHasNext(list));
    // Starting again clears the changed state. The list is now 2, 3, so one step gives 3 and ends
    // the iteration.
    ASSERT_EQ(0u, PUtil_ArrayList_iteratorInit(list));
    ASSERT_EQ(0u, PUtil_ArrayList_iteratorNext(list, &out));
    EXPECT_EQ(3u, value(out));
    EXPECT_EQ(PUTIL_E_LIST_END, PUtil_ArrayList_iteratorHasNext(list));
    EXPECT_EQ(PUTIL_E_LIST_END, PUtil_ArrayList_iteratorNext(list, &out));
    PUtil_ArrayList_destroyArrayList(list);
}

TEST(PUtilArrayList, DestructorRunsOnSetAndDestroy)
{
    // Static because a lambda that captures nothing, as a plain function pointer needs, can still
    // reach it. It is reset by hand since its value survives when the test is repeated in one
    // process.
    static int freed;
    freed = 0;
    PUtil_ArrayList *list = nullptr;
    ASSERT_EQ(0u, PUtil_ArrayList_createArrayList_Ex(
                      2, nullptr, [](void *, uint32_t, void **) { ++freed; }, nullptr, &list));
    PUtil_ArrayList_add(list, word(1));
    PUtil_ArrayList_add(list, word(2));
    // Replacing an element runs the destructor on the old one, here 1.
    PUtil_ArrayList_set(list, 0, word(3));
    EXPECT_EQ(1, freed);
    PUtil_ArrayList_removeAt(list, 1); // removal calls no destructor
    EXPECT_EQ(1, freed);
    // Only 3 is still in the list, so destroying it adds one call and the total is 2.
    PUtil_ArrayList_destroyArrayList(list);
    EXPECT_EQ(2, freed);
}

TEST(PUtilArrayStack, FixedCapacity)
{
    PUtil_ArrayStack *stack = nullptr;
    ASSERT_EQ(0u, PUtil_ArrayStack_createArrayStack(2, nullptr, nullptr, &stack));
    void *out = nullptr;
    EXPECT_EQ(PUTIL_E_STACK_EMPTY, PUtil_ArrayStack_pop(stack, &out));
    EXPECT_EQ(0u, PUtil_ArrayStack_push(stack, word(1)));
    EXPECT_EQ(0u, PUtil_ArrayStack_push(stack, word(2)));
    EXPECT_EQ(1, PUtil_ArrayStack_isFull(stack));
    // Unlike the array list, the stack does not grow; the refused push leaves 2 on top.
    EXPECT_EQ(PUTIL_E_STACK_FULL, PUtil_ArrayStack_push(stack, word(3)));
    uint32_t capacity = 0;
    PUtil_ArrayStack_getCapacity(stack, &capacity);
    EXPECT_EQ(2u, capacity);
    EXPECT_EQ(0u, PUtil_ArrayStack_peek(stack, &out));
    EXPECT_EQ(2u, value(out));
    EXPECT_EQ(0u, PUtil_ArrayStack_pop(stack, &out));
    EXPECT_EQ(2u, value(out));
    PUtil_ArrayStack_destroyArrayStack(stack);

    PUtil_PUIntArrayStack *ints = nullptr;
    ASSERT_EQ(0u, PUtil_PUIntArrayStack_createPUIntArrayStack(1, nullptr, &ints));
    EXPECT_EQ(0u, PUtil_PUIntArrayStack_push(ints, 0)); // 0 is a value here
    EXPECT_EQ(PUTIL_E_STACK_FULL, PUtil_PUIntArrayStack_push(ints, 1));
    PUtil_PUIntArrayStack_destroyPUIntArrayStack(ints);
}

TEST(PUtilLinkList, InsertRemoveAndIterate)
{
    static int freed;
    freed = 0;
    PUtil_LinkList *list = nullptr;
    ASSERT_EQ(0u, PUtil_LinkList_createLinkList_Ex(nullptr, nullptr, [](void *) { ++freed; }, &list));
    EXPECT_EQ(PUTIL_E_NOT_FOUND, PUtil_LinkList_remove(list, word(1)));
    // The neighbours are given in reverse: the later one (2), then the earlier one (1), then the
    // new element. On an empty list the call is refused.
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_LinkList_insert_Between(list, 0, word(2), word(1), word(9)));
    for (uintptr_t v : {1, 2, 4})
        ASSERT_EQ(0u, PUtil_LinkList_add(list, word(v)));
    ASSERT_EQ(0u, PUtil_LinkList_insert(list, 0, word(100)));
    EXPECT_EQ(PUTIL_E_NULL, PUtil_LinkList_insert(list, 0, nullptr));
    // Between 1 and 2 (neither pair end is the tail).
    ASSERT_EQ(0u, PUtil_LinkList_insert_Between(list, 0, word(2), word(1), word(15)));
    // 2 and 4 are neighbours, but 4 is the tail, and a pair that ends at the tail is refused.
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_LinkList_insert_Between(list, 0, word(4), word(2), word(3)));
    EXPECT_EQ(0u, PUtil_LinkList_insert_Between(list, 0, word(8), word(7), word(3))); // no pair: nothing
    EXPECT_EQ(0u, PUtil_LinkList_insert_Between(list, 1, word(2), word(15), word(3))); // flag set: nothing
    std::vector<uintptr_t> seen;
    void *out = nullptr;
    ASSERT_EQ(0u, PUtil_LinkList_iteratorInit(list));
    PUtil_LinkList_iteratorCurrent(list, &out);
    seen.push_back(value(out));
    // iteratorHasNext returns a status, so 0 means there is another element. Testing it like a
    // boolean would reverse the loop.
    while (PUtil_LinkList_iteratorHasNext(list) == 0) {
        ASSERT_EQ(0u, PUtil_LinkList_iteratorNext(list, &out));
        seen.push_back(value(out));
    }
    // 1, 2, 4 becomes 100, 1, 2, 4 by the insert at index 0, and then 15 goes between 1 and 2.
    EXPECT_EQ((std::vector<uintptr_t>{100, 1, 15, 2, 4}), seen);
    EXPECT_EQ(PUTIL_E_LINKLIST_END, PUtil_LinkList_iteratorNext(list, &out));

    // Removal runs the destructor here, whereas removeAt on the array list does not. Whoever swaps
    // one list for the other must move the release of the element too.
    ASSERT_EQ(0u, PUtil_LinkList_remove(list, word(4))); // the tail
    EXPECT_EQ(1, freed);
    EXPECT_EQ(PUTIL_E_CHANGED, PUtil_LinkList_iteratorNext(list, &out));
    ASSERT_EQ(0u, PUtil_LinkList_getAsStack(list, &out));
    EXPECT_EQ(2u, value(out));
    ASSERT_EQ(0u, PUtil_LinkList_add(list, word(5)));
    PUtil_LinkList_getAsStack(list, &out);
    EXPECT_EQ(5u, value(out));
    PUtil_LinkList_getAsQueue(list, &out);
    EXPECT_EQ(100u, value(out));
    uint32_t index = 0;
    // An element that is not found gives the empty status even though the list has elements, while
    // remove reports PUTIL_E_NOT_FOUND for the same situation.
    EXPECT_EQ(PUTIL_E_LINKLIST_EMPTY, PUtil_LinkList_indexOf(list, word(77), &index));
    EXPECT_EQ(0u, PUtil_LinkList_Set(list, 1, word(11)));
    EXPECT_EQ(2, freed);
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_LinkList_insert(list, 9, word(1)));
    PUtil_LinkList_destroyLinkList(list);
    // Two calls came from removing 4 and from replacing 1 by 11. The other five are 100, 11, 15, 2
    // and 5, which shows that getAsStack and getAsQueue only read the ends and take nothing out.
    EXPECT_EQ(2 + 5, freed);

    PUtil_PUIntLinkList *ints = nullptr;
    ASSERT_EQ(0u, PUtil_PUIntLinkList_createPUIntLinkList(nullptr, &ints));
    EXPECT_EQ(PUTIL_E_INTLIST_EMPTY, PUtil_PUIntLinkList_remove(ints, 0));
    for (uint32_t v : {0u, 1u, 2u})
        PUtil_PUIntLinkList_add(ints, v);
    // 0 and 1 are neighbours and 1 is not the tail, yet the set flag makes the call fail. The
    // pointer list returns 0 in that case.
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_PUIntLinkList_insert_Between(ints, 1, 1, 0, 9));
    // A missing pair is an error here, and from the PLang family of codes; the pointer list
    // returns 0 for it.
    EXPECT_EQ(PLANG_E_NOT_FOUND, PUtil_PUIntLinkList_insert_Between(ints, 0, 7, 6, 9));
    EXPECT_EQ(0u, PUtil_PUIntLinkList_remove(ints, 0));
    PUtil_PUIntLinkList_destroyPUIntLinkList(ints);
}

TEST(PUtilLLStack, PushPop)
{
    PUtil_LLStack *stack = nullptr;
    ASSERT_EQ(0u, PUtil_LLStack_createLLStack(nullptr, nullptr, &stack));
    void *out = nullptr;
    EXPECT_EQ(PUTIL_E_STACK_EMPTY, PUtil_LLStack_pop(stack, &out));
    EXPECT_EQ(PUTIL_E_STACK_EMPTY, PUtil_LLStack_peek(stack, &out));
    PUtil_LLStack_push(stack, word(1));
    PUtil_LLStack_push(stack, word(2));
    EXPECT_EQ(0u, PUtil_LLStack_pop(stack, &out));
    EXPECT_EQ(2u, value(out));
    uint32_t size = 0;
    PUtil_LLStack_getSize(stack, &size);
    EXPECT_EQ(1u, size);
    PUtil_LLStack_destroyLLStack(stack);
}

TEST(PUtilHashMap, FewBucketsManyKeysNeverGrows)
{
    PUtil_HashMap *map = nullptr;
    ASSERT_EQ(0u, PUtil_HashMap_createHashMap(2, 80, equalWords, hashWord, nullptr, &map));
    for (uintptr_t k = 1; k <= 100; ++k)
        ASSERT_EQ(0u, PUtil_HashMap_put(map, word(k), word(k * 10)));
    // One hundred entries in two buckets go far beyond a load factor of 80, yet the bucket count
    // stays as created. Longer chains are the price, so the count has to be chosen to suit the
    // expected size.
    EXPECT_EQ(2u, map->bucketCount);
    for (uintptr_t k = 1; k <= 100; ++k) {
        void *v = nullptr;
        ASSERT_EQ(0u, PUtil_HashMap_get(map, word(k), &v));
        EXPECT_EQ(k * 10, value(v));
    }
    // Putting an existing key replaces its value and adds no entry, so the size stays 100 and the
    // later removal hands back 1 instead of 70.
    ASSERT_EQ(0u, PUtil_HashMap_put(map, word(7), word(1)));
    uint32_t size = 0;
    PUtil_HashMap_getSize(map, &size);
    EXPECT_EQ(100u, size);
    void *v = nullptr;
    EXPECT_EQ(PUTIL_E_NULL, PUtil_HashMap_get(map, nullptr, &v));
    EXPECT_EQ(PUTIL_E_NULL, PUtil_HashMap_put(map, nullptr, word(1)));
    EXPECT_EQ(PUTIL_E_NOT_FOUND, PUtil_HashMap_get(map, word(1000), &v));
    EXPECT_EQ(0u, PUtil_HashMap_removeElement(map, word(7), &v));
    EXPECT_EQ(1u, value(v));
    EXPECT_EQ(PUTIL_E_NOT_FOUND, PUtil_HashMap_remove(map, word(7)));
    EXPECT_EQ(0, PUtil_HashMap_containsKey(map, word(7)));

    // Iteration: bucket by bucket, each chain from its head; every key once.
    std::vector<uintptr_t> keys;
    PUtil_HashMapEntry *e = nullptr;
    ASSERT_EQ(0u, PUtil_HashMap_iteratorInit(map));
    ASSERT_EQ(0u, PUtil_HashMap_iteratorCurrent(map, &e));
    keys.push_back(value(e->key));
    // iteratorInit stands on the first entry, so it has to be taken with iteratorCurrent before
    // this loop; otherwise one key would be missing.
    while (PUtil_HashMap_iteratorNext(map, &e) == 0)
        keys.push_back(value(e->key));
    ASSERT_EQ(99u, keys.size());
    EXPECT_EQ(2u, keys[0]); // even keys fill bucket 0 in insertion order
    // The 50 even keys from 2 to 100 occupy positions 0 to 49, so position 50 is the head of the
    // odd chain. That chain has 49 keys, as 7 was removed.
    EXPECT_EQ(1u, keys[50]);
    // 80 entries (the load factor) do not end the iteration early.
    PUtil_HashMap_removeAll(map);
    for (uintptr_t k = 1; k <= 80; ++k)
        PUtil_HashMap_put(map, word(k), word(k));
    uint32_t n = 0;
    ASSERT_EQ(0u, PUtil_HashMap_iteratorInit(map));
    // Counting starts at 1 for the entry iteratorInit already stands on.
    for (n = 1; PUtil_HashMap_iteratorNext(map, &e) == 0; ++n) {
    }
    EXPECT_EQ(80u, n);
    PUtil_HashMap_destroyHashMap(map);
}

TEST(PUtilHashMap, CreationChecksAndStringKeys)
{
    PUtil_HashMap *map = nullptr;
    EXPECT_EQ(PUTIL_E_NULL, PUtil_HashMap_createHashMap(2, 80, equalWords, hashWord, nullptr, nullptr));
    EXPECT_EQ(PUTIL_E_NULL, PUtil_HashMap_createHashMap(2, 80, nullptr, hashWord, nullptr, &map));
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_HashMap_createHashMap(0, 80, equalWords, hashWord, nullptr, &map));
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_HashMap_createHashMap(2, 101, equalWords, hashWord, nullptr, &map));
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_HashMap_createHashMap(2, 0, equalWords, hashWord, nullptr, &map));
    // The output pointer must be null on entry. The made-up address 8 stands for a handle in use
    // and is never followed; map is set back to null below because the next creation would be
    // refused too.
    PUtil_HashMap *taken = map = reinterpret_cast<PUtil_HashMap *>(word(8));
    EXPECT_EQ(PUTIL_E_INVALID, PUtil_HashMap_createHashMap(2, 80, equalWords, hashWord, nullptr, &taken));
    map = nullptr;
    // Byte-string keys with the string family's key functions.
    ASSERT_EQ(0u, PUtil_HashMap_createHashMap(4, 75, PLang_String_voidEquals, PLang_String_voidGetHashcode, nullptr,
                                              &map));
    // A separate array with the same text as the literal has another address, so the lookup
    // succeeds only if keys are compared and hashed by content.
    char key[] = "ab";
    PUtil_HashMap_put(map, const_cast<char *>("ab"), word(1));
    void *v = nullptr;
    EXPECT_EQ(0u, PUtil_HashMap_get(map, key, &v));
    EXPECT_EQ(1u, value(v));
    PUtil_HashMap_destroyHashMap(map);
}

TEST(PUtilHashMap, ChangeDuringIterationIsReported)
{
    PUtil_HashMap *map = nullptr;
    ASSERT_EQ(0u, PUtil_HashMap_createHashMap(4, 80, equalWords, hashWord, nullptr, &map));
    EXPECT_EQ(PUTIL_E_MAP_EMPTY, PUtil_HashMap_iteratorInit(map));
    for (uintptr_t k = 1; k <= 6; ++k)
        PUtil_HashMap_put(map, word(k), word(k));
    PUtil_HashMapEntry *e = nullptr;
    ASSERT_EQ(0u, PUtil_HashMap_iteratorInit(map));
    ASSERT_EQ(0u, PUtil_HashMap_iteratorCurrent(map, &e));
    // Overwriting a value leaves the entries in place, so the running iteration stays valid.
    PUtil_HashMap_put(map, e->key, word(100)); // a new value only: nothing moves
    EXPECT_EQ(0u, PUtil_HashMap_iteratorNext(map, &e));
    // The key is read before the entry is freed; afterwards e dangles. Both iterator calls must
    // report the change without touching that entry, and e is not used again until the iteration
    // is restarted.
    PUtil_HashMap_remove(map, e->key); // the current entry is freed
    EXPECT_EQ(PUTIL_E_CHANGED, PUtil_HashMap_iteratorCurrent(map, &e));
    EXPECT_EQ(PUTIL_E_CHANGED, PUtil_HashMap_iteratorNext(map, &e));
    ASSERT_EQ(0u, PUtil_HashMap_iteratorInit(map));
    int n = 1;
    while (PUtil_HashMap_iteratorNext(map, &e) == 0)
        ++n;
    EXPECT_EQ(5, n);
    EXPECT_EQ(PUTIL_E_MAP_END, PUtil_HashMap_iteratorHasNext(map));
    PUtil_HashMap_destroyHashMap(map);
}

TEST(PUtilIntegerMaps, GrowByDoublingAndAcceptKeyZero)
{
    PUtil_PUIntHashMap *map = nullptr;
    ASSERT_EQ(0u, PUtil_PUIntHashMap_createPUIntHashMap(2, 75, PLang_UString_intGetHashcode, nullptr, &map));
    // The threshold is the bucket count times the load factor, rounded down: 2 * 75 / 100 gives 1,
    // and 4 * 75 / 100 gives 3 after the first doubling.
    EXPECT_EQ(1u, map->threshold);
    ASSERT_EQ(0u, PUtil_PUIntHashMap_put(map, 0, 42));
    EXPECT_EQ(4u, map->bucketCount); // count 1 + 1 > threshold 1
    EXPECT_EQ(3u, map->threshold);
    for (uint32_t k = 1; k < 1000; ++k)
        ASSERT_EQ(0u, PUtil_PUIntHashMap_put(map, k, k + 1));
    // 1024 buckets allow 768 entries, which 1000 exceed; 2048 allow 1536.
    EXPECT_EQ(2048u, map->bucketCount);
    EXPECT_GT(map->threshold, map->count);
    uint32_t v = 0;
    // Key 0 went in before all the later doublings, so finding it shows that entries survive being
    // moved and that 0 is an ordinary key.
    ASSERT_EQ(0u, PUtil_PUIntHashMap_get(map, 0, &v));
    EXPECT_EQ(42u, v);
    for (uint32_t k = 1; k < 1000; ++k) {
        ASSERT_EQ(0u, PUtil_PUIntHashMap_get(map, k, &v));
        ASSERT_EQ(k + 1, v);
    }
    PUtil_PUIntHashMapEntry *e = nullptr;
    ASSERT_EQ(0u, PUtil_PUIntHashMap_iteratorInit(map));
    int n = 1;
    while (PUtil_PUIntHashMap_iteratorNext(map, &e) == 0)
        ++n;
    EXPECT_EQ(1000, n);
    PUtil_PUIntHashMap_destroyPUIntHashMap(map);

    PUtil_PInt64HashMap *big = nullptr;
    EXPECT_EQ(PUTIL_E_INVALID,
              PUtil_PInt64HashMap_createPInt64HashMap(2, 100, PLang_UString_int64GetHashcode, nullptr, &big));
    ASSERT_EQ(0u, PUtil_PInt64HashMap_createPInt64HashMap(2, 50, PLang_UString_int64GetHashcode, nullptr, &big));
    EXPECT_EQ(1, PUtil_PInt64HashMap_isEmpty(big));
    // A bit above the low 32, so k and k | high differ only in the upper word. A map that cut keys
    // to 32 bits would mix up the pairs.
    const uint64_t high = 1ull << 40;
    for (uint64_t k = 0; k < 64; ++k) {
        ASSERT_EQ(0u, PUtil_PInt64HashMap_put(big, k, word(k + 1)));
        ASSERT_EQ(0u, PUtil_PInt64HashMap_put(big, k | high, word(k + 1000))); // same low word
    }
    // 256 buckets have a threshold of 128, and with the growth rule above 128 + 1 exceeds it, so
    // the last put doubles to 512.
    EXPECT_EQ(512u, big->bucketCount); // 128 keys need 258 buckets at 50 %
    void *out = nullptr;
    ASSERT_EQ(0u, PUtil_PInt64HashMap_get(big, 5 | high, &out));
    EXPECT_EQ(1005u, value(out));
    ASSERT_EQ(0u, PUtil_PInt64HashMap_get(big, 5, &out));
    EXPECT_EQ(6u, value(out));
    // Removing 5 must leave its twin with the same low word in place, which the two checks below
    // confirm.
    EXPECT_EQ(0u, PUtil_PInt64HashMap_remove(big, 5));
    EXPECT_EQ(0, PUtil_PInt64HashMap_containsKey(big, 5));
    EXPECT_EQ(1, PUtil_PInt64HashMap_containsKey(big, 5 | high));
    PUtil_PInt64HashMap_destroyPInt64HashMap(big);
}
