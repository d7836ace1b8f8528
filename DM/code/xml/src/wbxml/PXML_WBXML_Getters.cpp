// The WBXML pull parser's getters: the byte forms read the record, the
// UTF-16 forms convert from it; and the kind's operation table.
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
#include "EntryGuard.hpp"
#include "XmlParserOps.hpp"

using namespace pwbxml;

namespace pwbxml {

// --- getters ---------------------------------------------------------------

// Name and prefix of the current event: the element's on tag events.
const std::string &curName(const WbxmlParser *w)
{
    // A non-null tag means the current name belongs to an element. Otherwise the record's own name
    // field is read, the same field wbPITarget gives out. The reference is borrowed and must not
    // be kept once the parser moves on.
    return w->tag != nullptr ? w->tag->nameStr() : w->name;
}
const std::string &curPrefix(const WbxmlParser *w)
{
    return w->tag != nullptr ? w->tag->prefix : w->prefix;
}
// The flag, not an empty prefix string, says whether there is a prefix. It has to come from the
// same source as curName and curPrefix, or the parts joined by qualified would belong to different
// names.
bool curHasPrefix(const WbxmlParser *w)
{
    return w->tag != nullptr ? w->tag->hasPrefix : w->hasPrefix;
}

// Callers test p for null first, since it is dereferenced at once.
DM_Status attrCheck(PXML_PullParser *p, uint32_t index)
{
    // The event is tested before the index, so attrCount counts only on a start tag. A wrong event
    // answers PXML_E_EVENT even when the index is out of range too.
    if (p->eventType != PXML_START_TAG)
        return PXML_E_EVENT;
    // With attrCount 2, indexes 0 and 1 pass and 2 answers PXML_E_INDEX. The index is unsigned, so
    // this one comparison covers the whole range.
    if (index >= wp(p)->attrCount)
        return PXML_E_INDEX;
    return PLANG_OK;
}

// With the flag set, prefix "p" and local "a" give "p:a". Without it the prefix is ignored and the
// result is "a". The string is built anew and may throw when memory runs out, so callers need the
// entry guard.
std::string qualified(bool hasPrefix, const std::string &prefix, const std::string &local)
{
    return hasPrefix ? prefix + ":" + local : local;
}

// Namespace name of a prefix, as bytes; found false when unbound.
DM_Status uriOf(WbxmlParser *w, bool hasPrefix, const std::string &prefix, std::string &out, bool &found)
{
    // Cleared before anything can fail, so every early return below leaves found false.
    found = false;
    PLang_UChar *up = nullptr, *uri = nullptr;
    DM_Status st = PLANG_OK;
    // Without a prefix up stays null, and the lookup is made with that null. The parser's URI
    // lookup works in UTF-16, so a prefix is converted on the way in and the result converted back
    // below.
    if (hasPrefix && (st = toU(w, prefix, &up)) != PLANG_OK)
        return st;
    st = PXML_PullParser_getURI(&w->head, up, &uri);
    // Released before the status is looked at, so success and failure both free it. A null uri
    // with PLANG_OK means unbound, which is no error: the caller sees PLANG_OK with found false.
    PLang_UString_destoryUString(up);
    if (st != PLANG_OK || uri == nullptr)
        return st;
    st = fromU(w->head.charset, uri, out);
    PLang_UString_destoryUString(uri);
    // A namespace name counts as found only when its conversion to the parser's charset worked as
    // well.
    found = st == PLANG_OK;
    return st;
}

} // namespace pwbxml

