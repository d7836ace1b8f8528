// DDF files into descriptor trees, and the dispatch of a plug-in's commands
// against them.
#include "PDS_VP.h"
#include "DM_NoMemory.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "MHA_ILogger.h"
#include "PDS_DMPluginBase.h"
#include "PDS_PluginTree.hpp"
#include "PLang_Charset.h"
#include "PIO_File.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PUtil_HashMap.h"
#include "PXML_PullParser.h"

namespace {

// ---- the element-name table ----

enum class Kind : uint8_t { Node, NodeName, Properties, Access, Format, Occurrence, Scope, CaseSense, Text, Nothing };
// Numbering starts at 1 because readProperties uses 0 for "no text element open".
enum TextField : uint32_t { kDescription = 1, kTitle = 2, kType = 3 };

// The kind decides how code is read: a bit to add for Access, a value to store for Format,
// Occurrence, Scope and CaseSense, a TextField for Text. The other kinds leave it unused.
struct Element {
    const char16_t *name;
    Kind kind;
    uint32_t code;
};

// The hash map keeps pointers into this array, so it must outlive every map. MIME and DDFName
// share one field, and the later one in the file wins. Node, NodeName and DFProperties have no
// effect in handleElement; parseNode and readProperties recognise the ones they need by comparing
// text.
const Element kElements[] = {
    {u"Node", Kind::Node, 0},
    {u"NodeName", Kind::NodeName, 0},
    {u"DFProperties", Kind::Properties, 0},
    {u"Add", Kind::Access, PDS_ME_CMD_ADD},
    {u"Copy", Kind::Access, PDS_ME_CMD_COPY},
    {u"Delete", Kind::Access, PDS_ME_CMD_DELETE},
    {u"Exec", Kind::Access, PDS_ME_CMD_EXEC},
    {u"Get", Kind::Access, PDS_ME_CMD_GET},
    {u"Replace", Kind::Access, PDS_ME_CMD_REPLACE},
    {u"b64", Kind::Format, PDS_VP_FORMAT_B64},
    {u"bin", Kind::Format, PDS_VP_FORMAT_BIN},
    {u"bool", Kind::Format, PDS_VP_FORMAT_BOOL},
    {u"chr", Kind::Format, PDS_VP_FORMAT_CHR},
    {u"int", Kind::Format, PDS_VP_FORMAT_INT},
    {u"node", Kind::Format, PDS_VP_FORMAT_NODE},
    {u"null", Kind::Format, PDS_VP_FORMAT_NULL},
    {u"xml", Kind::Format, PDS_VP_FORMAT_XML},
    {u"date", Kind::Format, PDS_VP_FORMAT_DATE},
    {u"time", Kind::Format, PDS_VP_FORMAT_TIME},
    {u"float", Kind::Format, PDS_VP_FORMAT_FLOAT},
    {u"One", Kind::Occurrence, PDS_VP_OCC_ONE},
    {u"ZeroOrOne", Kind::Occurrence, PDS_VP_OCC_ZERO_OR_ONE},
    {u"ZeroOrMore", Kind::Occurrence, PDS_VP_OCC_ZERO_OR_MORE},
    {u"OneOrMore", Kind::Occurrence, PDS_VP_OCC_ONE_OR_MORE},
    {u"ZeroOrN", Kind::Occurrence, PDS_VP_OCC_ZERO_OR_N},
    {u"OneOrN", Kind::Occurrence, PDS_VP_OCC_ONE_OR_N},
    {u"Permanent", Kind::Scope, PDS_VP_SCOPE_PERMANENT},
    {u"Dynamic", Kind::Scope, PDS_VP_SCOPE_DYNAMIC},
    {u"CS", Kind::CaseSense, PDS_VP_CASE_SENSE},
    {u"CIS", Kind::CaseSense, PDS_VP_CASE_INSENSE},
    {u"Description", Kind::Text, kDescription},
    {u"DFTitle", Kind::Text, kTitle},
    {u"MIME", Kind::Text, kType},
    {u"DDFName", Kind::Text, kType},
    {u"DefaultValue", Kind::Nothing, 0},
    {u"RTProperties", Kind::Nothing, 0},
};

// A new name in the table needs its characters weighed and its bucket checked against the others,
// or the distinct buckets are lost. Lookups would still be right, since equalNames decides between
// names in one bucket.
constexpr uint32_t kBuckets = 39;

// Weights of the characters the table's names use, chosen so that the sums
// of the names fall into distinct buckets of 39 ("Copy" into bucket 0);
// every other unit weighs nothing.
uint32_t weight(PLang_UChar c)
{
    // Case matters: "Node" sums to 14+36+36+21 = 107, bucket 29, while "node" sums to 37+36+36+21
    // = 130, bucket 13.
    switch (c) {
    case '4': return 34;
    case '6': return 28;
    case 'A': return 11;
    case 'C': return 2;
    case 'D': return 22;
    case 'E': return 28;
    case 'F': return 21;
    case 'G': return 32;
    case 'I': return 26;
    case 'M': return 25;
    case 'N': return 14;
    case 'O': return 16;
    case 'P': return 31;
    case 'R': return 4;
    case 'S': return 8;
    case 'T': return 13;
    case 'V': return 28;
    case 'Z': return 20;
    case 'a': return 23;
    case 'b': return 17;
    case 'c': return 22;
    case 'd': return 36;
    case 'e': return 21;
    case 'h': return 25;
    case 'i': return 17;
    case 'l': return 9;
    case 'm': return 32;
    case 'n': return 37;
    case 'o': return 36;
    case 'p': return 12;
    case 'r': return 4;
    case 's': return 29;
    case 't': return 31;
    case 'u': return 6;
    case 'x': return 25;
    case 'y': return 28;
    default: return 0;
    }
}

// Gives the plain sum, not yet reduced to a bucket. Letter order does not count, and a null or
// empty key hashes to 0.
DM_Status hashName(const void *key, uint32_t *hash)
{
    uint32_t sum = 0;
    for (auto *p = static_cast<const PLang_UChar *>(key); p != nullptr && *p != 0; ++p)
        sum += weight(*p);
    *hash = sum;
    return 0;
}

using pds_plugin::sameText;

// Returns 1 for equal, the opposite of the strcmp convention.
int32_t equalNames(const void *a, const void *b)
{
    return sameText(static_cast<const PLang_UChar *>(a), static_cast<const PLang_UChar *>(b)) ? 1 : 0;
}

const PLang_UChar *units(const char16_t *s) { return reinterpret_cast<const PLang_UChar *>(s); }

// The casts drop const just to fit the map's interface; keys and values stay the static table's
// own. After a failed put the remaining ones are skipped, and a map already made is left in *out
// for the caller to destroy.
DM_Status makeTable(PUtil_HashMap **out)
{
    DM_Status st = PUtil_HashMap_createHashMap(kBuckets, 100, equalNames, hashName, nullptr, out);
    for (const Element &e : kElements)
        if (st == 0)
            st = PUtil_HashMap_put(*out, const_cast<PLang_UChar *>(units(e.name)), const_cast<Element *>(&e));
    return st;
}

// ---- descriptor trees ----

// One node with its texts and child array, not its children.
void freeOne(PDS_VP_DMDFNode *d)
{
    free(d->children);
    PLang_UString_destoryUString(d->name);
    PLang_UString_destoryUString(d->description);
    PLang_UString_destoryUString(d->title);
    PLang_UString_destoryUString(d->type);
    free(d);
}

// Needs no memory of its own, which is why freeNode can fall back on it, but its stack use grows
// with the depth of the tree.
void freeRecursively(PDS_VP_DMDFNode *d)
{
    for (PDS_VP_DMDFNode **c = d->children; c != nullptr && *c != nullptr; ++c)
        freeRecursively(*c);
    freeOne(d);
}

void freeNode(PDS_VP_DMDFNode *n)
{
    if (n == nullptr)
        return;
    // Iteratively, so that a deep tree cannot exhaust the stack; without
    // the memory for the work list, what is left goes by recursion.
    std::vector<PDS_VP_DMDFNode *> todo;
    // These two record how far the loop got, for the handler below: d is the node taken off the
    // list but not yet freed, pushed the number of its children already on the list. If the very
    // first push_back throws, they still describe the whole tree.
    PDS_VP_DMDFNode *d = n;
    size_t pushed = 0;
    try {
        todo.push_back(n);
        while (!todo.empty()) {
            d = todo.back();
            todo.pop_back();
            pushed = 0;
            // The children must be on the list before freeOne, which frees the array they are read
            // from.
            for (PDS_VP_DMDFNode **c = d->children; c != nullptr && *c != nullptr; ++c, ++pushed)
                todo.push_back(*c);
            freeOne(d);
            d = nullptr;
        }
    } catch (const std::bad_alloc &) {
        if (d != nullptr) {
            for (size_t i = pushed; d->children != nullptr && d->children[i] != nullptr; ++i)
                freeRecursively(d->children[i]);
            freeOne(d);
        }
        for (PDS_VP_DMDFNode *t : todo)
            freeRecursively(t);
    }
}

// On success the parent owns the child. On failure the old array is intact and the child remains
// the caller's to free.
DM_Status appendChild(PDS_VP_DMDFNode *parent, PDS_VP_DMDFNode *child)
{
    size_t count = 0;
    while (parent->children != nullptr && parent->children[count] != nullptr)
        ++count;
    // One slot for the child and one for the closing null that every walk over children stops at.
    // With three children present, five slots are asked for, the child goes to index 3 and the
    // null to index 4.
    auto *grown = static_cast<PDS_VP_DMDFNode **>(realloc(parent->children, (count + 2) * sizeof(PDS_VP_DMDFNode *)));
    if (grown == nullptr)
        return 1;
    grown[count] = child;
    grown[count + 1] = nullptr;
    parent->children = grown;
    return 0;
}

// Borrows the parser and the table; readDescriptor destroys both. The methods share the parser's
// position: readProperties consumes up to the end of DFProperties and parseNode up to the end of
// its Node, so each caller resumes just behind that tag.
struct Reader {
    PXML_PullParser *p;
    PUtil_HashMap *table;

