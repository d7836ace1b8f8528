// TNDS: a management subtree written as SyncML / MgmtTree / Node elements
// through either stream writer, and read back through either pull parser.
#include <string>
#include <vector>

#include "PDS_ITNDS.h"
#include "DM_NoMemory.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PXML_PullParser.h"
#include "PXML_StreamWriter.h"
#include "PXML_WBStreamWriter.h"
#include "PXML_WBXML_PullParser.h"

namespace {

using U = std::basic_string<PLang_UChar>;

// Widens plain ASCII into the parser's and writer's character type, one unit per byte. Callers
// pass u("...").c_str() straight into a call, and the temporary string lives until that call has
// returned.
U u(const char *s)
{
    U out;
    // The cast goes through uint8_t so that a byte of 0x80 or above is not sign-extended where
    // char is signed.
    while (*s != 0)
        out.push_back(static_cast<uint8_t>(*s++));
    return out;
}

// Exact comparison of a wide text with an ASCII literal. "NodeName" against "Node" leaves the loop
// with a at its end but s still on 'N', so it is no match. A null s matches nothing, not even an
// empty literal.
bool is(const PLang_UChar *s, const char *a)
{
    if (s == nullptr)
        return false;
    // The terminator of s differs from any non-zero *a, so a shorter s ends the loop before it is
    // read past its end.
    while (*a != 0 && *s == static_cast<uint8_t>(*a)) {
        ++s;
        ++a;
    }
    return *a == 0 && *s == 0;
}

// ---- encoding ----

struct Enc {
    PXML_StreamWriter *w = nullptr;
    // Sticky status: once it is not PLANG_OK, the methods below write nothing more. That is why
    // the encoding functions can string calls together without checks and look at st once at the
    // end.
    DM_Status st = PLANG_OK;

