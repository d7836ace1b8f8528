// Management-tree nodes, their run-time properties and statuses, and the
// plug-ins' view with its child iteration.
#include "PDS_IMENode.h"
#include "PDS_IMEInternal.hpp"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PUtil_SpareBlocks.hpp"

namespace {

constexpr DM_Status kOk = 0;
constexpr DM_Status kNull = PDS_ME_E_NULL;
constexpr DM_Status kNoMemory = 1;

// Equal texts, two nulls included; it stops at the first differing unit
// rather than measuring both first.
bool sameText(const PLang_UChar *a, const PLang_UChar *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    while (*a != 0 && *a == *b)
        ++a, ++b;
    // The loop stops at the first difference or at the end of a, so the units are equal here only
    // if both texts ended together.
    return *a == *b;
}

void freeText(PLang_UString s)
{
    if (s != nullptr)
        PLang_UString_destoryUString(s);
}

// Copies before freeing, so a failure leaves the slot as it was, and the value may even be the
// slot's own text.
DM_Status copyInto(PLang_UString &slot, const PLang_UChar *value)
{
    PLang_UString fresh = nullptr;
    DM_Status st = PLang_UString_copy(value, PLANG_TO_END, &fresh);
    if (st != PLANG_OK)
        return st;
    freeText(slot);
    slot = fresh;
    return kOk;
}

// A node and its properties in one allocation: request trees make
// hundreds of nodes per message.
constexpr size_t kPropsAt = (sizeof(PDS_IMENode) + alignof(PDS_IMEProp) - 1) / alignof(PDS_IMEProp) * alignof(PDS_IMEProp);
// The offsets are rounded up to the alignment of what follows: with alignment 4, an end at 101
// gives (101 + 3) / 4 * 4 = 104.
constexpr size_t kStatusesAt = (kPropsAt + sizeof(PDS_IMEProp) + alignof(uint32_t) - 1) / alignof(uint32_t) * alignof(uint32_t);
// The description the engine found for the node, kept with it (see
// keepDescription below).
struct KeptDescription {
    // A kept result counts only if both the parent and the epoch still match.
    const PDS_VP_DMDFNode *parent;
    PDS_VP_DMDFNode *found;
    uint64_t epoch;
};
constexpr size_t kKeptAt = (kStatusesAt + PDS_ME_STATUS_SLOTS * sizeof(uint32_t) + alignof(KeptDescription) - 1) /
                           alignof(KeptDescription) * alignof(KeptDescription);
// Also the number of bytes newNode clears; the URI room behind it starts out unwritten.
constexpr size_t kUriAt = kKeptAt + sizeof(KeptDescription);
// The node's URI shares the block too when it fits, which most do: it is
// made with the node and goes with it. The block stays within the sizes the
// allocator keeps per thread.
constexpr size_t kUriRoom = 96;
constexpr size_t kNodeBlock = kUriAt + kUriRoom * sizeof(PLang_UChar);
static_assert(kUriAt % alignof(PLang_UChar) == 0 && kNodeBlock <= 512, "a block the allocator keeps per thread");

PDS_IMEProp *inlineProps(PDS_IMENode *n)
{
    return reinterpret_cast<PDS_IMEProp *>(reinterpret_cast<char *>(n) + kPropsAt);
}

// Room for the statuses, in use once the node has one.
uint32_t *inlineStatuses(PDS_IMENode *n)
{
    return reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(n) + kStatusesAt);
}

// Only a node made here has the room; its properties, made with it, tell.
bool madeHere(PDS_IMENode *n) { return n->props == inlineProps(n); }

// Valid for nodes that pass madeHere; in other nodes this address lies outside their allocation.
KeptDescription *kept(PDS_IMENode *n)
{
    return reinterpret_cast<KeptDescription *>(reinterpret_cast<char *>(n) + kKeptAt);
}

PLang_UString inlineUri(PDS_IMENode *n) { return reinterpret_cast<PLang_UString>(reinterpret_cast<char *>(n) + kUriAt); }

// Tells whether the URI lives in the node's block, where it must not be freed on its own. After
// PDS_IMENode_setNodeURI it no longer does.
bool ownUri(PDS_IMENode *n) { return n->uri != nullptr && madeHere(n) && n->uri == inlineUri(n); }

