// The WBXML pull parser: header, string table, global tokens, tags,
// attributes and texts of WAP Binary XML, with the language bindings of
// WML variables, WV-CSP integers and extension strings, DRMREL key values,
// SI/EMN dates and a DevInf document carried inside SyncML 1.0/1.1.
#include "PXML_WBXML_PullParser.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PXML_Utils.h"
#include "PXML_Validator.h"
#include "PXML_Internal.hpp"
#include "WbxmlReader.hpp"
#include "EntryGuard.hpp"
#include "XmlParserOps.hpp"

using namespace pwbxml;

namespace {

constexpr uint32_t kInputBuffer = 4000;

} // namespace

namespace pwbxml {

void freeDocument(WbxmlParser *w)
{
    PXML_PullParser *p = &w->head;
    if (p->validator != nullptr)
        static_cast<PXML_Validator *>(p->validator)->ops->destroy(p->validator);
    p->validator = nullptr;
    pxml::nsClose(p);
    w->ready = w->quick = 0;
    if (w->savedOwnIndex != nullptr && w->savedOwnIndex != w->ownIndex)
        delete w->savedOwnIndex;
    w->savedOwnIndex = nullptr;
    w->elems.clear();
    w->elemRecords = 0;
    w->elemCount = 0;
    w->attrCount = 0;
    w->pieces.clear();
    w->pieceNext = 0;
    w->text.clear();
    w->textLent = nullptr;
    w->name.clear();
    w->prefix.clear();
    w->expanded.clear();
    w->dtdRoot.clear();
    w->publicIdText.clear();
    w->systemId.clear();
    w->currentNs.clear();
    w->nsAttrFrom = nullptr;
    w->savedStrtab.clear();
}

void setDefaults(WbxmlParser *w)
{
    PXML_PullParser *p = &w->head;
    PXML_PullParser_setDefaults(p);
    p->param.normalizeAttrValues = 0;
    w->textMode = 1;
    w->publicId = w->savedPublicId = 1;
    w->publicIdIndex = -1;
    w->charsetMib = -1;
    w->embedded = 0;
    w->embeddedDepth = 0;
    w->doctypePending = w->prologPIsPending = 0;
    w->nsAttrPending = w->afterEnd = w->started = 0;
    w->todo = 0;
    w->ready = w->quick = 0;
    w->hasPrefix = w->hasDtdRoot = w->hasPublicIdText = w->hasSystemId = false;
    w->tag = nullptr;
    w->blockPos = w->blockLen = 0;
    if (w->mem != nullptr)
        w->block = w->mem + w->memPos;
    w->readStatus = PLANG_OK;
    w->failed = PLANG_OK;
}

// Lets go of the current input, stream or buffer.
void dropInput(WbxmlParser *w)
{
    w->ready = w->quick = 0;
    if (w->input != nullptr)
        PIO_ISTREAM_OPS(w->input)->destroy(w->input);
    w->input = nullptr;
    std::free(w->memCopy);
    w->memCopy = nullptr;
    w->mem = nullptr;
    w->memLen = w->memPos = 0;
    // A table lent from the buffer goes with it.
    w->strtabLent = w->savedStrtabLent = nullptr;
    w->strtabLength = w->savedStrtabLength = 0;
}

} // namespace pwbxml

