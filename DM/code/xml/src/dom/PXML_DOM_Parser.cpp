// The DOM parser: one pull-parser event at a time becomes a node below the
// current node. Strings the pull parser hands out become the nodes' own.
#include "DomInternal.hpp"
#include "EntryGuard.hpp"
#include "PXML_DOMParser.h"
#include "PXML_WBXML_PullParser.h"

namespace {

using pxmldom::Node;

// Entity expansions in progress; nodes made inside one are read-only.
uint32_t g_entityDepth = 0;

// Carries the pull parser with its operation table, so the builders below call through one table
// whichever kind of parser feeds them.
struct Pull {
    PXML_PullParser *p;
    const PXML_PullParserOps *o;
};

// The parser status for "no namespace" means none.
DM_Status optional(DM_Status st) { return st == PXML_E_PREFIX ? PLANG_OK : st; }

void markInsideEntity(Node *n)
{
    // The counter is raised after a general entity starts expanding and lowered at its end event.
    // Builders call this before appending, when the node already has its attributes or text.
    if (g_entityDepth > 0)
        n->access = PXML_DOM_READ_ONLY;
}

// Appends with the current node made modifiable for the call; a node that
// cannot be appended is destroyed.
DM_Status appendNode(PXML_DOM_Parser *dp, Node *n)
{
    // The current node may itself be read-only, since elements made inside an expansion are marked
    // so before they become current. Its access is lifted for this one append and then put back to
    // the saved value, whether the append worked or not.
    Node *cur = dp->current;
    uint32_t access = cur->access;
    cur->access = PXML_DOM_MODIFIABLE;
    Node *out = nullptr;
    DM_Status st = PXML_DOM_NODE_OPS(cur)->appendChild(cur, n, &out);
    cur->access = access;
    // The caller has given the node up by now, so a refused node is destroyed here together with
    // the strings it took over. Callers just pass the status on and must not touch the node after
    // a failure.
    if (st != PLANG_OK)
        PXML_DOM_NODE_OPS(n)->destroyNode(n);
    return st;
}

// A node from one parser string (text, CDATA, comment).
DM_Status addText(PXML_DOM_Parser *dp, Pull &pp, uint32_t kind, uintptr_t mark)
{
    // Starts as null because the getter reports success without writing anything when the event
    // has no text.
    PLang_UChar *text = nullptr;
    DM_Status st = pp.o->getText(pp.p, &text);
    if (st != PLANG_OK)
        return st;
    // A missing text becomes an allocated empty string, so the node is created with a string of
    // its own.
    if (text == nullptr && (text = pxml::ucopy(nullptr, 0)) == nullptr)
        return PXML_E_NO_MEMORY;
    Node *n = nullptr;
    Node *doc = dp->document;
    const PXML_DOM_DocumentOps *d = PXML_DOM_DOCUMENT_OPS(doc);
    // The chosen create call takes over text on success. On failure the string still belongs to
    // this function and is freed below.
    st = kind == PXML_DOM_TEXT            ? d->createTextNode(doc, text, &n)
         : kind == PXML_DOM_CDATA_SECTION ? d->createCdataSection(doc, text, &n)
                                          : d->createComment(doc, text, &n);
    if (st != PLANG_OK) {
        std::free(text);
        return st;
    }
    // Text nodes alone have this field, so mark is ignored for CDATA sections and comments. It is
    // 1 just for the text of a character reference read by a parser whose stored kind is 2.
    if (kind == PXML_DOM_TEXT)
        pxmldom::asText(n)->spare = mark;
    markInsideEntity(n);
    return appendNode(dp, n);
}

// Builds the element with all its attributes before hanging it into the tree, so a failure halfway
// leaves the tree unchanged. On success the element becomes the current node and takes the events
// that follow until its end tag.
DM_Status addElement(PXML_DOM_Parser *dp, Pull &pp)
{
    PLang_UChar *name = nullptr, *ns = nullptr;
    DM_Status st = pp.o->getName(pp.p, &name);
    // An element outside a namespace leaves ns null, either with PLANG_OK or with PXML_E_PREFIX,
    // which optional() turns into PLANG_OK. The element is then created with a null namespace.
    if (st == PLANG_OK)
        st = optional(pp.o->getNamespaceURI(pp.p, &ns));
    Node *doc = dp->document, *el = nullptr;
    if (st == PLANG_OK)
        st = PXML_DOM_DOCUMENT_OPS(doc)->createElementNS(doc, ns, name, &el);
    // Until createElementNS succeeds both strings belong to this function; afterwards the element
    // holds them.
    if (st != PLANG_OK) {
        std::free(name);
        std::free(ns);
        return st;
    }
    uint32_t count = 0;
    st = pp.o->getAttributeCount(pp.p, &count);
    for (uint32_t i = 0; st == PLANG_OK && i < count; ++i) {
        PLang_UChar *an = nullptr, *ans = nullptr, *value = nullptr;
        Node *attr = nullptr, *replaced = nullptr;
        // The chain stops at the first failing call. Whatever strings were fetched by then are
        // still held by an, ans and value and go at the foot of the loop, while attr stays null.
        if ((st = pp.o->getAttributeName(pp.p, i, &an)) == PLANG_OK &&
            (st = optional(pp.o->getAttributeNamespaceURIIndex(pp.p, i, &ans))) == PLANG_OK &&
            (st = pp.o->getAttributeValueIndex(pp.p, i, &value)) == PLANG_OK &&
            (st = PXML_DOM_DOCUMENT_OPS(doc)->createAttributeNS(doc, ans, an, &attr)) == PLANG_OK) {
            // The attribute owns both names from here on. Clearing the pointers keeps the frees at
            // the end of the loop from releasing them a second time.
            an = ans = nullptr;
            // A null value from the parser is replaced by an allocated empty string. If that
            // allocation fails the field stays null, which the check below turns into
            // PXML_E_NO_MEMORY.
            attr->value = value != nullptr ? value : pxml::ucopy(nullptr, 0);
            value = nullptr;
            pxmldom::asAttr(attr)->specified = pp.o->isAttributeSpecified(pp.p, i) ? 1 : 0;
            markInsideEntity(attr);
            if (attr->value == nullptr)
                st = PXML_E_NO_MEMORY;
            else if ((st = PXML_DOM_ELEMENT_OPS(el)->setAttributeNode(el, attr, &replaced)) == PLANG_OK)
                attr = nullptr;
            // When the element already had an attribute of that name, setAttributeNode hands the
            // old one back here. It belongs to nobody after that and has to be destroyed.
            PXML_DOM_NODE_OPS(el)->destroyNode(replaced);
            // Still set when the attribute was not accepted by the element; after a successful set
            // the pointer was cleared, because the element owns it.
            if (attr != nullptr)
                PXML_DOM_NODE_OPS(attr)->destroyNode(attr);
        }
        std::free(an);
        std::free(ans);
        std::free(value);
    }
    // Destroying the element takes the attributes set so far with it. It has no parent yet, so
    // nothing else needs to be undone.
    if (st != PLANG_OK) {
        PXML_DOM_NODE_OPS(el)->destroyNode(el);
        return st;
    }
    markInsideEntity(el);
    // The element becomes current after a successful append; a refused one has already been
    // destroyed by appendNode.
    if ((st = appendNode(dp, el)) == PLANG_OK)
        dp->current = el;
    return st;
}

// Gathers the four strings of the declaration first, then builds the node. The root name is
// required, while public id, system id and internal subset may stay null.
DM_Status addDocType(PXML_DOM_Parser *dp, Pull &pp)
{
    PLang_UChar *root = nullptr, *pub = nullptr, *sys = nullptr, *subset = nullptr;
    DM_Status st = pp.o->getDTDRootName(pp.p, &root);
    if (st == PLANG_OK)
        st = pp.o->getPublicId(pp.p, &pub);
    if (st == PLANG_OK)
        st = pp.o->getSystemId(pp.p, &sys);
    if (st == PLANG_OK)
        st = pp.o->getInternalSubSet(pp.p, &subset);
    Node *t = nullptr;
    if (st == PLANG_OK && root == nullptr)
        st = PXML_E_NOT_WELL_FORMED;
    if (st == PLANG_OK)
        st = PXML_DOM_DocumentType_createDoctype(dp->implementation, root, pub, sys, &t);
    // Covers a failed getter, a missing root name and a failed creation alike. In these cases no
    // node has taken the strings, so all four are freed, nulls included.
    if (st != PLANG_OK) {
        for (PLang_UChar *s : {root, pub, sys, subset})
            std::free(s);
        return st;
    }
    // The create call has no parameter for the subset, so it is handed to the node afterwards.
    // From then on destroying the node is what releases it.
    pxmldom::asDocType(t)->internalSubset = subset;
    // The doctype is made by the implementation and not by the document, so its owner is set by
    // hand before it is appended.
    t->ownerDocument = dp->document;
    return appendNode(dp, t);
}

DM_Status addPI(PXML_DOM_Parser *dp, Pull &pp)
{
    PLang_UChar *target = nullptr, *data = nullptr;
    DM_Status st = pp.o->getPITarget(pp.p, &target);
    if (st == PLANG_OK)
        st = pp.o->getPIData(pp.p, &data);
    Node *n = nullptr, *doc = dp->document;
    // A processing instruction without data is accepted and passes null on, but one without a
    // target is not well-formed.
    if (st == PLANG_OK)
        st = target == nullptr ? PXML_E_NOT_WELL_FORMED
                               : PXML_DOM_DOCUMENT_OPS(doc)->createProcessingInstruction(doc, target, data, &n);
    if (st != PLANG_OK) {
        std::free(target);
        std::free(data);
        return st;
    }
    markInsideEntity(n);
    return appendNode(dp, n);
}

// Handles two cases. A character reference is expanded on the spot into a text node, with no trace
// of the reference; another entity gets a reference node that becomes current, and its content
// arrives through later events.
DM_Status addEntity(PXML_DOM_Parser *dp, Pull &pp)
{
    uint32_t ev = 0;
    DM_Status st;
    if (pp.o->isCharEntity(pp.p)) {
        // Expansion makes the parser deliver the character as its next event, which has to be a
        // text event for addText to read it.
        if ((st = pp.o->expandEntity(pp.p)) != PLANG_OK || (st = pp.o->next(pp.p, &ev)) != PLANG_OK)
            return st;
        if (ev != PXML_TEXT)
            return PXML_E_ENTITY;
        if ((st = addText(dp, pp, PXML_DOM_TEXT, dp->kind == 2 ? 1 : 0)) != PLANG_OK)
            return st;
        // One more event is read and dropped here, so it does not reach step. An end-of-entity
        // event there would lower a depth this branch has not raised and move the current node up
        // a level too far.
        return pp.o->next(pp.p, &ev);
    }
    PLang_UChar *name = nullptr;
    Node *ref = nullptr;
    if ((st = pp.o->getName(pp.p, &name)) != PLANG_OK)
        return st;
    // A null name leaves st at PLANG_OK, so the error is chosen in the block below: the creation
    // status if there is one, else PXML_E_ENTITY.
    if (name == nullptr || (st = PXML_DOM_EntityRef_createEntityRef(dp->document, name, &ref)) != PLANG_OK) {
        std::free(name);
        return st != PLANG_OK ? st : PXML_E_ENTITY;
    }
    if ((st = appendNode(dp, ref)) != PLANG_OK)
        return st;
    // The reference node is current before the expansion starts, so the content of the entity
    // lands below it. Its end event moves back to the parent.
    dp->current = ref;
    if ((st = pp.o->expandEntity(pp.p)) != PLANG_OK)
        return st;
    // Raised once the expansion has really begun, to pair with the decrement at the end-of-entity
    // event.
    ++g_entityDepth;
    return PLANG_OK;
}

DM_Status startDocument(PXML_DOM_Parser *dp, Pull &pp)
{
    Node *doc = nullptr;
    DM_Status st = PXML_DOM_Implementation_createDocument(dp->implementation, nullptr, nullptr, nullptr, &doc);
    if (st != PLANG_OK)
        return st;
    // Stored in the parser before version and encoding are read. If one of those getters fails,
    // the parse loop finds the document there and destroys it.
    dp->document = doc;
    dp->current = doc;
    PXML_DOM_Document *d = pxmldom::asDoc(doc);
    // The getter writes its new string straight into the document's field, so there is no
    // intermediate copy to free.
    if ((st = pp.o->getVersion(pp.p, &d->version)) != PLANG_OK)
        return st;
    if ((st = pp.o->getEncoding(pp.p, &d->encoding)) != PLANG_OK)
        return st;
    d->standalone = pp.o->isStandalone(pp.p) ? 1 : 0;
    return PLANG_OK;
}

DM_Status step(PXML_DOM_Parser *dp, Pull &pp, uint32_t ev)
{
    // Nothing can be appended before the start event has created the document, and dp->current is
    // null until then. This check lets the cases below use both without testing them.
    if (ev != PXML_START_DOCUMENT && dp->document == nullptr)
        return PXML_E_STATE;
    switch (ev) {
    case PXML_START_DOCUMENT:
        return dp->document != nullptr ? PXML_E_STATE : startDocument(dp, pp);
    case PXML_DOCDECL:
        return addDocType(dp, pp);
    case PXML_START_TAG:
        return addElement(dp, pp);
    case PXML_END_TAG:
        // The document node has no parent, so an end tag while it is current has no matching start
        // tag.
        if (dp->current->parent == nullptr)
            return PXML_E_STATE;
        dp->current = dp->current->parent;
        return PLANG_OK;
    case PXML_TEXT:
    case PXML_IGNORABLE_WHITESPACE:
        return addText(dp, pp, PXML_DOM_TEXT, 0);
    case PXML_CDSECT:
        return addText(dp, pp, PXML_DOM_CDATA_SECTION, 0);
    case PXML_COMMENT:
        return addText(dp, pp, PXML_DOM_COMMENT, 0);
    case PXML_PROCESSING_INSTRUCTION:
        return addPI(dp, pp);
    case PXML_ENTITY_REF:
        return addEntity(dp, pp);
    case PXML_END_ENTITY_REF:
        // Both conditions are tested before anything changes: an expansion must be running, and
        // there must be a level to go back to.
        if (g_entityDepth == 0 || dp->current->parent == nullptr)
            return PXML_E_STATE;
        --g_entityDepth;
        dp->current = dp->current->parent;
        return PLANG_OK;
    default:
        return PXML_DOM_E_EVENT;
    }
}

} // namespace