// Room for a URI of the given units and its end: the node's own when it
// fits, else a text of its own; null when out of memory.
PLang_UString uriRoom(PDS_IMENode *n, size_t units)
{
    // Strictly less, to leave a place for the ending zero: 95 units still fit, 96 go to malloc.
    if (units < kUriRoom)
        return inlineUri(n);
    return static_cast<PLang_UString>(malloc((units + 1) * sizeof(PLang_UChar)));
}

// The node's own parts, not its children.
void freeOne(PDS_IMENode *n)
{
    freeText(n->name);
    // A borrowed value belongs to someone else, so the node just lets go of it.
    if (!n->valueBorrowed)
        free(n->value);
    if (!ownUri(n))
        freeText(n->uri);
    // Statuses in the node's block go with it; a separate array, or null, is passed to free.
    if (n->statuses != inlineStatuses(n))
        free(n->statuses);
    // PDS_IMENode_destroyNode has emptied this list by now, so no child is lost with it.
    if (n->children != nullptr)
        PUtil_LinkList_destroyLinkList(n->children);
    if (n->attached != nullptr)
        PUtil_ArrayList_destroyArrayList(n->attached);
    // Properties made with the node share its block.
    if (madeHere(n)) {
        // The property record itself lies inside the block, so its texts are freed one by one and
        // the record is not.
        for (PLang_UString t : {n->props->Format, n->props->Name, n->props->Title, n->props->TStamp, n->props->Type,
                                n->props->Size, n->props->VerNo, n->props->ACL})
            freeText(t);
        // Back to the thread's spares, for the next request tree.
        putil::SpareBlocks<kNodeBlock>::give(n);
    } else {
        PDS_IMEProp_destroyProperty(n->props);
        free(n);
    }
}

// Takes the first node out of a children list.
PDS_IMENode *popFirst(PUtil_LinkList *l)
{
    PUtil_LinkNode *ln = l->head;
    l->head = ln->next;
    // An emptied list must lose its tail too, or it would point to the link given back below.
    if (l->head == nullptr)
        l->tail = nullptr;
    l->size--;
    l->iterationState = 2;
    PDS_IMENode *child = static_cast<PDS_IMENode *>(ln->element);
    // The link is recycled once its element has been read; the child itself is now the caller's.
    putil::giveSpare(ln);
    return child;
}

// Visits the children and then the attached nodes, stopping at the first status other than kOk and
// returning it. The callback must not unlink the child it is given, because the link is read again
// afterwards.
template <class F> DM_Status eachChild(PDS_IMENode *n, F f)
{
    for (PUtil_LinkNode *ln = n->children != nullptr ? n->children->head : nullptr; ln != nullptr; ln = ln->next) {
        DM_Status st = f(static_cast<PDS_IMENode *>(ln->element));
        if (st != kOk)
            return st;
    }
    for (uint32_t i = 0; n->attached != nullptr && i < n->attached->size; ++i) {
        DM_Status st = f(static_cast<PDS_IMENode *>(n->attached->items[i]));
        if (st != kOk)
            return st;
    }
    return kOk;
}

// A node is worth showing to a plug-in if it, or a node somewhere below it, has a pending property
// other than ACL. A leaf with nothing but ACL pending is passed over.
bool qualifies(PDS_IMENode *c)
{
    if ((c->propertyFlags & ~PDS_ME_PROP_ACL) != 0)
        return true;
    bool any = false;
    eachChild(c, [&](PDS_IMENode *g) -> DM_Status {
        any = qualifies(g);
        // The 1 merely ends the walk at the first hit; the result travels in the captured flag and
        // the status is ignored.
        return any ? 1u : kOk;
    });
    return any;
}

// Leaves the iterator on the child it returns, so calling again without advancing gives the same
// child while it still qualifies. The children list must exist.
PDS_IMENode *scanChildren(PDS_IMENode *n)
{
    for (; n->children->iteratorNode != nullptr; n->children->iteratorNode = n->children->iteratorNode->next) {
        auto *c = static_cast<PDS_IMENode *>(n->children->iteratorNode->element);
        if (qualifies(c))
            return c;
    }
    return nullptr;
}