    DM_Status next(uint32_t *ev) { return p->ops->next(p, ev); }

    // The current tag's local name, a new copy; null when it has none.
    PLang_UChar *localName()
    {
        PLang_UChar *name = nullptr;
        p->ops->getLocalName(p, &name);
        return name;
    }

    bool tagIs(const char16_t *want)
    {
        PLang_UChar *name = localName();
        bool is = name != nullptr && sameText(name, units(want));
        PLang_UString_destoryUString(name);
        return is;
    }

    // Takes ownership of text. A second text for the same field replaces the first and is not
    // appended to it, so a value delivered in several text events would keep just its last piece.
    static void replaceText(PLang_UString &field, PLang_UChar *text)
    {
        PLang_UString_destoryUString(field);
        field = text;
    }

    // Applies one start tag to the node. Access bits accumulate, since a node may allow several
    // commands; for the other properties the last tag wins. A name outside the table is ignored
    // and is no error.
    DM_Status handleElement(PDS_VP_DMDFNode *n, uint32_t *selected)
    {
        PLang_UChar *name = localName();
        if (name == nullptr) {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_VP_HandleDFElement() pName is NULL");
            return 1;
        }
        void *found = nullptr;
        DM_Status st = PUtil_HashMap_get(table, name, &found);
        PLang_UString_destoryUString(name);
        if (st == PUTIL_E_NOT_FOUND)
            return 0;
        if (st != 0) {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_VP_HandleDFElement() PUtil_HashMap_get() returned error %d",
                   static_cast<int>(st));
            return st;
        }
        const auto *e = static_cast<const Element *>(found);
        switch (e->kind) {
        case Kind::Access: n->accessType |= e->code; break;
        case Kind::Format: n->format = e->code; break;
        case Kind::Occurrence: n->occurrence = e->code; break;
        case Kind::Scope: n->scope = e->code; break;
        case Kind::CaseSense: n->caseSense = e->code; break;
        // Just remembers the field; the text itself arrives with a later event in readProperties.
        case Kind::Text: *selected = e->code; break;
        default: break;
        }
        return 0;
    }

