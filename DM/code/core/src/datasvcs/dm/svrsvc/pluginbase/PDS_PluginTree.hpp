// The walk both the virtual plug-in and the plug-in base make over a tree
// node's children with their DDF nodes.
#pragma once

#include <cstdio>
#include <vector>

#include "PDS_DMPluginBase.h"

namespace pds_plugin {

// UTF-16 texts equal unit for unit; a null text equals only a null text.
inline bool sameText(const PLang_UChar *a, const PLang_UChar *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    while (*a != 0 && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// A short ASCII text (a format name, a decimal size) as units, in room of
// its own so that answering a property cannot run out of memory.
class AsciiUnits {
public:
    explicit AsciiUnits(const char *s)
    {
        size_t i = 0;
        for (; s != nullptr && s[i] != 0 && i + 1 < sizeof units_ / sizeof units_[0]; ++i)
            units_[i] = static_cast<unsigned char>(s[i]);
        units_[i] = 0;
    }
    const PLang_UChar *get() const { return units_; }

private:
    PLang_UChar units_[32];
};

inline AsciiUnits decimalUnits(uint32_t n)
{
    char text[16];
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(n));
    return AsciiUnits(text);
}

// Both child lists: the engine attaches the merged requests to the second.
inline std::vector<PDS_IMENode *> treeChildren(PDS_IMENode *n)
{
    std::vector<PDS_IMENode *> out;
    for (PUtil_LinkNode *l = n->children != nullptr ? n->children->head : nullptr; l != nullptr; l = l->next)
        if (l->element != nullptr)
            out.push_back(static_cast<PDS_IMENode *>(l->element));
    for (uint32_t i = 0; n->attached != nullptr && i < n->attached->size; ++i)
        out.push_back(static_cast<PDS_IMENode *>(n->attached->items[i]));
    return out;
}

// visit(child, ddfChild) for each child the DDF describes; a non-zero answer
// ends the walk with it. Each child is looked up on its own, so that a
// child the DDF does not describe is never served as an earlier sibling:
// it is answered 404.
template <typename Visit> DM_Status eachDescribedChild(PDS_IMENode *n, PDS_VP_DMDFNode *ddf, Visit visit)
{
    for (PDS_IMENode *child : treeChildren(n)) {
        PDS_VP_DMDFNode *found = nullptr;
        if (PDS_DMPluginBase_getDDFNode(child->name, ddf, &found) != 0) {
            PDS_IMENode_setCommandStatus(child, 0x3FFu, 404, 1);
            continue;
        }
        DM_Status st = visit(child, found);
        if (st != 0)
            return st;
    }
    return 0;
}

} // namespace pds_plugin