PDS_IMENode *scanAttached(PDS_IMENode *n)
{
    if (n->attached == nullptr)
        return nullptr;
    // The same scheme as in scanChildren, with an index in place of a link.
    for (; n->attached->iteratorIndex < n->attached->size; n->attached->iteratorIndex++) {
        auto *c = static_cast<PDS_IMENode *>(n->attached->items[n->attached->iteratorIndex]);
        if (qualifies(c))
            return c;
    }
    return nullptr;
}

// Serves both Current and Next over two lists. With children A and B and attached node C, all
// qualifying, Init and Current give A, and three Next calls give B, C and null. The end is
// reported as kOk with a null node, not as an error.
DM_Status iterate(PDS_IMENode *n, PDS_IMENode **out, bool advance)
{
    if (n == nullptr || out == nullptr)
        return kNull;
    *out = nullptr;
    if (n->iterationPhase == 0) {
        if (n->children != nullptr) {
            // Next steps off the present child before scanning, while Current scans from where it
            // stands and so passes over a child whose properties were answered meanwhile.
            if (advance && n->children->iteratorNode != nullptr)
                n->children->iteratorNode = n->children->iteratorNode->next;
            if ((*out = scanChildren(n)) != nullptr)
                return kOk;
        }
        // The children are used up, so iteration moves to the attached nodes. The index starts at
        // 0 with no step, or the first attached node would be skipped.
        n->iterationPhase = 1;
        if (n->attached != nullptr)
            n->attached->iteratorIndex = 0;
    } else if (advance && n->attached != nullptr && n->attached->iteratorIndex < n->attached->size) {
        n->attached->iteratorIndex++;
    }
    *out = scanAttached(n);
    return kOk;
}

} // namespace