extern "C" {

/* Getters: the byte forms read the record, the UTF-16 forms convert them. */
static DM_Status wbText(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    if (p == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    if (!pxml::textEvent(p->eventType))
        return PXML_E_STATE;
    // The operation table holds this function without the guard, so nothing on this path may
    // throw. The record's pointer and size are therefore passed on directly instead of through a
    // std::string.
    return giveBytes(wp(p)->textData(), wp(p)->textSize(), out, length);
}

static DM_Status wbName(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    if (p == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    if (!pxml::namedEvent(p->eventType))
        return PXML_E_STATE;
    WbxmlParser *w = wp(p);
    // On tag events this is the qualified name, such as "p:a". wbLocalName gives only the "a" of
    // it.
    return giveBytes(qualified(curHasPrefix(w), curPrefix(w), curName(w)), out, length);
}

// Shared entry test of the getters that are valid on exactly one event. The pointers are tested
// before eventType is read, and a wrong event answers PXML_E_STATE.
static DM_Status onEvent(PXML_PullParser *p, PLang_Char **out, uint32_t *length, uint32_t event)
{
    if (p == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    return p->eventType == event ? PLANG_OK : PXML_E_STATE;
}

static DM_Status wbPITarget(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    DM_Status st = onEvent(p, out, length, PXML_PROCESSING_INSTRUCTION);
    return st != PLANG_OK ? st : giveBytes(wp(p)->name, out, length);
}

static DM_Status wbPIData(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    DM_Status st = onEvent(p, out, length, PXML_PROCESSING_INSTRUCTION);
    return st != PLANG_OK ? st : giveBytes(wp(p)->text, out, length);
}

static DM_Status wbDTDRoot(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    DM_Status st = onEvent(p, out, length, PXML_DOCDECL);
    // A document type without a root name answers PLANG_OK and leaves *out as it was. Callers must
    // therefore set *out to null beforehand, as the UTF-16 wrappers do, and take a null that
    // remains as "none".
    return st != PLANG_OK || !wp(p)->hasDtdRoot ? st : giveBytes(wp(p)->dtdRoot, out, length);
}

static DM_Status wbSystemId(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    DM_Status st = onEvent(p, out, length, PXML_DOCDECL);
    // The flag tells an absent identifier from one that is present but empty. Only the absent one
    // leaves *out untouched.
    return st != PLANG_OK || !wp(p)->hasSystemId ? st : giveBytes(wp(p)->systemId, out, length);
}

static DM_Status wbPublicId(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    DM_Status st = onEvent(p, out, length, PXML_DOCDECL);
    return st != PLANG_OK || !wp(p)->hasPublicIdText ? st : giveBytes(wp(p)->publicIdText, out, length);
}

static DM_Status wbNamespaceURI(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    if (p == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    // Only tag events have a namespace here. The answer for other events is PXML_E_EVENT, where
    // the name and text getters answer PXML_E_STATE.
    if (p->eventType != PXML_START_TAG && p->eventType != PXML_END_TAG)
        return PXML_E_EVENT;
    WbxmlParser *w = wp(p);
    std::string uri;
    bool found = false;
    DM_Status st = uriOf(w, curHasPrefix(w), curPrefix(w), uri, found);
    // An unbound prefix or a missing default namespace is not a failure: the status is PLANG_OK
    // and *out stays untouched.
    return st != PLANG_OK || !found ? st : giveBytes(uri, out, length);
}

static DM_Status wbAttrName(PXML_PullParser *p, uint32_t index, PLang_Char **out, uint32_t *length)
{
    if (p == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    DM_Status st = attrCheck(p, index);
    if (st != PLANG_OK)
        return st;
    const Attr &a = wp(p)->attrs[index];
    return giveBytes(qualified(a.hasPrefix, a.prefix, a.localName), out, length);
}

static DM_Status wbAttrValue(PXML_PullParser *p, uint32_t index, PLang_Char **out, uint32_t *length)
{
    if (p == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    DM_Status st = attrCheck(p, index);
    // attrs is indexed only after attrCheck has passed, so entries at or beyond attrCount are not
    // read.
    return st != PLANG_OK ? st : giveBytes(wp(p)->attrs[index].value, out, length);
}

static DM_Status wbAttrNamespace(PXML_PullParser *p, uint32_t index, PLang_Char **out, uint32_t *length)
{
    if (p == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    DM_Status st = attrCheck(p, index);
    if (st != PLANG_OK)
        return st;
    WbxmlParser *w = wp(p);
    const Attr &a = w->attrs[index];
    std::string uri;
    bool found = false;
    // In XML namespaces the default namespace does not apply to attributes, so an unprefixed one
    // such as "id" is not looked up and yields PLANG_OK without a value. The bare names "xmlns"
    // and "xml" are the exception and are looked up as if they were prefixes.
    if (a.hasPrefix)
        st = uriOf(w, true, a.prefix, uri, found);
    else if (a.localName == "xmlns" || a.localName == "xml")
        st = uriOf(w, true, a.localName, uri, found);
    return st != PLANG_OK || !found ? st : giveBytes(uri, out, length);
}

static uint32_t wbAttrSpecified(PXML_PullParser *p, uint32_t index)
{
    // Answers 1 for every attribute the current start tag has. A null parser, another event or an
    // index out of range gives 0 instead of a status.
    return p != nullptr && attrCheck(p, index) == PLANG_OK ? 1 : 0;
}

static DM_Status wbAttrValueNsLN(PXML_PullParser *p, const PLang_UChar *ns, const PLang_UChar *ln, PLang_Char **out,
                                 uint32_t *length)
{
    // ns is left out of the null test on purpose of the interface: a null ns means the namespace
    // does not matter.
    if (p == nullptr || ln == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    if (p->eventType != PXML_START_TAG)
        return PXML_E_EVENT;
    WbxmlParser *w = wp(p);
    std::string local, nsName;
    // Both search names are brought into the parser's charset once, before the loop, so that the
    // record's names can be compared byte by byte.
    DM_Status st = fromU(p->charset, ln, local);
    if (st == PLANG_OK && ns != nullptr)
        st = fromU(p->charset, ns, nsName);
    if (st != PLANG_OK)
        return st;
    for (uint32_t i = 0; i < w->attrCount; ++i) {
        const Attr &a = w->attrs[i];
        // The local name is compared first because it costs little, while the namespace lookup
        // below converts and allocates for each candidate.
        if (a.localName != local)
            continue;
        // With a null ns the first attribute of that local name wins, whatever its prefix. If
        // "p:id" stands before "id", a search for "id" returns the value of "p:id".
        if (ns != nullptr) {
            // Declared inside the loop so each candidate starts from null. wbAttrNamespace leaves
            // it null for an attribute without a namespace, which then does not match any given
            // ns.
            PLang_Char *uri = nullptr;
            uint32_t n = 0;
            st = wbAttrNamespace(p, i, &uri, &n);
            bool same = st == PLANG_OK && uri != nullptr && nsName.size() == n && std::memcmp(nsName.data(), uri, n) == 0;
            // Freed before the result is acted on, so neither continue nor return leaks it.
            // Freeing null does nothing.
            std::free(uri);
            if (!same)
                continue;
        }
        return giveBytes(a.value, out, length);
    }
    // No match is reported as PLANG_OK with *out untouched, so the caller tells it from a hit by a
    // pointer it set to null.
    return PLANG_OK;
}

// UTF-16 forms over the byte forms.
#define WB_UTF16_0(fn, bytesFn)                                      \
    static DM_Status fn(PXML_PullParser *p, PLang_UChar **out)        \
    {                                                                \
        if (p == nullptr || out == nullptr)                          \
            return PXML_E_NULL;                                      \
        PLang_Char *b = nullptr;                                     \
        uint32_t n = 0;                                              \
        DM_Status st = bytesFn(p, &b, &n);                           \
        if (st != PLANG_OK || b == nullptr)                          \
            return st;                                               \
        st = toU(wp(p), b, n, out);                     \
        std::free(b);                                                \
        return st;                                                   \
    }
// The same wrapper for getters that take an attribute index. A null b with PLANG_OK means the
// value is absent, and *out is then not written. The temporary bytes are freed whether or not the
// conversion works.
#define WB_UTF16_1(fn, bytesFn)                                                  \
    static DM_Status fn(PXML_PullParser *p, uint32_t index, PLang_UChar **out)   \
    {                                                                            \
        if (p == nullptr || out == nullptr)                                      \
            return PXML_E_NULL;                                                  \
        PLang_Char *b = nullptr;                                                 \
        uint32_t n = 0;                                                          \
        DM_Status st = bytesFn(p, index, &b, &n);                                \
        if (st != PLANG_OK || b == nullptr)                                      \
            return st;                                                           \
        st = toU(wp(p), b, n, out);                                 \
        std::free(b);                                                            \
        return st;                                                               \
    }

// Each line defines one static function, named by the first argument. Event and index tests stay
// in the byte getter, so both forms answer the same statuses.
WB_UTF16_0(wbPIDataU, wbPIData)
WB_UTF16_0(wbPITargetU, wbPITarget)
WB_UTF16_0(wbDTDRootU, wbDTDRoot)
WB_UTF16_0(wbSystemIdU, wbSystemId)
WB_UTF16_0(wbPublicIdU, wbPublicId)
WB_UTF16_0(wbNamespaceURIU, wbNamespaceURI)
WB_UTF16_1(wbAttrNameU, wbAttrName)
WB_UTF16_1(wbAttrValueU, wbAttrValue)
WB_UTF16_1(wbAttrNamespaceU, wbAttrNamespace)

// The two getters every reader calls convert straight from the record.
static DM_Status wbTextU(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (!pxml::textEvent(p->eventType))
        return PXML_E_STATE;
    // Converts from the record without the temporary copy that the macro wrappers make.
    return toU(wp(p), wp(p)->textData(), wp(p)->textSize(), out);
}

// The slow path of wbTextUUtf8: the same getter run under the guard, kept apart so that the common
// path does not pay for it.
WB_RARE static DM_Status wbTextUGuarded(PXML_PullParser *p, PLang_UChar **out)
{
    return pxml::Entry<decltype(&wbTextU), &wbTextU>::call(p, out);
}

// A reader building UTF-16 records asks for every text: well-formed UTF-8
// is decoded before the guard, which only the charset layer's conversion
// (anything else, or memory running out) needs.
static DM_Status wbTextUUtf8(PXML_PullParser *p, PLang_UChar **out)
{
    // decodeUtf8 returns false for malformed bytes and for a failed allocation. In both cases it
    // has freed its buffer and not written *out, so the guarded getter can start again from the
    // record. Null arguments, other charsets and wrong events also fall through and get their
    // status there.
    if (p != nullptr && out != nullptr && p->charset == PLANG_CHARSET_UTF8 && pxml::textEvent(p->eventType) &&
        decodeUtf8(wp(p)->textData(), wp(p)->textSize(), out))
        return PLANG_OK;
    return wbTextUGuarded(p, out);
}

static DM_Status wbNameU(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (!pxml::namedEvent(p->eventType))
        return PXML_E_STATE;
    WbxmlParser *w = wp(p);
    // Joining prefix and name builds a temporary string that may throw, which is why the table
    // reaches this function only through wbNameUGuarded.
    if (curHasPrefix(w))
        return toU(w, qualified(true, curPrefix(w), curName(w)), out);
    // A tag's name known to be ASCII needs no test of its bytes.
    if (w->tag != nullptr && w->tag->ascii && p->charset == PLANG_CHARSET_UTF8)
        return widenAscii(w->tag->nameStr(), out);
    return toU(w, curName(w), out);
}

// Takes whatever wbNameUTable does not serve itself: null arguments, events other than tags, and
// elements without a kept UTF-16 form.
WB_RARE static DM_Status wbNameUGuarded(PXML_PullParser *p, PLang_UChar **out)
{
    return pxml::Entry<decltype(&wbNameU), &wbNameU>::call(p, out);
}

// Every tag of a reader that takes names as copies passes here: a name of
// the tag table is copied from the UTF-16 form kept beside it, which can
// fail only for memory (its status already the parsers'), before the guard
// the other cases need.
static DM_Status wbNameUTable(PXML_PullParser *p, PLang_UChar **out)
{
    // An element keeps the UTF-16 form only where its name is lent as UTF-8
    // bytes, which is a tag event's (no event is 0).
    static_assert(PXML_START_TAG == 1 && PXML_END_TAG == 2 && PXML_TEXT == 3, "tag events come first");
    // One comparison stands for both tag events, 1 and 2. It relies on the order asserted above,
    // so renumbering the events would break it.
    if (p != nullptr && out != nullptr && p->eventType < PXML_TEXT) {
        const pwbxml::Elem *t = wp(p)->tag;
        if (t != nullptr && t->wide != nullptr) {
            // The extra unit takes the terminating zero along: a name of 4 units copies 5 units,
            // which is 10 bytes. The caller owns the copy, and the element keeps its own form.
            size_t bytes = (t->peekSize + 1) * sizeof(PLang_UChar);
            auto *u = static_cast<PLang_UChar *>(std::malloc(bytes));
            if (u == nullptr)
                return PXML_E_NO_MEMORY;
            copyBytes(reinterpret_cast<char *>(u), reinterpret_cast<const char *>(t->wide), bytes);
            *out = u;
            return PLANG_OK;
        }
    }
    return wbNameUGuarded(p, out);
}

static DM_Status wbLocalName(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (!pxml::namedEvent(p->eventType))
        return PXML_E_STATE;
    // Gives the name without its prefix, and works on the same events as wbNameU.
    return toU(wp(p), curName(wp(p)), out);
}

static DM_Status wbPrefix(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    // A document type may have a prefixed root name, so DOCDECL is accepted here although
    // wbNamespaceURI refuses it.
    if (p->eventType != PXML_START_TAG && p->eventType != PXML_END_TAG && p->eventType != PXML_DOCDECL)
        return PXML_E_STATE;
    // Having no prefix is a valid answer: PLANG_OK, with *out not written.
    return curHasPrefix(wp(p)) ? toU(wp(p), curPrefix(wp(p)), out) : PLANG_OK;
}

static DM_Status wbAttrLocalName(PXML_PullParser *p, uint32_t index, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    DM_Status st = attrCheck(p, index);
    return st != PLANG_OK ? st : toU(wp(p), wp(p)->attrs[index].localName, out);
}

static DM_Status wbAttrPrefix(PXML_PullParser *p, uint32_t index, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    DM_Status st = attrCheck(p, index);
    if (st != PLANG_OK)
        return st;
    const Attr &a = wp(p)->attrs[index];
    // The flag decides, as for element names. An unprefixed attribute answers PLANG_OK and leaves
    // *out alone.
    return a.hasPrefix ? toU(wp(p), a.prefix, out) : PLANG_OK;
}

static DM_Status wbAttrValueNsLNU(PXML_PullParser *p, const PLang_UChar *ns, const PLang_UChar *ln,
                                  PLang_UChar **out)
{
    if (p == nullptr || ln == nullptr || out == nullptr)
        return PXML_E_NULL;
    PLang_Char *b = nullptr;
    uint32_t n = 0;
    // The byte form does the search and all event tests. A null b after PLANG_OK means no
    // attribute matched, and *out is then left unset.
    DM_Status st = wbAttrValueNsLN(p, ns, ln, &b, &n);
    if (st != PLANG_OK || b == nullptr)
        return st;
    st = toU(wp(p), b, n, out);
    std::free(b);
    return st;
}

static uint32_t wbIsWhiteSpace(PXML_PullParser *p)
{
    if (p == nullptr)
        return 0;
    // The event type alone settles this case, so the text is not examined.
    if (p->eventType == PXML_IGNORABLE_WHITESPACE)
        return 1;
    if (p->eventType != PXML_TEXT && p->eventType != PXML_CDSECT)
        return 0;
    const char *s = wp(p)->textData();
    // Stops at the first character that is not white space. An empty text never enters the loop
    // and so counts as white space.
    for (size_t i = 0, n = wp(p)->textSize(); i < n; ++i)
        if (!isSpace(s[i]))
            return 0;
    return 1;
}

static DM_Status wbInternalSubSet(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    // No internal subset is ever delivered: a document type event answers PLANG_OK without writing
    // *out, and other events answer PXML_E_STATE.
    return p->eventType == PXML_DOCDECL ? PLANG_OK : PXML_E_STATE;
}

static DM_Status wbDecodedData(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    PLang_Char *b = nullptr;
    uint32_t n = 0;
    // wbText brings the event test with it, so an event without text ends here with PXML_E_STATE
    // before anything is decoded.
    DM_Status st = wbText(p, &b, &n);
    if (st != PLANG_OK)
        return st;
    uint8_t *decoded = nullptr;
    uint32_t dn = 0;
    // The text is taken as Base64: "SGk=" becomes the two bytes of "Hi", with dn 2. The encoded
    // copy is freed before the status is tested, so a failed decode does not leak it.
    st = PUtil_Base64Codec_decode(b, n, &decoded, &dn);
    std::free(b);
    if (st != PLANG_OK)
        return st;
    uint32_t un = 0;
    // The decoded bytes do not go through toU, so the document's charset has no influence on how
    // they are read.
    st = PLang_UString_createUString(reinterpret_cast<const PLang_Char *>(decoded), dn, out, &un);
    std::free(decoded);
    return st;
}

} // extern "C"

// The entries are matched to the fields of PXML_PullParserOps by position alone. Two neighbours
// with the same signature could be swapped without a compile error, so additions and moves must
// follow the structure's order. Functions listed without PXML_ENTRY must not let an exception out;
// wbTextUUtf8 and wbNameUTable manage this by passing their harder cases to guarded versions.
// wbAttrSpecified appears twice, once among the UTF-16 forms and once among the byte forms.
const PXML_PullParserOps pwbxml::kWbxmlOps = {
    PXML_PullParser_hasNext_FI,
    PXML_ENTRY(PXML_PullParser_nextTag_FI),
    PXML_ENTRY(PXML_PullParser_getNamespaceURIPrefix_FI),
    PXML_PullParser_isStartElement_FI,
    PXML_PullParser_isEndElement_FI,
    PXML_PullParser_isCharacters_FI,
    wbIsWhiteSpace,
    PXML_ENTRY(wbAttrValueNsLNU),
    PXML_ENTRY(PXML_PullParser_getAttributeCount_FI),
    PXML_ENTRY(wbAttrNamespaceU),
    PXML_ENTRY(wbAttrLocalName),
    PXML_ENTRY(wbAttrPrefix),
    PXML_ENTRY(PXML_PullParser_getAttributeType_FI),
    PXML_ENTRY(wbAttrValueU),
    wbAttrSpecified,
    PXML_ENTRY(PXML_PullParser_getNamespaceCount_FI),
    PXML_ENTRY(PXML_PullParser_getNamespacePrefix_FI),
    PXML_ENTRY(PXML_PullParser_getNamespaceURIIndex_FI),
    PXML_ENTRY(PXML_PullParser_getEventType_FI),
    wbTextUUtf8,
    PXML_ENTRY(PXML_PullParser_getEncoding_FI),
    PXML_PullParser_hasText_FI,
    PXML_ENTRY(wbLocalName),
    PXML_PullParser_hasName_FI,
    wbNameUTable,
    PXML_ENTRY(wbAttrNameU),
    PXML_ENTRY(wbNamespaceURIU),
    PXML_ENTRY(wbPrefix),
    PXML_ENTRY(PXML_PullParser_getVersion_FI),
    PXML_PullParser_isStandalone_FI,
    PXML_PullParser_standaloneSet_FI,
    PXML_ENTRY(PXML_PullParser_getCharacterEncodingScheme_FI),
    PXML_ENTRY(wbPITargetU),
    PXML_ENTRY(wbPIDataU),
    PXML_ENTRY(wbPublicIdU),
    PXML_ENTRY(wbSystemIdU),
    PXML_PullParser_isCharEntity_FI,
    PXML_ENTRY(wbDTDRootU),
    PXML_ENTRY(wbInternalSubSet),
    PXML_ENTRY(wbDecodedData),
    PXML_ENTRY(PXML_PullParser_setResolver_FI),
    PXML_ENTRY(PXML_PullParser_setLocalDirectory_FI),
    PXML_ENTRY(PXML_WBXML_PullParser_setURL_FI),
    PXML_ENTRY(PXML_WBXML_PullParser_setInputSource_FI),
    PXML_ENTRY(PXML_PullParser_setInputSourceFileName_FI),
    // next guards its own body: every event passes here.
    PXML_WBXML_PullParser_next_FI,
    PXML_ENTRY(PXML_PullParser_getParameter_FI),
    PXML_ENTRY(PXML_WBXML_PullParser_setInputSourceBuffer_FI),
    PXML_ENTRY(PXML_WBXML_PullParser_resetPullParser_FI),
    PXML_ENTRY(PXML_WBXML_PullParser_destroyPullParser_FI),
    PXML_ENTRY(PXML_WBXML_PullParser_expandEntity_FI),
    PXML_ENTRY(wbAttrValueNsLN),
    PXML_ENTRY(wbName),
    PXML_ENTRY(PXML_PullParser_getURIBytes_FI),
    PXML_ENTRY(wbNamespaceURI),
    PXML_ENTRY(wbAttrName),
    PXML_ENTRY(wbAttrValue),
    PXML_ENTRY(wbAttrNamespace),
    wbAttrSpecified,
    wbText,   // allocates through malloc only, and answers 1003 itself
    PXML_ENTRY(wbPITarget),
    PXML_ENTRY(wbPIData),
    PXML_ENTRY(wbDTDRoot),
    PXML_ENTRY(wbSystemId),
    PXML_ENTRY(wbPublicId),
};
