/*
 * Turns text into a tree of linked nodes and answers simple lookups on it. xmlParseFile decodes
 * bytes to units and hands them to xmlParseBuff; ParseUnits then repeats ParseStep until it
 * returns false, and each step pulls tokens from ReadToken and adds nodes through xmlCreateXMLNode
 * and AttachNode. The parse context carries the position, the current token and the stack of open
 * elements between these calls. Attributes, text, comments and child elements share one children
 * list in document order. The caller owns the returned tree and releases it by passing the root to
 * xmlFreeDoc.
 */
#include "VXml.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "VCMMap.h"
#include "VFile.h"

namespace zmengine {

namespace {

enum {
    kTokEnd = 0,
    kTokText = 1,
    kTokOpen = 2,
    kTokClose = 3,
    kTokEquals = 4,
    kTokName = 5,
    kTokEmptyEnd = 6,
    kTokPIEnd = 7,
    kTokComment = 8,
};

bool IsSpace(unsigned short c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsNameUnit(unsigned short c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
}

// Returns 0 at the end but also for a zero unit in the text, so a caller that must tell them apart
// has to look at pos as well.
unsigned short ReadChar(tag_XML_ParseContext& c) {
    if (c.pos >= c.length) return 0;
    const unsigned short u = c.text[c.pos++];
    if (u == '\n') c.lines++;
    return u;
}

// Only valid after a ReadChar that advanced: at the end ReadChar leaves pos alone, and stepping
// back would then give an earlier unit twice.
void UnreadChar(tag_XML_ParseContext& c) {
    if (c.pos > 0 && c.pos <= c.length) {
        c.pos--;
        if (c.text[c.pos] == '\n') c.lines--;
    }
}

unsigned short PeekAt(const tag_XML_ParseContext& c, int ahead) {
    return c.pos + ahead < c.length ? c.text[c.pos + ahead] : 0;
}

bool AddToToken(tag_XML_ParseContext& c, unsigned short u) {
    // Keeps room for the new unit and the zero after it. With no buffer yet the test is 0 >= -2,
    // which allocates 10 units; the next growth, to 20, comes at length 8.
    if (c.tokenLength >= c.tokenCapacity - 2) {
        const int cap = c.tokenCapacity ? c.tokenCapacity * 2 : 10;
        void* p = std::realloc(c.token, sizeof(unsigned short) * static_cast<size_t>(cap));
        // A failed realloc leaves the old block in c.token, where ParseUnits still frees it.
        if (!p) {
            c.failed = 1;
            return false;
        }
        c.token = static_cast<unsigned short*>(p);
        c.tokenCapacity = cap;
    }
    c.token[c.tokenLength++] = u;
    c.token[c.tokenLength] = 0;
    return true;
}

// Appends units until the terminator text (of n units) or the end; true when
// the terminator was found and skipped.
bool TakeUntil(tag_XML_ParseContext& c, const char* end, int n) {
    for (;;) {
        if (c.pos >= c.length) return false;
        bool match = true;
        for (int i = 0; i < n && match; ++i) match = PeekAt(c, i) == static_cast<unsigned char>(end[i]);
        if (match) {
            for (int i = 0; i < n; ++i) ReadChar(c);
            return true;
        }
        if (!AddToToken(c, ReadChar(c))) return false;
    }
}

// Leading whitespace is dropped in and out of tags, so blanks between two tags make no text node,
// while blanks after the first other unit stay: "<a> x </a>" gives "x ". Outside a tag the next
// token is markup or a run of text up to "<"; inside one it is a name, a quoted value or
// punctuation. inTag, switched here, selects between the two. An unterminated comment or quoted
// value comes back as kTokEnd and ends the parse.
int ReadToken(tag_XML_ParseContext& c) {
    c.tokenLength = 0;
    if (c.token) c.token[0] = 0;
    unsigned short u;
    do u = ReadChar(c);
    while (u && IsSpace(u));
    if (!u) return c.tokenType = kTokEnd;
    // Must come before the plain "<!" case, which stops at the first ">" and would cut "<!-- a>b
    // -->" after the a.
    if (u == '<' && PeekAt(c, 0) == '!' && PeekAt(c, 1) == '-' && PeekAt(c, 2) == '-') {
        c.pos += 3;
        return c.tokenType = TakeUntil(c, "-->", 3) ? kTokComment : kTokEnd;
    }
    if (u == '<' && PeekAt(c, 0) == '!') {
        c.pos += 1;
        return c.tokenType = TakeUntil(c, ">", 1) ? kTokComment : kTokEnd;
    }
    if (!c.inTag) {
        if (u == '<') {
            c.inTag = 1;
            return c.tokenType = kTokOpen;
        }
        // The first unit is put back so that the loop below appends it like the rest.
        UnreadChar(c);
        while (c.pos < c.length && c.text[c.pos] != '<')
            if (!AddToToken(c, ReadChar(c))) return c.tokenType = kTokEnd;
        return c.tokenType = kTokText;
    }
    if (u == '>') {
        c.inTag = 0;
        return c.tokenType = kTokClose;
    }
    if (u == '=') return c.tokenType = kTokEquals;
    // Only a "/" or "?" directly before ">" closes the tag. In "</a>" or "<?xml" the same unit
    // falls through to the name case and becomes the first unit of the token, which ParseStep
    // looks at.
    if ((u == '/' || u == '?') && PeekAt(c, 0) == '>') {
        ReadChar(c);
        c.inTag = 0;
        return c.tokenType = u == '/' ? kTokEmptyEnd : kTokPIEnd;
    }
    // The value runs to the same kind of quote, so the other kind, ">" and "<" may all stand
    // inside it.
    if (u == '"' || u == '\'') {
        for (;;) {
            const unsigned short v = ReadChar(c);
            if (!v && c.pos >= c.length) return c.tokenType = kTokEnd;
            if (v == u) return c.tokenType = kTokText;
            if (!AddToToken(c, v)) return c.tokenType = kTokEnd;
        }
    }
    // The first unit is taken whatever it is, and only the following ones must be name units. This
    // also guarantees that a name token is never empty.
    if (!AddToToken(c, u)) return c.tokenType = kTokEnd;
    while (c.pos < c.length && IsNameUnit(c.text[c.pos]))
        if (!AddToToken(c, ReadChar(c))) return c.tokenType = kTokEnd;
    return c.tokenType = kTokName;
}

// Copies the current token into the new node, so it has to be called before the next ReadToken.
// The node is built in malloc memory, which is why both the failure path here and xmlFreeDoc run
// the string's destructor by hand before free. With an owner the node goes to the end of that
// node's children; otherwise the caller must attach it, or it is lost.
tag_XML_NodeInfo* xmlCreateXMLNode(tag_XML_ParseContext& c, tag_XML_NodeType type, tag_XML_NodeInfo* owner) {
    if (c.nodes >= kXmlMaxNodes) return nullptr;
    void* p = std::malloc(sizeof(tag_XML_NodeInfo));
    if (!p) return nullptr;
    tag_XML_NodeInfo* n = new (p) tag_XML_NodeInfo;
    n->type = type;
    n->next = nullptr;
    n->children = nullptr;
    if (c.tokenLength > 0) {
        unsigned short* units = n->text.GetBufferSetLength(c.tokenLength);
        if (!units) {
            n->text.~CVString();
            std::free(n);
            return nullptr;
        }
        std::memcpy(units, c.token, sizeof(unsigned short) * static_cast<size_t>(c.tokenLength));
    }
    c.nodes++;
    if (owner) {
        tag_XML_NodeInfo** link = &owner->children;
        while (*link) link = &(*link)->next;
        *link = n;
    }
    return n;
}

// The parent is the element on top of the stack, so a new element must be attached before it is
// pushed; afterwards it would become its own child. With nothing open the node joins the top-level
// chain, as "<a/>" does after "<?xml ...?>".
void AttachNode(tag_XML_ParseContext& c, tag_XML_NodeInfo* n) {
    if (!c.root) {
        c.root = c.lastTop = n;
    } else if (c.depth > 0) {
        tag_XML_NodeInfo*& last = c.lastChild[c.depth - 1];
        if (last)
            last->next = n;
        else
            c.stack[c.depth - 1]->children = n;
        last = n;
    } else {
        c.lastTop->next = n;
        c.lastTop = n;
    }
}

bool PushNode(tag_XML_ParseContext& c, tag_XML_NodeInfo* n) {
    // The two arrays grow in step. stackCapacity is raised only once both have succeeded, so a
    // failure of the second leaves each pointer valid and the old capacity true.
    if (c.depth >= c.stackCapacity) {
        const int cap = c.stackCapacity + 10;
        void* s = std::realloc(c.stack, sizeof(tag_XML_NodeInfo*) * static_cast<size_t>(cap));
        if (!s) return false;
        c.stack = static_cast<tag_XML_NodeInfo**>(s);
        void* l = std::realloc(c.lastChild, sizeof(tag_XML_NodeInfo*) * static_cast<size_t>(cap));
        if (!l) return false;
        c.lastChild = static_cast<tag_XML_NodeInfo**>(l);
        c.stackCapacity = cap;
    }
    c.stack[c.depth] = n;
    c.lastChild[c.depth] = nullptr;
    c.depth++;
    return true;
}

// ASCII case-insensitive comparison of a node's name with units.
bool SameNameNoCase(const CVString& name, const unsigned short* units, int n) {
    if (name.GetLength() != n) return false;
    for (int i = 0; i < n; ++i) {
        unsigned short a = name[i], b = units[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned short>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned short>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// One step of the parse loop; false ends the parse.
bool ParseStep(tag_XML_ParseContext& c) {
    switch (ReadToken(c)) {
        case kTokOpen: {
            if (ReadToken(c) != kTokName) return false;
            if (c.token[0] == '/') {
                // The "/" is skipped for the comparison, so "/B" closes an open "b". A name that
                // does not match the innermost open element ends the parse, with no search further
                // up the stack.
                if (c.depth == 0 || !SameNameNoCase(c.stack[c.depth - 1]->text, c.token + 1, c.tokenLength - 1))
                    return false;
                if (ReadToken(c) != kTokClose) return false;
                c.depth--;
                return true;
            }
            // Tested before the node is created, so the element past the bound never exists and
            // needs no freeing.
            if (c.depth >= kXmlMaxDepth) return false;
            tag_XML_NodeInfo* n = xmlCreateXMLNode(c, XML_NODE_ELEMENT, nullptr);
            if (!n) return false;
            AttachNode(c, n);
            return PushNode(c, n);
        }
        case kTokName: {
            tag_XML_NodeInfo* a = xmlCreateXMLNode(c, XML_NODE_ATTRIBUTE, nullptr);
            if (!a) return false;
            // Attached before the value is read: when "=" or the value is missing, as in "<a x/>",
            // the parse ends but x stays in the tree without a child.
            AttachNode(c, a);
            if (ReadToken(c) != kTokEquals) return false;
            const int t = ReadToken(c);
            // A value may be quoted or a bare name: y=two/> gives "two", since "/" is no name
            // unit, and then the end of the empty element.
            if (t != kTokText && t != kTokName) return false;
            return xmlCreateXMLNode(c, XML_NODE_TEXT, a) != nullptr;
        }
        case kTokClose:
            return c.depth > 0;
        case kTokEmptyEnd:
            if (c.depth == 0) return false;
            c.depth--;
            return true;
        case kTokPIEnd:
            if (c.depth == 0 || c.stack[c.depth - 1]->text[0] != '?') return false;
            c.depth--;
            return true;
        case kTokComment: {
            tag_XML_NodeInfo* n = xmlCreateXMLNode(c, XML_NODE_COMMENT, nullptr);
            if (!n) return false;
            AttachNode(c, n);
            return true;
        }
        case kTokText: {
            // Inside a tag this token is a quoted string, which is accepted only after "=".
            if (c.inTag) return false;
            tag_XML_NodeInfo* n = xmlCreateXMLNode(c, XML_NODE_TEXT, nullptr);
            if (!n) return false;
            AttachNode(c, n);
            return true;
        }
        default:
            return false;
    }
}

tag_XML_NodeInfo* ParseUnits(const unsigned short* text, int length) {
    if (!text || length <= 0) return nullptr;
    tag_XML_ParseContext c;
    std::memset(&c, 0, sizeof c);
    c.text = text;
    c.length = length;
    // However the loop ends, the nodes built so far are returned. They hold copies of their text,
    // so the token buffer and the stacks can go.
    while (ParseStep(c) && !c.failed) {
    }
    std::free(c.token);
    std::free(c.stack);
    std::free(c.lastChild);
    return c.root;
}

// Whole-file text as units: the byte-order mark or the declared encoding
// chooses UTF-16, UTF-8 or GBK.
bool DecodeFile(const unsigned char* bytes, unsigned long n, CVString& out) {
    const unsigned kUtf8 = 65001;
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        const unsigned long units = (n - 2) / 2;
        if (units == 0 || units > static_cast<unsigned long>(CVString::kMaxWideInput)) return false;
        unsigned short* p = out.GetBufferSetLength(static_cast<int>(units));
        if (!p) return false;
        // The low byte comes first: 30 57 becomes 0x5730. An odd last byte was already dropped by
        // the division above.
        for (unsigned long i = 0; i < units; ++i)
            p[i] = static_cast<unsigned short>(bytes[2 + 2 * i] | bytes[3 + 2 * i] << 8);
        // A zero unit ends the text as it does for any engine string.
        int len = 0;
        while (len < static_cast<int>(units) && p[len]) ++len;
        if (len != static_cast<int>(units)) out = CVString(out.Left(len));
        return len > 0;
    }
    unsigned codePage = 0;
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        codePage = kUtf8;
        bytes += 3;
        n -= 3;
    } else {
        static const char kDecl[] = "encoding=\"UTF-8\"";
        // Only a declaration lying wholly within the first 200 bytes counts, and it must match
        // byte for byte; otherwise codePage stays 0.
        const unsigned long window = n < 200 ? n : 200;
        const size_t dl = sizeof kDecl - 1;
        for (unsigned long i = 0; i + dl <= window; ++i)
            if (std::memcmp(bytes + i, kDecl, dl) == 0) codePage = kUtf8;
    }
    // One unit takes at most three bytes in UTF-8, hence the factor. A file holding nothing but
    // the mark has n == 0 by now.
    if (n == 0 || n > static_cast<unsigned long>(CVString::kMaxWideInput) * 3) return false;
    // Neither encoding gives more units than bytes, so n units suffice, and the extra zeroed one
    // ends the text even when all n are used.
    unsigned short* work = static_cast<unsigned short*>(std::calloc(n + 1, sizeof(unsigned short)));
    if (!work) return false;
    VUtil_MultiByteToWideChar(codePage, reinterpret_cast<const char*>(bytes), static_cast<int>(n), work,
                              static_cast<int>(n));
    out = CVString(work);  // more than 65534 units give an empty string
    std::free(work);
    return !out.IsEmpty();
}

}  // namespace

extern "C" {

tag_XML_NodeInfo* xmlParseBuff(CVString& text) { return ParseUnits(text, text.GetLength()); }

tag_XML_NodeInfo* xmlParseFile(CVString& path) {
    CVFile f;
    if (!f.Open(path, CVFile::kRead)) return nullptr;
    const long n = f.GetLength();
    if (n <= 0) return nullptr;
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
    if (!bytes) return nullptr;
    const bool whole = f.Read(bytes, static_cast<unsigned long>(n)) == static_cast<unsigned long>(n);
    f.Close();
    CVString text;
    const bool ok = whole && DecodeFile(bytes, static_cast<unsigned long>(n), text);
    std::free(bytes);
    return ok ? xmlParseBuff(text) : nullptr;
}

int xmlIsBlankNode(tag_XML_NodeInfo* node) { return node && node->type != XML_NODE_ELEMENT ? 1 : 0; }

CVString* xmlNodeListGetString(tag_XML_NodeInfo*, tag_XML_NodeInfo* node, int) {
    return node && node->type == XML_NODE_TEXT ? &node->text : nullptr;
}

// Searches node and its following siblings, so callers pass an element's children, not the
// element. The first non-empty match decides, and its first child must be text; an attribute left
// without a value gives null. The result points into the tree and is valid until xmlFreeDoc.
CVString* xmlGetProp(tag_XML_NodeInfo* document, tag_XML_NodeInfo* node, const unsigned short* name) {
    if (!name) return nullptr;
    for (; node; node = node->next)
        if (node->text.Compare(name) == 0 && !node->text.IsEmpty())
            return xmlNodeListGetString(document, node->children, 1);
    return nullptr;
}

// Frees the siblings after node as well as everything below it, so only the root may be passed;
// null is accepted.
void xmlFreeDoc(tag_XML_NodeInfo* node) {
    // The pending nodes form one list through their next links; a node's
    // children are moved to the front one at a time, so the walk needs no
    // stack however deep the tree is.
    while (node) {
        // With children b and c under a, b is unlinked and put in front of a, freed, and a is
        // visited again to release c before itself.
        if (node->children) {
            tag_XML_NodeInfo* child = node->children;
            node->children = child->next;
            child->next = node;
            node = child;
            continue;
        }
        tag_XML_NodeInfo* next = node->next;
        node->text.~CVString();
        std::free(node);
        node = next;
    }
}

}  // extern "C"

}  // namespace zmengine