    void start(const char *name)
    {
        if (st == PLANG_OK)
            st = w->ops->writeStartElement(w, u(name).c_str());
    }
    void end()
    {
        if (st == PLANG_OK)
            st = w->ops->writeEndElement(w);
    }
    void text(const PLang_UChar *t)
    {
        // Null and empty texts are left out, so element() with such a text gives a start tag
        // directly followed by its end tag.
        if (st == PLANG_OK && t != nullptr && t[0] != 0)
            st = w->ops->writeCharacters(w, t);
    }
    void element(const char *name, const PLang_UChar *t)
    {
        start(name);
        text(t);
        end();
    }
    // For values that are spelled as an element name: a Format of "chr" becomes an empty chr
    // element inside Format. A null or empty name writes nothing and is no error.
    void emptyNamed(const PLang_UChar *name)
    {
        if (st == PLANG_OK && name != nullptr && name[0] != 0 && (st = w->ops->writeStartElement(w, name)) == PLANG_OK)
            st = w->ops->writeEndElement(w);
    }
};

uint32_t sizeStatus(PDS_IMENode *n)
{
    // Starts at 0 so that a node with no status recorded for Size does not pass for 200 in
    // encodeProperties.
    uint32_t status = 0;
    PDS_IMENode_getCommandStatus(n, PDS_ME_PROP_SIZE, &status);
    return status;
}

// Writes the properties whose bits are set in handled. RTProperties itself is written even when
// handled is 0 or the node has no property block, so a names-only node still carries an empty one.
void encodeProperties(Enc &e, PDS_IMENode *n, uint32_t handled)
{
    PDS_IMEProp *p = n->props;
    e.start("RTProperties");
    if (p != nullptr) {
        if (handled & PDS_ME_PROP_NAME)
            e.element("Name", p->Name);
        if (handled & PDS_ME_PROP_ACL)
            e.element("ACL", p->ACL);
        // Size needs more than its bit: the command status must be 200. A node whose Size was
        // answered with 406, as the plug-in base does for interior nodes, therefore shows no Size
        // element.
        if ((handled & PDS_ME_PROP_SIZE) && sizeStatus(n) == 200)
            e.element("Size", p->Size);
        if (handled & PDS_ME_PROP_TITLE)
            e.element("Title", p->Title);
        if (handled & PDS_ME_PROP_TSTAMP)
            e.element("TStamp", p->TStamp);
        if (handled & PDS_ME_PROP_FORMAT) {
            e.start("Format");
            e.emptyNamed(p->Format);
            e.end();
        }
        if (handled & PDS_ME_PROP_TYPE) {
            e.start("Type");
            // The Type child depends on the format: an interior node names its DDF, a leaf its
            // MIME type. A missing Format counts as a leaf, because is() is false for null.
            e.element(is(p->Format, "node") ? "DDFName" : "MIME", p->Type);
            e.end();
        }
        if (handled & PDS_ME_PROP_VERNO)
            e.element("VerNo", p->VerNo);
    }
    e.end();
}

void encodeValue(Enc &e, PDS_IMENode *n)
{
    // text stays null for a node without value bytes, and element() then writes an empty Value.
    // The decoder turns that back into a value of length 0.
    PLang_UChar *text = nullptr;
    uint32_t len = 0;
    // The stored bytes are read as UTF-8. A failed conversion goes into e.st, which also silences
    // the writing that follows.
    if (n->value != nullptr && n->valueSize != 0 &&
        (e.st = PLang_UString_createUStringFromCharset(reinterpret_cast<const PLang_Char *>(n->value), n->valueSize,
                                                       PLANG_CHARSET_UTF8, &text, &len)) != PLANG_OK)
        return;
    DM_Freed<PLang_UChar> held(text);
    e.element("Value", text);
}

// Depth first without recursion: a frame per open Node.
void encodeTree(Enc &e, PDS_IMENode *root)
{
    // next is the child still to be opened, not the last one done. namesOnly is what this node
    // passes down to its children.
    struct Frame {
        PDS_IMENode *node;
        PUtil_LinkNode *next;
        bool namesOnly;
    };
    std::vector<Frame> stack;
    auto open = [&](PDS_IMENode *n, bool namesOnly) {
        // Below a node with no handled properties, the descendants are written with name and
        // structure only, whatever their own handledProperties say.
        uint32_t handled = namesOnly ? 0 : n->handledProperties;
        e.start("Node");
        e.element("NodeName", n->name);
        // Only the top node gets a Path, and only if it has a parent with a URI; deeper nodes get
        // their place from the nesting. It comes after NodeName and before RTProperties, the order
        // Dec::path() relies on.
        if (n == root && n->parent != nullptr && n->parent->uri != nullptr)
            e.element("Path", n->parent->uri);
        encodeProperties(e, n, handled);
        if (handled & PDS_ME_PROP_VALUE)
            encodeValue(e, n);
        // The Node element stays open as long as its frame is on the stack; the loop below writes
        // the end tag when the children are used up.
        stack.push_back({n, n->children != nullptr ? n->children->head : nullptr, namesOnly || handled == 0});
    };
    open(root, false);
    // A writing error ends the loop with elements still open. That does no harm to the result,
    // since the caller then frees the buffer instead of returning it.
    while (!stack.empty() && e.st == PLANG_OK) {
        Frame &f = stack.back();
        if (f.next == nullptr) {
            e.end();
            stack.pop_back();
            continue;
        }
        auto *child = static_cast<PDS_IMENode *>(f.next->element);
        // Advance before opening the child: open() pushes a frame, which may move the vector's
        // storage and leave f dangling. For the same reason f is not used after that call.
        f.next = f.next->next;
        open(child, f.namesOnly);
    }
}

// On failure *w may already hold a writer, for instance when getParameter fails, so the caller
// destroys it whenever it is not null.
DM_Status makeWriter(uint32_t encoding, PXML_StreamWriter **w)
{
    DM_Status st = encoding == PDS_TNDS_XML ? PXML_StreamWriter_createStreamWriter(w)
                                            : PXML_WBStreamWriter_createWBStreamWriter(w);
    if (st != PLANG_OK)
        return st;
    void *prm = nullptr;
    if ((st = (*w)->ops->getParameter(*w, &prm)) != PLANG_OK)
        return st;
    if (encoding == PDS_TNDS_XML) {
        auto *x = static_cast<PXML_StreamWriter_Params *>(prm);
        x->format = PXML_WRITER_FORMAT_COMPACT;
        x->escape = 0;   // the writer escapes markup in text and values all the same
        x->quote = '\'';
    } else {
        auto *b = static_cast<PXML_WBStreamWriter_Params *>(prm);
        b->version = 1;
        // The same token tables are given to the WBXML parser in decodeTNDSData; both sides have
        // to use one set to understand each other.
        b->languageTableSet = PXML_wbxmlTablesGetDMTnds();
    }
    return PLANG_OK;
}

// ---- decoding ----

struct Dec {
    PXML_PullParser *p = nullptr;
    // The first node ever created. With a Path this is the node of the first path segment, an
    // ancestor of the outermost Node element rather than that node itself.
    PDS_IMENode *root = nullptr;      // handed out
    // Null between the start of a nested Node and its NodeName, as nothing has been created for it
    // yet.
    PDS_IMENode *current = nullptr;   // the node being filled
    // One entry per open Node except the innermost, so its size is nodeDepth - 1 while a Node is
    // open.
    std::vector<PDS_IMENode *> parents;
    // Name of the outermost Node, kept back because a Path after it decides whether that node is
    // the root or hangs below the path's nodes.
    U pendingName;
    bool named = false;               // the outermost node exists
    // Number of Node elements open now; 0 means we are still in, or back in, the SyncML and
    // MgmtTree wrapping.
    uint32_t nodeDepth = 0;

