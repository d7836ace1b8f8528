// The operations both parser kinds share: getters with their ownership rule
// (every string handed out is a new copy), namespaces, entity helpers, the
// default resolver and the byte forms of the getters.
#include "PXML_PullParser.h"

#include <cstdlib>
#include <cstring>

#include "PIO_Reader.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "PUtil_Base64Codec.h"
#include "PXML_Internal.hpp"
#include "PXML_Utils.h"
#include "NamespaceScope.hpp"
#include "WbxmlParser.hpp"
#include "XmlParser.hpp"
#include "XmlParserOps.hpp"

using pxml::ucopy;
using pxml::ucopyz;
using pxml::ulen;
using pxml::XmlParser;
using pxml::xp;

namespace {

// These two bindings are fixed by the XML namespace rules. getURI answers them before it looks at
// the declarations, so the prefixes xml and xmlns resolve without being declared.
const char kXmlNs[] = "http://www.w3.org/XML/1998/namespace";
const char kXmlnsNs[] = "http://www.w3.org/2000/xmlns/";

// Widens a literal into a new string that the caller has to free.
DM_Status giveAscii(const char *s, PLang_UChar **out)
{
    *out = pxml::ufromAscii(s);
    return *out != nullptr ? PLANG_OK : PXML_E_NO_MEMORY;
}

// A null source counts as success and leaves *out as it was. Callers therefore set their variable
// to null beforehand and read a remaining null as "not present".
DM_Status give(const PLang_UChar *s, PLang_UChar **out)
{
    if (s == nullptr)
        return PLANG_OK;
    *out = ucopyz(s);
    return *out != nullptr ? PLANG_OK : PXML_E_NO_MEMORY;
}

// Does no checking of its own; the index must have passed attrCheck or come from a loop bounded by
// the list's size.
PXML_AttrInfo *attrAt(PXML_PullParser *p, uint32_t i)
{
    return static_cast<PXML_AttrInfo *>(p->attributeList->items[i]);
}

// The common gate of the getters by index, tested in this order: null arguments, then the event,
// then the index. The index has to lie below the count for the current tag as well as below the
// list's size, which bounds the array access.
DM_Status attrCheck(PXML_PullParser *p, uint32_t index, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (p->eventType != PXML_START_TAG || p->attributeList == nullptr)
        return PXML_E_EVENT;
    if (index >= p->attributeCount || index >= p->attributeList->size)
        return PXML_E_INDEX;
    return PLANG_OK;
}

// One buffer serves several events: it holds the local name of an element as well as the target of
// a processing instruction. The prefix is kept apart from it.
const PLang_UChar *curName(PXML_PullParser *p)
{
    return xp(p)->name.get();
}

// An optional "x" first, then hexadecimal digits only.
template <class C>
DM_Status checkCharRefName(const C *name)
{
    if (name == nullptr)
        return PXML_E_NULL;
    // Skips the "x", so "x41" is checked from index 1. A bare "x" and an empty name then both end
    // on the terminator and are refused below.
    uint32_t i = name[0] == 'x' ? 1 : 0;
    if (name[i] == 0)
        return PXML_E_NOT_WELL_FORMED;
    for (; name[i] != 0; ++i) {
        uint32_t c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return PXML_E_NOT_WELL_FORMED;
    }
    return PLANG_OK;
}

} // namespace

extern "C" {

uint32_t PXML_PullParser_hasNext_FI(PXML_PullParser *p) { return (p != nullptr && p->eventType != PXML_END_DOCUMENT) ? 1 : 0; }

// Pulls events until a start or end tag comes and writes *event just then. The loop can pass over
// text or comments on the way, and those are lost to the caller.
DM_Status PXML_PullParser_nextTag_FI(PXML_PullParser *p, uint32_t *event)
{
    if (p == nullptr || event == nullptr)
        return PXML_E_NULL;
    for (;;) {
        uint32_t ev = 0;
        DM_Status st = p->ops->next(p, &ev);
        if (st != PLANG_OK)
            return st;
        if (ev == PXML_START_TAG || ev == PXML_END_TAG) {
            *event = ev;
            return PLANG_OK;
        }
        // Relies on the numeric order of the event codes: codes below PXML_ENTITY_REF are skipped,
        // while zero, PXML_ENTITY_REF and whatever lies above it stop the search.
        if (ev == 0 || ev >= PXML_ENTITY_REF)
            return PXML_E_EVENT;
    }
}

// Finds the namespace bound to prefix, with null standing for the default namespace. An unbound
// prefix is no error: the result is PLANG_OK with *out unchanged.
DM_Status PXML_PullParser_getURI(PXML_PullParser *p, const PLang_UChar *prefix, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (prefix != nullptr && pxml::uequalAscii(prefix, ulen(prefix), "xml"))
        return giveAscii(kXmlNs, out);
    if (prefix != nullptr && pxml::uequalAscii(prefix, ulen(prefix), "xmlns"))
        return giveAscii(kXmlnsNs, out);
    PUtil_ArrayList *list = p->namespaceList;
    if (list == nullptr)
        return PLANG_OK;
    const PXML_NameSpaceInfo *ns = pxml::nsFind(p, prefix);
    // An empty name means the declaration took the binding away. Since nsFind returns the newest
    // record, an inner empty default declaration hides an outer one, and the answer is "no
    // namespace" and not the outer name.
    return ns != nullptr && ns->nsName != nullptr && ns->nsName[0] != 0 ? give(ns->nsName, out) : PLANG_OK;
}

DM_Status PXML_PullParser_getNamespaceURIPrefix_FI(PXML_PullParser *p, const PLang_UChar *prefix, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (p->eventType != PXML_START_TAG && p->eventType != PXML_END_TAG)
        return PXML_E_STATE;
    return PXML_PullParser_getURI(p, prefix, out);
}

uint32_t PXML_PullParser_isStartElement_FI(PXML_PullParser *p) { return (p != nullptr && p->eventType == PXML_START_TAG) ? 1 : 0; }
uint32_t PXML_PullParser_isEndElement_FI(PXML_PullParser *p) { return (p != nullptr && p->eventType == PXML_END_TAG) ? 1 : 0; }

uint32_t PXML_PullParser_isCharacters_FI(PXML_PullParser *p)
{
    return (p != nullptr && (p->eventType == PXML_TEXT || p->eventType == PXML_CDSECT ||
                             p->eventType == PXML_IGNORABLE_WHITESPACE)) ? 1 : 0;
}

// Ignorable whitespace is blank by its event alone. Text and CDATA are judged by their content,
// and a missing text counts as not blank.
uint32_t PXML_PullParser_isWhiteSpace_FI(PXML_PullParser *p)
{
    if (p == nullptr)
        return 0;
    if (p->eventType == PXML_IGNORABLE_WHITESPACE)
        return 1;
    if (p->eventType != PXML_TEXT && p->eventType != PXML_CDSECT)
        return 0;
    const PLang_UChar *t = xp(p)->text.get();
    if (t == nullptr)
        return 0;
    return PXML_Utils_isEmptyString(t);
}

// Takes the first attribute whose local name fits. A null ns accepts whatever namespace it has;
// otherwise its resolved namespace must be equal, so an attribute without one does not match. No
// match gives PLANG_OK with *out unchanged, the same as a match with a null value.
DM_Status PXML_PullParser_getAttributeValueNsLN_FI(PXML_PullParser *p, const PLang_UChar *ns, const PLang_UChar *ln,
                                                   PLang_UChar **out)
{
    if (p == nullptr || ln == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (p->eventType != PXML_START_TAG || p->attributeList == nullptr)
        return PXML_E_EVENT;
    for (uint32_t i = 0; i < p->attributeList->size; ++i) {
        PXML_AttrInfo *a = attrAt(p, i);
        if (!pxml::uequal(a->localName, ln))
            continue;
        if (ns != nullptr) {
            PLang_UChar *uri = nullptr;
            DM_Status st = PXML_PullParser_getAttributeNamespaceURIIndex_FI(p, i, &uri);
            bool same = st == PLANG_OK && uri != nullptr && pxml::uequal(uri, ns);
            // The lookup hands out a copy for each candidate, so it is freed before the decision
            // to go on with the next one.
            std::free(uri);
            if (!same)
                continue;
        }
        return give(a->value, out);
    }
    return PLANG_OK;
}

DM_Status PXML_PullParser_getAttributeCount_FI(PXML_PullParser *p, uint32_t *count)
{
    if (p == nullptr || count == nullptr)
        return PXML_E_NULL;
    if (p->eventType != PXML_START_TAG)
        return PXML_E_EVENT;
    *count = p->attributeCount;
    return PLANG_OK;
}

// Resolves the prefix of an attribute through the declarations in scope. An unprefixed attribute
// has no namespace, because the default namespace applies to elements and not to attributes.
DM_Status PXML_PullParser_getAttributeNamespaceURIIndex_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out)
{
    DM_Status st = attrCheck(p, index, out);
    if (st != PLANG_OK)
        return st;
    PXML_AttrInfo *a = attrAt(p, index);
    if (a == nullptr)
        return PXML_E_PREFIX;
    if (a->prefix != nullptr)
        return PXML_PullParser_getURI(p, a->prefix, out);
    // A default declaration is itself an attribute, named xmlns without a prefix. Its name is
    // looked up as if it were the prefix, which yields the fixed binding; a plain "xml" is treated
    // alike.
    uint32_t n = ulen(a->localName);
    if (pxml::uequalAscii(a->localName, n, "xmlns") || pxml::uequalAscii(a->localName, n, "xml"))
        return PXML_PullParser_getURI(p, a->localName, out);
    return PLANG_OK;
}

DM_Status PXML_PullParser_getAttributeLocalName_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out)
{
    DM_Status st = attrCheck(p, index, out);
    return st != PLANG_OK ? st : give(attrAt(p, index)->localName, out);
}

