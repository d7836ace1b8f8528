// Chained hash maps. The pointer-keyed map keeps the bucket count it was
// created with; the integer-keyed maps double it as they fill.
#include "PUtil_HashMap.h"
#include "Iteration.hpp"
#include "PLang_Status.h"

#include <stdlib.h>

namespace {

using putil::kChanged;
using putil::kRunning;
// Growth stops here: a map this large only gets longer chains.
constexpr uint32_t kMaxGrownBuckets = 1u << 24;

// Policy for pointer keys. The map stores the caller's key pointer itself, so the key must stay
// valid and keep its hash for as long as its entry is in the map.
struct PtrTraits {
    using Map = PUtil_HashMap;
    using Entry = PUtil_HashMapEntry;
    using Key = const void *;
    using Value = void *;
    static constexpr bool kGrows = false;
    // Null is reserved as "no key", so put, get and remove answer PUTIL_E_NULL for it and
    // containsKey answers 0.
    static bool refused(Key k) { return k == nullptr; }
    static bool badLoadFactor(uint32_t lf) { return lf < 1 || lf > 100; }
    static uint32_t hashOf(Map *m, Key k)
    {
        // Starts at 0 so that a hash function that writes nothing still leads to a defined bucket.
        uint32_t h = 0;
        m->hash(k, &h);
        return h;
    }
    // The stored key is passed first and the key being looked up second; a custom equals function
    // can count on that order.
    static bool matches(Map *m, Entry *e, Key k) { return m->equals(e->key, k) != 0; }
    static void setKey(Entry *e, Key k) { e->key = const_cast<void *>(k); }
    static Key keyOf(Entry *e) { return e->key; }
};

// Policy for 32-bit keys and values. Zero is an ordinary key here, and the load factor is taken as
// given.
struct IntTraits {
    using Map = PUtil_PUIntHashMap;
    using Entry = PUtil_PUIntHashMapEntry;
    using Key = uint32_t;
    using Value = uint32_t;
    static constexpr bool kGrows = true;
    static bool refused(Key) { return false; }
    static bool badLoadFactor(uint32_t) { return false; }
    static uint32_t hashOf(Map *m, Key k)
    {
        uint32_t h = 0;
        m->hash(k, &h);
        return h;
    }
    static bool matches(Map *m, Entry *e, Key k) { return m->equals(e->key, k) != 0; }
    static void setKey(Entry *e, Key k) { e->key = k; }
    static Key keyOf(Entry *e) { return e->key; }
};

// Policy for 64-bit keys with pointer values. The entry holds the key as two 32-bit halves, so
// code here must go through keyOf and setKey instead of reading one field.
struct Int64Traits {
    using Map = PUtil_PInt64HashMap;
    using Entry = PUtil_PInt64HashMapEntry;
    using Key = uint64_t;
    using Value = void *;
    static constexpr bool kGrows = true;
    static bool refused(Key) { return false; }
    static bool badLoadFactor(uint32_t lf) { return lf < 1 || lf > 99; }
    static uint32_t hashOf(Map *m, Key k)
    {
        uint32_t h = 0;
        m->hash(k, &h);
        return h;
    }
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    // High 5 and low 7 give 0x0000000500000007.
    static Key keyOf(Entry *e) { return (static_cast<uint64_t>(e->keyHigh) << 32) | e->keyLow; }
    static bool matches(Map *m, Entry *e, Key k) { return m->equals(keyOf(e), k) != 0; }
    static void setKey(Entry *e, Key k)
    {
        e->keyLow = static_cast<uint32_t>(k);
        e->keyHigh = static_cast<uint32_t>(k >> 32);
    }
};

// The shared map algorithms, with T supplying key handling and limits. Each bucket heads a singly
// linked chain, an entry sits in the bucket given by its hash modulo bucketCount, and count is the
// number of entries over all chains. Lookups, insertions and removals go through find, and
// whatever alters the chains calls changed so that a running iteration is marked.
template <class T> struct Ops {
    using Map = typename T::Map;
    using Entry = typename T::Entry;
    using Key = typename T::Key;
    using Value = typename T::Value;

    static uint32_t thresholdOf(uint32_t buckets, uint32_t lf)
    {
        // The load factor is a percentage: 16 buckets at 75 give 12. The product is formed in 64
        // bits so that a large bucket count does not wrap, and the division rounds down.
        return static_cast<uint32_t>(static_cast<uint64_t>(buckets) * lf / 100u);
    }

    template <class Eq, class Hash>
    static DM_Status create(uint32_t buckets, uint32_t lf, Eq equals, Hash hash, PUtil_ElementDtor valueDtor, Map **out)
    {
        if (out == nullptr)
            return PUTIL_E_NULL;
        // The caller's variable must hold null on entry, which keeps a map already stored there
        // from being overwritten and lost. It is written only on success.
        if (*out != nullptr)
            return PUTIL_E_INVALID;
        if (equals == nullptr || hash == nullptr)
            return PUTIL_E_NULL;
        // A bucket count of zero would make the modulo in find divide by zero.
        if (buckets == 0 || T::badLoadFactor(lf))
            return PUTIL_E_INVALID;
        // Zeroed memory gives the new map a count of 0 and no iterator position.
        Map *m = static_cast<Map *>(calloc(1, sizeof(Map)));
        if (m == nullptr)
            return PUTIL_E_NO_MEMORY;
        m->buckets = static_cast<Entry **>(calloc(buckets, sizeof(Entry *)));
        if (m->buckets == nullptr) {
            free(m);
            return PUTIL_E_NO_MEMORY;
        }
        m->bucketCount = buckets;
        m->loadFactor = lf;
        m->threshold = thresholdOf(buckets, lf);
        m->valueDtor = valueDtor;
        m->equals = equals;
        m->hash = hash;
        *out = m;
        return PLANG_OK;
    }

    // Returns the entry for k, or null. The link output is the address of the pointer that leads
    // to it: the bucket slot or the previous entry's next field. For an absent key it is the null
    // pointer at the end of the chain, so put can append through it and removeElement can unlink
    // through it without treating the first entry specially.
    static Entry *find(Map *m, Key k, Entry ***link)
    {
        Entry **p = &m->buckets[T::hashOf(m, k) % m->bucketCount];
        for (; *p != nullptr; p = &(*p)->next)
            if (T::matches(m, *p, k))
                break;
        if (link != nullptr)
            *link = p;
        return *p;
    }

    // Only a running iteration is marked; any other state is left as it is.
    static void changed(Map *m)
    {
        if (m->iterationState == kRunning)
            m->iterationState = kChanged;
    }

    // Moves the entries into a new bucket array of any non-zero size, smaller ones included.
    // Entries are relinked, not copied, so their addresses stay valid.
    static DM_Status resize(Map *m, uint32_t buckets)
    {
        if (m == nullptr)
            return PUTIL_E_NULL;
        if (buckets == 0)
            return PUTIL_E_INVALID;
        // Allocated before anything in the map is altered, so a failure leaves the map fully
        // usable.
        Entry **fresh = static_cast<Entry **>(calloc(buckets, sizeof(Entry *)));
        if (fresh == nullptr)
            return PUTIL_E_NO_MEMORY;
        Entry **oldBuckets = m->buckets;
        uint32_t oldCount = m->bucketCount;
        m->buckets = fresh;
        m->bucketCount = buckets;
        for (uint32_t b = 0; b < oldCount; ++b) {
            Entry *e = oldBuckets[b];
            while (e != nullptr) {
                // Saved first, because e->next is cleared when the entry joins its new chain.
                Entry *next = e->next;
                // The hash is not kept in the entry, so it is computed again for each key. With
                // hash 20, an entry moves from bucket 4 of 16 to bucket 20 of 32.
                Entry **tail = &fresh[T::hashOf(m, T::keyOf(e)) % buckets];
                // Appending at the tail keeps entries that share a chain before and after in their
                // old relative order.
                while (*tail != nullptr)
                    tail = &(*tail)->next;
                e->next = nullptr;
                *tail = e;
                e = next;
            }
        }
        free(oldBuckets);
        m->threshold = thresholdOf(buckets, m->loadFactor);
        // The iterator's bucket number refers to the old layout, so a running iteration cannot
        // simply go on.
        changed(m);
        return PLANG_OK;
    }

    // Adds an entry or replaces the value of an existing one. Replacing leaves count and the
    // stored key alone and does not itself mark a running iteration.
    static DM_Status put(Map *m, Key k, Value v)
    {
        if (m == nullptr || T::refused(k))
            return PUTIL_E_NULL;
        Entry **link = nullptr;
        Entry *e = find(m, k, &link);
        if (e != nullptr) {
            e->value = v; // the old value is the caller's
        } else {
            // Nothing is linked until the allocation has succeeded, so on PUTIL_E_NO_MEMORY the
            // map is unchanged.
            e = static_cast<Entry *>(calloc(1, sizeof(Entry)));
            if (e == nullptr)
                return PUTIL_E_NO_MEMORY;
            T::setKey(e, k);
            e->value = v;
            *link = e;
            m->count++;
            changed(m);
        }
        // Growth comes as soon as count reaches the threshold: with 16 buckets at 75 percent, the
        // twelfth entry gives 13 > 12 and the map goes to 32 buckets with threshold 24. After a
        // failed growth the next put tries again. A map with exactly 1 << 24 buckets still doubles
        // once.
        if (T::kGrows && m->count + 1 > m->threshold && m->bucketCount <= kMaxGrownBuckets)
            resize(m, m->bucketCount * 2); // a failed growth keeps the map as it is
        return PLANG_OK;
    }

    // On a missing key the output is left untouched. A null value may be stored in the
    // pointer-valued maps, so the status, not the value, tells whether the key exists.
    static DM_Status get(Map *m, Key k, Value *out)
    {
        if (m == nullptr || T::refused(k) || out == nullptr)
            return PUTIL_E_NULL;
        Entry *e = find(m, k, nullptr);
        if (e == nullptr)
            return PUTIL_E_NOT_FOUND;
        *out = e->value;
        return PLANG_OK;
    }

    static int32_t containsKey(Map *m, Key k)
    {
        if (m == nullptr || T::refused(k))
            return 0;
        return find(m, k, nullptr) != nullptr ? 1 : 0;
    }

    // Unlinks and frees the entry alone. The key and value behind any pointers stay with the
    // caller, who receives the value through the optional output.
    static DM_Status removeElement(Map *m, Key k, Value *value)
    {
        if (m == nullptr || T::refused(k))
            return PUTIL_E_NULL;
        Entry **link = nullptr;
        Entry *e = find(m, k, &link);
        if (e == nullptr)
            return PUTIL_E_NOT_FOUND;
        *link = e->next;
        // Must be read before the entry is freed.
        if (value != nullptr)
            *value = e->value;
        free(e);
        m->count--;
        // The iterator may be standing on the entry just freed.
        changed(m);
        return PLANG_OK;
    }

    // Empties the map but keeps the bucket array, its size and the threshold, so the map can be
    // filled again. An already empty map gives PLANG_OK.
    static DM_Status removeAll(Map *m)
    {
        if (m == nullptr)
            return PUTIL_E_NULL;
        if (m->buckets == nullptr)
            return PUTIL_E_MAP_EMPTY;
        for (uint32_t b = 0; b < m->bucketCount; ++b) {
            Entry *e = m->buckets[b];
            while (e != nullptr) {
                // Read before the free, since the entry's memory is gone afterwards.
                Entry *next = e->next;
                free(e);
                e = next;
            }
            m->buckets[b] = nullptr;
        }
        m->count = 0;
        changed(m);
        return PLANG_OK;
    }

    // Frees the entries, then the array, then the map, because each is reached through the next.
    // The caller's pointer is not cleared; it must be set to null before it can be passed to a
    // create function again.
    static DM_Status destroy(Map *m)
    {
        if (m == nullptr)
            return PUTIL_E_NULL;
        removeAll(m);
        free(m->buckets);
        free(m);
        return PLANG_OK;
    }

    static DM_Status getSize(Map *m, uint32_t *size)
    {
        if (m == nullptr || size == nullptr)
            return PUTIL_E_NULL;
        *size = m->count;
        return PLANG_OK;
    }

    // First non-empty bucket at or after b, or bucketCount.
    static uint32_t nextBucket(Map *m, uint32_t b)
    {
        while (b < m->bucketCount && m->buckets[b] == nullptr)
            ++b;
        return b;
    }

    // Places the iterator on the first entry, so the first element is the current one before any
    // advance. An empty map leaves the iterator fields as they were.
    static DM_Status iteratorInit(Map *m)
    {
        if (m == nullptr)
            return PUTIL_E_NULL;
        if (m->count == 0)
            return PUTIL_E_MAP_EMPTY;
        // With count above zero some bucket is occupied, so nextBucket returns a valid index and
        // not bucketCount.
        m->iteratorBucket = nextBucket(m, 0);
        m->iteratorEntry = m->buckets[m->iteratorBucket];
        m->iterationState = kRunning;
        return PLANG_OK;
    }

    // Entries added or removed since the start may have freed the current
    // entry: the iteration must start again (149).
    struct Walk {
        static constexpr DM_Status kEmpty = PUTIL_E_MAP_EMPTY;
        static constexpr DM_Status kEnd = PUTIL_E_MAP_END;
        static bool positioned(Map *m) { return m->iteratorEntry != nullptr; }
        // Hands out the entry itself, not a copy: it is valid until the entry is removed or the
        // map destroyed.
        static Entry *value(Map *m) { return m->iteratorEntry; }
        // Another entry exists either further down the chain or in a later occupied bucket.
        static bool hasSuccessor(Map *m)
        {
            return m->iteratorEntry->next != nullptr || nextBucket(m, m->iteratorBucket + 1) < m->bucketCount;
        }
        // Needs hasSuccessor to have been true. Without a later entry nextBucket returns
        // bucketCount, and the read below would go past the array.
        static void advance(Map *m)
        {
            if (m->iteratorEntry->next != nullptr) {
                m->iteratorEntry = m->iteratorEntry->next;
            } else {
                m->iteratorBucket = nextBucket(m, m->iteratorBucket + 1);
                m->iteratorEntry = m->buckets[m->iteratorBucket];
            }
        }
    };
    using It = putil::Iteration<Map, Walk>;
    static DM_Status iteratorCurrent(Map *m, Entry **out) { return It::current(m, out); }
    static DM_Status iteratorHasNext(Map *m) { return It::hasNext(m); }
    static DM_Status iteratorNext(Map *m, Entry **out) { return It::next(m, out); }
};

using P = Ops<PtrTraits>;
using I = Ops<IntTraits>;
using L = Ops<Int64Traits>;

} // namespace