extern "C" {

// Builds the parser piece by piece: memory manager, pull parser, implementation. A later piece is
// skipped once st is no longer PLANG_OK, and *out is written at the very end, so it stays
// untouched on failure.
DM_Status PXML_DOM_Parser_createDOMParser(uint32_t charset, uint32_t kind, PXML_DOM_Parser **out)
{
    return pxml::guarded([&]() -> DM_Status {
        if (out == nullptr)
            return PXML_DOM_E_NULL;
        DM_Status st = PXML_DOM_initDOM();
        if (st != PLANG_OK)
            return st;
        // Zeroed memory matters here: the destroy function tells from null fields which pieces
        // exist when construction stops halfway.
        auto *dp = static_cast<PXML_DOM_Parser *>(std::calloc(1, sizeof(PXML_DOM_Parser)));
        if (dp == nullptr) {
            PXML_DOM_unInitDOM();
            return PXML_E_NO_MEMORY;
        }
        // Any kind but 1 is stored as 2 and gets the WBXML parser, so later code can compare with
        // 2.
        dp->kind = kind == 1 ? 1 : 2;
        st = PLang_BMM_createBMM(PXML_DOM_PARSER_BLOCK_SIZE, PXML_DOM_PARSER_MAX_BLOCKS, &dp->memoryManager);
        if (st == PLANG_OK)
            st = kind == 1 ? PXML_XML_PullParser_createPullParser(charset, dp->memoryManager, &dp->pullParser)
                           : PXML_WBXML_PullParser_createPullParser(charset, dp->memoryManager, PXML_wbxmlTablesGetMain(),
                                                                    &dp->pullParser);
        if (st == PLANG_OK) {
            static const PLang_UChar kCore[] = {'c', 'o', 'r', 'e', 0}, kVersion[] = {'2', '.', '0', 0};
            st = PXML_DOM_Implementation_createImplementation(kCore, kVersion, nullptr, &dp->implementation);
        }
        if (st != PLANG_OK) {
            // Destroying the half-built parser also undoes PXML_DOM_initDOM, so it must not be
            // undone here again.
            PXML_DOM_Parser_destroyDOMParser(dp);
            return st;
        }
        *out = dp;
        return PLANG_OK;
    });
}

DM_Status PXML_DOM_Parser_parseBuffer(PXML_DOM_Parser *parser, PIO_IStream *input)
{
    return pxml::guarded([&]() -> DM_Status {
        if (parser == nullptr || input == nullptr)
            return PXML_DOM_E_NULL;
        PXML_PullParser *pp = parser->pullParser;
        // The parser's own pull parser takes the stream first; when it refuses, no parse starts
        // and the previous document stays as it was.
        DM_Status st = pp->ops->setInputSource(pp, input);
        return st != PLANG_OK ? st : PXML_DOM_Parser_parseWithPullParser(parser, pp);
    });
}

DM_Status PXML_DOM_Parser_parseFile(PXML_DOM_Parser *parser, const PLang_UChar *path)
{
    return pxml::guarded([&]() -> DM_Status {
        if (parser == nullptr || path == nullptr)
            return PXML_DOM_E_NULL;
        PXML_PullParser *pp = parser->pullParser;
        DM_Status st = pp->ops->setInputSourceFileName(pp, path);
        return st != PLANG_OK ? st : PXML_DOM_Parser_parseWithPullParser(parser, pp);
    });
}

// Runs one parse from start to end. On success the finished document stays in parser->document
// until the next parse or the parser's destruction; on failure it is destroyed and both node
// pointers are null.
DM_Status PXML_DOM_Parser_parseWithPullParser(PXML_DOM_Parser *parser, PXML_PullParser *pullParser)
{
    return pxml::guarded([&]() -> DM_Status {
        if (parser == nullptr || pullParser == nullptr)
            return PXML_DOM_E_NULL;
        PLang_BMM *bmm = parser->memoryManager;
        DM_Status st = PLANG_OK;
        // A nonzero mark means an earlier parse took allocations from the manager. They are
        // released before a new mark is set for this run.
        if (parser->allocationMark != 0)
            st = PLang_BMM_release(bmm, parser->allocationMark);
        if (st == PLANG_OK)
            st = PLang_BMM_startAllocation(bmm, &parser->allocationMark);
        if (st != PLANG_OK)
            return st;
        // The document of the previous parse goes with its allocations.
        if (parser->document != nullptr) {
            PXML_DOM_NODE_OPS(parser->document)->destroyNode(parser->document);
            parser->document = nullptr;
        }
        parser->current = nullptr;
        Pull pp{pullParser, pullParser->ops};
        for (;;) {
            uint32_t ev = 0;
            if ((st = pp.o->next(pp.p, &ev)) != PLANG_OK)
                break;
            // The end event is handled here and not in step. The document is complete, and the
            // pull parser is reset so that it can take another input.
            if (ev == PXML_END_DOCUMENT) {
                parser->current = nullptr;
                pp.o->resetPullParser(pp.p);
                return PLANG_OK;
            }
            if ((st = step(parser, pp, ev)) != PLANG_OK)
                break;
        }
        // A failure inside an expansion leaves the counter raised, which would make the nodes of
        // the next parse read-only.
        g_entityDepth = 0;
        if (parser->document != nullptr)
            PXML_DOM_NODE_OPS(parser->document)->destroyNode(parser->document);
        parser->document = nullptr;
        parser->current = nullptr;
        PLang_BMM_release(bmm, parser->allocationMark);
        // Without a reset the pull parser would refuse every later input.
        pullParser->ops->resetPullParser(pullParser);
        return st;
    });
}

DM_Status PXML_DOM_Parser_getParameter(PXML_DOM_Parser *parser, PXML_PullParserParameter **out)
{
    return pxml::guarded([&]() -> DM_Status {
        if (parser == nullptr)
            return PXML_DOM_E_NULL;
        return parser->pullParser->ops->getParameter(parser->pullParser, out);
    });
}

DM_Status PXML_DOM_Parser_setParameter(PXML_DOM_Parser *parser, uint8_t *flag)
{
    return pxml::guarded([&]() -> DM_Status {
        if (parser != nullptr && flag != nullptr)
            *flag = 1;
        return PXML_DOM_E_NULL;
    });
}

DM_Status PXML_DOM_Parser_destroyDOMParser(PXML_DOM_Parser *parser)
{
    return pxml::guarded([&]() -> DM_Status {
        if (parser == nullptr)
            return PLANG_OK;
        // The pull parser was created on the memory manager, so it goes before the manager does.
        if (parser->pullParser != nullptr)
            parser->pullParser->ops->destroyPullParser(parser->pullParser);
        if (parser->document != nullptr)
            PXML_DOM_NODE_OPS(parser->document)->destroyNode(parser->document);
        PXML_DOM_Implementation_destroyImplementation(parser->implementation);
        if (parser->memoryManager != nullptr)
            PLang_BMM_destroyBMM(parser->memoryManager);
        std::free(parser);
        PXML_DOM_unInitDOM();
        return PLANG_OK;
    });
}

} // extern "C"