    // Expects the parser just behind the DFProperties start tag. The elements are read flat,
    // without tracking depth: wrapper tags are not in the table and fall through, and the tags
    // inside them carry the meaning.
    DM_Status readProperties(PDS_VP_DMDFNode *n)
    {
        uint32_t selected = 0;
        for (;;) {
            uint32_t ev = 0;
            DM_Status st = next(&ev);
            if (st != 0)
                return st;
            // The document ended before DFProperties was closed; without this return the loop
            // would have no end tag to stop at.
            if (ev == PXML_END_DOCUMENT)
                return PXML_E_NOT_WELL_FORMED;
            if (ev == PXML_START_TAG) {
                if ((st = handleElement(n, &selected)) != 0)
                    return st;
            } else if ((ev == PXML_TEXT || ev == PXML_CDSECT) && selected != 0) {
                PLang_UChar *text = nullptr;
                p->ops->getText(p, &text);
                replaceText(selected == kDescription ? n->description : selected == kTitle ? n->title : n->type, text);
            } else if (ev == PXML_END_TAG) {
                // Any end tag closes the selection, so white space between elements is not stored.
                // For a Description, the start tag sets selected to 1, the text goes to
                // description, and the end tag sets it back to 0.
                selected = 0;
                if (tagIs(u"DFProperties"))
                    return 0;
            }
        }
    }

