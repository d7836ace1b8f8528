/* Chained hash maps: pointer keys (never grows), 32-bit integer keys and
 * 64-bit integer keys (both grow by doubling their bucket count). */
#ifndef PUTIL_HASHMAP_H
#define PUTIL_HASHMAP_H

#include "PUtil_Common.h"

/* Declares three chained hash maps with nearly the same calls: pointer to pointer, 32-bit to
   32-bit, and 64-bit integer to pointer. The hash function leads a key to one bucket, and the
   equality function finds the entry among those linked there by next. Each record carries its
   entry count, the threshold derived from the load factor and a single iterator position. Walks
   hand out pointers to entries, from which the caller reads key and value. */
DM_BEGIN_DECLS

typedef DM_Status (*PUtil_HashFn)(const void *key, uint32_t *hash);
/* The hash comes back through the pointer because the return value is a status, so an
   implementation has to set *hash before it reports success. It is not told the bucket count, so
   fitting the hash to the buckets is not its task. */
typedef DM_Status (*PUtil_IntHashFn)(uint32_t key, uint32_t *hash);
typedef DM_Status (*PUtil_Int64HashFn)(uint64_t key, uint32_t *hash);
/* Has to agree with the hash function in use: keys that compare equal must hash alike, or a lookup
   searches the wrong chain and misses the entry. */
typedef int32_t (*PUtil_Int64EqualsFn)(uint64_t a, uint64_t b);

typedef struct PUtil_HashMapEntry {
    void *key;
    void *value;
    /* Links entries whose keys fell into the same bucket; it says nothing about insertion order
       across the map. */
    struct PUtil_HashMapEntry *next;
} PUtil_HashMapEntry;

typedef struct PUtil_HashMap {
    uint32_t count;
    uint32_t loadFactor; /* percent */
    /* With 16 buckets and a load factor of 75 this is 12. Integer division rounds down, so 10
       buckets give 7, not 7.5. */
    uint32_t threshold;  /* bucketCount * loadFactor / 100 */
    uint32_t bucketCount;
    PUtil_HashMapEntry **buckets;
    PUtil_ElementDtor valueDtor; /* kept, never called */
    PUtil_HashFn hash;
    PUtil_EqualsFn equals;
    /* Forms the walk position together with iteratorBucket: the entry gives the place within a
       chain, the bucket tells where to go on when that chain ends. */
    PUtil_HashMapEntry *iteratorEntry;
    uint32_t iteratorBucket;
    uint32_t iterationState; /* 1 running, 2 entries added or removed since the start */
} PUtil_HashMap;

/* loadFactor is a whole percentage, 75 and not 0.75. As this map never grows, buckets should suit
   the expected number of entries: 100 entries in 10 buckets make chains of 10 on average. */
DM_Status PUtil_HashMap_createHashMap(uint32_t buckets, uint32_t loadFactor, PUtil_EqualsFn equals, PUtil_HashFn hash,
                                      PUtil_ElementDtor valueDtor, PUtil_HashMap **out);
DM_Status PUtil_HashMap_put(PUtil_HashMap *map, void *key, void *value);
DM_Status PUtil_HashMap_get(PUtil_HashMap *map, const void *key, void **out);
int32_t PUtil_HashMap_containsKey(PUtil_HashMap *map, const void *key);
/* Hands the value back, unlike remove. As valueDtor is never called, a caller that owns its values
   needs this pointer to free them. */
DM_Status PUtil_HashMap_removeElement(PUtil_HashMap *map, const void *key, void **value);
DM_Status PUtil_HashMap_remove(PUtil_HashMap *map, const void *key);
/* Values are not passed to valueDtor here either, so owned ones have to be collected before the
   call, for example by a walk. */
