// How the SyncML records are made and linked, shared by the records' module
// and the reader, which makes hundreds of them for every message and so
// makes them inline rather than through a create and an add call each.
#ifndef PDS_ISYNCRECORDS_HPP
#define PDS_ISYNCRECORDS_HPP

#include <string.h>

#include "PDS_ISyncMsg.h"
#include "PLang_Status.h"
#include "PUtil_SpareBlocks.hpp"

namespace pds_syncml {

// A list's iteration state once it has changed since the iteration began.
constexpr uint32_t kIterationChanged = 2;

// A zeroed record from the thread's spares; null when memory ran out.
template <class T> inline T *newRecord()
{
    void *p = putil::takeSpare<T>();
    if (p != nullptr)
        memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

// A record put into its parent's field frees the one it replaces, unless it
// is that one.
template <class T> inline void replaceRecord(T *&slot, T *v, void (*destroy)(T *))
{
    if (slot != v)
        destroy(slot);
    slot = v;
}

// A message makes a list for every command's items and appends hundreds of
// nodes, so the lists are made and grown here, from the same spare blocks
// and in the same state as PUtil_LinkList_createLinkList and
// PUtil_LinkList_add leave them (an append marks a running iteration as
// changed), without their checks and calls for every node.
inline DM_Status appendTo(PUtil_LinkList *&list, void *element)
{
    if (list == nullptr) {
        auto *l = static_cast<PUtil_LinkList *>(putil::takeSpare<PUtil_LinkList>());
        if (l == nullptr)
            return PDS_SYNCML_E_FAILED;
        *l = PUtil_LinkList{};
        l->equals = PDS_LinkList_compareNodes;
        list = l;
    }
    auto *n = static_cast<PUtil_LinkNode *>(putil::takeSpare<PUtil_LinkNode>());
    if (n == nullptr)
        return PUTIL_E_NO_MEMORY;
    PUtil_LinkNode *prev = list->size == 0 ? nullptr : list->tail;
    n->element = element;
    n->next = prev != nullptr ? prev->next : list->head;
    (prev != nullptr ? prev->next : list->head) = n;
    if (n->next == nullptr)
        list->tail = n;
    list->size++;
    list->iterationState = kIterationChanged;
    return 0;
}

} // namespace pds_syncml

#endif