    // One Node, from after its start tag to its end tag. Nested Nodes are
    // kept on an explicit stack rather than by recursion.
    DM_Status parseNode(PDS_VP_DMDFNode **out)
    {
        // The path from the outermost Node to the current one. Each Node is attached to its parent
        // as soon as it is opened, so freeing the front of this stack frees everything built so
        // far.
        std::vector<PDS_VP_DMDFNode *> open;
        // Runs parallel to open: whether the parser is inside that Node's NodeName. Text elsewhere
        // in the Node is skipped.
        std::vector<uint8_t> inName;
        DM_Status st = 0;
        auto push = [&]() {
            auto *n = static_cast<PDS_VP_DMDFNode *>(calloc(1, sizeof(PDS_VP_DMDFNode)));
            if (n == nullptr) {
                DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_VP_ParseNode() pstDMDFNode is NULL");
                return false;
            }
            // From here on the parent owns n. If attaching fails, n has no texts or children yet,
            // so a plain free is enough.
            if (!open.empty() && appendChild(open.back(), n) != 0) {
                free(n);
                return false;
            }
            // Out of memory fails the Node (1) as the record's would.
            try {
                open.push_back(n);
            } catch (const std::bad_alloc &) {
                // Only an outermost Node has no owner at this point; a nested one already hangs
                // from its parent and is freed with the tree.
                if (open.empty())
                    free(n);
                return false;
            }
            try {
                inName.push_back(0);
            } catch (const std::bad_alloc &) {
                return false;
            }
            return true;
        };
        if (!push()) {
            // The stack is not empty if the Node got onto open but its flag did not fit into
            // inName; the Node is then freed through the stack.
            if (!open.empty())
                freeNode(open.front());
            return 1;
        }
        while (st == 0) {
            uint32_t ev = 0;
            if ((st = next(&ev)) != 0)
                break;
            // Taken before the event is handled, so it still names the Node being closed after the
            // stack has been popped.
            PDS_VP_DMDFNode *n = open.back();
            if (ev == PXML_END_DOCUMENT) {
                st = PXML_E_NOT_WELL_FORMED;
            } else if (ev == PXML_START_TAG) {
                PLang_UChar *name = localName();
                if (sameText(name, units(u"NodeName")))
                    inName.back() = 1;
                else if (sameText(name, units(u"Node")))
                    st = push() ? 0 : 1;
                else if (sameText(name, units(u"DFProperties")))
                    st = readProperties(n);
                PLang_UString_destoryUString(name);
            } else if ((ev == PXML_TEXT || ev == PXML_CDSECT) && inName.back()) {
                PLang_UChar *text = nullptr;
                p->ops->getText(p, &text);
                replaceText(n->name, text);
            } else if (ev == PXML_END_TAG) {
                PLang_UChar *name = localName();
                if (sameText(name, units(u"NodeName"))) {
                    inName.back() = 0;
                } else if (sameText(name, units(u"Node"))) {
                    open.pop_back();
                    inName.pop_back();
                    // The outermost Node is closed: n is the finished tree, and it passes to the
                    // caller.
                    if (open.empty()) {
                        PLang_UString_destoryUString(name);
                        *out = n;
                        return 0;
                    }
                }
                PLang_UString_destoryUString(name);
            }
        }
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_VP_ParseNode() Error occured with Errorcode = %d",
               static_cast<int>(st));
        // The stack cannot be empty here, because the function returns as soon as the last Node is
        // closed. Nested Nodes, finished or not, go with the outermost one.
        freeNode(open.front());
        return st;
    }
};