    DM_Status next(uint32_t *ev) { return p->ops->next(p, ev); }

    DM_Status name(U &out)
    {
        PLang_UChar *s = nullptr;
        DM_Status st = p->ops->getName(p, &s);
        DM_Freed<PLang_UChar> held(s);
        out = s != nullptr ? U(s) : U();
        return st;
    }

    // The text up to the end tag of the element just started.
    DM_Status text(U &out)
    {
        out.clear();
        // depth counts elements opened inside this one, whose text is joined in as well: for a,
        // then an element holding b, then c, the result is "abc". The end tag met at depth 0 is
        // our own, and it is consumed here, so the caller never sees it.
        for (uint32_t depth = 0;;) {
            uint32_t ev = 0;
            DM_Status st = next(&ev);
            if (st != PLANG_OK)
                return st;
            // Whitespace is kept, as it may be part of a value; the parser may also deliver one
            // text in several pieces, hence the appending.
            if (ev == PXML_TEXT || ev == PXML_CDSECT || ev == PXML_IGNORABLE_WHITESPACE) {
                PLang_UChar *s = nullptr;
                if ((st = p->ops->getText(p, &s)) != PLANG_OK)
                    return st;
                DM_Freed<PLang_UChar> held(s);
                if (s != nullptr)
                    out += s;
            } else if (ev == PXML_START_TAG) {
                ++depth;
            } else if (ev == PXML_END_TAG) {
                if (depth-- == 0)
                    return PLANG_OK;
            } else if (ev == PXML_END_DOCUMENT) {
                return PXML_E_NOT_WELL_FORMED;
            }
        }
    }

    // The name of the first element inside and its text (Format, Type).
    DM_Status inner(U &innerName, U &innerText)
    {
        innerName.clear();
        innerText.clear();
        for (;;) {
            uint32_t ev = 0;
            DM_Status st = next(&ev);
            if (st != PLANG_OK)
                return st;
            if (ev == PXML_START_TAG) {
                // text() takes the child's end tag with it, so an end tag seen by this loop is
                // that of the enclosing element. Children after the first named one are read and
                // dropped.
                U n, t;
                if ((st = name(n)) != PLANG_OK || (st = text(t)) != PLANG_OK)
                    return st;
                if (innerName.empty()) {
                    innerName = n;
                    innerText = t;
                }
            } else if (ev == PXML_END_TAG) {
                return PLANG_OK;
            } else if (ev == PXML_END_DOCUMENT) {
                return PXML_E_NOT_WELL_FORMED;
            }
        }
    }

    // A heap copy for a node to keep, or null on any failure, which child() and newRoot() both
    // report as out of memory.
    static PLang_UChar *dup(const U &s)
    {
        PLang_UChar *out = nullptr;
        return PLang_UString_copy(s.c_str(), static_cast<uint32_t>(s.size()), &out) == PLANG_OK ? out : nullptr;
    }

    DM_Status child(PDS_IMENode *parent, const U &n, PDS_IMENode **out)
    {
        PLang_UChar *s = dup(n);
        return s != nullptr ? PDS_IMENode_addChildNode(parent, s, out) : PLANG_E_NO_MEMORY;
    }

    // Creates a node without a parent. The name copy is freed here only if creation fails;
    // otherwise it stays with the node. root is set once, by the first success.
    DM_Status newRoot(const U &n, PDS_IMENode **out)
    {
        PLang_UChar *s = dup(n);
        if (s == nullptr)
            return PLANG_E_NO_MEMORY;
        DM_Status st = PDS_MENode_createNode(s, out);
        if (st != PLANG_OK)
            PLang_UString_destoryUString(s);
        else if (root == nullptr)
            root = *out;
        return st;
    }