DM_Status PUtil_HashMap_removeAll(PUtil_HashMap *map);
DM_Status PUtil_HashMap_resize(PUtil_HashMap *map, uint32_t buckets);
DM_Status PUtil_HashMap_iteratorInit(PUtil_HashMap *map);
DM_Status PUtil_HashMap_iteratorCurrent(PUtil_HashMap *map, PUtil_HashMapEntry **out);
DM_Status PUtil_HashMap_iteratorHasNext(PUtil_HashMap *map);
DM_Status PUtil_HashMap_iteratorNext(PUtil_HashMap *map, PUtil_HashMapEntry **out);
DM_Status PUtil_HashMap_getSize(PUtil_HashMap *map, uint32_t *size);
DM_Status PUtil_HashMap_destroyHashMap(PUtil_HashMap *map);

typedef struct PUtil_PUIntHashMapEntry {
    uint32_t key;
    /* A 32-bit number, too narrow for a pointer on a 64-bit platform; the other two maps store
       pointers. */
    uint32_t value;
    struct PUtil_PUIntHashMapEntry *next;
} PUtil_PUIntHashMapEntry;

/* Grows by doubling its buckets, unlike the pointer map: at a load factor of 75, going from 16 to
   32 buckets raises the threshold from 12 to 24. */
typedef struct PUtil_PUIntHashMap {
    uint32_t count;
    uint32_t loadFactor;
    uint32_t threshold;
    uint32_t bucketCount;
    PUtil_PUIntHashMapEntry **buckets;
    PUtil_ElementDtor valueDtor;
    PUtil_IntHashFn hash;
    PUtil_IntEqualsFn equals;
    PUtil_PUIntHashMapEntry *iteratorEntry;
    uint32_t iteratorBucket;
    uint32_t iterationState;
} PUtil_PUIntHashMap;

DM_Status PUtil_PUIntHashMap_createPUIntHashMap(uint32_t buckets, uint32_t loadFactor, PUtil_IntHashFn hash,
                                                PUtil_ElementDtor valueDtor, PUtil_PUIntHashMap **out);
/* Takes equals ahead of hash, so the arguments after loadFactor shift by one place compared with
   the shorter creator. */
DM_Status PUtil_PUIntHashMap_createPUIntHashMap1(uint32_t buckets, uint32_t loadFactor, PUtil_IntEqualsFn equals,
                                                 PUtil_IntHashFn hash, PUtil_ElementDtor valueDtor,
                                                 PUtil_PUIntHashMap **out);
/* key and value have the same type, so swapping them goes unnoticed by the compiler. */
DM_Status PUtil_PUIntHashMap_put(PUtil_PUIntHashMap *map, uint32_t key, uint32_t value);
/* 0 can be a stored value, so only the status, or containsKey, tells a missing key from a zero. */
DM_Status PUtil_PUIntHashMap_get(PUtil_PUIntHashMap *map, uint32_t key, uint32_t *out);
int32_t PUtil_PUIntHashMap_containsKey(PUtil_PUIntHashMap *map, uint32_t key);
DM_Status PUtil_PUIntHashMap_removeElement(PUtil_PUIntHashMap *map, uint32_t key, uint32_t *value);
DM_Status PUtil_PUIntHashMap_remove(PUtil_PUIntHashMap *map, uint32_t key);
DM_Status PUtil_PUIntHashMap_removeAll(PUtil_PUIntHashMap *map);
DM_Status PUtil_PUIntHashMap_resize(PUtil_PUIntHashMap *map, uint32_t buckets);
DM_Status PUtil_PUIntHashMap_iteratorInit(PUtil_PUIntHashMap *map);
DM_Status PUtil_PUIntHashMap_iteratorCurrent(PUtil_PUIntHashMap *map, PUtil_PUIntHashMapEntry **out);
DM_Status PUtil_PUIntHashMap_iteratorHasNext(PUtil_PUIntHashMap *map);
DM_Status PUtil_PUIntHashMap_iteratorNext(PUtil_PUIntHashMap *map, PUtil_PUIntHashMapEntry **out);
DM_Status PUtil_PUIntHashMap_getSize(PUtil_PUIntHashMap *map, uint32_t *size);
DM_Status PUtil_PUIntHashMap_destroyPUIntHashMap(PUtil_PUIntHashMap *map);

