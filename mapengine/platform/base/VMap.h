/*
 * Hash maps from 16-bit, 32-bit, pointer and text keys to pointers or strings, built as one
 * chained template that a traits struct adapts to each key and value type. Writes go through
 * operator[], which finds or creates an association; lookups go through Find, which never inserts.
 * An association sits in a bucket chain, on the free list, where its key and value are not live
 * objects, or on the kept list, where they still are. That difference decides who constructs and
 * destroys them. No method takes a lock, so a map shared between threads needs one around it.
 */
#ifndef ZMENGINE_VMAP_H
#define ZMENGINE_VMAP_H

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "VMem.h"
#include "VString.h"

namespace zmengine {

// Association of one bucket chain. The string and 32-bit kinds keep their
// bucket index; the 16-bit and pointer kinds recompute it from the key.
template <class K, class V, bool KeepBucket>
struct CVMapAssoc {
    CVMapAssoc* pNext;
    K key;
    V value;
};
template <class K, class V>
struct CVMapAssoc<K, V, true> {
    CVMapAssoc* pNext;
    // The index after reduction modulo the table size, not the full hash, so it holds only for the
    // table size it was computed with.
    unsigned int nHashValue;
    K key;
    V value;
};

// The chained hash map shared by the five map kinds: a bucket table that is
// an engine array (its count word holds the table size), created on the
// first insertion and freed with the last removal; associations come from
// blocks of m_nBlockSize; the table never rehashes.
template <class Traits>
class CVMapT {
public:
    typedef typename Traits::Key Key;
    typedef typename Traits::KeyArg KeyArg;
    typedef typename Traits::Value Value;
    typedef CVMapAssoc<Key, Value, Traits::kKeepBucket> CAssoc;

    static const unsigned int kDefaultTableSize = 17;