extern "C" {

// Default key comparison for the 64-bit map, used when the caller supplies none through the
// shorter create function.
int32_t Equals_int64_HashMap_Function(uint64_t a, uint64_t b) { return a == b ? 1 : 0; }

// The load factor must be 1 to 100, though put does not grow a map of this kind;
// PUtil_HashMap_resize is the way to give it more buckets.
DM_Status PUtil_HashMap_createHashMap(uint32_t buckets, uint32_t lf, PUtil_EqualsFn equals, PUtil_HashFn hash,
                                      PUtil_ElementDtor valueDtor, PUtil_HashMap **out)
{
    return P::create(buckets, lf, equals, hash, valueDtor, out);
}
DM_Status PUtil_HashMap_put(PUtil_HashMap *m, void *k, void *v) { return P::put(m, k, v); }
DM_Status PUtil_HashMap_get(PUtil_HashMap *m, const void *k, void **out) { return P::get(m, k, out); }
int32_t PUtil_HashMap_containsKey(PUtil_HashMap *m, const void *k) { return P::containsKey(m, k); }
DM_Status PUtil_HashMap_removeElement(PUtil_HashMap *m, const void *k, void **v) { return P::removeElement(m, k, v); }
// The removed value is not reported, so a caller that owns it needs its own pointer to it or
// should use removeElement.
DM_Status PUtil_HashMap_remove(PUtil_HashMap *m, const void *k) { return P::removeElement(m, k, nullptr); }
DM_Status PUtil_HashMap_removeAll(PUtil_HashMap *m) { return P::removeAll(m); }
DM_Status PUtil_HashMap_resize(PUtil_HashMap *m, uint32_t b) { return P::resize(m, b); }
DM_Status PUtil_HashMap_iteratorInit(PUtil_HashMap *m) { return P::iteratorInit(m); }
DM_Status PUtil_HashMap_iteratorCurrent(PUtil_HashMap *m, PUtil_HashMapEntry **out) { return P::iteratorCurrent(m, out); }
DM_Status PUtil_HashMap_iteratorHasNext(PUtil_HashMap *m) { return P::iteratorHasNext(m); }
DM_Status PUtil_HashMap_iteratorNext(PUtil_HashMap *m, PUtil_HashMapEntry **out) { return P::iteratorNext(m, out); }
DM_Status PUtil_HashMap_getSize(PUtil_HashMap *m, uint32_t *n) { return P::getSize(m, n); }
DM_Status PUtil_HashMap_destroyHashMap(PUtil_HashMap *m) { return P::destroy(m); }

// Compares keys with PUtil_equalsIntKeys. A hash function is still required.
DM_Status PUtil_PUIntHashMap_createPUIntHashMap(uint32_t buckets, uint32_t lf, PUtil_IntHashFn hash,
                                                PUtil_ElementDtor valueDtor, PUtil_PUIntHashMap **out)
{
    return I::create(buckets, lf, PUtil_equalsIntKeys, hash, valueDtor, out);
}
// The equals function must agree with the hash: keys it calls equal need the same hash value, or
// they land in different buckets and are not found.
DM_Status PUtil_PUIntHashMap_createPUIntHashMap1(uint32_t buckets, uint32_t lf, PUtil_IntEqualsFn equals,
                                                 PUtil_IntHashFn hash, PUtil_ElementDtor valueDtor,
                                                 PUtil_PUIntHashMap **out)
{
    return I::create(buckets, lf, equals, hash, valueDtor, out);
}
DM_Status PUtil_PUIntHashMap_put(PUtil_PUIntHashMap *m, uint32_t k, uint32_t v) { return I::put(m, k, v); }
DM_Status PUtil_PUIntHashMap_get(PUtil_PUIntHashMap *m, uint32_t k, uint32_t *out) { return I::get(m, k, out); }
int32_t PUtil_PUIntHashMap_containsKey(PUtil_PUIntHashMap *m, uint32_t k) { return I::containsKey(m, k); }
DM_Status PUtil_PUIntHashMap_removeElement(PUtil_PUIntHashMap *m, uint32_t k, uint32_t *v)
{
    return I::removeElement(m, k, v);
}
DM_Status PUtil_PUIntHashMap_remove(PUtil_PUIntHashMap *m, uint32_t k) { return I::removeElement(m, k, nullptr); }
DM_Status PUtil_PUIntHashMap_removeAll(PUtil_PUIntHashMap *m) { return I::removeAll(m); }
DM_Status PUtil_PUIntHashMap_resize(PUtil_PUIntHashMap *m, uint32_t b) { return I::resize(m, b); }
DM_Status PUtil_PUIntHashMap_iteratorInit(PUtil_PUIntHashMap *m) { return I::iteratorInit(m); }
DM_Status PUtil_PUIntHashMap_iteratorCurrent(PUtil_PUIntHashMap *m, PUtil_PUIntHashMapEntry **out)
{
    return I::iteratorCurrent(m, out);
}
DM_Status PUtil_PUIntHashMap_iteratorHasNext(PUtil_PUIntHashMap *m) { return I::iteratorHasNext(m); }
DM_Status PUtil_PUIntHashMap_iteratorNext(PUtil_PUIntHashMap *m, PUtil_PUIntHashMapEntry **out)
{
    return I::iteratorNext(m, out);
}
DM_Status PUtil_PUIntHashMap_getSize(PUtil_PUIntHashMap *m, uint32_t *n) { return I::getSize(m, n); }
DM_Status PUtil_PUIntHashMap_destroyPUIntHashMap(PUtil_PUIntHashMap *m) { return I::destroy(m); }

// Accepts load factors from 1 to 99; 100 is refused here, unlike in the pointer-keyed map.
DM_Status PUtil_PInt64HashMap_createPInt64HashMap(uint32_t buckets, uint32_t lf, PUtil_Int64HashFn hash,
                                                  PUtil_ElementDtor valueDtor, PUtil_PInt64HashMap **out)
{
    return L::create(buckets, lf, Equals_int64_HashMap_Function, hash, valueDtor, out);
}
// Takes the caller's own comparison. A null one is refused with PUTIL_E_NULL and does not fall
// back to the default.
DM_Status PUtil_PInt64HashMap_createPInt64HashMap1(uint32_t buckets, uint32_t lf, PUtil_Int64EqualsFn equals,
                                                   PUtil_Int64HashFn hash, PUtil_ElementDtor valueDtor,
                                                   PUtil_PInt64HashMap **out)
{
    return L::create(buckets, lf, equals, hash, valueDtor, out);
}
DM_Status PUtil_PInt64HashMap_put(PUtil_PInt64HashMap *m, uint64_t k, void *v) { return L::put(m, k, v); }
DM_Status PUtil_PInt64HashMap_get(PUtil_PInt64HashMap *m, uint64_t k, void **out) { return L::get(m, k, out); }
int32_t PUtil_PInt64HashMap_containsKey(PUtil_PInt64HashMap *m, uint64_t k) { return L::containsKey(m, k); }
// A null map counts as empty, so a result of 0 also tells that the map exists.
int32_t PUtil_PInt64HashMap_isEmpty(PUtil_PInt64HashMap *m) { return m == nullptr || m->count == 0 ? 1 : 0; }
DM_Status PUtil_PInt64HashMap_removeElement(PUtil_PInt64HashMap *m, uint64_t k, void **v)
{
    return L::removeElement(m, k, v);
}
DM_Status PUtil_PInt64HashMap_remove(PUtil_PInt64HashMap *m, uint64_t k) { return L::removeElement(m, k, nullptr); }
DM_Status PUtil_PInt64HashMap_removeAll(PUtil_PInt64HashMap *m) { return L::removeAll(m); }
// Sets the bucket count directly. A later put may still double it once count reaches the new
// threshold.
DM_Status PUtil_PInt64HashMap_resize(PUtil_PInt64HashMap *m, uint32_t b) { return L::resize(m, b); }
DM_Status PUtil_PInt64HashMap_iteratorInit(PUtil_PInt64HashMap *m) { return L::iteratorInit(m); }
DM_Status PUtil_PInt64HashMap_iteratorCurrent(PUtil_PInt64HashMap *m, PUtil_PInt64HashMapEntry **out)
{
    return L::iteratorCurrent(m, out);
}
DM_Status PUtil_PInt64HashMap_iteratorHasNext(PUtil_PInt64HashMap *m) { return L::iteratorHasNext(m); }
DM_Status PUtil_PInt64HashMap_iteratorNext(PUtil_PInt64HashMap *m, PUtil_PInt64HashMapEntry **out)
{
    return L::iteratorNext(m, out);
}
DM_Status PUtil_PInt64HashMap_getSize(PUtil_PInt64HashMap *m, uint32_t *n) { return L::getSize(m, n); }
DM_Status PUtil_PInt64HashMap_destroyPInt64HashMap(PUtil_PInt64HashMap *m) { return L::destroy(m); }

} // extern "C"
