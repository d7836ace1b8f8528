// The WBXML reader's tag state machine: the header and language, the
// prolog, embedded documents, tags with their attributes and namespaces,
// end tags and the epilog.
#include "WbxmlReader.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "PUtil_Base64Codec.h"
#include "PXML_Utils.h"
#include "PXML_Validator.h"
#include "PXML_Internal.hpp"
#include "NamespaceScope.hpp"
#include "XmlParserOps.hpp"

namespace pwbxml {

namespace {

// The result becomes w->nsKeepPage: content() queues no namespace declaration when the stream
// switches to that tag page. For PXML_WBXML_PUBID_SYNCML12 it is 2, so a switch from page 0 to
// page 2 adds no xmlns attribute, while a switch to page 1 can.
uint8_t keepPageFor(uint32_t id)
{
    if (id >= 0xFD1 && id <= 0xFD4)
        return 0;
    if (id == PXML_WBXML_PUBID_SYNCML12)
        return 2;
    return id == PXML_WBXML_PUBID_UNKNOWN ? 1 : 0;
}


} // namespace

// Reads the header fields in stream order, then picks the language they call for. startEmbedded()
// uses it too, with outer false: the code pages, string table and language are then replaced, but
// the version and charset of the outer document stay as they were.
DM_Status Reader::readHeader(const PXML_WbxmlLanguage *set, bool outer)
{
    uint8_t version = 0;
    DM_Status st = byte(version);
    if (st != PLANG_OK)
        return st;
    uint32_t pubId = 0, pubIndex = 0, mib = 0, len = 0;
    if ((st = mbUint(pubId)) != PLANG_OK)
        return st;
    // A public identifier of 0 means that a string table index follows in its place. The table has
    // not been read yet, so the index is kept and resolved further down.
    if (pubId == 0 && (st = mbUint(pubIndex)) != PLANG_OK)
        return st;
    // The charset field exists only when the version byte is not 0. Reading it for version 0 would
    // take the string table length for a charset and shift everything after it.
    if (version != 0 && (st = mbUint(mib)) != PLANG_OK)
        return st;
    if ((st = mbUint(len)) != PLANG_OK)
        return st;
    w->strtab.clear();
    w->strtabLent = nullptr;
    w->strtabLength = 0;
    // With the document in memory the table is lent through strtabLent and strtab stays empty;
    // otherwise its bytes are copied into strtab. An empty table skips both calls.
    if (len != 0 && (st = w->mem != nullptr ? lendLength(len, &w->strtabLent) : readLength(len, w->strtab)) != PLANG_OK)
        return st;
    w->strtabLength = len;
    // The terminator is added after the length is stored, so strtabLength counts the document's
    // bytes alone. For a lent table strtab holds just this one byte.
    w->strtab.push_back('\0');
    w->publicIdIndex = pubId == 0 ? static_cast<int32_t>(pubIndex) : -1;

    // A set of one language fixes it; otherwise the set is searched.
    const PXML_WbxmlLanguage *lang = nullptr;
    // Entry 0 must exist and entry 1 must be the end mark. An empty set is therefore not fixed,
    // finds nothing in the searches below and ends in PXML_E_NO_LANGUAGE.
    bool fixed = set[0].publicId != nullptr && set[1].publicId == nullptr;
    if (fixed) {
        lang = set;
    } else if (pubId != 0) {
        lang = PXML_wbxmlTablesSearchTableWithPublicID(set, pubId);
    }
    // The textual identifier is resolved even when the language is fixed, so a bad index is still
    // an error; the fixed flag only skips the comparison loop.
    if (pubId == 0) {
        std::string id;
        if ((st = tableString(pubIndex, id, PXML_E_STRTAB_OFFSET)) != PLANG_OK)
            return st;
        for (const PXML_WbxmlLanguage *e = set; !fixed && e->publicId != nullptr; ++e) {
            std::string xid;
            if (e->publicId->xmlPublicId != nullptr &&
                fromU(PLANG_CHARSET_UTF8, e->publicId->xmlPublicId, xid) == PLANG_OK && xid == id) {
                lang = e;
                break;
            }
        }
    }
    if (lang == nullptr)
        return PXML_E_NO_LANGUAGE;
    // The rules that depend on the public identifier follow the language
    // when the document's number does not name it.
    if (pubId == 0 || (fixed && pubId == PXML_WBXML_PUBID_UNKNOWN))
        pubId = lang->publicId->wbxmlPublicId;
    // The pages are reset after the language is in place, because page numbers have a meaning only
    // within one language's tables.
    if ((st = setLanguage(lang)) != PLANG_OK)
        return st;
    w->publicId = pubId;
    w->nsKeepPage = keepPageFor(pubId);
    w->tagPage = w->attrPage = 0;
    // An embedded document stops here. Its charset number has been read only to move past it, and
    // its text goes on being handled in the outer document's charset.
    if (!outer)
        return PLANG_OK;
    w->version = version;
    w->charsetMib = version != 0 ? static_cast<int32_t>(mib) : -1;
    // Tested this late so that the language and version are already recorded when the error is
    // returned.
    if (version == 0)
        return PXML_E_CHARSET;
    PLang_UChar *cname = nullptr;
    if ((st = PXML_wbxmlGetPUCharCharset(mib, &cname)) != PLANG_OK)
        return st;
    uint32_t id = PLANG_CHARSET_UNKNOWN;
    st = PLang_CharsetName_getCharsetNameFromUStr(cname, &id);
    // The name is released before the status is looked at, so that both outcomes free it. Failures
    // other than lack of memory are then reported as PXML_E_CHARSET.
    PLang_UString_destoryUString(cname);
    if (st != PLANG_OK)
        return st == PLANG_E_NO_MEMORY ? st : PXML_E_CHARSET;
    p->declaredCharset = id;
    p->version = 0;
    return PLANG_OK;
}

// Takes the shared index for the language if there is one, and otherwise builds an index that the
// reader owns through ownIndex. Nothing in the state changes until the new index exists, so a
// failed build leaves the old language and index in use.
DM_Status Reader::setLanguage(const PXML_WbxmlLanguage *lang)
{
    const pwbxml::LangIndex *ix = pwbxml::sharedIndex(lang);
    pwbxml::LangIndex *own = nullptr;
    if (ix == nullptr) {
        if ((own = pwbxml::buildIndex(lang)) == nullptr)
            return PXML_E_NO_MEMORY;
        ix = own;
    }
    // While a document is embedded, savedOwnIndex holds the outer document's index, which
    // endEmbedded() puts back; it must not be deleted here. Outside an embedded document
    // savedOwnIndex is null and the old owned index goes.
    if (w->ownIndex != w->savedOwnIndex)
        delete w->ownIndex;
    w->nsAttrFrom = nullptr;   // it may have pointed into the index let go
    w->ownIndex = own;
    w->language = lang;
    w->index = ix;
    return PLANG_OK;
}

// Fills in the document type from the language's tables rather than from the stream, opens the DTD
// when validation asks for one, and looks ahead for a processing instruction. The root name kept
// in dtdRoot is what startTag() later compares the first element with.
DM_Status Reader::doctype()
{
    const PXML_WbxmlPublicID *id = w->language->publicId;
    DM_Status st;
    if ((st = fromU(p->charset, id->rootElement, w->dtdRoot)) != PLANG_OK ||
        (st = fromU(p->charset, id->xmlPublicId, w->publicIdText)) != PLANG_OK)
        return st;
    w->hasDtdRoot = id->rootElement != nullptr;
    w->hasPublicIdText = id->xmlPublicId != nullptr;
    if (id->dtdAddress != nullptr) {
        if ((st = fromU(p->charset, id->dtdAddress, w->systemId)) != PLANG_OK)
            return st;
        w->hasSystemId = true;
    }
    if (p->param.namespaces) {
        if ((st = splitName(w->dtdRoot, w->prefix, w->hasPrefix, w->name)) != PLANG_OK)
            return st;
    } else {
        w->name = w->dtdRoot;
        w->hasPrefix = false;
    }
    if (p->param.validation != 0 && w->hasSystemId) {
        // The DTD is opened only through the resolver, inside the local directory.
        PLang_UChar *sys = nullptr;
        if ((st = toU(w, w->systemId, &sys)) != PLANG_OK)
            return st;
        PIO_Reader *dtd = nullptr;
        PXML_Resolver resolve = p->resolver != nullptr ? p->resolver : PXML_LocalResolver_resolve;
        st = resolve(p->charset, p->localDirectory, sys, &dtd);
        PLang_UString_destoryUString(sys);
        if (st != PLANG_OK)
            return st;
        // The validator reads the DTD and owns its reader from here on.
        PXML_Validator *v = nullptr;
        // A resolver may succeed and still give no reader, in which case no validator is made. A
        // validator that is already set is kept, and the newly opened reader is destroyed below
        // since nothing would take it over.
        if (dtd != nullptr && p->validator == nullptr &&
            (st = PXML_Validator_CreateValidator(PXML_VALIDATOR_DTD, p->localDirectory, resolve, p->charset, 0,
                                                 nullptr, dtd, p->memoryPool, &v)) != PLANG_OK)
            return st;
        if (v != nullptr)
            p->validator = v;
        else if (dtd != nullptr && p->validator != nullptr)
            PIO_READER_OPS(dtd)->destroy(dtd);
    }
    uint8_t b = 0;
    // peek() leaves the byte in place, so prolog() has to step over the PI token itself.
    w->prologPIsPending = peek(b) && b == kPi;
    return PLANG_OK;
}

// Sets the outer document's string table, language, index and pages aside and reads the inner
// header in their place. The inner document's tags then come through content() like others, until
// endTag() sees its root close and calls endEmbedded().
DM_Status Reader::startEmbedded()
{
    // Swapping keeps the outer table without copying it; readHeader() clears whatever the swap
    // leaves in strtab.
    w->savedStrtab.swap(w->strtab);
    w->savedStrtabLent = w->strtabLent;
    w->savedStrtabLength = w->strtabLength;
    w->savedPublicId = w->publicId;
    w->savedLanguage = w->language;
    w->savedIndex = w->index;
    w->savedOwnIndex = w->ownIndex;
    w->savedTagPage = w->tagPage;
    w->savedAttrPage = w->attrPage;
    w->savedNsKeepPage = w->nsKeepPage;
    // The outer index now belongs to savedOwnIndex. Leaving it here as well would give it two
    // owners once the inner header calls setLanguage().
    w->ownIndex = nullptr;
    w->embedded = 1;
    w->embeddedDepth = 0;
    // The inner language is looked up in the main tables, not in the set given for the outer
    // document.
    DM_Status st = readHeader(PXML_wbxmlTablesGetMain(), false);
    return st;
}

// Undoes startEmbedded(). It runs while the END_TAG event of the inner root is being made, so that
// element's record is still counted and its name must remain readable after the switch back.
void Reader::endEmbedded()
{
    if (w->ownIndex != nullptr && w->ownIndex != w->savedOwnIndex) {
        // Names lent from the index go with it.
        for (uint32_t i = 0; i < w->elemCount; ++i) {
            // Called for its effect on the record and not for its result: the name has to be
            // copied out of the index before the delete below. The two borrowed pointers are
            // dropped for the same reason.
            w->elems[i].nameStr();
            w->elems[i].peek = nullptr;
            w->elems[i].wide = nullptr;
        }
        delete w->ownIndex;
    }
    // The inner index may be gone by now, and this pointer could refer to it.
    w->nsAttrFrom = nullptr;
    w->strtab.swap(w->savedStrtab);
    w->savedStrtab.clear();
    w->strtabLent = w->savedStrtabLent;
    w->strtabLength = w->savedStrtabLength;
    w->savedStrtabLent = nullptr;
    w->publicId = w->savedPublicId;
    w->language = w->savedLanguage;
    w->index = w->savedIndex;
    w->ownIndex = w->savedOwnIndex;
    w->savedOwnIndex = nullptr;
    w->tagPage = w->savedTagPage;
    w->attrPage = w->savedAttrPage;
    w->nsKeepPage = w->savedNsKeepPage;
    w->embedded = 0;
}

// Registers the declaration if the attribute is one, and returns PLANG_OK untouched for others.
// xmlns="urn:a" gives a default entry with a null prefix; xmlns:b="urn:b" gives the prefix b. It
// relies on startTag() having counted the element already, as the last record is taken to be the
// declaring one.
DM_Status Reader::addNamespace(const Attr &a)
{
    bool isDefault = !a.hasPrefix && a.localName == "xmlns";
    bool isPrefixed = a.hasPrefix && a.prefix == "xmlns";
    if (!isDefault && !isPrefixed)
        return PLANG_OK;
    if (isPrefixed && pxml::isReservedPrefix(a.localName.data(), a.localName.size()))
        return PXML_E_NOT_WELL_FORMED;
    const std::string element = w->elems[w->elemCount - 1].qualified();   // before anything is owned here
    // Zeroed memory leaves the string pointers null, so an entry that is only partly filled can be
    // handed to pxml_destroyNameSpaceInfo() when a conversion fails.
    auto *ns = static_cast<PXML_NameSpaceInfo *>(std::calloc(1, sizeof(PXML_NameSpaceInfo)));
    if (ns == nullptr)
        return PXML_E_NO_MEMORY;
    DM_Status st = PLANG_OK;
    if (isPrefixed)
        st = toU(w, a.localName, &ns->prefix);
    if (st == PLANG_OK)
        st = toU(w, a.value, &ns->nsName);
    if (st == PLANG_OK)
        st = toU(w, element, &ns->elementName);
    ns->isDefault = isDefault ? 1 : 0;
    if (st != PLANG_OK) {
        pxml_destroyNameSpaceInfo(ns);
        return st;
    }
    return pxml::nsAdd(p, ns);
}

// Stores one attribute in the next record. The value is swapped in, so the caller's string holds
// the record's old contents afterwards and must not be used as the value again.
DM_Status Reader::finishAttr(const std::string &qname, std::string &value)
{
    if (p->param.normalizeAttrValues) {
        std::string n;
        bool blank = false;
        for (char c : value) {
            if (isSpace(c)) {
                // A run of spaces is only remembered, and is written as one space when a further
                // character arrives. Leading blanks are dropped as n is still empty, and trailing
                // ones are never written: "  a \t b " becomes "a b".
                blank = !n.empty();
                continue;
            }
            if (blank)
                n += ' ';
            blank = false;
            n += c;
        }
        value.swap(n);
    }
    // Records past the count are kept, so their strings are reused.
    if (w->attrCount == w->attrs.size())
        w->attrs.emplace_back();
    // Taken after the vector may have grown, since growth would leave an earlier reference
    // dangling.
    Attr &a = w->attrs[w->attrCount];
    // The functions here clear nsAttrFrom wherever they change currentNs, write an attribute
    // record or replace the index. A new place that does so needs the same.
    w->nsAttrFrom = nullptr;
    DM_Status st;
    if (p->param.namespaces) {
        if ((st = splitName(qname, a.prefix, a.hasPrefix, a.localName)) != PLANG_OK)
            return st;
    } else {
        a.localName = qname;
        a.prefix.clear();
        a.hasPrefix = false;
    }
    a.value.swap(value);
    if (p->param.namespaces && (st = addNamespace(a)) != PLANG_OK)
        return st;
    // Counted last, so an attribute whose name or namespace was refused does not become visible.
    // The record itself is overwritten next time.
    w->attrCount++;
    p->attributeCount++;
    return PLANG_OK;
}

// Attributes up to their END; for a processing instruction the first
// attribute's name is the target and its value the data.
DM_Status Reader::attributes(bool pi)
{
    // The outer loop starts with t holding a token that is read but not yet handled. The value
    // loop keeps to this by stopping on the END or attribute start it cannot use, so no token is
    // read twice or lost.
    uint8_t t = 0;
    DM_Status st = byte(t);
    if (st != PLANG_OK)
        return st;
    bool first = true;
    for (;;) {
        // A page switch may come before an attribute start, and several may follow one another;
        // the last page wins. attrPage is separate from the tag page and stays in force for later
        // elements.
        while (t == kSwitchPage) {
            if ((st = byte(w->attrPage)) != PLANG_OK || (st = byte(t)) != PLANG_OK)
                return st;
        }
        if (t == kEnd)
            return PLANG_OK;
        std::string qname, value;
        if (t == kLiteral) {
            if ((st = tableStringAt(qname, PXML_E_LITERAL)) != PLANG_OK)
                return st;
        } else if (t < 0x80) {
            // A start token can stand for a name together with the beginning of its value; the
            // value tokens below are then appended to that beginning.
            const pwbxml::AttrStart *a = w->index->attr(w->attrPage, t);
            if (a == nullptr)
                return PXML_E_ATTR_VALUE;
            qname.assign(a->name.s, a->name.n);
            if (a->prefix.s != nullptr)
                value.assign(a->prefix.s, a->prefix.n);
        } else {
            return PXML_E_ATTR_VALUE;
        }
        // Value tokens.
        for (;;) {
            if ((st = byte(t)) != PLANG_OK)
                return st;
            if (t == kSwitchPage) {
                if ((st = byte(w->attrPage)) != PLANG_OK)
                    return st;
                continue;
            }
            // Strings, extensions and opaque data must be tested before the general case of 0x80
            // and above, because several of their tokens lie in that range and would otherwise be
            // looked up as attribute values.
            if (t == kStrI || t == kStrT) {
                std::string s;
                st = t == kStrI ? inlineString(s) : tableStringAt(s, PXML_E_STRTAB_OFFSET);
                if (st != PLANG_OK)
                    return st;
                // Entities are replaced in this piece before it is joined on, so text already in
                // value is not scanned a second time.
                if (p->param.expandAttrEntities && s.find('&') != std::string::npos &&
                    (st = replaceEntities(s)) != PLANG_OK)
                    return st;
                value += s;
            } else if (t == kEntity) {
                uint32_t code = 0;
                if ((st = mbUint(code)) != PLANG_OK)
                    return st;
                if (code <= 0x10FFFF && !pxml::isXmlChar(code, 0))
                    return PXML_E_NOT_WELL_FORMED;
                // Code 65 becomes "A" when entities are expanded and "&#65;" when not. A number
                // above 0x10FFFF has no UTF-8 form, so it stays a reference in both cases.
                if (p->param.expandAttrEntities && code <= 0x10FFFF)
                    appendUtf8(value, code);
                else
                    value += "&#" + std::to_string(code) + ";";
            } else if (isExt(t)) {
                if ((st = extension(t, value)) != PLANG_OK)
                    return st;
            } else if (t == kOpaque) {
                bool binary = false, embedded = false;
                if ((st = opaque(true, qname, value, binary, embedded)) != PLANG_OK)
                    return st;
            } else if (t >= 0x80) {
                const pwbxml::Name *v = w->index->value(w->attrPage, t);
                if (v == nullptr)
                    return PXML_E_ATTR_VALUE;
                value.append(v->s, v->n);
            } else {
                break;   // END or the next attribute's start
            }
        }
        if (pi) {
            // A processing instruction has one name and one value, so a second attribute start is
            // an error.
            if (!first)
                return PXML_E_NOT_WELL_FORMED;
            w->name = qname;
            w->text = value;
        } else if ((st = finishAttr(qname, value)) != PLANG_OK) {
            return st;
        }
        first = false;
    }
}

// Expects the PI token to have been consumed already: content() reads it, while prolog() and
// epilog() step over it. Name and text are cleared first so that nothing from an earlier event
// shows if END comes at once.
DM_Status Reader::processingInstruction(uint32_t *event)
{
    w->name.clear();
    w->text.clear();
    w->hasPrefix = false;
    DM_Status st = attributes(true);
    if (st != PLANG_OK)
        return st;
    *event = PXML_PROCESSING_INSTRUCTION;
    return PLANG_OK;
}

// The low six bits of t are the tag, 0x40 says that content follows and 0x80 that attributes
// follow: 0xC5 is tag 5 with both. The name is settled first, then the element is counted, then
// its attributes are read, as a namespace declaration needs the counted element.
DM_Status Reader::startTag(uint8_t t, uint32_t *event)
{
    int32_t page = -1, token = -1;
    DM_Status st;
    // Records outlive their elements and are reused at the same depth. Growth must happen before
    // the reference below is taken.
    if (w->elemCount == w->elems.size()) {
        w->elems.emplace_back();
        w->elemRecords = static_cast<uint32_t>(w->elems.size());
    }
    Elem &e = w->elems[w->elemCount];
    const pwbxml::Name *n = nullptr;
    if (isLiteralTag(t)) {
        // Without namespaces the name goes straight into the element record.
        std::string &qname = p->param.namespaces ? w->qname : e.name;
        e.table = nullptr;
        qname.clear();
        if ((st = tableStringAt(qname, PXML_E_LITERAL)) != PLANG_OK)
            return st;
        e.ascii = pwbxml::isAscii(qname.data(), qname.size());
        // Only the outermost element is held to the document type. The root of an embedded
        // document is not compared, because depth is already above 0 there.
        if (p->depth == 0 && w->hasDtdRoot && qname != w->dtdRoot)
            return PXML_E_NOT_WELL_FORMED;
        if (p->param.namespaces) {
            if ((st = splitName(qname, e.prefix, e.hasPrefix, e.name)) != PLANG_OK)
                return st;
        } else {
            e.hasPrefix = false;
        }
    } else {
        n = w->index->tag(w->tagPage, t & 0x3F);
        if (n == nullptr)
            return PXML_E_TAG;
        if (p->depth == 0 && w->hasDtdRoot &&
            (w->dtdRoot.size() != n->n || std::memcmp(w->dtdRoot.data(), n->s, n->n) != 0))
            return PXML_E_NOT_WELL_FORMED;
        e.ascii = n->ascii;
        page = w->tagPage;
        token = t & 0x3F;
        if (p->param.namespaces) {
            e.table = nullptr;
            w->qname.assign(n->s, n->n);
            if ((st = splitName(w->qname, e.prefix, e.hasPrefix, e.name)) != PLANG_OK)
                return st;
        } else {
            // The name stays lent from the index until a getter asks for it.
            e.table = n;
            e.hasPrefix = false;
        }
    }
    e.page = static_cast<int16_t>(page);
    e.token = static_cast<int16_t>(token);
    // Page and tag make one number that cannot clash, as a tag is below 64: page 1, tag 5 gives
    // 69. Literal, prefixed and non-ASCII names get -1.
    e.code = page >= 0 && e.ascii && !e.hasPrefix ? page * 64 + token : -1;
    // The index's bytes are lent directly only if the name is still borrowed and the document is
    // UTF-8. Other elements leave these pointers null.
    e.peek = e.code >= 0 && e.table != nullptr && p->charset == PLANG_CHARSET_UTF8 ? n->s : nullptr;
    e.wide = e.peek != nullptr ? n->wide : nullptr;
    e.peekSize = n != nullptr ? n->n : 0;
    // Errors above return before this point, so a refused name leaves the element count and depth
    // as they were.
    w->elemCount++;
    p->depth++;
    if (w->embedded)
        w->embeddedDepth++;
    w->tag = &e;
    w->attrCount = 0;
    p->attributeCount = 0;

    uint32_t id = w->publicId;
    // A table name without a colon: the element has no prefix either way.
    if (n != nullptr && n->pageRoot && (t & 0x80) == 0 && w->language->namespaces != nullptr &&
        (id == PXML_WBXML_PUBID_DEVINF11 || id == PXML_WBXML_PUBID_DEVINF10 || id == PXML_WBXML_PUBID_UNKNOWN ||
         id == PXML_WBXML_PUBID_SYNCML12)) {
        // The namespace of the page the tag is on.
        w->nsAttrFrom = nullptr;
        if (pageNamespace(w, static_cast<uint32_t>(page), w->currentNs))
            w->nsAttrPending = 1;
    }
    // Either the test above or a page switch in content() has queued a declaration. It is added
    // before the tag's own attributes are read and therefore comes first among them.
    if (w->nsAttrPending) {
        w->nsAttrPending = 0;
        w->nsAttrFrom = nullptr;
        static const std::string kXmlns = "xmlns";
        if (!p->param.normalizeAttrValues && !p->param.namespaces) {
            // What finishAttr would do here, into the kept record.
            if (w->attrCount == w->attrs.size())
                w->attrs.emplace_back();
            Attr &a = w->attrs[w->attrCount++];
            if (a.localName != kXmlns)
                a.localName = kXmlns;
            a.prefix.clear();
            a.hasPrefix = false;
            a.value = w->currentNs;
            p->attributeCount++;
        } else {
            // finishAttr() swaps its value away, so it is given a copy and currentNs keeps its
            // text.
            w->nsValue = w->currentNs;
            if ((st = finishAttr(kXmlns, w->nsValue)) != PLANG_OK)
                return st;
        }
    }
    if ((t & 0x80) != 0 && (st = attributes(false)) != PLANG_OK)
        return st;
    // A tag without content has no END token in the stream. The flag makes the next content() call
    // produce the end tag without reading a byte.
    if ((t & 0x40) == 0)
        p->pendingEnd = 1;
    *event = PXML_START_TAG;
    return PLANG_OK;
}

// Reports the end but leaves the element in place, so that its name can still be read during the
// event. The record and depth are given up by afterEndTag() on the next call.
DM_Status Reader::endTag(uint32_t *event)
{
    if (w->elemCount == 0)
        return p->param.checkWellFormed ? PXML_E_NOT_WELL_FORMED : PXML_E_EVENT;
    w->tag = &w->elems[w->elemCount - 1];
    // embeddedDepth counts only elements begun inside the embedded document. When it falls from 1
    // to 0 the inner root has closed, and the outer tables return before the next token is read.
    if (w->embedded && w->embeddedDepth > 0 && --w->embeddedDepth == 0)
        endEmbedded();
    w->afterEnd = 1;
    *event = PXML_END_TAG;
    return PLANG_OK;
}

// Work left from the last event; true when it produced this event.
DM_Status Reader::afterEndTag()
{
    // Finishes the element whose END_TAG was the last event. With depth back at 0, parseState 3
    // sends content() on to the epilog; an embedded root does not get there, since its outer
    // elements still count.
    w->afterEnd = 0;
    if (p->namespaceCount == 0 && p->depth > 0) {
        // No declaration to take out of scope: leaving is counting.
        p->depth--;
        p->attributeCount = 0;
        if (p->depth == 0)
            p->parseState = 3;
    } else {
        // Taken when declarations are in force, which may have to leave scope with this element.
        DM_Status st = pxml::nsLeaveElement(p);
        if (st != PLANG_OK)
            return st;
    }
    w->elemCount--;
    w->attrCount = 0;
    return PLANG_OK;
}

// Processing instructions after the root are returned one per call. Anything else, including the
// end of input, gives END_DOCUMENT.
DM_Status Reader::epilog(uint32_t *event)
{
    uint8_t b = 0;
    if (peek(b) && b == kPi) {
        w->blockPos++;
        return processingInstruction(event);
    }
    *event = PXML_END_DOCUMENT;
    return PLANG_OK;
}

DM_Status Reader::pending(uint32_t *event)
{
    if (w->todo & WbxmlParser::kPieces)
        return nextPiece(event);
    if (w->todo & WbxmlParser::kExpanded) {
        w->todo = static_cast<uint8_t>((w->todo & ~WbxmlParser::kExpanded) | WbxmlParser::kEndEntity);
        w->text = w->expanded;
        w->textMode = 1;
        *event = PXML_TEXT;
        return PLANG_OK;
    }
    if (w->todo & WbxmlParser::kEndEntity) {
        // Both bits are cleared together, so an expanded reference gets one END_ENTITY_REF and not
        // a second one from kAfterEntityRef.
        w->todo = static_cast<uint8_t>(w->todo & ~(WbxmlParser::kEndEntity | WbxmlParser::kAfterEntityRef));
        *event = PXML_END_ENTITY_REF;
        return PLANG_OK;
    }
    // kAfterEntityRef
    w->todo = static_cast<uint8_t>(w->todo & ~WbxmlParser::kAfterEntityRef);
    p->entityKind = PXML_ENTITY_NONE;
    *event = PXML_END_ENTITY_REF;
    return PLANG_OK;
}

// Leftover work comes before new input, and its order matters. For an empty root element the calls
// give START_TAG, then END_TAG through pendingEnd, then the clean-up through afterEnd and the
// epilog.
DM_Status Reader::content(uint32_t *event)
{
    if (w->todo != 0)
        return pending(event);
    p->entityKind = PXML_ENTITY_NONE;
    if (p->pendingEnd) {
        p->pendingEnd = 0;
        return endTag(event);
    }
    DM_Status st;
    if (w->afterEnd) {
        if ((st = afterEndTag()) != PLANG_OK)
            return st;
        if (p->parseState == 3)
            return epilog(event);
    }
    for (;;) {
        uint8_t t = 0;
        if ((st = byte(t)) != PLANG_OK)
            return st;
        switch (t) {
        case kSwitchPage: {
            uint8_t page = 0;
            if ((st = byte(page)) != PLANG_OK)
                return st;
            // The declaration waits for the next start tag. It is skipped when the page does not
            // change, when it is the kept page, or when the language has no namespaces; the
            // comparison needs the old tagPage, which is updated after it.
            if (w->language->namespaces != nullptr && page != w->tagPage && page != w->nsKeepPage) {
                w->nsAttrFrom = nullptr;
                if (pageNamespace(w, page, w->currentNs))
                    w->nsAttrPending = 1;
            }
            w->tagPage = page;
            continue;
        }
        case kEnd:
            return endTag(event);
        case kEntity: {
            uint32_t code = 0;
            if ((st = mbUint(code)) != PLANG_OK)
                return st;
            // Refused here, so that no reader meets a reference to what
            // no document may hold; a value beyond the code space is
            // refused by the expansion.
            if (code <= 0x10FFFF && !pxml::isXmlChar(code, 0))
                return PXML_E_NOT_WELL_FORMED;
            // The reference is named by its decimal number, so code 38 is reported as "38".
            w->name = std::to_string(code);
            w->hasPrefix = false;
            if ((st = PXML_PullParser_checkCharEntityBytes(w->name.c_str())) != PLANG_OK)
                return st;
            p->entityKind = PXML_ENTITY_CHAR;
            // Queues the matching END_ENTITY_REF, which pending() returns on a later call before
            // more of the stream is read.
            w->todo |= WbxmlParser::kAfterEntityRef;
            *event = PXML_ENTITY_REF;
            return PLANG_OK;
        }
        case kPi:
            return processingInstruction(event);
        default:
            break;
        }
        if (t == kStrI || t == kStrT || isExt(t) || t == kOpaque) {
            uint32_t ev = 0;
            if ((st = text(t, &ev)) != PLANG_OK)
                return st;
            if (ev == 0)
                continue;   // an embedded document's header: its tags follow
            *event = ev;
            return PLANG_OK;
        }
        // What remains is a start tag, either from the tables or a literal in one of its flag
        // forms.
        return startTag(t, event);
    }
}

// Returns START_DOCUMENT, then DOCDECL, then the leading processing instructions, one event per
// call. The flags remember how far it has come.
DM_Status Reader::prolog(uint32_t *event)
{
    if (!w->started) {
        w->started = 1;
        DM_Status st = readHeader(w->set, true);
        if (st != PLANG_OK)
            return st;
        w->doctypePending = 1;
        *event = PXML_START_DOCUMENT;
        return PLANG_OK;
    }
    if (w->doctypePending) {
        w->doctypePending = 0;
        DM_Status st = doctype();
        if (st != PLANG_OK)
            return st;
        *event = PXML_DOCDECL;
        return PLANG_OK;
    }
    if (w->prologPIsPending) {
        uint8_t b = 0;
        w->blockPos++;
        DM_Status st = processingInstruction(event);
        if (st != PLANG_OK)
            return st;
        // Looks again after each instruction, so a row of them is returned before the root
        // element.
        w->prologPIsPending = peek(b) && b == kPi;
        return PLANG_OK;
    }
    // No event belongs to leaving the prolog, so this same call goes on to fetch the first one
    // from the content.
    p->parseState = 2;
    return content(event);
}

} // namespace pwbxml