DM_Status PXML_PullParser_getAttributePrefix_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out)
{
    DM_Status st = attrCheck(p, index, out);
    return st != PLANG_OK ? st : give(attrAt(p, index)->prefix, out);
}

DM_Status PXML_PullParser_getAttributeType_FI(PXML_PullParser *p, uint32_t *type)
{
    if (p == nullptr || type == nullptr)
        return PXML_E_NULL;
    if (p->eventType != PXML_START_TAG)
        return PXML_E_EVENT;
    *type = 1;
    return PLANG_OK;
}

DM_Status PXML_PullParser_getAttributeValueIndex_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out)
{
    DM_Status st = attrCheck(p, index, out);
    return st != PLANG_OK ? st : give(attrAt(p, index)->value, out);
}

uint32_t PXML_PullParser_isAttributeSpecified_FI(PXML_PullParser *p, uint32_t index)
{
    // Nothing is written to this variable. It is there because attrCheck wants a place for the
    // result that is not null.
    PLang_UChar *dummy = nullptr;
    if (attrCheck(p, index, &dummy) != PLANG_OK)
        return 0;
    return attrAt(p, index)->value != nullptr ? 1 : 0;
}

DM_Status PXML_PullParser_getNamespaceCount_FI(PXML_PullParser *p, uint32_t *count)
{
    if (p == nullptr || count == nullptr)
        return PXML_E_NULL;
    if (p->eventType != PXML_START_TAG && p->eventType != PXML_END_TAG)
        return PXML_E_EVENT;
    *count = p->namespaceCount;
    return PLANG_OK;
}

// Index 0 is the oldest declaration in scope, so the numbering runs over the enclosing elements
// too and not just over the current tag. The two-argument nsAt further down is a separate overload
// for the index code.
static DM_Status nsAt(PXML_PullParser *p, uint32_t index, PLang_UChar **out, PXML_NameSpaceInfo **ns)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (p->eventType != PXML_START_TAG && p->eventType != PXML_END_TAG)
        return PXML_E_EVENT;
    if (p->namespaceList == nullptr || index >= p->namespaceList->size)
        return PXML_E_INDEX;
    *ns = static_cast<PXML_NameSpaceInfo *>(p->namespaceList->items[index]);
    return PLANG_OK;
}

DM_Status PXML_PullParser_getNamespacePrefix_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out)
{
    PXML_NameSpaceInfo *ns = nullptr;
    DM_Status st = nsAt(p, index, out, &ns);
    return st != PLANG_OK ? st : give(ns->prefix, out);
}

DM_Status PXML_PullParser_getNamespaceURIIndex_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out)
{
    PXML_NameSpaceInfo *ns = nullptr;
    DM_Status st = nsAt(p, index, out, &ns);
    return st != PLANG_OK ? st : give(ns->nsName, out);
}

DM_Status PXML_PullParser_getEventType_FI(PXML_PullParser *p, uint32_t *event)
{
    if (p == nullptr || event == nullptr)
        return PXML_E_NULL;
    *event = p->eventType;
    return PLANG_OK;
}

uint32_t PXML_PullParser_hasText_FI(PXML_PullParser *p)
{
    return p != nullptr && pxml::textEvent(p->eventType) ? 1 : 0;
}

// Allowed on events that carry text and PXML_E_STATE elsewhere. An event whose text buffer is
// empty of data gives PLANG_OK without a string.
DM_Status PXML_PullParser_getText_FI(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (!PXML_PullParser_hasText_FI(p))
        return PXML_E_STATE;
    return give(xp(p)->text.get(), out);
}

DM_Status PXML_PullParser_getEncoding_FI(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    return PLang_CharsetName_getCharsetNameAsUStr(p->charset, out);
}

uint32_t PXML_PullParser_hasName_FI(PXML_PullParser *p)
{
    return p != nullptr && pxml::namedEvent(p->eventType) ? 1 : 0;
}

DM_Status PXML_PullParser_getLocalName_FI(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (!PXML_PullParser_hasName_FI(p))
        return PXML_E_STATE;
    const PLang_UChar *n = curName(p);
    return n == nullptr ? PLANG_OK : PXML_Utils_getLocalName(n, out);
}

// Puts prefix and local name together as a new string. Without a prefix it is a plain copy, and
// without a local name there is no result at all, even if a prefix is given.
static DM_Status joinName(const PLang_UChar *prefix, const PLang_UChar *local, PLang_UChar **out)
{
    if (local == nullptr)
        return PLANG_OK;
    if (prefix == nullptr)
        return give(local, out);
    uint32_t a = ulen(prefix), b = ulen(local);
    // Two units more than both parts: one for the colon and one for the terminator. For "ns" and
    // "item" that is 2 + 4 + 2 = 8, with the colon at index 2 and the terminator at index 7.
    auto *s = static_cast<PLang_UChar *>(std::malloc((a + b + 2) * sizeof(PLang_UChar)));
    if (s == nullptr)
        return PXML_E_NO_MEMORY;
    std::memcpy(s, prefix, a * sizeof(PLang_UChar));
    s[a] = ':';
    std::memcpy(s + a + 1, local, b * sizeof(PLang_UChar));
    s[a + b + 1] = 0;
    *out = s;
    return PLANG_OK;
}