    // The outermost node without a Path is the root itself.
    DM_Status ensureNode()
    {
        // Below the outermost level, or once that node exists, this only checks that there is a
        // node to fill; a nested Node that has had no NodeName yet is not well formed.
        if (nodeDepth != 1 || named)
            return current != nullptr ? PLANG_OK : PXML_E_NOT_WELL_FORMED;
        // From here on a Path is refused by path(), since the node has already been placed.
        named = true;
        return newRoot(pendingName, &current);
    }

    DM_Status path()
    {
        U t;
        DM_Status st = text(t);
        if (st != PLANG_OK)
            return st;
        // A Path is accepted only in the outermost Node and before anything that makes
        // ensureNode() create it, such as RTProperties, Value or a nested Node.
        if (nodeDepth != 1 || named)
            return PXML_E_NOT_WELL_FORMED;
        PDS_IMENode *at = nullptr;
        size_t from = 0;
        // For "./A", of size 3, the slash at 1 gives "." and from = 2; then no slash is found,
        // which gives "A" and from = 4, ending the loop. Empty segments from leading, doubled or
        // trailing slashes are skipped.
        while (from <= t.size()) {
            size_t slash = t.find('/', from);
            U seg = t.substr(from, slash == U::npos ? U::npos : slash - from);
            from = slash == U::npos ? t.size() + 1 : slash + 1;
            if (seg.empty())
                continue;
            // The first segment becomes the root, each later one a child of the one before it.
            st = at == nullptr ? newRoot(seg, &at) : child(at, seg, &at);
            if (st != PLANG_OK)
                return st;
        }
        named = true;
        // A Path that is empty or only slashes made no node, so the outermost Node becomes the
        // root as if there were no Path.
        if (at == nullptr)
            return newRoot(pendingName, &current);
        return child(at, pendingName, &current);
    }

    DM_Status properties()
    {
        // Must come first: the property block belongs to the node, and the outermost node may not
        // have been created yet.
        DM_Status st = ensureNode();
        PDS_IMEProp *props = current != nullptr ? current->props : nullptr;
        if (st != PLANG_OK || props == nullptr)
            return st != PLANG_OK ? st : PXML_E_NOT_WELL_FORMED;
        for (;;) {
            uint32_t ev = 0;
            if ((st = next(&ev)) != PLANG_OK)
                return st;
            // Children are read up to and including their end tags by text() or inner(), so this
            // is the end of RTProperties itself.
            if (ev == PXML_END_TAG)
                return PLANG_OK;
            if (ev == PXML_END_DOCUMENT)
                return PXML_E_NOT_WELL_FORMED;
            if (ev != PXML_START_TAG)
                continue;
            U n, t, innerName;
            if ((st = name(n)) != PLANG_OK)
                return st;
            uint32_t bit = 0;
            DM_Status (*set)(PDS_IMEProp *, const PLang_UChar *) = nullptr;
            // plain, bits and setters run in parallel: entry i of each belongs to the same
            // property. A new plain-text property needs an entry at the same place in all three
            // and a higher loop bound.
            const char *plain[] = {"ACL", "Name", "Size", "Title", "TStamp", "VerNo"};
            const uint32_t bits[] = {PDS_ME_PROP_ACL,   PDS_ME_PROP_NAME,   PDS_ME_PROP_SIZE,
                                     PDS_ME_PROP_TITLE, PDS_ME_PROP_TSTAMP, PDS_ME_PROP_VERNO};
            DM_Status (*const setters[])(PDS_IMEProp *, const PLang_UChar *) = {
                PDS_IMEProp_setACLProperty,   PDS_IMEProp_setNameProperty,   PDS_IMEProp_setSizeProperty,
                PDS_IMEProp_setTitleProperty, PDS_IMEProp_setTstampProperty, PDS_IMEProp_setVerNoProperty};
            for (size_t i = 0; i < 6; ++i)
                if (is(n.c_str(), plain[i])) {
                    bit = bits[i];
                    set = setters[i];
                }
            if (set != nullptr) {
                st = text(t);
            } else if (is(n.c_str(), "Format")) {
                bit = PDS_ME_PROP_FORMAT;
                set = PDS_IMEProp_setFormatProperty;
                // Note the swapped arguments: Format's value is the name of the inner element,
                // whereas for Type below it is the inner element's text. Either way t ends up with
                // what the setter gets.
                st = inner(t, innerName);
            } else if (is(n.c_str(), "Type")) {
                bit = PDS_ME_PROP_TYPE;
                set = PDS_IMEProp_setTypeProperty;
                st = inner(innerName, t);
            } else {
                st = text(t);   // an element we do not know: passed over
            }
            // The flag is raised only after the setter has succeeded, so propertyFlags names just
            // the properties that were really stored.
            if (st == PLANG_OK && set != nullptr && (st = set(props, t.c_str())) == PLANG_OK)
                current->propertyFlags |= bit;
            if (st != PLANG_OK)
                return st;
        }
    }

