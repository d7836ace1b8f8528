// Small XML documents from the network (gateway pages), as 16-bit text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "VCMMap.h"
#include "FuzzEngine.h"
#include "VXml.h"

using namespace zmengine;

namespace {

// Walks the tree without recursion through a bounded count of nodes.
int Count(tag_XML_NodeInfo* n) {
    int count = 0;
    for (tag_XML_NodeInfo* top = n; top; top = top->next) {
        ++count;
        for (tag_XML_NodeInfo* c = top->children; c; c = c->children ? c->children : c->next) {
            if (++count > kXmlMaxNodes) std::abort();
            xmlIsBlankNode(c);
            xmlNodeListGetString(nullptr, c, 0);
        }
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zmfuzz::Engine();
    // Bytes as 8-bit units (the usual case) and, for even sizes, as UTF-16.
    CVString text;
    if (size > 0 && size < 65535) {
        unsigned short* u = text.GetBufferSetLength(int(size));
        if (!u) return 0;
        for (size_t i = 0; i < size; ++i) u[i] = data[i] ? data[i] : ' ';
    }
    tag_XML_NodeInfo* root = xmlParseBuff(text);
    Count(root);
    static const unsigned short kHref[] = {'h', 'r', 'e', 'f', 0};
    if (root) xmlGetProp(root, root->children, kHref);
    xmlFreeDoc(root);
    return 0;
}