DM_Status PXML_PullParser_getName_FI(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (!PXML_PullParser_hasName_FI(p))
        return PXML_E_STATE;
    return joinName(xp(p)->prefix, curName(p), out);
}

DM_Status PXML_PullParser_getAttributeName_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out)
{
    DM_Status st = attrCheck(p, index, out);
    if (st != PLANG_OK)
        return st;
    PXML_AttrInfo *a = attrAt(p, index);
    return joinName(a->prefix, a->localName, out);
}

// A null prefix goes on as null and so asks for the default namespace, which is right for an
// element name.
DM_Status PXML_PullParser_getNamespaceURI_FI(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (p->eventType != PXML_START_TAG && p->eventType != PXML_END_TAG)
        return PXML_E_EVENT;
    return PXML_PullParser_getURI(p, xp(p)->prefix, out);
}

DM_Status PXML_PullParser_getPrefix_FI(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (p->eventType != PXML_START_TAG && p->eventType != PXML_END_TAG && p->eventType != PXML_DOCDECL)
        return PXML_E_STATE;
    return give(xp(p)->prefix, out);
}

DM_Status PXML_PullParser_getVersion_FI(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    // Version is a small code, 0 for "1.0" and 1 for "1.1"; anything above has no text form.
    if (p->version > 1)
        return PXML_E_STATE;
    *out = pxml::ufromAscii(p->version == 0 ? "1.0" : "1.1");
    return *out != nullptr ? PLANG_OK : PXML_E_NO_MEMORY;
}

// The field has three states: 0 when the document did not say, 1 for yes, and another value for an
// explicit no. The function after this one tells the first state from the others.
uint32_t PXML_PullParser_isStandalone_FI(PXML_PullParser *p) { return (p != nullptr && p->standalone == 1) ? 1 : 0; }
uint32_t PXML_PullParser_standaloneSet_FI(PXML_PullParser *p) { return (p != nullptr && p->standalone != 0) ? 1 : 0; }

DM_Status PXML_PullParser_getCharacterEncodingScheme_FI(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    // An unknown charset leaves *out unchanged and reports success. getEncoding has no such case
    // and passes the charset straight to the name lookup.
    if (p->charset == PLANG_CHARSET_UNKNOWN)
        return PLANG_OK;
    return PLang_CharsetName_getCharsetNameAsUStr(p->charset, out);
}

// Gate for getters that belong to a single event; out is passed in just so that its null check can
// be done here too.
static DM_Status onEvent(PXML_PullParser *p, PLang_UChar **out, uint32_t event)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    return p->eventType == event ? PLANG_OK : PXML_E_STATE;
}

DM_Status PXML_PullParser_getPITarget_FI(PXML_PullParser *p, PLang_UChar **out)
{
    DM_Status st = onEvent(p, out, PXML_PROCESSING_INSTRUCTION);
    return st != PLANG_OK ? st : give(curName(p), out);
}

// The text buffer is shared between events: here it holds the instruction's data, on a document
// type event the internal subset. That is why the event check comes first.
DM_Status PXML_PullParser_getPIData_FI(PXML_PullParser *p, PLang_UChar **out)
{
    DM_Status st = onEvent(p, out, PXML_PROCESSING_INSTRUCTION);
    return st != PLANG_OK ? st : give(xp(p)->text.get(), out);
}

DM_Status PXML_PullParser_getPublicId_FI(PXML_PullParser *p, PLang_UChar **out)
{
    DM_Status st = onEvent(p, out, PXML_DOCDECL);
    return st != PLANG_OK ? st : give(xp(p)->publicId, out);
}

DM_Status PXML_PullParser_getSystemId_FI(PXML_PullParser *p, PLang_UChar **out)
{
    DM_Status st = onEvent(p, out, PXML_DOCDECL);
    return st != PLANG_OK ? st : give(xp(p)->systemId, out);
}

// True on the reference and again on its end, as long as the parser's entity kind says character
// reference. The DOM builder asks this to decide between a text node and a reference node.
uint32_t PXML_PullParser_isCharEntity_FI(PXML_PullParser *p)
{
    return (p != nullptr && (p->eventType == PXML_ENTITY_REF || p->eventType == PXML_END_ENTITY_REF) &&
            p->entityKind == PXML_ENTITY_CHAR) ? 1 : 0;
}

DM_Status PXML_PullParser_getDTDRootName_FI(PXML_PullParser *p, PLang_UChar **out)
{
    DM_Status st = onEvent(p, out, PXML_DOCDECL);
    return st != PLANG_OK ? st : give(xp(p)->dtdRootName, out);
}

DM_Status PXML_PullParser_getInternalSubSet_FI(PXML_PullParser *p, PLang_UChar **out)
{
    DM_Status st = onEvent(p, out, PXML_DOCDECL);
    return st != PLANG_OK ? st : give(xp(p)->text.get(), out);
}

// Decodes the current text as Base64 in three conversions: UTF-16 to bytes, bytes to decoded data,
// decoded data to a new UTF-16 string. An intermediate buffer is freed as soon as the next one has
// been made from it or the step has failed.
DM_Status PXML_PullParser_getDecodedData_FI(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    PLang_UChar *text = nullptr;
    DM_Status st = PXML_PullParser_getText_FI(p, &text);
    if (st != PLANG_OK || text == nullptr)
        return st;
    PLang_Char *bytes = nullptr;
    uint32_t n = 0;
    st = PLang_UString_getBytes(text, ulen(text), p->charset, &bytes, &n);
    std::free(text);
    if (st != PLANG_OK)
        return st;
    uint8_t *decoded = nullptr;
    uint32_t dn = 0;
    st = PUtil_Base64Codec_decode(bytes, n, &decoded, &dn);
    PLang_String_destoryString(bytes);
    if (st != PLANG_OK)
        return st;
    uint32_t un = 0;
    // Decoded data may contain zero bytes, so its length is passed along.
    st = PLang_UString_createUString(reinterpret_cast<const PLang_Char *>(decoded), dn, out, &un);
    std::free(decoded);
    return st;
}

DM_Status PXML_PullParser_setResolver_FI(PXML_PullParser *p, PXML_Resolver resolver)
{
    if (p == nullptr)
        return PXML_E_NULL;
    p->resolver = resolver;
    return PLANG_OK;
}

DM_Status PXML_PullParser_setLocalDirectory_FI(PXML_PullParser *p, const PLang_UChar *directory)
{
    if (p == nullptr)
        return PXML_E_NULL;
    PLang_UChar *copy = nullptr;
    // The copy is made before the old directory is freed, so running out of memory keeps the old
    // one in place, and passing in the parser's own string works too. Null clears the setting,
    // after which the default resolver finds no file.
    if (directory != nullptr && (copy = ucopyz(directory)) == nullptr)
        return PXML_E_NO_MEMORY;
    std::free(p->localDirectory);
    p->localDirectory = copy;
    return PLANG_OK;
}