    DM_Status value()
    {
        U t;
        DM_Status st = ensureNode();
        if (st != PLANG_OK || (st = text(t)) != PLANG_OK)
            return st;
        PLang_Char *bytes = nullptr;
        uint32_t n = 0;
        if (t.empty()) {
            // An empty Value still gets a real one-byte buffer with length 0, so the node has a
            // non-null value pointer.
            bytes = static_cast<PLang_Char *>(calloc(1, 1));
            if (bytes == nullptr)
                return PLANG_E_NO_MEMORY;
        } else if ((st = PLang_UString_getBytes(t.c_str(), static_cast<uint32_t>(t.size()), PLANG_CHARSET_UTF8, &bytes, &n)) !=
                   PLANG_OK) {
            return st;
        }
        // Nothing here frees the buffer afterwards; it is left to the node. n is the number of
        // UTF-8 bytes, not of characters in t.
        PDS_IMENode_setNodeValue(current, reinterpret_cast<uint8_t *>(bytes), n, 0);
        current->propertyFlags |= PDS_ME_PROP_VALUE;
        return PLANG_OK;
    }

    DM_Status startTag()
    {
        U n;
        DM_Status st = name(n);
        if (st != PLANG_OK)
            return st;
        if (is(n.c_str(), "Node")) {
            // A nested Node ends the wait for a Path: the enclosing node must exist now, because
            // it is pushed as the parent of the new one.
            if (nodeDepth >= 1 && (st = ensureNode()) != PLANG_OK)
                return st;
            if (nodeDepth >= 1) {
                parents.push_back(current);
                current = nullptr;
            }
            ++nodeDepth;
            return PLANG_OK;
        }
        if (nodeDepth == 0)
            return PLANG_OK;   // SyncML, MgmtTree, VerDTD
        if (is(n.c_str(), "NodeName")) {
            U t;
            if ((st = text(t)) != PLANG_OK)
                return st;
            // For the outermost Node the name is only remembered; ensureNode() or path() creates
            // the node later. Nested nodes are created at once below the top of parents.
            if (nodeDepth == 1) {
                pendingName = t;
                return PLANG_OK;
            }
            return parents.back() != nullptr ? child(parents.back(), t, &current) : PXML_E_NOT_WELL_FORMED;
        }
        if (is(n.c_str(), "Path"))
            return path();
        if (is(n.c_str(), "RTProperties"))
            return properties();
        if (is(n.c_str(), "Value"))
            return value();
        // An unknown element inside a Node is swallowed with all its content, so a nested tag in
        // it cannot be mistaken for one of ours.
        U skipped;
        return text(skipped);
    }

    DM_Status endTag()
    {
        U n;
        DM_Status st = name(n);
        if (st != PLANG_OK || !is(n.c_str(), "Node") || nodeDepth == 0)
            return st;
        // An outermost Node holding nothing but a NodeName has not been created so far; its end
        // tag is the last chance.
        if (nodeDepth == 1 && (st = ensureNode()) != PLANG_OK)
            return st;
        if (--nodeDepth >= 1) {
            if (current == nullptr)
                return PXML_E_NOT_WELL_FORMED;   // a nested Node without NodeName
            // Back to the enclosing node, so that siblings and elements after the nested Node are
            // attached to the right place.
            current = parents.back();
            parents.pop_back();
        }
        return PLANG_OK;
    }

    // Sees the tags of the wrapping and of Node; the contents of other elements inside a Node are
    // consumed by the handlers. Text between tags falls through unused. The first error stops the
    // reading and leaves the part built so far in root.
    DM_Status run()
    {
        for (;;) {
            uint32_t ev = 0;
            DM_Status st = next(&ev);
            if (st != PLANG_OK)
                return st;
            if (ev == PXML_END_DOCUMENT)
                return root != nullptr ? PLANG_OK : PXML_E_NOT_WELL_FORMED;
            if (ev == PXML_START_TAG)
                st = startTag();
            else if (ev == PXML_END_TAG)
                st = endTag();
            if (st != PLANG_OK)
                return st;
        }
    }
};

} // namespace