// The file's UTF-8 and UTF-16 paths under the data directory's "ddf/".
DM_Status ddfPath(const PLang_UChar *fileName, std::string &bytes, PLang_UChar **path)
{
    PLang_Char *dir = nullptr;
    DM_Status st = PIO_DataDir_getPath("ddf/", &dir);
    if (st != 0)
        return 1;
    // Held before the string work below, which can throw for lack of memory.
    DM_Freed<PLang_Char> dirHeld(dir);
    bytes = reinterpret_cast<char *>(dir);
    PLang_Char *name = nullptr;
    uint32_t nameLen = 0;
    if (PLang_UString_getBytes(fileName, PLANG_TO_END, PLANG_CHARSET_UTF8, &name, &nameLen) != 0)
        return 1;
    DM_Freed<PLang_Char> nameHeld(name);
    bytes.append(reinterpret_cast<char *>(name), nameLen);
    uint32_t len = 0;
    // Converted from the joined bytes, so that the path given to stat and the one given to the
    // parser name the same file. The caller destroys it.
    return PLang_UString_createUStringFromCharset(reinterpret_cast<const PLang_Char *>(bytes.c_str()), PLANG_TO_END,
                                                  PLANG_CHARSET_UTF8, path, &len) == 0
               ? 0
               : 1;
}

DM_Status readDescriptor(const PLang_UChar *fileName, PDS_VP_PluginDescriptor *d)
{
    std::string bytes;
    PLang_UChar *path = nullptr;
    if (ddfPath(fileName, bytes, &path) != 0)
        return 1;
    struct stat info;
    // Checked before a parser is made, so that an absent file gets its own code and is not
    // reported as a parse error.
    if (stat(bytes.c_str(), &info) != 0) {
        PLang_UString_destoryUString(path);
        return PDS_VP_E_NO_DDF;
    }
    Reader r{nullptr, nullptr};
    DM_Status st = PXML_XML_PullParser_createPullParser(0, nullptr, &r.p);
    if (st == 0)
        st = makeTable(&r.table);
    PXML_PullParserParameter *prm = nullptr;
    if (st == 0 && (st = r.p->ops->getParameter(r.p, &prm)) == 0) {
        prm->checkWellFormed = prm->whiteSpaceInText = prm->normalizeLineEnds = 1;
        prm->normalizeAttrValues = prm->namespaces = prm->expandAttrEntities = 1;
        // A text with an entity reference stays one text.
        prm->entityMode = 2;
        st = r.p->ops->setInputSourceFileName(r.p, path);
    }
    while (st == 0) {
        uint32_t ev = 0;
        // Between top-level Nodes the end of the document is the normal way out; inside a Node,
        // parseNode treats it as an error.
        if ((st = r.next(&ev)) != 0 || ev == PXML_END_DOCUMENT)
            break;
        if (ev == PXML_START_TAG && r.tagIs(u"Node")) {
            PDS_VP_DMDFNode *root = nullptr;
            if ((st = r.parseNode(&root)) == 0) {
                // If the document has several top-level Nodes, the last one read becomes the root
                // and the earlier ones are freed. When a later one fails to parse, the earlier
                // root stays in d and goes when the caller destroys the descriptor.
                freeNode(d->root);
                d->root = root;
            }
        }
    }
    PUtil_HashMap_destroyHashMap(r.table);
    if (r.p != nullptr)
        r.p->ops->destroyPullParser(r.p);
    PLang_UString_destoryUString(path);
    return st;
}