// Opens the file and hands the stream to the parser's own setInputSource. A path longer than 200
// units is refused before anything is opened.
DM_Status PXML_PullParser_setInputSourceFileName_FI(PXML_PullParser *p, const PLang_UChar *path)
{
    if (p == nullptr || path == nullptr)
        return PXML_E_NULL;
    if (ulen(path) > 200)
        return PLANG_E_RANGE;
    PIO_IStream *s = nullptr;
    DM_Status st = PIO_FileIStream_createFileIStreamFromPath(path, &s);
    if (st != PLANG_OK)
        return st;
    // The parser has the stream once this succeeds. If it refuses, the stream still belongs to
    // this function and is destroyed here.
    st = p->ops->setInputSource(p, s);
    if (st != PLANG_OK)
        PIO_ISTREAM_OPS(s)->destroy(s);
    return st;
}

// Hands out the parser's live options and not a copy. Changes through the pointer act on the
// parser directly, the pointer is not to be freed, and it ends with the parser.
DM_Status PXML_PullParser_getParameter_FI(PXML_PullParser *p, PXML_PullParserParameter **param)
{
    if (p == nullptr || param == nullptr)
        return PXML_E_NULL;
    *param = &p->param;
    return PLANG_OK;
}

DM_Status PXML_PullParser_setInputSourceBuffer_FI(PXML_PullParser *p, const uint8_t *bytes, uint32_t length,
                                                  uint32_t copy)
{
    if (p == nullptr || bytes == nullptr)
        return PXML_E_NULL;
    PIO_IStream *s = nullptr;
    // The copy flag is passed on to the stream, which decides with it how the caller's bytes are
    // held. Ownership of the stream follows the same rule as for a file.
    DM_Status st = PIO_ByteArrayIStream_createByteArrayIStream(bytes, length, copy, &s);
    if (st != PLANG_OK)
        return st;
    st = p->ops->setInputSource(p, s);
    if (st != PLANG_OK)
        PIO_ISTREAM_OPS(s)->destroy(s);
    return st;
}

/* UTF-8 bytes of n units in one buffer of the size they can need at most
 * (what a pair or a lone half can give is covered by two bytes a unit), so
 * the pass never runs out of room and nothing is trimmed afterwards. */
static DM_Status utf8Bytes(const PLang_UChar *u, uint32_t n, PLang_Char **out, uint32_t *length)
{
    // Adds up the largest size before allocating: a unit below 0x80 needs one byte, below 0x800
    // two, otherwise three. "A", U+00E9 and U+20AC give 1 + 2 + 3 = 6.
    size_t need = 0;
    for (uint32_t i = 0; i < n; ++i)
        need += u[i] < 0x80 ? 1 : u[i] < 0x800 ? 2 : 3;
    // Keeps the size well inside 32 bits, so the cast for the encoder loses nothing and the extra
    // byte for the terminator cannot overflow.
    if (need >= UINT32_MAX / 2)
        return PLANG_E_NO_MEMORY;
    PLang_Charset *handle = nullptr;
    DM_Status st = PLang_Charset_queryCharset(PLANG_CHARSET_UTF8, &handle);
    if (st != PLANG_OK)
        return st;
    auto *buf = static_cast<PLang_Char *>(std::malloc(need + 1));
    if (buf == nullptr)
        return PLANG_E_NO_MEMORY;
    uint32_t written = 0;
    st = PLang_Charset_encodeBuffer(handle, u, n, buf, static_cast<uint32_t>(need), &written);
    if (st != PLANG_OK) {
        std::free(buf);
        return st;
    }
    // The terminator goes into the extra byte and is not counted in the reported length.
    buf[written] = 0;
    *out = buf;
    *length = written;
    return PLANG_OK;
}

/* Byte forms: the UTF-16 twin, converted to the parser's charset. */
static DM_Status toBytes(PXML_PullParser *p, DM_Status st, PLang_UChar *u, PLang_Char **out, uint32_t *length)
{
    // This function owns u from the moment it is called and frees it on both paths. A getter that
    // succeeded without a string leaves out and length unchanged, so the "not present" answer
    // survives the conversion.
    if (st != PLANG_OK || u == nullptr) {
        std::free(u);
        return st;
    }
    st = p->charset == PLANG_CHARSET_UTF8 ? utf8Bytes(u, ulen(u), out, length)
                                          : PLang_UString_getBytes(u, ulen(u), p->charset, out, length);
    std::free(u);
    return st;
}

// Generates a byte getter from its UTF-16 twin. The caller's pointers are checked in the generated
// body, because the twin sees just the address of the local u and would not notice a null out or
// length.
#define PXML_BYTES0(name, twin)                                                               \
    DM_Status PXML_PullParser_##name##_FI(PXML_PullParser *p, PLang_Char **out, uint32_t *length) \
    {                                                                                          \
        if (p == nullptr || out == nullptr || length == nullptr)                               \
            return PXML_E_NULL;                                                                \
        PLang_UChar *u = nullptr;                                                              \
        DM_Status st = PXML_PullParser_##twin##_FI(p, &u);                                     \
        return toBytes(p, st, u, out, length);                                                 \
    }
// The same for getters that take an index; the twin does the range check, and its status passes
// through toBytes unchanged.
#define PXML_BYTES1(name, twin)                                                                              \
    DM_Status PXML_PullParser_##name##_FI(PXML_PullParser *p, uint32_t index, PLang_Char **out, uint32_t *length) \
    {                                                                                                         \
        if (p == nullptr || out == nullptr || length == nullptr)                                              \
            return PXML_E_NULL;                                                                               \
        PLang_UChar *u = nullptr;                                                                             \
        DM_Status st = PXML_PullParser_##twin##_FI(p, index, &u);                                             \
        return toBytes(p, st, u, out, length);                                                                \
    }

// The two getters every reader calls on every event convert UTF-8 straight
// from the parser's own text, without the UTF-16 copy in between. Names and
// texts are mostly ASCII, whose units are their bytes: one pass narrows
// them, and anything else takes the charset layer's way.
static DM_Status directUtf8(const PLang_UChar *prefix, uint32_t prefixLength, const PLang_UChar *s, uint32_t n,
                            PLang_Char **out, uint32_t *length)
{
    // Sized for the ASCII case, where a unit becomes one byte: for prefix "a" and name "b" that is
    // 1 + 1 + 1 = 3, plus a byte for the terminator.
    const uint32_t total = prefix != nullptr ? prefixLength + 1 + n : n;
    auto *buf = static_cast<PLang_Char *>(std::malloc(static_cast<size_t>(total) + 1));
    if (buf == nullptr)
        return PLANG_E_NO_MEMORY;
    // A unit outside 1..0x7F (a zero ends the text as ulen would) sends the
    // whole to the general path.
    bool ascii = true;
    // Position in the buffer where the local part starts: 0 without a prefix, otherwise just
    // behind the colon.
    uint32_t k = 0;
    if (prefix != nullptr) {
        ascii = pxml::narrowAscii(prefix, prefixLength, buf);
        k = prefixLength;
        buf[k++] = ':';
    }
    // A prefix that was not ASCII spoils the result even if the rest narrows well, so both
    // findings must hold before the buffer is handed out.
    if (pxml::narrowAscii(s, n, buf + k) && ascii) {
        buf[total] = 0;
        *out = buf;
        *length = total;
        return PLANG_OK;
    }
    // The narrowed bytes are of no use now, and the general path sizes a buffer of its own. It
    // measures with ulen, so the text ends at its first zero unit.
    std::free(buf);
    if (prefix == nullptr)
        return utf8Bytes(s, ulen(s), out, length);
    PLang_UChar *joined = nullptr;
    DM_Status st = joinName(prefix, s, &joined);
    if (st != PLANG_OK)
        return st;
    st = utf8Bytes(joined, ulen(joined), out, length);
    std::free(joined);
    return st;
}

