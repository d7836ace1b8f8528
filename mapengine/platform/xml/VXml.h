#ifndef ZMENGINE_VXML_H
#define ZMENGINE_VXML_H

#include "VString.h"

namespace zmengine {

// The engine's small XML reader: one pass, no validation, no entities, no
// namespaces. It stops quietly at the first thing it does not expect and
// keeps what it built. Documents come from the network, so every allocation
// is checked (a failure ends the parse), the nesting depth and the number of
// nodes are bounded, and freeing never recurses.

enum tag_XML_NodeType {
    XML_NODE_ELEMENT = 0,
    XML_NODE_TEXT = 1,
    XML_NODE_ATTRIBUTE = 2,
    XML_NODE_COMMENT = 3,  // also declarations such as a document type
};

struct tag_XML_NodeInfo {
    tag_XML_NodeType type;
    CVString text;
    tag_XML_NodeInfo* next;
    tag_XML_NodeInfo* children;
};

// Open elements deeper than this end the parse; so does the node past the
// count.
const int kXmlMaxDepth = 1024;
const int kXmlMaxNodes = 1 << 21;

struct tag_XML_ParseContext {
    const unsigned short* text;
    int pos;
    int length;
    int lines;
    int inTag;
    int tokenType;
    unsigned short* token;
    int tokenCapacity;
    int tokenLength;
    int stackCapacity;
    int depth;
    tag_XML_NodeInfo** stack;
    tag_XML_NodeInfo* root;
    // Appending stays constant-time: the last node of each open element's
    // child list and of the top level.
    tag_XML_NodeInfo** lastChild;
    tag_XML_NodeInfo* lastTop;
    int nodes;
    int failed;
};

extern "C" {
tag_XML_NodeInfo* xmlParseBuff(CVString& text);
tag_XML_NodeInfo* xmlParseFile(CVString& path);
int xmlIsBlankNode(tag_XML_NodeInfo* node);
CVString* xmlNodeListGetString(tag_XML_NodeInfo* document, tag_XML_NodeInfo* node, int inLine);
CVString* xmlGetProp(tag_XML_NodeInfo* document, tag_XML_NodeInfo* node, const unsigned short* name);
void xmlFreeDoc(tag_XML_NodeInfo* node);
}

}  // namespace zmengine

#endif