// ---- dispatch ----

PDS_DMPluginBase *base(void *plugin) { return static_cast<PDS_DMPluginBase *>(plugin); }

// Adds one command for the plug-in. uri and node are borrowed from the tree, and data too unless
// owned is set. On failure the list is as before and the caller still has to free data it meant to
// hand over.
DM_Status addItem(PDS_VP_PluginCommands *list, PDS_IMENode *n, PDS_VP_DMDFNode *ddf, uint8_t *data, uint8_t owned)
{
    // Raised first because realloc below needs the new size; both failure paths lower it again, so
    // count keeps matching the filled entries that freeList walks.
    list->count++;
    auto *item = static_cast<PDS_VP_NodeCommand *>(calloc(1, sizeof(PDS_VP_NodeCommand)));
    if (item == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_VP_HandleNodeCommands() Allocation of memory to NodeCommand failed");
        list->count--;
        return 1;
    }
    auto *grown = static_cast<PDS_VP_NodeCommand **>(realloc(list->items, list->count * sizeof(PDS_VP_NodeCommand *)));
    if (grown == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_VP_HandleNodeCommands() Reallocation of memory to");
        list->count--;
        free(item);
        return 1;
    }
    item->uri = n->uri;
    item->data = data;
    item->dataOwned = owned;
    item->node = n;
    item->scope = ddf->scope;
    list->items = grown;
    list->items[list->count - 1] = item;
    return 0;
}

// Decides whether a node needs the plug-in at all. Returning 0 without adding an item is a normal
// outcome.
DM_Status collectItem(PDS_DMPluginBase *b, PDS_IMENode *n, uint32_t command, PDS_VP_DMDFNode *ddf,
                      PDS_VP_PluginCommands *list)
{
    // A snapshot of the request, so the tests below see it as it came in, whatever the calls in
    // between do to the node's flags.
    const uint32_t r = n->propertyFlags;
    const uint32_t valueOrExists = PDS_ME_PROP_VALUE | PDS_ME_PROP_EXISTS;
    // Nothing was asked of this node itself; handleNodes still goes on to its children.
    if (r == 0)
        return 0;
    if (command == PDS_ME_CMD_GET) {
        if (r & 0xFFu) {
            PDS_DMPluginBase_handleNodeProperties(b, n, ddf);
            // Receives a command status, not a length, hence the comparison with 200.
            uint32_t size = 0;
            // A Size answered from the value as it stands now is answered
            // again from the value the plug-in serves.
            if ((r & PDS_ME_PROP_SIZE) && PDS_IMENode_getCommandStatus(n, PDS_ME_PROP_SIZE, &size) == 0 && size == 200)
                PDS_IMENode_setTempCmd(n, PDS_ME_PROP_SIZE);
        }
        // With neither Value nor Exists asked for, the plug-in is needed just for a Size on a node
        // that is not of format node. Size alone on a chr node gives a Get item; Size alone on an
        // inner node, or Name alone, gives none.
        if ((r & valueOrExists) == 0 && (ddf->format == PDS_VP_FORMAT_NODE || (r & PDS_ME_PROP_SIZE) == 0))
            return 0;
        // A Size can be told only from the value, so it asks the plug-in for a Get as a Value
        // does; Exists by itself is the cheaper question.
        list->commandType = (r & (PDS_ME_PROP_VALUE | PDS_ME_PROP_SIZE)) ? PDS_VP_CMD_GET : PDS_VP_CMD_EXISTS;
        return addItem(list, n, ddf, n->value, 0);
    }
    // A Replace that touches neither value nor existence concerns the plug-in just as a rename of
    // a dynamic node. The item then carries the new name in UTF-8 as its data, and not the node's
    // value.
    if (command == PDS_ME_CMD_REPLACE && (r & valueOrExists) == 0) {
        if (ddf->scope != PDS_VP_SCOPE_DYNAMIC || (r & PDS_ME_PROP_NAME) == 0)
            return 0;
        PLang_Char *name = nullptr;
        uint32_t len = 0;
        if (n->props == nullptr || n->props->Name == nullptr ||
            PLang_UString_getBytes(n->props->Name, PLANG_TO_END, PLANG_CHARSET_UTF8, &name, &len) != 0)
            return 1;
        // The name was allocated for this item, so the flag 1 makes freeList free it; if no item
        // was made, it is freed here.
        DM_Status st = addItem(list, n, ddf, reinterpret_cast<uint8_t *>(name), 1);
        if (st != 0)
            free(name);
        return st;
    }
    return addItem(list, n, ddf, n->value, 0);
}