// A text known to be plain ASCII: its units are its bytes.
static DM_Status narrowUtf8(const pxml::UBuf &text, PLang_Char **out, uint32_t *length)
{
    const PLang_UChar *s = text.get();
    auto *buf = static_cast<PLang_Char *>(std::malloc(static_cast<size_t>(text.len) + 1));
    if (buf == nullptr)
        return PLANG_E_NO_MEMORY;
    // Packs by the stored length and does not look for a terminator or test the units, so the
    // buffer must really be marked narrow, as both callers check.
    pxml::packUnits(s, text.len, buf);
    buf[text.len] = 0;
    *out = buf;
    *length = text.len;
    return PLANG_OK;
}

DM_Status PXML_PullParser_getNameBytes_FI(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    if (p == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    // The short way needs the XML parser kind, a UTF-8 charset and an event that has a name.
    // Otherwise the twin runs, which also supplies PXML_E_STATE when the event has no name.
    if (p->kind == 1 && p->charset == PLANG_CHARSET_UTF8 && PXML_PullParser_hasName_FI(p)) {
        const pxml::UBuf &name = xp(p)->name;
        const PLang_UChar *prefix = xp(p)->prefix;
        // A name that was not set is reported like in the twin: success, with out and length
        // unchanged.
        if (!name.set)
            return PLANG_OK;
        // A narrow name without a prefix needs neither joining nor testing. With a prefix the
        // joined form has to be built, and the prefix carries no such mark.
        if (prefix == nullptr && name.narrow)
            return narrowUtf8(name, out, length);
        return directUtf8(prefix, prefix != nullptr ? ulen(prefix) : 0, name.get(), name.len, out, length);
    }
    PLang_UChar *u = nullptr;
    DM_Status st = PXML_PullParser_getName_FI(p, &u);
    return toBytes(p, st, u, out, length);
}

DM_Status PXML_PullParser_getTextBytes_FI(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    if (p == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    // Text follows the same choice as the name, with no prefix to join: narrow text is packed,
    // other text is tried as ASCII first, and a different parser kind, charset or event goes
    // through getText.
    if (p->kind == 1 && p->charset == PLANG_CHARSET_UTF8 && PXML_PullParser_hasText_FI(p)) {
        const pxml::UBuf &text = xp(p)->text;
        if (!text.set)
            return PLANG_OK;
        return text.narrow ? narrowUtf8(text, out, length) : directUtf8(nullptr, 0, text.get(), text.len, out, length);
    }
    PLang_UChar *u = nullptr;
    DM_Status st = PXML_PullParser_getText_FI(p, &u);
    return toBytes(p, st, u, out, length);
}

// The first argument becomes part of the function's name exactly as it is spelled; the second
// names the UTF-16 getter it wraps.
PXML_BYTES0(getNamespaceURIBYtes, getNamespaceURI)
PXML_BYTES0(getPITargetBytes, getPITarget)
PXML_BYTES0(getPIDataBytes, getPIData)
PXML_BYTES0(getDTDRootNameBytes, getDTDRootName)
PXML_BYTES0(getSystemIdBytes, getSystemId)
PXML_BYTES0(getPublicIdBytes, getPublicId)
PXML_BYTES1(getAttributeNameBytes, getAttributeName)
PXML_BYTES1(getAttributeValueIndexBytes, getAttributeValueIndex)
PXML_BYTES1(getAttributeNamespaceURIIndexBytes, getAttributeNamespaceURIIndex)

DM_Status PXML_PullParser_getAttributeValueNsLNBytes_FI(PXML_PullParser *p, const PLang_UChar *ns,
                                                        const PLang_UChar *ln, PLang_Char **out, uint32_t *length)
{
    if (p == nullptr || ln == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    PLang_UChar *u = nullptr;
    DM_Status st = PXML_PullParser_getAttributeValueNsLN_FI(p, ns, ln, &u);
    return toBytes(p, st, u, out, length);
}

DM_Status PXML_PullParser_getURIBytes_FI(PXML_PullParser *p, const PLang_Char *prefix, PLang_Char **out,
                                         uint32_t *length)
{
    if (p == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    PLang_UChar *up = nullptr;
    DM_Status st = PLANG_OK;
    // The prefix comes in as zero-terminated bytes in the parser's charset. A null prefix skips
    // the conversion and stays null, which asks getURI for the default namespace.
    if (prefix != nullptr) {
        uint32_t n = 0;
        st = PLang_UString_createUStringFromCharset(prefix, static_cast<uint32_t>(std::strlen(prefix)),
                                                              p->charset, &up, &n);
        if (st != PLANG_OK)
            return st;
    }
    PLang_UChar *u = nullptr;
    st = PXML_PullParser_getURI(p, up, &u);
    // The converted prefix is needed for the lookup alone and is freed whatever its outcome;
    // toBytes then deals with the status and with u.
    std::free(up);
    return toBytes(p, st, u, out, length);
}

uint32_t PXML_PullParser_isAttributeSpecifiedBytes_FI(PXML_PullParser *p, uint32_t index)
{
    return PXML_PullParser_isAttributeSpecified_FI(p, index);
}

/* Namespaces and names. */
DM_Status PXML_PullParser_SplitNSName(const PLang_UChar *qname, PLang_UChar **prefix, PLang_UChar **localName)
{
    if (qname == nullptr || prefix == nullptr || localName == nullptr)
        return PXML_E_NULL;
    // Counts the colons and remembers where the first one stands, which settles all the cases
    // below. "a:b" gives n = 3, colons = 1 and at = 1.
    uint32_t n = ulen(qname), colons = 0, at = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (qname[i] == ':') {
            if (colons++ == 0)
                at = i;
        }
    *prefix = nullptr;
    // A single colon in front does not separate anything: ":b" is taken whole as the local name,
    // colon included, with a null prefix. A name without a colon goes the same way.
    if (colons == 0 || (colons == 1 && at == 0)) {
        *localName = ucopy(qname, n);
        return *localName != nullptr ? PLANG_OK : PXML_E_NO_MEMORY;
    }
    // Refuses a second colon, as in "a:b:c", and a colon at the end, as in "a:", where at = 1
    // equals n - 1.
    if (colons > 1 || at == n - 1)
        return PXML_E_NOT_WELL_FORMED;
    *prefix = ucopy(qname, at);
    *localName = ucopy(qname + at + 1, n - at - 1);
    // Either copy may be the one that failed. Both are freed and both results set to null, so the
    // caller has nothing to release after an error.
    if (*prefix == nullptr || *localName == nullptr) {
        std::free(*prefix);
        std::free(*localName);
        *prefix = *localName = nullptr;
        return PXML_E_NO_MEMORY;
    }
    return PLANG_OK;
}

DM_Status PXML_PullParser_checkCharEntity(const PLang_UChar *name)
{
    return checkCharRefName(name);
}

DM_Status PXML_PullParser_checkCharEntityBytes(const PLang_Char *name)
{
    // The bytes are read as unsigned, so a byte of 0x80 or more becomes a large positive value and
    // fails the digit test instead of turning negative.
    return checkCharRefName(reinterpret_cast<const uint8_t *>(name));
}

// Trims blanks at both ends and reduces a run inside to one space, within the caller's own buffer.
// The write position does not overtake the read position, so the string can shrink but not grow. A
// value of blank, "a", blank, tab, "b", blank ends as "a b".
DM_Status PXML_PullParser_normalizeAttrValue(PLang_UChar **value)
{
    if (value == nullptr || *value == nullptr)
        return PXML_E_NULL;
    PLang_UChar *s = *value;
    auto blank = [](PLang_UChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Up to the first blank nothing moves; a value without one stays as it is.
    uint32_t i = 0;
    while (s[i] != 0 && !blank(s[i]))
        ++i;
    if (s[i] == 0)
        return PLANG_OK;
    uint32_t k = i;
    bool pendingBlank = false;
    for (; s[i] != 0; ++i) {
        const PLang_UChar c = s[i];
        if (blank(c)) {
            // A blank is just noted here. While k is 0 nothing has been written, so leading blanks
            // are not even noted and disappear.
            pendingBlank = k > 0;
            continue;
        }
        // The space is written when another character follows, which is why blanks at the end of
        // the value leave no trace.
        if (pendingBlank)
            s[k++] = ' ';
        pendingBlank = false;
        s[k++] = s[i];
    }
    s[k] = 0;
    return PLANG_OK;
}

/* Entities. The parser gives character references as one unit or a
 * surrogate pair; values beyond U+10FFFF are bad references, and code points
 * that are no character of the version (0, controls, lone surrogates,
 * U+FFFE) make the document not well-formed. */
DM_Status pxml_charRefValue(const PLang_UChar *name, uint32_t n, uint32_t version, PLang_UChar out[2],
                            uint32_t *units)
{
    // Index 0 holds the "#", so decimal digits start at 1 and hexadecimal digits at 2.
    uint32_t base = 10, i = 1;
    if (n >= 2 && name[1] == 'x') {
        base = 16;
        i = 2;
    } else if (n >= 2 && name[1] == 'X') {
        // XML allows the lower-case x alone as the hexadecimal mark.
        return PXML_E_ENTITY;
    }
    // Catches "#" and "#x" with no digit behind them.
    if (i >= n)
        return PXML_E_ENTITY;
    uint32_t v = 0;
    for (; i < n; ++i) {
        PLang_UChar c = name[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return PXML_E_ENTITY;
        v = v * base + d;
        // Tested after each digit, so v stays below 0x110000 before the next multiplication. Even
        // times 16 plus 15 that fits 32 bits, so a long row of digits cannot wrap around to a
        // valid value.
        if (v >= 0x110000)
            return PXML_E_ENTITY;
    }
    if (DM_Status st = pxml::charRefStatus(v, version))
        return st;
    if (v > 0xFFFF) {
        // Splits the value into a surrogate pair. For 0x1F600 the rest is 0xF600; its upper bits
        // 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
        v -= 0x10000;
        out[0] = static_cast<PLang_UChar>(0xD800 + (v >> 10));
        out[1] = static_cast<PLang_UChar>(0xDC00 + (v & 0x3FF));
        *units = 2;
    } else {
        out[0] = static_cast<PLang_UChar>(v);
        *units = 1;
    }
    return PLANG_OK;
}

// Looks up the five entities XML defines without a declaration. PLANG_E_NOT_FOUND leaves *out
// alone and is no failure for getEntityValue, which goes on to the other kinds of reference.
DM_Status pxml_predefinedValue(const PLang_UChar *name, uint32_t n, PLang_UChar *out)
{
    static const struct {
        const char *name;
        PLang_UChar value;
    } kPre[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto &e : kPre)
        if (pxml::uequalAscii(name, n, e.name)) {
            *out = e.value;
            return PLANG_OK;
        }
    return PLANG_E_NOT_FOUND;
}

// Resolves a name given without "&" and ";", trying the predefined entities, then character
// references, then the entity source. PLANG_OK with a null *value means the name could not be
// resolved here, which the caller must tell apart from an error.
DM_Status PXML_XML_Pullparser_getEntityValue(PXML_PullParser *p, const PLang_UChar *name, PLang_UChar **value)
{
    if (name == nullptr || value == nullptr)
        return PXML_E_NULL;
    *value = nullptr;
    uint32_t n = ulen(name);
    PLang_UChar one = 0;
    if (pxml_predefinedValue(name, n, &one) == PLANG_OK) {
        *value = ucopy(&one, 1);
        return *value != nullptr ? PLANG_OK : PXML_E_NO_MEMORY;
    }
    if (n >= 1 && name[0] == '#') {
        PLang_UChar units[2];
        uint32_t count = 0;
        // Without a parser the reference is checked by the rules of version code 0, the same code
        // that setDefaults gives.
        DM_Status st = pxml_charRefValue(name, n, p != nullptr ? p->version : 0, units, &count);
        if (st != PLANG_OK)
            return st;
        *value = ucopy(units, count);
        return *value != nullptr ? PLANG_OK : PXML_E_NO_MEMORY;
    }
    // Declared entities come from the entity source; without one the
    // reference stays as it is.
    if (p == nullptr || p->kind != 1 || xp(p)->entitySource == nullptr)
        return PLANG_OK;
    uint32_t kind = 0;
    // The source fills *value itself; the kind it reports is not passed on to the caller.
    return xp(p)->entitySource(xp(p)->entitySourceContext, name, &kind, value);
}

// Replaces the references in *text in one pass and swaps the buffer at the end, so after an error
// the caller still has the original. Inserted values are not scanned again: "&amp;lt;" turns into
// "&lt;" and stays that way.
DM_Status PXML_Pullparser_replaceEntity(PXML_PullParser *p, PLang_UChar **text)
{
    if (text == nullptr || *text == nullptr)
        return PXML_E_NULL;
    const PLang_UChar *s = *text;
    uint32_t n = ulen(s);
    pxml::UBuf out;
    bool changed = false;
    for (uint32_t i = 0; i < n;) {
        if (s[i] != '&') {
            // Copies the stretch up to the next "&" in one append instead of unit by unit.
            uint32_t j = i;
            while (j < n && s[j] != '&')
                ++j;
            if (!out.append(s + i, j - i)) {
                out.release();
                return PXML_E_NO_MEMORY;
            }
            i = j;
            continue;
        }
        uint32_t semi = i + 1;
        while (semi < n && s[semi] != ';')
            ++semi;
        // An "&" without a later ";" is an error here and is not taken as plain text.
        if (semi >= n) {
            out.release();
            return PXML_E_ENTITY;
        }
        PLang_UChar *name = ucopy(s + i + 1, semi - i - 1);
        PLang_UChar *value = nullptr;
        DM_Status st = name == nullptr ? PXML_E_NO_MEMORY : PXML_XML_Pullparser_getEntityValue(p, name, &value);
        std::free(name);
        if (st != PLANG_OK) {
            out.release();
            return st;
        }
        // The growth is charged to the parser before the value is appended, so a refusal ends the
        // replacement with *text unchanged. References that stay unresolved are not charged, nor
        // is work done without an XML parser.
        if (value != nullptr && p != nullptr && p->kind == 1 &&
            (st = pxml::chargeExpansion(p, s + i + 1, semi - i - 1, ulen(value))) != PLANG_OK) {
            std::free(value);
            out.release();
            return st;
        }
        // An unresolved reference is copied literally with its "&" and ";". For "&foo;" at i = 0
        // the semicolon is at 4, so 4 + 1 - 0 = 5 units are taken.
        bool ok = value != nullptr ? out.append(value, ulen(value)) : out.append(s + i, semi + 1 - i);
        changed |= value != nullptr;
        std::free(value);
        if (!ok) {
            out.release();
            return PXML_E_NO_MEMORY;
        }
        i = semi + 1;
    }
    // With no reference resolved the copy equals the input, so it is dropped and the caller keeps
    // the same pointer.
    if (!changed) {
        out.release();
        return PLANG_OK;
    }
    // If the text consisted of references with empty values, nothing was ever stored and there is
    // no buffer yet. One is reserved, so that *text does not become null.
    if (out.data == nullptr && !out.reserve(0))
        return PXML_E_NO_MEMORY;
    std::free(*text);
    *text = out.data;
    return PLANG_OK;
}

/* Records and lists. */
DM_Status PXML_PullParser_destroyAttrInfo(PXML_AttrInfo *a)
{
    if (a == nullptr)
        return PLANG_OK;
    std::free(a->prefix);
    std::free(a->localName);
    std::free(a->value);
    std::free(a->nsName);
    std::free(a);
    return PLANG_OK;
}

// Frees the records and then the list that pointed to them.
DM_Status PXML_PullParser_destroyAttributeList(PUtil_ArrayList *list)
{
    if (list == nullptr)
        return PLANG_OK;
    for (uint32_t i = 0; i < list->size; ++i)
        PXML_PullParser_destroyAttrInfo(static_cast<PXML_AttrInfo *>(list->items[i]));
    // Emptied first, so the destruction of the list itself meets no pointer to a freed record.
    list->size = 0;
    return PUtil_ArrayList_destroyArrayList(list);
}

// Frees the record and its strings but does not take it out of a list or an index chain. The
// caller must have unlinked it or be dropping the whole list.
void pxml_destroyNameSpaceInfo(PXML_NameSpaceInfo *ns)
{
    if (ns == nullptr)
        return;
    std::free(ns->prefix);
    std::free(ns->nsName);
    std::free(ns->elementName);
    std::free(ns);
}

DM_Status PXML_PullParser_destroyNameSpaceList(PUtil_ArrayList *list)
{
    if (list == nullptr)
        return PLANG_OK;
    for (uint32_t i = 0; i < list->size; ++i)
        pxml_destroyNameSpaceInfo(static_cast<PXML_NameSpaceInfo *>(list->items[i]));
    list->size = 0;
    return PUtil_ArrayList_destroyArrayList(list);
}

// Pops the open entities one by one, freeing buffer and name with each frame, and destroys the
// emptied stack. A pop that fails also ends the loop, so it cannot run forever.
DM_Status PXML_PullParser_destroyEntityStack(PUtil_LLStack *stack)
{
    if (stack == nullptr)
        return PLANG_OK;
    void *e = nullptr;
    while (stack->size > 0 && PUtil_LLStack_pop(stack, &e) == PLANG_OK) {
        auto *f = static_cast<PXML_EntityFrame *>(e);
        std::free(f->buffer);
        std::free(f->name);
        std::free(f);
    }
    return PUtil_LLStack_destroyLLStack(stack);
}

// Does for the open elements what the function above does for the entities.
DM_Status PXML_PullParser_destroyElementStack(PUtil_LLStack *stack)
{
    if (stack == nullptr)
        return PLANG_OK;
    void *e = nullptr;
    while (stack->size > 0 && PUtil_LLStack_pop(stack, &e) == PLANG_OK) {
        auto *r = static_cast<PXML_ElementInfo *>(e);
        std::free(r->localName);
        std::free(r->prefix);
        std::free(r);
    }
    return PUtil_LLStack_destroyLLStack(stack);
}

// Compares by element name and not by prefix, returning 1 for equal. The namespace list is created
// with it, whereas lookups by prefix go through the index and nsFind.
int32_t UNameSpaceEqualsFunction(const void *element, const void *key, uint32_t byteOffset)
{
    (void)byteOffset;
    auto *ns = static_cast<const PXML_NameSpaceInfo *>(element);
    return pxml::uequal(ns->elementName, static_cast<const PLang_UChar *>(key)) ? 1 : 0;
}

/* The default resolver: only a plain file name, only inside the caller's directory. */
DM_Status PXML_LocalResolver_resolve(uint32_t charset, const PLang_UChar *localDirectory, const PLang_UChar *systemId,
                                     PIO_Reader **reader)
{
    (void)charset;
    if (systemId == nullptr || reader == nullptr)
        return PXML_E_NULL;
    uint32_t n = ulen(systemId), slash = 0;
    // Keeps the position behind the last slash or backslash, so any path in the identifier is cut
    // off. For "dtd/a.dtd" slash becomes 4 and the file is "a.dtd" with fn = 5.
    for (uint32_t i = 0; i < n; ++i)
        if (systemId[i] == '/' || systemId[i] == '\\')
            slash = i + 1;
    const PLang_UChar *file = systemId + slash;
    uint32_t fn = n - slash;
    // No directory, an identifier ending in a separator, and the two dot names leave no file to
    // open. They are reported as a missing DTD file and not as an argument error.
    if (localDirectory == nullptr || localDirectory[0] == 0 || fn == 0 || pxml::uequalAscii(file, fn, ".") ||
        pxml::uequalAscii(file, fn, ".."))
        return PXML_E_NO_DTD_FILE;
    uint32_t dn = ulen(localDirectory);
    if (dn + fn > 200)
        return PLANG_E_RANGE;
    pxml::UBuf path;
    // Both parts are joined just as they stand with nothing between them, so the directory has to
    // end with its own separator.
    if (!path.append(localDirectory, dn) || !path.append(file, fn)) {
        path.release();
        return PXML_E_NO_MEMORY;
    }
    PIO_IStream *s = nullptr;
    DM_Status st = PIO_FileIStream_createFileIStreamFromPath(path.data, &s);
    path.release();
    // Whatever kept the file from opening is reported as a missing DTD file.
    if (st != PLANG_OK)
        return PXML_E_NO_DTD_FILE;
    st = PIO_Reader_createReader(s, reader);
    // The stream was not taken over by a reader, so it has to be destroyed here.
    if (st != PLANG_OK)
        PIO_ISTREAM_OPS(s)->destroy(s);
    return st;
}

// The options and state both kinds start (and reset) with; a kind changes
// what it does differently afterwards.
void PXML_PullParser_setDefaults(PXML_PullParser *p)
{
    p->param.checkWellFormed = 1;
    p->param.whiteSpaceInText = 1;
    p->param.skipComments = 0;
    p->param.normalizeLineEnds = 1;
    p->param.normalizeAttrValues = 1;
    p->param.namespaces = 0;
    p->param.expandAttrEntities = 0;
    p->param.htmlEntities = 0;
    p->param.entityMode = 0;
    p->param.validation = 0;
    p->param.maxAttributes = PXML_DEFAULT_MAX_ATTRIBUTES;
    // START_DOCUMENT is the event before the first call of next, so the getters that need a tag or
    // text refuse until then.
    p->eventType = PXML_START_DOCUMENT;
    p->parseState = 1;
    p->entityKind = PXML_ENTITY_NONE;
    p->declaredCharset = PLANG_CHARSET_UNKNOWN;
    p->standalone = 0;
    p->version = 0;
    p->depth = 0;
    // Just the count is cleared here. The list and its index are not touched; nsClose removes
    // those, and the two must agree again before declarations are added.
    p->namespaceCount = 0;
    p->attributeCount = 0;
    p->pendingEnd = 0;
    p->dtdSeen = 0;
    // Puts the local resolver back, so a resolver given by the caller has to be set again after a
    // reset.
    p->resolver = PXML_LocalResolver_resolve;
    p->validator = nullptr;
}

} // extern "C"

// --- namespaces in scope ----------------------------------------------------

namespace {

// The index lives in the structure of the concrete parser and not in the common part, so the kind
// decides where to look.
pxml::NsScope *scopeOf(PXML_PullParser *p)
{
    return p->kind == 1 ? &xp(p)->ns : &pwbxml::wp(p)->ns;
}

PXML_NameSpaceInfo *nsAt(PUtil_ArrayList *list, int32_t i)
{
    return static_cast<PXML_NameSpaceInfo *>(list->items[i]);
}

int32_t *nsChain(pxml::NsScope *s, const PXML_NameSpaceInfo *ns)
{
    if (ns->isDefault)
        return &s->defaults;
    // The bucket count starts at 16 and is only doubled, so it stays a power of two and the mask
    // picks the low bits: a hash of 0x2B with 16 buckets lands in bucket 11. There must be buckets
    // before a prefixed record comes here, which nsAdd sees to.
    return &s->buckets[pxml::hashUnits(ns->prefix, ulen(ns->prefix)) & (s->bucketCount - 1)];
}

// Puts record i (the newest) at the head of its chain.
void nsLink(pxml::NsScope *s, PUtil_ArrayList *list, int32_t i)
{
    PXML_NameSpaceInfo *ns = nsAt(list, i);
    int32_t *head = nsChain(s, ns);
    // The old head becomes the successor of the new record. This puts an inner declaration in
    // front of an outer one with the same prefix, so a lookup meets it first.
    ns->nextInScope = *head;
    *head = i;
}

// Rebuilds the index with room for the records in the list; on failure the
// index stays as it was.
bool nsReindex(pxml::NsScope *s, PUtil_ArrayList *list)
{
    // Doubles until there is a bucket for each record in the list. The first declaration gets 16
    // buckets; with 16 in use and 33 records the count goes over 32 to 64.
    uint32_t want = s->bucketCount == 0 ? 16 : s->bucketCount;
    while (want < list->size)
        want *= 2;
    // Allocated before the old index is touched, which is what lets a failure leave it valid.
    auto *b = static_cast<int32_t *>(std::malloc(want * sizeof(int32_t)));
    if (b == nullptr)
        return false;
    for (uint32_t i = 0; i < want; ++i)
        b[i] = -1;
    std::free(s->buckets);
    s->buckets = b;
    s->bucketCount = want;
    s->defaults = -1;
    // Linked from oldest to newest, so the newest record ends up at the head of its chain again.
    // The other direction would let outer declarations hide inner ones.
    for (uint32_t i = 0; i < list->size; ++i)
        nsLink(s, list, static_cast<int32_t>(i));
    return true;
}

} // namespace

DM_Status pxml::nsCreateList(PXML_PullParser *p)
{
    // The index is made with the first declaration.
    if (PUtil_ArrayList_createArrayList(5, UNameSpaceEqualsFunction, nullptr, &p->namespaceList) != PLANG_OK)
        return PXML_E_NO_MEMORY;
    return PLANG_OK;
}

// List and index go together, because the chains hold positions in the list and would point at
// nothing without it. The scope is back to "no buckets", so the parser can open a new list
// afterwards.
void pxml::nsClose(PXML_PullParser *p)
{
    PXML_PullParser_destroyNameSpaceList(p->namespaceList);
    p->namespaceList = nullptr;
    NsScope *s = scopeOf(p);
    std::free(s->buckets);
    s->buckets = nullptr;
    s->bucketCount = 0;
    s->defaults = -1;
}

DM_Status pxml::nsAdd(PXML_PullParser *p, PXML_NameSpaceInfo *ns)
{
    NsScope *s = scopeOf(p);
    PUtil_ArrayList *list = p->namespaceList;
    // The depth decides when the record leaves: made at depth 2, it goes once an end tag has
    // brought the parser down to depth 1.
    ns->depth = p->depth;
    ns->nextInScope = -1;
    if (list == nullptr || PUtil_ArrayList_add(list, ns) != PLANG_OK) {
        pxml_destroyNameSpaceInfo(ns);
        return PXML_E_NO_MEMORY;
    }
    // Allows two records per bucket on average before the index is rebuilt. With no buckets the
    // limit is 0, so the first record fails this test and takes the other branch, which creates
    // them and links it there.
    if (list->size <= 2 * s->bucketCount) {
        nsLink(s, list, static_cast<int32_t>(list->size - 1));
    } else if (!nsReindex(s, list)) {
        // Unlinked, the record may not stay: leaving its element would
        // unlink it from a chain it is not on.
        PUtil_ArrayList_removeAt(list, list->size - 1);
        pxml_destroyNameSpaceInfo(ns);
        return PXML_E_NO_MEMORY;
    }
    // Raised after both the list and the index hold the record, so the count agrees with the
    // list's size.
    p->namespaceCount++;
    return PLANG_OK;
}

void pxml::nsLeaveDeeper(PXML_PullParser *p)
{
    NsScope *s = scopeOf(p);
    PUtil_ArrayList *list = p->namespaceList;
    // Works from the end of the list. Records are added at the current depth, so depths do not
    // fall along the list and the first one that may stay ends the loop.
    while (list != nullptr && list->size > 0) {
        auto *r = nsAt(list, static_cast<int32_t>(list->size - 1));
        if (r->depth <= p->depth)
            break;
        // The newest record heads its chain.
        *nsChain(s, r) = r->nextInScope;
        // Freed after the unlinking above, which still needs the record: its prefix selects the
        // chain, and its nextInScope becomes the new head.
        pxml_destroyNameSpaceInfo(r);
        PUtil_ArrayList_removeAt(list, list->size - 1);
        p->namespaceCount--;
    }
}

// Follows one chain from its newest record on and returns the first that fits. The record still
// belongs to the list, so the pointer is good until its element ends or the list is closed.
const PXML_NameSpaceInfo *pxml::nsFind(PXML_PullParser *p, const PLang_UChar *prefix)
{
    const NsScope *s = scopeOf(p);
    PUtil_ArrayList *list = p->namespaceList;
    // Without buckets nothing has been indexed, and the mask below would have no table to select
    // from.
    if (list == nullptr || s->bucketCount == 0)
        return nullptr;
    int32_t i = prefix == nullptr ? s->defaults : s->buckets[pxml::hashUnits(prefix, ulen(prefix)) & (s->bucketCount - 1)];
    for (; i >= 0; i = nsAt(list, i)->nextInScope) {
        const PXML_NameSpaceInfo *ns = nsAt(list, i);
        // A bucket can hold several prefixes whose hashes share the low bits, so the prefix itself
        // is compared. The chain of default declarations holds nothing else, so its head is the
        // answer at once.
        if (prefix == nullptr || (ns->prefix != nullptr && pxml::uequal(ns->prefix, prefix)))
            return ns;
    }
    return nullptr;
}
