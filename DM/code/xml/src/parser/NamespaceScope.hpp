// The namespace declarations in scope, kept the same way by both parser
// kinds: the records live in the parser's namespaceList, oldest first, and
// an index finds the newest binding of a prefix without walking the list.
#pragma once
#include <cstddef>
#include <cstdint>

#include "PLang_Status.h"
#include "PXML_PullParser.h"

namespace pxml {

// Buckets of prefix hashes and the chain of default declarations, each
// chain newest first through nextInScope (records leave in the reverse
// order they came). No buckets yet: nothing is indexed.
struct NsScope {
    int32_t *buckets = nullptr;
    uint32_t bucketCount = 0;
    int32_t defaults = -1;
};

// A prefix beginning with "xml" in any case is reserved and may not be
// declared.
template <class C>
inline bool isReservedPrefix(const C *s, size_t n)
{
    return n >= 3 && (s[0] | 0x20) == 'x' && (s[1] | 0x20) == 'm' && (s[2] | 0x20) == 'l';
}

DM_Status nsCreateList(PXML_PullParser *p);

// Gives the parser an empty namespace list, unless it has one (every next
// asks).
inline DM_Status nsOpen(PXML_PullParser *p)
{
    return p->namespaceList != nullptr ? PLANG_OK : nsCreateList(p);
}

// Destroys the parser's namespace list and its index.
void nsClose(PXML_PullParser *p);

// Takes ns (its strings filled by the caller) as the newest declaration,
// in scope at the current depth. On failure ns is destroyed and the list
// and the index stay as they were.
DM_Status nsAdd(PXML_PullParser *p, PXML_NameSpaceInfo *ns);

// The declarations made deeper than the current depth leave the scope.
void nsLeaveDeeper(PXML_PullParser *p);

// The work an end tag leaves for the call after it: one level up, the
// declarations made inside the element leave the scope, and the document
// goes on to its epilog once the root has ended. PXML_E_EVENT at depth 0.
// Inline: most documents declare few namespaces, so mostly there is
// nothing to look through.
inline DM_Status nsLeaveElement(PXML_PullParser *p)
{
    if (p->depth == 0)
        return PXML_E_EVENT;
    p->depth--;
    p->attributeCount = 0;
    if (p->namespaceList != nullptr && p->namespaceList->size > 0)
        nsLeaveDeeper(p);
    if (p->depth == 0)
        p->parseState = 3;
    return PLANG_OK;
}

// The newest record that binds prefix (null: the default namespace), or
// null when none does.
const PXML_NameSpaceInfo *nsFind(PXML_PullParser *p, const PLang_UChar *prefix);

} // namespace pxml