// Walks the command tree and the descriptor tree in step, so that each node is judged by its own
// descriptor.
DM_Status handleNodes(PDS_DMPluginBase *b, uint32_t command, PDS_IMENode *n, PDS_VP_DMDFNode *ddf,
                      PDS_VP_PluginCommands *list)
{
    if (ddf == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_VP_HandleNodes() pCurrentNodeDDF pointer is NULL");
        return 1;
    }
    // The node's item is added before those of its children, so a parent comes ahead of its
    // descendants in the list.
    DM_Status st = collectItem(b, n, command, ddf, list);
    if (st != 0 || ddf->children == nullptr)
        return st;
    // A child's failure does not stop its siblings.
    return pds_plugin::eachDescribedChild(n, ddf, [&](PDS_IMENode *child, PDS_VP_DMDFNode *found) {
        handleNodes(b, command, child, found, list);
        return DM_Status(0);
    });
}

// Frees the items with their results and the data they own. Nodes and uris belong to the command
// tree and stay.
void freeList(PDS_VP_PluginCommands *list)
{
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        PLang_UString_destoryUString(item->result);
        if (item->dataOwned)
            free(item->data);
        free(item);
    }
    free(list->items);
    free(list);
}

} // namespace

extern "C" {

DM_Status PDS_VP_GetPluginDescriptor(const PLang_UChar *fileName, PDS_VP_PluginDescriptor **out)
{
    // Also the answer for a null argument or a failed calloc, where the reading is skipped.
    DM_Status st = 1;
    auto *d = fileName != nullptr && out != nullptr
                  ? static_cast<PDS_VP_PluginDescriptor *>(calloc(1, sizeof(PDS_VP_PluginDescriptor)))
                  : nullptr;
    // Reading uses strings and vectors that can throw, and an exception must not leave this C
    // entry point.
    if (d != nullptr)
        st = dmCatchNoMemory(1u, [&]() { return readDescriptor(fileName, d); });
    if (st == 0) {
        d->supportedProperties = 0xFF;
        d->servingMode = 2;
        *out = d;
    } else {
        // Takes a null d as well as one with a root from a Node read before the error. *out is not
        // written.
        PDS_VP_DestroyPluginDescriptor(d);
    }
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_VP_GetPluginDescriptor() returned with errorcode = %d",
           static_cast<int>(st));
    return st;
}

void PDS_VP_DestroyDMDFNode(PDS_VP_DMDFNode *node) { freeNode(node); }

void PDS_VP_DestroyPluginDescriptor(PDS_VP_PluginDescriptor *descriptor)
{
    if (descriptor == nullptr)
        return;
    freeNode(descriptor->root);
    free(descriptor);
}

// The bucket a name falls into: "Copy" sums to 78 and gives 0, "Get" sums to 84 and gives 6.
uint32_t PDS_VP_elementBucket(const PLang_UChar *name)
{
    uint32_t h = 0;
    hashName(name, &h);
    return h % kBuckets;
}