typedef struct PUtil_PInt64HashMapEntry {
    /* The key is stored in two halves: 0x0000000100000002 has keyLow 2 and keyHigh 1. To rebuild
       it, widen keyHigh to 64 bits before shifting it left by 32, since shifting a 32-bit value
       that far is undefined. */
    uint32_t keyLow;
    uint32_t keyHigh;
    void *value;
    struct PUtil_PInt64HashMapEntry *next;
} PUtil_PInt64HashMapEntry;

typedef struct PUtil_PInt64HashMap {
    uint32_t count;
    uint32_t loadFactor;
    uint32_t threshold;
    uint32_t bucketCount;
    PUtil_PInt64HashMapEntry **buckets;
    PUtil_ElementDtor valueDtor;
    PUtil_Int64HashFn hash;
    PUtil_Int64EqualsFn equals;
    PUtil_PInt64HashMapEntry *iteratorEntry;
    uint32_t iteratorBucket;
    uint32_t iterationState;
} PUtil_PInt64HashMap;

/* Has the signature of PUtil_Int64EqualsFn, so it can be passed as equals to
   PUtil_PInt64HashMap_createPInt64HashMap1. */
int32_t Equals_int64_HashMap_Function(uint64_t a, uint64_t b);

DM_Status PUtil_PInt64HashMap_createPInt64HashMap(uint32_t buckets, uint32_t loadFactor, PUtil_Int64HashFn hash,
                                                  PUtil_ElementDtor valueDtor, PUtil_PInt64HashMap **out);
DM_Status PUtil_PInt64HashMap_createPInt64HashMap1(uint32_t buckets, uint32_t loadFactor, PUtil_Int64EqualsFn equals,
                                                   PUtil_Int64HashFn hash, PUtil_ElementDtor valueDtor,
                                                   PUtil_PInt64HashMap **out);
DM_Status PUtil_PInt64HashMap_put(PUtil_PInt64HashMap *map, uint64_t key, void *value);
DM_Status PUtil_PInt64HashMap_get(PUtil_PInt64HashMap *map, uint64_t key, void **out);
int32_t PUtil_PInt64HashMap_containsKey(PUtil_PInt64HashMap *map, uint64_t key);
/* The other two maps have no such call; there, compare the result of getSize with 0. */
int32_t PUtil_PInt64HashMap_isEmpty(PUtil_PInt64HashMap *map);
DM_Status PUtil_PInt64HashMap_removeElement(PUtil_PInt64HashMap *map, uint64_t key, void **value);
DM_Status PUtil_PInt64HashMap_remove(PUtil_PInt64HashMap *map, uint64_t key);
DM_Status PUtil_PInt64HashMap_removeAll(PUtil_PInt64HashMap *map);
DM_Status PUtil_PInt64HashMap_resize(PUtil_PInt64HashMap *map, uint32_t buckets);
DM_Status PUtil_PInt64HashMap_iteratorInit(PUtil_PInt64HashMap *map);
DM_Status PUtil_PInt64HashMap_iteratorCurrent(PUtil_PInt64HashMap *map, PUtil_PInt64HashMapEntry **out);
DM_Status PUtil_PInt64HashMap_iteratorHasNext(PUtil_PInt64HashMap *map);
DM_Status PUtil_PInt64HashMap_iteratorNext(PUtil_PInt64HashMap *map, PUtil_PInt64HashMapEntry **out);
DM_Status PUtil_PInt64HashMap_getSize(PUtil_PInt64HashMap *map, uint32_t *size);
/* Takes the pointer by value, so the caller's variable still holds the old address afterwards and
   must not be used. */
DM_Status PUtil_PInt64HashMap_destroyPInt64HashMap(PUtil_PInt64HashMap *map);

DM_END_DECLS

#endif
