// A management node and its subtree in one line, for the TNDS tests:
// name[flags]{props}=value(children).
#pragma once

#include <string>

#include "PDS_IMENode.h"
#include "syncml_dump.hpp"

namespace tndstest {

// Flattens a tree depth first into a string, so that a test can compare whole trees with one
// equality check and read the difference when it fails.
inline std::string dump(const PDS_IMENode *n)
{
    std::string s = syncml_test::utf8(n->name) + "[" + std::to_string(n->propertyFlags) + "]";
    const PDS_IMEProp *p = n->props;
    // An unset property and an empty one both give {}.
    for (auto *v : {p->Name, p->ACL, p->Size, p->Title, p->TStamp, p->Format, p->Type, p->VerNo})
        s += "{" + (v != nullptr ? syncml_test::utf8(v) : std::string()) + "}";
    // No value prints nothing, an empty one a bare "=". The length comes from valueSize, so no
    // terminating zero is needed.
    if (n->value != nullptr)
        s += "=" + std::string(reinterpret_cast<char *>(n->value), n->valueSize);
    s += "(";
    for (PUtil_LinkNode *l = n->children != nullptr ? n->children->head : nullptr; l != nullptr; l = l->next)
        s += dump(static_cast<PDS_IMENode *>(l->element)) + ";";
    return s + ")";
}

} // namespace tndstest