    // A block size below 1 becomes 1, because NewAssoc takes the head of the free list right after
    // adding a block and needs at least one slot there.
    explicit CVMapT(int blockSize)
        : m_pHashTable(nullptr),
          m_nHashTableSize(kDefaultTableSize),
          m_nCount(0),
          m_pFreeList(nullptr),
          m_nBlockSize(blockSize < 1 ? 1 : blockSize),
          m_pBlocks(nullptr),
          m_pKept(nullptr) {}
    virtual ~CVMapT() { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    unsigned int GetHashTableSize() const { return m_nHashTableSize; }

    // A table size of 0 is refused: every key's bucket is taken modulo it.
    void InitHashTable(unsigned int size, int allocNow = 1) {
        if (size == 0) return;
        // Only the table is released, not the associations chained in it, so the size has to be
        // chosen while the map is empty.
        V_Delete(m_pHashTable);
        m_pHashTable = nullptr;
        // If this fails, or allocNow is 0, the table stays null but the size is still recorded,
        // and operator[] creates the table with that size on the next insertion.
        if (allocNow) m_pHashTable = V_New<CAssoc*>(size);
        m_nHashTableSize = size;
    }

    CAssoc* GetAssocAt(KeyArg key, unsigned int& bucket) const {
        // Set even when there is no table yet: operator[] then creates one of this same size and
        // inserts at the index computed here.
        bucket = Traits::Hash(key) % m_nHashTableSize;
        if (!m_pHashTable) return nullptr;
        for (CAssoc* a = m_pHashTable[bucket]; a; a = a->pNext)
            if (Traits::Equal(a->key, key)) return a;
        return nullptr;
    }

    // The key's value slot; an absent key is inserted with a null or empty
    // value. When no memory can be had the slot is a scratch value that
    // belongs to no key.
    Value& operator[](KeyArg key) {
        unsigned int bucket;
        if (CAssoc* a = GetAssocAt(key, bucket)) return a->value;
        if (!m_pHashTable) InitHashTable(m_nHashTableSize, 1);
        CAssoc* a = m_pHashTable ? NewAssoc() : nullptr;
        if (!a) {
            static thread_local Value scratch;
            // Cleared on each use, so that a value written after an earlier failed insertion on
            // this thread does not show through.
            scratch = Value();
            return scratch;
        }
        SetBucket(a, bucket);
        Traits::SetKey(a->key, key);
        a->pNext = m_pHashTable[bucket];
        m_pHashTable[bucket] = a;
        // Associations do not move when others are added, so this reference stays good across
        // later insertions and ends with the entry's own removal or the emptying of the map.
        return a->value;
    }

    int RemoveKey(KeyArg key) {
        if (!m_pHashTable) return 0;
        // link addresses whichever pointer leads to a, the bucket head or the previous pNext, so
        // the first entry of a chain needs no special case.
        CAssoc** link = &m_pHashTable[Traits::Hash(key) % m_nHashTableSize];
        for (CAssoc* a = *link; a; link = &a->pNext, a = a->pNext) {
            if (Traits::Equal(a->key, key)) {
                *link = a->pNext;
                // The association is already out of its chain, which matters when it is the last
                // one: FreeAssoc then calls RemoveAll, which would otherwise destroy its fields a
                // second time. Neither a nor link may be used after this call.
                FreeAssoc(a);
                return 1;
            }
        }
        return 0;
    }

    void RemoveAll() {
        // Fields are destroyed while the table still leads to them. Slots on the free list are not
        // visited, since FreeAssoc has already destroyed their fields or they never had any.
        if (m_pHashTable && !std::is_trivially_destructible<CAssoc>::value) {
            for (unsigned int b = 0; b < m_nHashTableSize; ++b)
                for (CAssoc* a = m_pHashTable[b]; a; a = a->pNext) DestroyFields(a);
        }
        // Kept associations hang outside the table but still hold live keys and values, so they
        // need their own pass before the blocks go.
        if (!std::is_trivially_destructible<CAssoc>::value)
            for (CAssoc* a = m_pKept; a; a = a->pNext) DestroyFields(a);
        m_pKept = nullptr;
        V_Delete(m_pHashTable);
        m_pHashTable = nullptr;
        m_nCount = 0;
        // The free slots lie inside the blocks released next, so the list is dropped without a
        // walk.
        m_pFreeList = nullptr;
        V_FreeBlocks(m_pBlocks);
    }

    // Empties the map as RemoveAll does, but keeps its bucket table and its
    // associations with their keys and values for the entries SetAtKept
    // makes next: a map that is filled with much the same entries again and
    // again then makes no new blocks.
    void RemoveAllKept() {
        if (!m_pHashTable) return;
        for (unsigned int b = 0; b < m_nHashTableSize; ++b) {
            for (CAssoc* a = m_pHashTable[b]; a;) {
                // Saved first, because pNext is about to be reused to link the association into
                // the kept list.
                CAssoc* next = a->pNext;
                a->pNext = m_pKept;
                m_pKept = a;
                a = next;
            }
            m_pHashTable[b] = nullptr;
        }
        // Kept associations are not counted, so the map reads as empty while its memory stays.
        // RemoveAll releases them, also when a later RemoveKey brings the count back to 0.
        m_nCount = 0;
    }

    // (*this)[key] = value, on a kept association when there is one.
    template <class V>
    void SetAtKept(KeyArg key, const V& value) {
        unsigned int bucket;
        if (CAssoc* a = GetAssocAt(key, bucket)) {
            a->value = value;
            return;
        }
        // operator[] covers both cases: it creates a missing table and takes an association from
        // the free list or a new block.
        if (!m_pKept || !m_pHashTable) {
            (*this)[key] = value;
            return;
        }
        // The association that held this key before keeps its key text, and
        // its value most often has the new value's length.
        CAssoc** link = &m_pKept;
        // Kept associations still know their bucket, which rules most out.
        while (*link && (BucketOf(*link) != bucket || !Traits::Equal((*link)->key, key))) link = &(*link)->pNext;
        // The search ends either on the link to a match or on the null link at the end of the
        // list.
        const bool sameKey = *link != nullptr;
        // Any kept association will do now; the head exists, as m_pKept was tested above.
        if (!sameKey) link = &m_pKept;
        CAssoc* a = *link;
        *link = a->pNext;
        // Counted here because NewAssoc, which counts the others, is bypassed.
        ++m_nCount;
        SetBucket(a, bucket);
        // The kept key is a live object, so it is assigned over and not constructed again.
        if (!sameKey) Traits::SetKey(a->key, key);
        a->value = value;
        a->pNext = m_pHashTable[bucket];
        m_pHashTable[bucket] = a;
    }

    // The all-ones value is a marker for "before the first entry", which GetNextAssoc resolves; an
    // empty map gives null, so a loop on a non-null position does not start.
    void* GetStartPosition() const { return m_nCount ? reinterpret_cast<void*>(~uintptr_t(0)) : nullptr; }

    // Order: by bucket, newest first within a bucket.
    void GetNextAssoc(void*& position, typename Traits::KeyOut key, typename Traits::ValueOut value) const {
        // Apart from the start marker, position is the very association to hand out now. Callers
        // loop while it is non-null and must not pass null in.
        CAssoc* a = static_cast<CAssoc*>(position);
        if (!m_pHashTable) {
            position = nullptr;
            return;
        }
        if (position == reinterpret_cast<void*>(~uintptr_t(0))) {
            a = nullptr;
            for (unsigned int b = 0; b < m_nHashTableSize && !a; ++b) a = m_pHashTable[b];
            // Reached when RemoveAllKept emptied the map after the position was taken; key and
            // value are then left untouched.
            if (!a) {
                position = nullptr;
                return;
            }
        }
        CAssoc* next = a->pNext;
        // At the end of a chain the search resumes in the bucket after a's own: an entry in bucket
        // 1 of 17 continues at bucket 2.
        if (!next)
            for (unsigned int b = BucketOf(a) + 1; b < m_nHashTableSize && !next; ++b) next = m_pHashTable[b];
        // The successor is fixed before returning, so the caller may remove the entry just handed
        // out, but not the one position now names.
        position = next;
        key = a->key;
        value = a->value;
    }

    // Takes a slot from the free list, adding a block when it is empty, and constructs its fields.
    // The bucket index, key and chain link are left to the caller.
    CAssoc* NewAssoc() {
        if (!m_pFreeList) {
            char* block = V_AddBlock(m_pBlocks, sizeof(CAssoc) * static_cast<unsigned long>(m_nBlockSize));
            if (!block) return nullptr;
            CAssoc* assocs = reinterpret_cast<CAssoc*>(block);
            // Threaded from last to first so that slots are handed out in address order: with a
            // block size of 10, assocs[0] goes first and assocs[9] last.
            for (int i = m_nBlockSize - 1; i >= 0; --i) {
                assocs[i].pNext = m_pFreeList;
                m_pFreeList = &assocs[i];
            }
        }
        CAssoc* a = m_pFreeList;
        m_pFreeList = a->pNext;
        ++m_nCount;
        // A reused slot still holds the bytes of its former entry, so both fields are zeroed
        // before they are constructed.
        std::memset(static_cast<void*>(&a->key), 0, sizeof(Key));
        std::memset(static_cast<void*>(&a->value), 0, sizeof(Value));
        new (static_cast<void*>(&a->key)) Key();
        new (static_cast<void*>(&a->value)) Value();
        return a;
    }

    // Counterpart of NewAssoc: the fields end here, but the slot stays in its block for the next
    // insertion. The caller must have unlinked it.
    void FreeAssoc(CAssoc* a) {
        DestroyFields(a);
        a->pNext = m_pFreeList;
        m_pFreeList = a;
        if (--m_nCount == 0) RemoveAll();
    }

    CAssoc** m_pHashTable;
    unsigned int m_nHashTableSize;
    int m_nCount;
    CAssoc* m_pFreeList;
    // Associations per block, not bytes.
    int m_nBlockSize;
    void* m_pBlocks;
    CAssoc* m_pKept;  // RemoveAllKept's associations, outside the table

    // A member-wise copy would leave two maps freeing the same table and blocks.
    CVMapT(const CVMapT&) = delete;
    CVMapT& operator=(const CVMapT&) = delete;

protected:
    const CAssoc* Find(KeyArg key) const {
        unsigned int bucket;
        return GetAssocAt(key, bucket);
    }

private:
    static void DestroyFields(CAssoc* a) {
        a->key.~Key();
        a->value.~Value();
    }
    // The literal 0 passed by SetBucket prefers this int overload. For an association without
    // nHashValue the return type does not compile, the overload drops out, and the empty long one
    // is chosen.
    template <class A>
    static auto SetBucketImpl(A* a, unsigned int b, int) -> decltype(a->nHashValue = b, void()) {
        a->nHashValue = b;
    }
    template <class A>
    static void SetBucketImpl(A*, unsigned int, long) {}
    static void SetBucket(CAssoc* a, unsigned int b) { SetBucketImpl(a, b, 0); }

    // Chosen in the same way as SetBucketImpl: the stored index when there is one, otherwise the
    // long overload hashes the key again.
    template <class A>
    auto BucketImpl(const A* a, int) const -> decltype(a->nHashValue, 0u) {
        return a->nHashValue;
    }
    template <class A>
    unsigned int BucketImpl(const A* a, long) const {
        return Traits::Hash(Traits::ArgOf(a->key)) % m_nHashTableSize;
    }
    unsigned int BucketOf(const CAssoc* a) const { return BucketImpl(a, 0); }
};

// HashKey of a wide text: h = h * 33 + unit over its units.
inline unsigned int VHashString(const unsigned short* key) {
    // For "AB" this gives 65 * 33 + 66 = 2211, which is bucket 1 of 17. Overflow wraps, and a null
    // key hashes to 0 like an empty one.
    unsigned int h = 0;
    if (key)
        for (; *key; ++key) h = h * 33 + *key;
    return h;
}

struct VWordToPtrTraits {
    typedef unsigned short Key;
    typedef unsigned short KeyArg;
    typedef void* Value;
    typedef unsigned short& KeyOut;
    typedef void*& ValueOut;
    static const bool kKeepBucket = false;
    // Sixteen consecutive keys share a hash: 0x0120 to 0x012F all give 18, bucket 1 of 17.
    static unsigned int Hash(unsigned short k) { return static_cast<unsigned int>(k) >> 4; }
    static bool Equal(unsigned short a, unsigned short b) { return a == b; }
    static void SetKey(unsigned short& s, unsigned short k) { s = k; }
    static unsigned short ArgOf(unsigned short k) { return k; }
};

struct VPtrToPtrTraits {
    typedef void* Key;
    typedef void* KeyArg;
    typedef void* Value;
    typedef void*& KeyOut;
    typedef void*& ValueOut;
    static const bool kKeepBucket = false;
    // The low four bits are dropped before the cut to 32 bits; for blocks aligned to 16 bytes they
    // are always zero.
    static unsigned int Hash(void* k) { return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(k) >> 4); }
    static bool Equal(void* a, void* b) { return a == b; }
    static void SetKey(void*& s, void* k) { s = k; }
    static void* ArgOf(void* k) { return k; }
};

struct VDWordToStringTraits {
    typedef uint32_t Key;
    typedef unsigned long KeyArg;
    typedef CVString Value;
    typedef unsigned long& KeyOut;
    typedef CVString& ValueOut;
    static const bool kKeepBucket = true;
    // Hash, Equal and SetKey all cut the key to 32 bits, so where unsigned long is wider, keys
    // that differ only in the upper half are one key.
    static unsigned int Hash(unsigned long k) { return static_cast<uint32_t>(k) >> 4; }
    static bool Equal(uint32_t a, unsigned long b) { return a == static_cast<uint32_t>(b); }
    static void SetKey(uint32_t& s, unsigned long k) { s = static_cast<uint32_t>(k); }
    static unsigned long ArgOf(uint32_t k) { return k; }
};

template <class V, class VOut>
struct VStringKeyTraits {
    typedef CVString Key;
    typedef const unsigned short* KeyArg;
    typedef V Value;
    typedef CVString& KeyOut;
    typedef VOut ValueOut;
    static const bool kKeepBucket = true;
    static unsigned int Hash(const unsigned short* k) { return VHashString(k); }
    static bool Equal(const CVString& a, const unsigned short* b) { return a.Compare(b) == 0; }
    static void SetKey(CVString& s, const unsigned short* k) { s = k; }
    static const unsigned short* ArgOf(const CVString& k) { return k.GetBuffer(0); }
};

class CVMapWordToPtr : public CVMapT<VWordToPtrTraits> {
public:
    explicit CVMapWordToPtr(int blockSize = 10) : CVMapT(blockSize) {}
    // On a miss the result is 0 and value keeps what the caller had in it; the other Lookup
    // methods do the same.
    int Lookup(unsigned short key, void*& value) const {
        const CAssoc* a = Find(key);
        if (!a) return 0;
        value = a->value;
        return 1;
    }
    void SetAt(unsigned short key, void* value) { (*this)[key] = value; }
};

class CVMapPtrToPtr : public CVMapT<VPtrToPtrTraits> {
public:
    explicit CVMapPtrToPtr(int blockSize = 10) : CVMapT(blockSize) {}
    int Lookup(void* key, void*& value) const {
        const CAssoc* a = Find(key);
        if (!a) return 0;
        value = a->value;
        return 1;
    }
    // Null stands both for an absent key and for a stored null; Lookup tells them apart.
    void* GetValueAt(void* key) const {
        const CAssoc* a = Find(key);
        return a ? a->value : nullptr;
    }
    void SetAt(void* key, void* value) { (*this)[key] = value; }
};

class CVMapDWordToString : public CVMapT<VDWordToStringTraits> {
public:
    explicit CVMapDWordToString(int blockSize = 10) : CVMapT(blockSize) {}
    int Lookup(unsigned long key, CVString& value) const {
        const CAssoc* a = Find(key);
        if (!a) return 0;
        value = a->value;
        return 1;
    }
    int LookupKey(unsigned long key, unsigned long& stored) const {
        const CAssoc* a = Find(key);
        if (!a) return 0;
        stored = a->key;
        return 1;
    }
    // Inserts or overwrites. When no memory can be had the value lands in the scratch slot and is
    // lost without a result here, as in the other SetAt methods.
    void SetAt(unsigned long key, const unsigned short* value) { (*this)[key] = value; }
};

// The two string-keyed kinds.
template <class V, class VOut>
class CVMapStringKeyed : public CVMapT<VStringKeyTraits<V, VOut>> {
public:
    typedef CVMapT<VStringKeyTraits<V, VOut>> Base;
    explicit CVMapStringKeyed(int blockSize) : Base(blockSize) {}
    int Lookup(const unsigned short* key, VOut value) const {
        const typename Base::CAssoc* a = this->Find(key);
        if (!a) return 0;
        value = a->value;
        return 1;
    }
    int LookupKey(const unsigned short* key, const unsigned short*& stored) const {
        const typename Base::CAssoc* a = this->Find(key);
        if (!a) return 0;
        // The text belongs to the map's own key, so the pointer must not outlive the entry.
        stored = a->key.GetBuffer(0);
        return 1;
    }
    unsigned int HashKey(const unsigned short* key) const { return VHashString(key); }
};

class CVMapStringToPtr : public CVMapStringKeyed<void*, void*&> {
public:
    explicit CVMapStringToPtr(int blockSize = 10) : CVMapStringKeyed(blockSize) {}
    void SetAt(const unsigned short* key, void* value) { (*this)[key] = value; }
};

class CVMapStringToString : public CVMapStringKeyed<CVString, CVString&> {
public:
    explicit CVMapStringToString(int blockSize = 10) : CVMapStringKeyed(blockSize) {}
    void SetAt(const unsigned short* key, const unsigned short* value) { (*this)[key] = value; }
};

}  // namespace zmengine

#endif