extern "C" {

DM_Status PDS_ITNDS_encodeTNDSData(PDS_IMENode *root, uint32_t encoding, uint8_t **buffer, uint32_t *length)
{
    if (root == nullptr || buffer == nullptr || length == nullptr ||
        (encoding != PDS_TNDS_XML && encoding != PDS_TNDS_WBXML))
        return PDS_TNDS_E_ARGUMENT;
    *buffer = nullptr;
    *length = 0;
    // These three live outside the lambda so that the cleanup below can reach them even when an
    // exception cuts the writing short.
    PXML_StreamWriter *w = nullptr;
    uint8_t *bytes = nullptr;
    uint32_t n = 0;
    // Out of memory anywhere in the writing answers 119; the writer and its
    // buffer go below as for any failure.
    DM_Status st = dmCatchNoMemory(PLANG_E_NO_MEMORY, [&]() -> DM_Status {
        DM_Status ws = makeWriter(encoding, &w);
        if (ws == PLANG_OK)
            ws = w->ops->setOutputSourceBuffer(w, &bytes, &n);
        Enc e;
        e.w = w;
        if (ws == PLANG_OK)
            ws = w->ops->writeStartDocument(w, u("1.0").c_str(), u("UTF-8").c_str(), nullptr);
        // Only the binary form announces the document type; the XML form starts directly with the
        // SyncML element.
        if (ws == PLANG_OK && encoding == PDS_TNDS_WBXML)
            ws = w->ops->writeDTD(w, u("SyncML").c_str(), nullptr, u("-//SYNCML//DTD SyncML 1.2//EN").c_str(), nullptr);
        // SyncML is started by hand, not through Enc, because its attribute has to follow the
        // start tag before any content.
        if (ws == PLANG_OK && (ws = w->ops->writeStartElement(w, u("SyncML").c_str())) == PLANG_OK)
            ws = w->ops->writeAttribute(w, u("xmlns").c_str(), u("syncml:dmddf1.2").c_str());
        // Hands over the status so far: if a step above failed, all Enc calls below do nothing and
        // the first error comes out again as ws.
        e.st = ws;
        e.start("MgmtTree");
        e.element("VerDTD", u("1.2").c_str());
        encodeTree(e, root);
        e.end();
        e.end();
        ws = e.st;
        if (ws == PLANG_OK)
            ws = w->ops->writeEndDocument(w);
        return ws;
    });
    if (w != nullptr)
        w->ops->destroy(w);
    // On failure the outputs keep the null and 0 set at the start; on success the caller receives
    // the buffer.
    if (st != PLANG_OK) {
        free(bytes);
        return st;
    }
    *buffer = bytes;
    *length = n;
    return PLANG_OK;
}

DM_Status PDS_ITNDS_decodeTNDSData(const uint8_t *buffer, uint32_t length, uint32_t encoding, PDS_IMENode **root)
{
    if (buffer == nullptr || root == nullptr || (encoding != PDS_TNDS_XML && encoding != PDS_TNDS_WBXML))
        return PDS_TNDS_E_ARGUMENT;
    *root = nullptr;
    PXML_PullParser *p = nullptr;
    DM_Status st = encoding == PDS_TNDS_XML
                       ? PXML_XML_PullParser_createPullParser(0, nullptr, &p)
                       : PXML_WBXML_PullParser_createPullParser(0, nullptr, PXML_wbxmlTablesGetDMTnds(), &p);
    if (st != PLANG_OK)
        return st;
    PXML_PullParserParameter *prm = nullptr;
    // The parser's parameters are set before it is given its input.
    if ((st = p->ops->getParameter(p, &prm)) == PLANG_OK) {
        if (encoding == PDS_TNDS_XML) {
            prm->skipComments = 1;
            prm->entityMode = 2;
        }
        st = p->ops->setInputSourceBuffer(p, buffer, length, 0);
    }
    // Declared outside the guarded call so that d.root outlives an exception. The caller may
    // therefore get a non-null *root together with an error status and has to release that partial
    // tree too.
    Dec d;
    d.p = p;
    // Out of memory answers 119 with what was built handed out, as any
    // failure of the document.
    if (st == PLANG_OK)
        st = dmCatchNoMemory(PLANG_E_NO_MEMORY, [&]() { return d.run(); });
    p->ops->destroyPullParser(p);
    *root = d.root;
    return st;
}

} // extern "C"