extern "C" {

DM_Status PXML_WBXML_PullParser_setURL_FI(PXML_PullParser *p, const PLang_UChar *url)
{
    if (p == nullptr)
        return PXML_E_NULL;
    WbxmlParser *w = wp(p);
    if (url == nullptr) {
        w->systemId.clear();
        w->hasSystemId = false;
        return PLANG_OK;
    }
    DM_Status st = fromU(PLANG_CHARSET_UTF8, url, w->systemId);
    w->hasSystemId = st == PLANG_OK;
    return st;
}

DM_Status PXML_WBXML_PullParser_setInputSource_FI(PXML_PullParser *p, PIO_IStream *stream)
{
    if (p == nullptr || stream == nullptr)
        return PXML_E_NULL;
    WbxmlParser *w = wp(p);
    if (w->started)
        return PXML_E_STATE;
    if (pxml::nsOpen(p) != PLANG_OK)
        return PXML_E_NO_MEMORY;
    // The block comes first: once the buffered stream is made it owns the
    // caller's stream, which a failure must leave to the caller.
    if (w->ownBlock == nullptr && (w->ownBlock = static_cast<uint8_t *>(std::malloc(WbxmlParser::kBlock))) == nullptr)
        return PXML_E_NO_MEMORY;
    PIO_IStream *buffered = nullptr;
    DM_Status st = PIO_BufferedIStream_createBufferedIStream(stream, kInputBuffer, &buffered);
    if (st != PLANG_OK)
        return st;
    // After a reset the kept input gives way to the new one.
    dropInput(w);
    w->input = buffered;
    w->block = w->ownBlock;
    w->blockPos = w->blockLen = 0;
    return PLANG_OK;
}

// A buffer is read where it lies (or from the parser's one copy of it),
// with the statuses the same bytes would give through a stream.
DM_Status PXML_WBXML_PullParser_setInputSourceBuffer_FI(PXML_PullParser *p, const uint8_t *bytes,
                                                               uint32_t length, uint32_t copy)
{
    if (p == nullptr || bytes == nullptr)
        return PXML_E_NULL;
    if (length == 0)
        return PLANG_E_INVALID;
    WbxmlParser *w = wp(p);
    uint8_t *own = nullptr;
    if (copy != 0) {
        if ((own = static_cast<uint8_t *>(std::malloc(length))) == nullptr)
            return PLANG_E_NO_MEMORY;
        std::memcpy(own, bytes, length);
    }
    if (w->started) {
        std::free(own);
        return PXML_E_STATE;
    }
    if (pxml::nsOpen(p) != PLANG_OK) {
        std::free(own);
        return PXML_E_NO_MEMORY;
    }
    dropInput(w);
    w->memCopy = own;
    w->mem = own != nullptr ? own : bytes;
    w->memLen = length;
    w->memPos = 0;
    w->block = w->mem;
    w->blockPos = w->blockLen = 0;
    return PLANG_OK;
}

namespace {

// Whether the short path may read the next event of the content, whatever
// entity the last one left: nothing owed from the last event, no validator
// to tell, names and texts as the document has them (UTF-8, no namespace to
// resolve) and the document's own tag tables (not an embedded one's).
inline bool shortPathOpen(const WbxmlParser *w)
{
    const PXML_PullParser *p = &w->head;
    return p->parseState == 2 && w->todo == 0 && !p->pendingEnd && p->validator == nullptr &&
           p->charset == PLANG_CHARSET_UTF8 && !w->embedded && p->namespaceCount == 0;
}

void setQuick(WbxmlParser *w)
{
    w->quick = w->ready && w->head.entityKind == PXML_ENTITY_NONE && shortPathOpen(w);
}

} // namespace

// Every event the leaf part of the short path does not read: the rest of
// the short path, the prolog, the epilog and the full reader.
WB_RARE static DM_Status nextFull(PXML_PullParser *p, uint32_t *event)
{
    if (p == nullptr || event == nullptr)
        return PXML_E_NULL;
    WbxmlParser *w = wp(p);
    if (!w->ready) {
        if (p->eventType == PXML_END_DOCUMENT)
            return PXML_E_AFTER_END;
        if (w->input == nullptr && w->mem == nullptr)
            return PXML_E_STATE;
        if (w->failed != PLANG_OK)
            return w->failed;
        if (pxml::nsOpen(p) != PLANG_OK)
            return PXML_E_NO_MEMORY;
        w->ready = 1;
    }
    Reader r{w, p};
    w->tag = nullptr;
    w->textLent = nullptr;
    uint32_t ev = 0;
    if (shortPathOpen(w)) {
        p->entityKind = PXML_ENTITY_NONE;
        if ((ev = r.quickEvent<false>()) != 0) {
            p->eventType = ev;
            *event = ev;
            setQuick(w);
            return PLANG_OK;
        }
    }
    DM_Status st;
    // The record's strings grow as the document asks; a growth that fails
    // ends this next like any other failure.
    try {
        if (p->parseState == 2)
            st = r.content(&ev);
        else if (p->parseState == 3)
            st = r.epilog(&ev);
        else
            st = r.prolog(&ev);
        if (st == PLANG_OK && p->validator != nullptr && p->param.validation == 2) {
            p->eventType = ev;
            st = PXML_Validator_checkEvent(p, ev);
        }
    } catch (const std::bad_alloc &) {
        st = PXML_E_NO_MEMORY;
    }
    if (st != PLANG_OK) {
        w->failed = pxml::asNoMemory(st);
        w->ready = w->quick = 0;
        return w->failed;
    }
    p->eventType = ev;
    if (ev == PXML_END_DOCUMENT)
        w->ready = 0;
    setQuick(w);
    *event = ev;
    return PLANG_OK;
}

// The short path's tags, texts and switched tags, each a part of its own
// that next goes on to with nothing of the event taken but the work left
// from the last one; what they cannot read goes on to nextFull.
#if defined(__GNUC__)
#define WB_PART __attribute__((noinline))
#else
#define WB_PART
#endif

WB_PART static DM_Status nextJoined(PXML_PullParser *p, uint32_t *event);

extern "C++" {
// Joins: the read may answer Reader::kJoined, for nextJoined.
template <bool Joins = false, typename Read>
WB_HOT static DM_Status nextPart(PXML_PullParser *p, uint32_t *event, Read read)
{
    Reader r{wp(p), p};
    if (uint32_t ev = read(r)) {
        if (Joins && ev == Reader::kJoined)
            return nextJoined(p, event);
        p->eventType = ev;
        *event = ev;
        return PLANG_OK;
    }
    return nextFull(p, event);
}
}

WB_PART static DM_Status nextTag(PXML_PullParser *p, uint32_t *event)
{
    return nextPart(p, event, [](Reader &r) { return r.quickPlainTag(r.w->block[r.w->blockPos]); });
}

WB_PART static DM_Status nextJoined(PXML_PullParser *p, uint32_t *event)
{
    return nextPart(p, event, [](Reader &r) { return r.quickJoined(); });
}

WB_PART static DM_Status nextText(PXML_PullParser *p, uint32_t *event)
{
    return nextPart<true>(p, event, [](Reader &r) { return r.quickText(r.w->block[r.w->blockPos]); });
}

WB_PART static DM_Status nextSwitch(PXML_PullParser *p, uint32_t *event)
{
    return nextPart(p, event, [](Reader &r) { return r.quickSwitch<true>(); });
}

// Most events are read here by the part of the short path that calls
// nothing, so that it needs no frame: ENDs and tags here, texts and
// switched tags in the parts next goes on to; the rest go on to nextFull.
DM_Status PXML_WBXML_PullParser_next_FI(PXML_PullParser *p, uint32_t *event)
{
    if (p != nullptr && event != nullptr) {
        WbxmlParser *w = wp(p);
        if (w->quick) {
            w->tag = nullptr;
            w->textLent = nullptr;
            Reader r{w, p};
            uint32_t ev = r.quickEvent<true>();
            if (ev == Reader::kLeafTag)
                return nextTag(p, event);
            if (ev == Reader::kLeafText)
                return nextText(p, event);
            if (ev == Reader::kLeafSwitch)
                return nextSwitch(p, event);
            if (ev != 0) {
                p->eventType = ev;
                *event = ev;
                return PLANG_OK;
            }
        }
    }
    return nextFull(p, event);
}

DM_Status PXML_WBXML_PullParser_resetPullParser_FI(PXML_PullParser *p)
{
    if (p == nullptr)
        return PXML_E_NULL;
    WbxmlParser *w = wp(p);
    freeDocument(w);
    setDefaults(w);
    return PLANG_OK;
}

DM_Status PXML_WBXML_PullParser_destroyPullParser_FI(PXML_PullParser *p)
{
    if (p == nullptr)
        return PLANG_OK;
    WbxmlParser *w = wp(p);
    freeDocument(w);
    dropInput(w);
    std::free(w->ownBlock);
    delete w->ownIndex;
    std::free(p->localDirectory);
    delete w;
    return PLANG_OK;
}

DM_Status PXML_WBXML_PullParser_expandEntity_FI(PXML_PullParser *p)
{
    if (p == nullptr)
        return PXML_E_NULL;
    WbxmlParser *w = wp(p);
    if (p->eventType != PXML_ENTITY_REF)
        return PXML_E_STATE;
    if (w->name.empty())
        return PXML_E_NULL;
    if ((w->todo & WbxmlParser::kAfterEntityRef) == 0)
        return PXML_E_STATE;   // already expanded
    std::string rep;
    if (p->entityKind == PXML_ENTITY_PREDEFINED) {
        static const struct {
            const char *name, *value;
        } kPre[] = {{"gt", ">"}, {"amp", "&"}, {"apos", "'"}, {"lt", "<"}, {"quot", "\""}};
        for (const auto &e : kPre)
            if (w->name == e.name)
                rep = e.value;
        if (rep.empty())
            return PXML_E_ENTITY;
    } else if (p->entityKind == PXML_ENTITY_CHAR) {
        uint64_t v = 0;
        for (char c : w->name) {
            if (c < '0' || c > '9')
                return PXML_E_ENTITY;
            v = v * 10 + static_cast<uint32_t>(c - '0');
            if (v >= 0x110000)
                return PXML_E_ENTITY;
        }
        if (!pxml::isXmlChar(static_cast<uint32_t>(v), 0))
            return PXML_E_NOT_WELL_FORMED;
        PLang_UChar u[3] = {0, 0, 0};
        if (v > 0xFFFF) {
            u[0] = static_cast<PLang_UChar>(0xD800 + ((v - 0x10000) >> 10));
            u[1] = static_cast<PLang_UChar>(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            u[0] = static_cast<PLang_UChar>(v);
        }
        DM_Status st = fromU(p->charset, u, rep);
        if (st != PLANG_OK)
            return st;
    } else {
        return PXML_E_STATE;
    }
    w->expanded.swap(rep);
    w->todo = static_cast<uint8_t>((w->todo | WbxmlParser::kExpanded) & ~WbxmlParser::kAfterEntityRef);
    return PLANG_OK;
}

DM_Status PXML_WBXML_PullParser_createPullParser(uint32_t charset, PLang_BMM *memoryPool,
                                                 const PXML_WbxmlLanguage *languageTableSet,
                                                 PXML_PullParser **parser)
{
    if (parser == nullptr)
        return PXML_E_NULL;
    auto *w = new (std::nothrow) WbxmlParser();
    if (w == nullptr)
        return PXML_E_NO_MEMORY;
    std::memset(static_cast<void *>(&w->head), 0, sizeof(w->head));
    PXML_PullParser *p = &w->head;
    p->memoryPool = memoryPool;
    p->kind = 2;
    p->charset = charset;
    p->ops = &kWbxmlOps;
    w->createCharset = charset;
    w->set = languageTableSet != nullptr ? languageTableSet : PXML_wbxmlTablesGetMain();
    setDefaults(w);
    *parser = p;
    return PLANG_OK;
}

static DM_Status peekASCIIName(PXML_PullParser *parser, const PLang_Char **name, uint32_t *length)
{
    if (parser == nullptr || name == nullptr || length == nullptr)
        return PXML_E_NULL;
    if (parser->kind != 2)
        return PXML_E_STATE;
    WbxmlParser *w = wp(parser);
    // The common case first: a tag event whose plain name is known ASCII.
    const pwbxml::Elem *t = w->tag;
    if (t != nullptr && t->ascii && !t->hasPrefix && parser->charset == PLANG_CHARSET_UTF8 &&
        (parser->eventType == PXML_START_TAG || parser->eventType == PXML_END_TAG)) {
        *name = t->nameData();
        *length = static_cast<uint32_t>(t->nameSize());
        return PLANG_OK;
    }
    if (parser->eventType != PXML_START_TAG && parser->eventType != PXML_END_TAG && !PXML_PullParser_hasName_FI(parser))
        return PXML_E_STATE;
    *name = nullptr;
    *length = 0;
    if (parser->charset != PLANG_CHARSET_UTF8)
        return PLANG_OK;
    const std::string *s = &curName(w);
    if (curHasPrefix(w)) {
        w->lentName = qualified(true, curPrefix(w), *s);
        s = &w->lentName;
    }
    if (w->tag != nullptr ? !w->tag->ascii : !pwbxml::isAscii(s->data(), s->size()))
        return PLANG_OK;
    *name = s->c_str();
    *length = static_cast<uint32_t>(s->size());
    return PLANG_OK;
}

// Out of line, so that the common case below needs no frame of its own.
WB_RARE static DM_Status peekASCIINameGuarded(PXML_PullParser *parser, const PLang_Char **name, uint32_t *length)
{
    return pxml::Entry<decltype(&peekASCIIName), &peekASCIIName>::call(parser, name, length);
}

DM_Status PXML_WBXML_PullParser_peekASCIIName(PXML_PullParser *parser, const PLang_Char **name, uint32_t *length)
{
    // Every tag of a document asks, so the common case answers before the
    // guard that only the qualified-name copy below may need: most tags
    // come with the name ready. No event is 0, so below PXML_TEXT is a tag.
    static_assert(PXML_START_TAG == 1 && PXML_END_TAG == 2 && PXML_TEXT == 3, "tag events come first");
    if (parser != nullptr && name != nullptr && length != nullptr && parser->kind == 2 &&
        parser->eventType < PXML_TEXT) {
        const pwbxml::Elem *t = wp(parser)->tag;
        if (t != nullptr) {
            // Only a parser of UTF-8 lends a name from the index.
            if (t->peek != nullptr) {
                *name = t->peek;
                *length = t->peekSize;
                return PLANG_OK;
            }
            if (t->ascii && !t->hasPrefix && parser->charset == PLANG_CHARSET_UTF8) {
                *name = t->nameData();
                *length = static_cast<uint32_t>(t->nameSize());
                return PLANG_OK;
            }
        }
    }
    return peekASCIINameGuarded(parser, name, length);
}

DM_Status PXML_WBXML_PullParser_peekTagToken(PXML_PullParser *parser, const PXML_WbxmlLanguage **language,
                                             uint32_t *code)
{
    if (parser == nullptr || language == nullptr || code == nullptr)
        return PXML_E_NULL;
    if (parser->kind != 2)
        return PXML_E_STATE;
    *language = nullptr;
    *code = 0;
    const WbxmlParser *w = wp(parser);
    const pwbxml::Elem *t = w->tag;
    if (t == nullptr || t->code < 0 || parser->charset != PLANG_CHARSET_UTF8 ||
        (parser->eventType != PXML_START_TAG && parser->eventType != PXML_END_TAG))
        return PLANG_OK;
    *language = w->language;
    *code = static_cast<uint32_t>(t->code);
    return PLANG_OK;
}

DM_Status PXML_WBXML_PullParser_setMaxLength(PXML_PullParser *parser, uint32_t maxLength)
{
    if (parser == nullptr)
        return PXML_E_NULL;
    if (parser->kind != 2)
        return PXML_E_STATE;
    wp(parser)->maxLength = maxLength != 0 ? maxLength : PXML_WBXML_DEFAULT_MAX_LENGTH;
    return PLANG_OK;
}

} // extern "C"