// PDS_VP_SERVE_ITEMS means *out holds a list for the plug-in to work through and pass to
// PDS_VP_HandleCommandComplete, which frees it. 0 means there was nothing to serve and the engine
// has already been told to go on. With any other result, as with 0, *out is not written.
DM_Status PDS_VP_HandleCommand(void *plugin, uint32_t command, PDS_IMENode *node, PDS_VP_PluginCommands **out)
{
    PDS_DMPluginBase *b = base(plugin);
    if (b == nullptr || b->descriptor == nullptr || out == nullptr)
        return 1;
    b->command = command;
    b->node = node;
    auto *list = static_cast<PDS_VP_PluginCommands *>(calloc(1, sizeof(PDS_VP_PluginCommands)));
    if (list == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_VP_HandleCommand() Allocation of memory to pstPluginCommands failed");
        return 1;
    }
    DM_Status st = node != nullptr ? dmCatchNoMemory(1u, [&]() {
        return handleNodes(b, command, node, b->descriptor->root, list);
    })
                                   : 1;
    if (st != 0) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_VP_HandleCommand() Error occured errorcode = %d",
               static_cast<int>(st));
        freeList(list);
        return st;
    }
    // A Get is absent here because collectItem has already chosen between Get and Exists from the
    // properties asked for.
    switch (command) {
    case PDS_ME_CMD_ADD: list->commandType = PDS_VP_CMD_ADD; break;
    case PDS_ME_CMD_DELETE: list->commandType = PDS_VP_CMD_DELETE; break;
    case PDS_ME_CMD_EXEC: list->commandType = PDS_VP_CMD_EXEC; break;
    case PDS_ME_CMD_REPLACE: list->commandType = PDS_VP_CMD_REPLACE; break;
    default: break;
    }
    if (list->count > 0) {
        *out = list;
        return PDS_VP_SERVE_ITEMS;
    }
    freeList(list);
    PDS_DMPluginBase_continueImpl(b, b->engine);
    return 0;
}

// Ends what PDS_VP_HandleCommand began: the status and result in each item are carried over to its
// node, then the engine goes on. Once both arguments pass the null test the list is consumed, and
// the caller must not use it again.
DM_Status PDS_VP_HandleCommandComplete(void *plugin, PDS_VP_PluginCommands *list)
{
    PDS_DMPluginBase *b = base(plugin);
    if (b == nullptr || list == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_VP_HandleCommandComplete() NULL parameter is passed");
        return 1;
    }
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        PDS_IMENode *n = item->node;
        // For Exists the status is the whole answer, so result is not looked at.
        if (list->commandType == PDS_VP_CMD_EXISTS) {
            PDS_IMENode_setCommandStatus(n, PDS_ME_PROP_EXISTS, item->status, 0);
            continue;
        }
        if (item->result != nullptr) {
            PDS_DMPluginBase_setConstValueStatus(n, item->status, item->result, PLANG_TO_END, 1);
        } else {
            // A Get's Size is completed from the value below.
            uint32_t rest = n->propertyFlags;
            // For other commands, all requested properties take the item's status. A Get of Value
            // and Size that ends with 404 and no result gives Value 404 here, and Size 500 below.
            if (list->commandType == PDS_VP_CMD_GET)
                rest &= ~PDS_ME_PROP_SIZE;
            PDS_IMENode_setCommandStatus(n, rest, item->status, 0);
        }
        // Comes after the value has been set, so that the size is that of the value just served. A
        // null value counts as size 0, and if any step fails the Size is answered with 500.
        if (list->commandType == PDS_VP_CMD_GET && (n->propertyFlags & PDS_ME_PROP_SIZE)) {
            PDS_IMEProp *props = nullptr;
            bool made = item->status == 200 && PDS_IMENode_getRTProperties(n, &props) == 0 &&
                        PDS_IMEProp_setSizeProperty(
                            props, pds_plugin::decimalUnits(n->value != nullptr ? n->valueSize : 0).get()) == 0;
            PDS_IMENode_setCommandStatus(n, PDS_ME_PROP_SIZE, made ? 200 : 500, 0);
        }
    }
    freeList(list);
    return PDS_DMPluginBase_continueImpl(b, b->engine);
}

} // extern "C"