extern "C" {

namespace {

// A node owning the name, with room for a URI of the given units (not yet
// written); on failure the caller keeps the name. A URI too long for the
// node's room that cannot be had answers noRoom.
DM_Status newNode(PLang_UString name, size_t uriUnits, DM_Status noRoom, PDS_IMENode **out)
{
    auto *n = static_cast<PDS_IMENode *>(putil::SpareBlocks<kNodeBlock>::take());
    if (n == nullptr)
        return kNoMemory;
    // Recycled blocks hold old data. The zeros stand for no statuses, no kept description and no
    // children, which later code relies on.
    memset(static_cast<void *>(n), 0, kUriAt);
    n->props = inlineProps(n);
    if ((n->uri = uriRoom(n, uriUnits)) == nullptr) {
        // The name has not been stored yet, so it stays with the caller as promised.
        putil::SpareBlocks<kNodeBlock>::give(n);
        return noRoom;
    }
    n->name = name;
    *out = n;
    return kOk;
}

size_t unitsOf(const PLang_UChar *s)
{
    // Counts units without the ending zero; a null text has length 0.
    return s != nullptr ? std::char_traits<char16_t>::length(reinterpret_cast<const char16_t *>(s)) : 0;
}

} // namespace

// Makes a root whose URI is its own name. The name is taken on success; after a failure the caller
// still has to free it, unlike with PDS_IMENode_addChildNode.
DM_Status PDS_MENode_createNode(PLang_UString name, PDS_IMENode **out)
{
    if (name == nullptr || out == nullptr)
        return kNull;
    *out = nullptr;
    const size_t nl = unitsOf(name);
    DM_Status st = newNode(name, nl, PLANG_E_NO_MEMORY, out);
    if (st != kOk)
        return st;
    memcpy((*out)->uri, name, (nl + 1) * sizeof(PLang_UChar));
    return kOk;
}

namespace {

// The child, new to the parent, made with the name (taken) and the parent's
// URI lengthened by it; both lengths are the caller's, measured once.
DM_Status appendChild(PDS_IMENode *parent, size_t pl, PLang_UString name, size_t nl, PDS_IMENode **child)
{
    PDS_IMENode *c = nullptr;
    // The extra unit is the slash: parent "./A" with 3 units and name "BC" with 2 need 6, for
    // "./A/BC". The ending zero is added by uriRoom.
    DM_Status st = newNode(name, pl + nl + 1, kNoMemory, &c);
    if (st != kOk) {
        freeText(name);
        return st;
    }
    PLang_UString uri = c->uri;
    // Skipped for an empty parent URI, which may be a null pointer.
    if (pl != 0)
        memcpy(uri, parent->uri, pl * sizeof(PLang_UChar));
    uri[pl] = '/';
    memcpy(uri + pl + 1, name, nl * sizeof(PLang_UChar));
    uri[pl + 1 + nl] = 0;
    c->parent = parent;
    // The list is made when the first child arrives, so leaves carry none.
    if (parent->children == nullptr && (st = PUtil_LinkList_createLinkList(nullptr, nullptr, &parent->children)) != 0) {
        PDS_IMENode_destroyNode(c);
        return st;
    }
    if ((st = PUtil_LinkList_add(parent->children, c)) != 0) {
        // The node owns the name by now, so destroying it frees the name as well; the caller must
        // not.
        PDS_IMENode_destroyNode(c);
        return st;
    }
    *child = c;
    return kOk;
}

} // namespace

// Returns the child of that name, making it if there is none. The name is consumed in every case:
// kept by a new child, or freed on a duplicate or an error.
DM_Status PDS_IMENode_addChildNode(PDS_IMENode *parent, PLang_UString name, PDS_IMENode **child)
{
    if (parent == nullptr || name == nullptr || child == nullptr) {
        freeText(name);
        return kNull;
    }
    for (PUtil_LinkNode *ln = parent->children != nullptr ? parent->children->head : nullptr; ln != nullptr;
         ln = ln->next) {
        auto *c = static_cast<PDS_IMENode *>(ln->element);
        // A duplicate is no error: the caller gets the existing child and its spare name is freed.
        if (sameText(c->name, name)) {
            freeText(name);
            *child = c;
            return kOk;
        }
    }
    return appendChild(parent, unitsOf(parent->uri), name, unitsOf(name), child);
}

// Skips the search for a child of the same name, so the caller must know that there is none. The
// lengths are checked by an assert alone, and wrong ones would spoil the URI in a build without
// asserts.
DM_Status PDS_IMENode_addNewChildNode(PDS_IMENode *parent, uint32_t parentUriLength, PLang_UString name,
                                      uint32_t nameLength, PDS_IMENode **child)
{
    if (parent == nullptr || name == nullptr || child == nullptr) {
        freeText(name);
        return kNull;
    }
    assert(parentUriLength == unitsOf(parent->uri) && nameLength == unitsOf(name));
    return appendChild(parent, parentUriLength, name, nameLength, child);
}

// Builds a chain of nodes from a URI: "./A/B" gives root ".", then "A", then leaf "B". A URI
// without a slash is refused, and on failure the partial chain is destroyed and the outputs stay
// unset.
DM_Status PDS_IMENode_getTree(const PLang_UChar *uri, PDS_IMENode **root, PDS_IMENode **leaf)
{
    if (uri == nullptr || root == nullptr || leaf == nullptr)
        return kNull;
    uint32_t slash = 0;
    DM_Status st = PLang_UString_indexOfUChar(uri, PLANG_TO_END, 0, '/', &slash);
    if (st == PLANG_E_NOT_FOUND)
        return kNull;
    if (st != PLANG_OK)
        return st;
    uint32_t len = 0;
    PLang_UString_length(uri, &len);
    PDS_IMENode *top = nullptr;
    PDS_IMENode *cur = nullptr;
    uint32_t start = 0;
    // Runs to len inclusive, because the last segment is closed by the end of the text and not by
    // a slash.
    for (uint32_t i = 0; i <= len; ++i) {
        if (i < len && uri[i] != '/')
            continue;
        // The extra cleared unit ends the segment.
        auto *seg = static_cast<PLang_UString>(calloc(static_cast<size_t>(i - start) + 1, sizeof(PLang_UChar)));
        if (seg == nullptr) {
            PDS_IMENode_destroyNode(top);
            return kNoMemory;
        }
        for (uint32_t k = start; k < i; ++k)
            seg[k - start] = uri[k];
        if (top == nullptr) {
            st = PDS_MENode_createNode(seg, &top);
            // PDS_MENode_createNode leaves the name with its caller on failure, whereas
            // PDS_IMENode_addChildNode frees it, hence the free in this branch alone.
            if (st != kOk)
                freeText(seg);
            cur = top;
        } else {
            st = PDS_IMENode_addChildNode(cur, seg, &cur);
        }
        if (st != kOk) {
            PDS_IMENode_destroyNode(top);
            return st;
        }
        start = i + 1;
    }
    *root = top;
    *leaf = cur;
    return kOk;
}

// The node given must already be out of its parent's list, which is not touched here. Below it,
// the parent links must be right, as the climb follows them.
DM_Status PDS_IMENode_destroyNode(PDS_IMENode *node)
{
    // Walks down to a childless node, frees it and climbs back by the parent
    // link, so a deep tree needs no stack.
    PDS_IMENode *cur = node;
    while (cur != nullptr) {
        if (cur->children != nullptr && cur->children->head != nullptr) {
            // The child is unlinked before it is entered, so on the way back the parent's head is
            // the next one to visit.
            cur = popFirst(cur->children);
            continue;
        }
        // Stops at the node the caller gave, even if it has a parent.
        PDS_IMENode *up = cur == node ? nullptr : cur->parent;
        freeOne(cur);
        cur = up;
    }
    return kOk;
}

DM_Status PDS_IMENode_getNodeName(PDS_IMENode *n, PLang_UString *out)
{
    if (n == nullptr || out == nullptr)
        return kNull;
    *out = n->name;
    return kOk;
}
DM_Status PDS_IMENode_getNodeURI(PDS_IMENode *n, PLang_UString *out)
{
    if (n == nullptr || out == nullptr)
        return kNull;
    *out = n->uri;
    return kOk;
}
DM_Status PDS_IMENode_getParent(PDS_IMENode *n, PDS_IMENode **out)
{
    if (n == nullptr || out == nullptr)
        return kNull;
    *out = n->parent;
    return kOk;
}
DM_Status PDS_IMENode_setNodeURI(PDS_IMENode *n, const PLang_UChar *uri)
{
    if (n == nullptr || uri == nullptr)
        return kNull;
    // The node's own room is not a text of its own to free.
    if (ownUri(n)) {
        // The copy becomes a separate text that ownUri no longer recognises, so freeOne will free
        // it. The room in the block stays unused afterwards.
        PLang_UString fresh = nullptr;
        DM_Status st = PLang_UString_copy(uri, PLANG_TO_END, &fresh);
        if (st != PLANG_OK)
            return st;
        n->uri = fresh;
        return kOk;
    }
    return copyInto(n->uri, uri);
}

DM_Status PDS_IMENode_getNodeValue(PDS_IMENode *n, uint8_t **value, uint32_t *size)
{
    if (n == nullptr || value == nullptr || size == nullptr)
        return kNull;
    *value = n->value;
    *size = n->valueSize;
    return kOk;
}

// Unless borrowed, the value must come from malloc, since it is released with free. Passing the
// present pointer again frees nothing and just changes its size or ownership.
void PDS_IMENode_setNodeValue(PDS_IMENode *n, uint8_t *value, uint32_t size, uint8_t borrowed)
{
    if (n == nullptr)
        return;
    // The value it replaces is the node's to free unless it was borrowed.
    if (n->value != value && !n->valueBorrowed)
        free(n->value);
    n->value = value;
    n->valueSize = size;
    n->valueBorrowed = borrowed;
}

DM_Status PDS_IMENode_getAppData(PDS_IMENode *n, uint32_t *out)
{
    if (n == nullptr || out == nullptr)
        return kNull;
    *out = n->appData;
    return kOk;
}
DM_Status PDS_IMENode_setAppData(PDS_IMENode *n, uint32_t word)
{
    if (n == nullptr)
        return kNull;
    n->appData = word;
    return kOk;
}
DM_Status PDS_IMENode_getPropertyFlags(PDS_IMENode *n, uint32_t *out)
{
    if (n == nullptr || out == nullptr)
        return kNull;
    *out = n->propertyFlags;
    return kOk;
}
DM_Status PDS_IMENode_setPropertyFlags(PDS_IMENode *n, uint32_t bits)
{
    if (n == nullptr)
        return kNull;
    // Adds to the pending bits and does not replace them.
    n->propertyFlags |= bits;
    return kOk;
}
void PDS_IMENode_setTempCmd(PDS_IMENode *n, uint32_t bits)
{
    if (n != nullptr)
        n->propertyFlags |= bits;
}
DM_Status PDS_IMENode_removeTempCmd(PDS_IMENode *n, uint32_t bits)
{
    if (n == nullptr)
        return kNull;
    // With the bits already cleared, the status call finds nothing pending and writes no slot. It
    // still gives the node its status array, so it can run out of memory.
    n->propertyFlags &= ~bits;
    return PDS_IMENode_setCommandStatus(n, bits, 0, 0);
}
int32_t PDS_IMENode_isTempCmdSet(uint32_t word) { return word != 0 ? 1 : 0; }

DM_Status PDS_IMENode_getRTProperties(PDS_IMENode *n, PDS_IMEProp **out)
{
    if (n == nullptr || out == nullptr)
        return kNull;
    // Nodes made by newNode have their properties from the start; the allocation is for a node
    // that came without them.
    if (n->props == nullptr && (n->props = static_cast<PDS_IMEProp *>(calloc(1, sizeof(PDS_IMEProp)))) == nullptr)
        return kNoMemory;
    *out = n->props;
    return kOk;
}

void PDS_IMENode_getAllStatus(PDS_IMENode *n, uint32_t **out)
{
    if (n != nullptr && out != nullptr)
        *out = n->statuses;
}

// Translates one property bit to its slot: 0x4 reads slot 2. For zero, several bits, or a bit from
// 0x200 up, the output is left as it was although kOk is returned.
DM_Status PDS_IMENode_getCommandStatus(PDS_IMENode *n, uint32_t bit, uint32_t *status)
{
    if (n == nullptr || status == nullptr)
        return kNull;
    // Only a single bit of the nine properties names a slot.
    if (bit != 0 && (bit & (bit - 1)) == 0 && bit < (1u << 9))
        *status = n->statuses != nullptr ? n->statuses[__builtin_ctz(bit)] : 0;
    return kOk;
}

// Tests for the list, not for its size.
int32_t PDS_IMENode_hasChild(PDS_IMENode *n) { return n != nullptr && n->children != nullptr ? 1 : 0; }

DM_Status PDS_IMENode_getChildCount(PDS_IMENode *n, uint32_t *out)
{
    if (n == nullptr || out == nullptr)
        return kNull;
    *out = n->children != nullptr ? n->children->size : 0;
    return kOk;
}

DM_Status PDS_IMENode_getChildByIndex(PDS_IMENode *n, uint32_t index, PDS_IMENode **out)
{
    if (n == nullptr || out == nullptr)
        return kNull;
    return PUtil_LinkList_get(n->children, index, reinterpret_cast<void **>(out));
}

DM_Status PDS_IMENode_iteratorInit(PDS_IMENode *n) { return n == nullptr ? kNull : PUtil_LinkList_iteratorInit(n->children); }
DM_Status PDS_IMENode_iteratorCurrent(PDS_IMENode *n, PDS_IMENode **out)
{
    return n == nullptr ? kNull : PUtil_LinkList_iteratorCurrent(n->children, reinterpret_cast<void **>(out));
}
DM_Status PDS_IMENode_iteratorNext(PDS_IMENode *n, PDS_IMENode **out)
{
    return n == nullptr ? kNull : PUtil_LinkList_iteratorNext(n->children, reinterpret_cast<void **>(out));
}
int32_t PDS_IMENode_iteratorHasNext(PDS_IMENode *n)
{
    // The list's own call answers 0 when there is a next element, which is turned into 1 here.
    return n != nullptr && n->children != nullptr && PUtil_LinkList_iteratorHasNext(n->children) == 0 ? 1 : 0;
}

// Answers pending properties: the status goes to those bits that are both asked and pending, which
// are then no longer pending. With recurse set, the same is done below, attached nodes included,
// until a failure.
DM_Status PDS_IMENode_setCommandStatus(PDS_IMENode *n, uint32_t bits, uint32_t status, uint32_t recurse)
{
    if (n == nullptr)
        return kNull;
    if (n->statuses == nullptr && madeHere(n))
        n->statuses = inlineStatuses(n); // zeroed with the node
    if (n->statuses == nullptr &&
        (n->statuses = static_cast<uint32_t *>(calloc(PDS_ME_STATUS_SLOTS, sizeof(uint32_t)))) == nullptr)
        return kNoMemory;
    // The slots both asked and pending, lowest first.
    static_assert(PDS_ME_STATUS_SLOTS < 32, "slots are bits of a word");
    // With 0x5 pending and 0x6 asked, the common bit 0x4 sets slot 2, and 0x1 remains pending.
    // Clearing the lowest set bit each round ends the loop.
    for (uint32_t set = bits & n->propertyFlags & ((1u << PDS_ME_STATUS_SLOTS) - 1); set != 0; set &= set - 1)
        n->statuses[__builtin_ctz(set)] = status;
    // Cleared after the loop, which needs the pending bits; what lies above the low 16 is dropped
    // too.
    n->propertyFlags = (n->propertyFlags & ~bits) & 0xFFFFu;
    if (recurse == 0)
        return kOk;
    return eachChild(n, [&](PDS_IMENode *c) { return PDS_IMENode_setCommandStatus(c, bits, status, recurse); });
}

// Looks for a status in slots 1, 6 or 8 of the node or below it. The output is also an input: the
// caller must set it to 0, as a 1 ends the search at once.
DM_Status PDS_IMENode_checkCommandStatus(PDS_IMENode *n, uint32_t *found)
{
    if (n == nullptr || found == nullptr)
        return 1;
    if (*found == 1)
        return kOk;
    if (n->statuses != nullptr && (n->statuses[1] != 0 || n->statuses[6] != 0 || n->statuses[8] != 0)) {
        *found = 1;
        return kOk;
    }
    // A found status ends the walk like a failure would, but is no failure.
    constexpr DM_Status kFound = 0xFFFFFFFFu;
    DM_Status st = eachChild(n, [&](PDS_IMENode *c) -> DM_Status {
        // A hit deeper down comes back as kOk with found set, so it is turned into kFound again at
        // this level to stop the siblings.
        DM_Status r = PDS_IMENode_checkCommandStatus(c, found);
        return r != kOk ? r : (*found == 1 ? kFound : kOk);
    });
    return st == kFound ? kOk : st;
}

// The getter hands out the record's own text, which a later set frees; the setter stores a copy
// and leaves the caller's text alone.
#define PDS_IMEPROP_DEFINE(P, field)                                                                                  \
    DM_Status PDS_IMEProp_get##P##Property(PDS_IMEProp *p, PLang_UString *out)                                        \
    {                                                                                                                \
        if (p == nullptr || out == nullptr)                                                                          \
            return kNull;                                                                                            \
        *out = p->field;                                                                                             \
        return kOk;                                                                                                  \
    }                                                                                                                \
    DM_Status PDS_IMEProp_set##P##Property(PDS_IMEProp *p, const PLang_UChar *value)                                  \
    {                                                                                                                \
        return p == nullptr ? kNull : copyInto(p->field, value);                                                     \
    }
PDS_IMEPROP_DEFINE(ACL, ACL)
PDS_IMEPROP_DEFINE(Format, Format)
PDS_IMEPROP_DEFINE(Name, Name)
PDS_IMEPROP_DEFINE(Size, Size)
PDS_IMEPROP_DEFINE(Title, Title)
PDS_IMEPROP_DEFINE(Tstamp, TStamp)
PDS_IMEPROP_DEFINE(Type, Type)
#undef PDS_IMEPROP_DEFINE

DM_Status PDS_IMEProp_getVerNoProperty(PDS_IMEProp *p, PLang_UString *out)
{
    if (p == nullptr || out == nullptr)
        return kNull;
    *out = p->VerNo;
    return kOk;
}
// Written out because, unlike the setters made by the macro, it refuses a null value itself.
DM_Status PDS_IMEProp_setVerNoProperty(PDS_IMEProp *p, const PLang_UChar *value)
{
    return p == nullptr || value == nullptr ? kNull : copyInto(p->VerNo, value);
}

// For a record with its own allocation. One that lies inside a node's block must not come here,
// since the record itself is freed.
DM_Status PDS_IMEProp_destroyProperty(PDS_IMEProp *p)
{
    if (p == nullptr)
        return kOk;
    for (PLang_UString s : {p->Format, p->Name, p->Title, p->TStamp, p->Type, p->Size, p->VerNo, p->ACL})
        freeText(s);
    free(p);
    return kOk;
}

DM_Status PDS_IDMEngineNode_getName(PDS_IDMEngineNode *n, PLang_UString *out) { return PDS_IMENode_getNodeName(n, out); }
DM_Status PDS_IDMEngineNode_getParent(PDS_IDMEngineNode *n, PDS_IDMEngineNode **out) { return PDS_IMENode_getParent(n, out); }
void PDS_IDMEngineNode_getValue(PDS_IDMEngineNode *n, uint8_t **value, uint32_t *size)
{
    if (n != nullptr && value != nullptr && size != nullptr)
        PDS_IMENode_getNodeValue(n, value, size);
}
DM_Status PDS_IDMEngineNode_getValueType(PDS_IDMEngineNode *n, uint32_t *flags)
{
    // With a null argument the output stays untouched and the answer is still kOk.
    if (n != nullptr && flags != nullptr)
        *flags = n->propertyFlags;
    return kOk;
}
void PDS_IDMEngineNode_setValue(PDS_IDMEngineNode *n, uint8_t *value, uint32_t size, uint8_t borrowed)
{
    PDS_IMENode_setNodeValue(n, value, size, borrowed);
}
DM_Status PDS_IDMEngineNode_setStatus(PDS_IDMEngineNode *n, uint32_t bits, uint32_t status, uint32_t recurse)
{
    return PDS_IMENode_setCommandStatus(n, bits, status, recurse);
}
DM_Status PDS_IDMEngineNode_checkCommandStatus(PDS_IDMEngineNode *n, uint32_t *found)
{
    return PDS_IMENode_checkCommandStatus(n, found);
}
DM_Status PDS_IDMEngineNode_getRTProps(PDS_IDMEngineNode *n, PDS_IMEProp **out) { return PDS_IMENode_getRTProperties(n, out); }

// Counts attached nodes too, unlike PDS_IMENode_getChildCount. It also counts children that the
// iteration passes over, so it can exceed the number of nodes iterated.
DM_Status PDS_IDMEngineNode_getChildCount(PDS_IDMEngineNode *n, uint32_t *out)
{
    if (n == nullptr || out == nullptr)
        return kNull;
    *out = (n->children != nullptr ? n->children->size : 0) + (n->attached != nullptr ? n->attached->size : 0);
    return kOk;
}
int32_t PDS_IDMEngineNode_hasChild(PDS_IDMEngineNode *n)
{
    return n != nullptr && (n->children != nullptr || n->attached != nullptr) ? 1 : 0;
}

// Must come before Current and Next: it puts both lists back to their start and returns to the
// children phase.
DM_Status PDS_IDMEngineNode_iterateChildInit(PDS_IDMEngineNode *n)
{
    if (n == nullptr)
        return kNull;
    if (n->children != nullptr)
        n->children->iteratorNode = n->children->head;
    if (n->attached != nullptr)
        n->attached->iteratorIndex = 0;
    n->iterationPhase = 0;
    return kOk;
}
DM_Status PDS_IDMEngineNode_iterateChildCurrent(PDS_IDMEngineNode *n, PDS_IDMEngineNode **out)
{
    return iterate(n, out, false);
}
DM_Status PDS_IDMEngineNode_iterateChildNext(PDS_IDMEngineNode *n, PDS_IDMEngineNode **out)
{
    return iterate(n, out, true);
}

} // extern "C"

namespace pds_me {

// A node's name never changes, so what was found for it under a parent
// holds while the descriptions do, which the engine's epoch stands for. A
// fresh node keeps nothing (no parent).
PDS_VP_DMDFNode *keptDescription(PDS_IMENode *n, const PDS_VP_DMDFNode *parent, uint64_t epoch)
{
    if (!madeHere(n))
        return nullptr;
    const KeptDescription *k = kept(n);
    // Null can mean that nothing is kept or that the search had found no description; the caller
    // cannot tell them apart.
    return k->epoch == epoch && k->parent == parent ? k->found : nullptr;
}

void keepDescription(PDS_IMENode *n, const PDS_VP_DMDFNode *parent, uint64_t epoch, PDS_VP_DMDFNode *found)
{
    // Other nodes have no room for it, so nothing is stored and their descriptions are looked up
    // afresh.
    if (madeHere(n))
        *kept(n) = {parent, found, epoch};
}

} // namespace pds_me
