// Table-driven SyncML reader: one frame per open element; a start handler
// makes the element's object; a finished child's text goes to its field in
// the parent's record, found in a table, and what else a parent keeps of a
// child its attribute setter stores.
#include "PDS_ISyncReader.h"

#include <assert.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "PDS_ISyncRecords.hpp"
#include "PDS_ISyncTags.hpp"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PXML_Error.h"
#include "PXML_Utils.h"
#include "PXML_WBXML_PullParser.h"

namespace {

using namespace pds_syncml;

constexpr DM_Status kOk = 0;
constexpr DM_Status kFail = PDS_SYNCML_E_FAILED;
constexpr DM_Status kBadParent = PDS_SYNCML_E_INVALID;
// Memory ran out in the reader: the parse ends, as for any other failure,
// with no message; a value it could not keep must not look like one the
// server left out.
constexpr DM_Status kNoMemory = PLANG_E_NO_MEMORY;

enum Kind : uint32_t { kNone, kObject, kText, kBytes };

struct Frame;
using SetFn = DM_Status (*)(void *object, Frame *child);

struct Frame {
    void *value;
    uint32_t type;
    uint32_t kind;
    uint32_t length;
};

void freeValue(Frame *f)
{
    if (f->kind == kText)
        PLang_UString_destoryUString(static_cast<PLang_UChar *>(f->value));
    else if (f->kind == kBytes)
        free(f->value);
    f->value = nullptr;
    f->kind = kNone;
}

constexpr bool isCommand(uint32_t t) { return t >= PDS_CMD_ADD && t <= PDS_CMD_SYNC; }

// The types of a set of parents as bits of one word, so that a start
// handler tests its parent with one shift; every type is below 64.
template <size_t N> constexpr uint64_t typeSet(const uint32_t (&types)[N])
{
    uint64_t bits = 0;
    for (uint32_t t : types)
        bits |= uint64_t{1} << t;
    return bits;
}
inline bool oneOf(uint32_t t, uint64_t set) { return t < 64 && ((set >> t) & 1u) != 0; }

// ---- start handlers ----

using StartFn = DM_Status (*)(PDS_ISyncReaderContext *, Frame *parent, Frame *f);

bool parentObject(Frame *parent) { return parent != nullptr && parent->kind == kObject && parent->value != nullptr; }

DM_Status startSyncML(PDS_ISyncReaderContext *ctx, Frame *parent, Frame *f)
{
    if (parent != nullptr || ctx->message != nullptr)
        return kBadParent;
    PDS_ISyncMsg *m = nullptr;
    if (PDS_ISyncMsg_createMessage(&m) != kOk)
        return kNoMemory;
    f->value = m;
    f->kind = kObject;
    ctx->message = m;
    return kOk;
}

DM_Status startHdrOrBody(PDS_ISyncReaderContext *, Frame *parent, Frame *f)
{
    if (!parentObject(parent) || parent->type != 1)
        return kBadParent;
    auto *m = static_cast<PDS_ISyncMsg *>(parent->value);
    f->value = f->type == 2 ? static_cast<void *>(m->SyncHdr) : static_cast<void *>(m->SyncBody);
    f->kind = kObject;
    return kOk;
}

template <class T> DM_Status place(Frame *f, T **out)
{
    *out = newRecord<T>();
    if (*out == nullptr)
        return kNoMemory;
    f->value = *out;
    f->kind = kObject;
    return kOk;
}

DM_Status startChal(PDS_ISyncReaderContext *, Frame *parent, Frame *f)
{
    if (!parentObject(parent) || parent->type != PDS_CMD_STATUS)
        return kBadParent;
    PDS_IChal *c = nullptr;
    DM_Status st = place(f, &c);
    if (st == kOk)
        replaceRecord(static_cast<PDS_ICommand *>(parent->value)->Chal, c, PDS_IChal_destroyChal);
    return st;
}

DM_Status startCred(PDS_ISyncReaderContext *, Frame *parent, Frame *f)
{
    constexpr uint64_t kAllowed = typeSet({2, 34, 35, 38, 39, 40, 44, 48});
    if (!parentObject(parent) || !oneOf(parent->type, kAllowed))
        return kBadParent;
    PDS_ICred *c = nullptr;
    DM_Status st = place(f, &c);
    if (st != kOk)
        return st;
    if (parent->type == 2)
        replaceRecord(static_cast<PDS_ISyncHdr *>(parent->value)->Cred, c, PDS_ICred_destroyCred);
    else
        replaceRecord(static_cast<PDS_ICommand *>(parent->value)->Cred, c, PDS_ICred_destroyCred);
    return kOk;
}

DM_Status startLocation(PDS_ISyncReaderContext *, Frame *parent, Frame *f)
{
    if (!parentObject(parent) || (parent->type != 2 && parent->type != 24))
        return kBadParent;
    PDS_ISource *s = nullptr;
    DM_Status st = place(f, &s);
    if (st != kOk)
        return st;
    bool source = f->type == 17;
    if (parent->type == 2) {
        auto *h = static_cast<PDS_ISyncHdr *>(parent->value);
        replaceRecord(source ? h->Source : h->Target, s, PDS_ISource_destroySource);
    } else {
        auto *i = static_cast<PDS_IItem *>(parent->value);
        replaceRecord(source ? i->Source : i->Target, s, PDS_ISource_destroySource);
    }
    return kOk;
}

DM_Status startMeta(PDS_ISyncReaderContext *, Frame *parent, Frame *f)
{
    constexpr uint64_t kAllowed = typeSet({2, 4, 8, 24, 34, 36, 38, 39, 40, 44, 45, 47, 48});
    if (!parentObject(parent) || !oneOf(parent->type, kAllowed))
        return kBadParent;
    PDS_IMeta *m = nullptr;
    DM_Status st = place(f, &m);
    if (st != kOk)
        return st;
    void *o = parent->value;
    switch (parent->type) {
    case 2: replaceRecord(static_cast<PDS_ISyncHdr *>(o)->Meta, m, PDS_IMeta_destroyMeta); break;
    case 4: replaceRecord(static_cast<PDS_IChal *>(o)->Meta, m, PDS_IMeta_destroyMeta); break;
    case 8: replaceRecord(static_cast<PDS_ICred *>(o)->Meta, m, PDS_IMeta_destroyMeta); break;
    case 24: replaceRecord(static_cast<PDS_IItem *>(o)->Meta, m, PDS_IMeta_destroyMeta); break;
    default: replaceRecord(static_cast<PDS_ICommand *>(o)->Meta, m, PDS_IMeta_destroyMeta); break;
    }
    return kOk;
}

DM_Status startItem(PDS_ISyncReaderContext *, Frame *parent, Frame *f)
{
    if (!parentObject(parent) || !isCommand(parent->type))
        return kBadParent;
    auto *i = newRecord<PDS_IItem>();
    if (i == nullptr)
        return kNoMemory;
    if (appendTo(static_cast<PDS_ICommand *>(parent->value)->items, i) != kOk) {
        PDS_IItem_destroyItem(i);
        return kNoMemory;
    }
    f->value = i;
    f->kind = kObject;
    return kOk;
}

DM_Status startCommand(PDS_ISyncReaderContext *, Frame *parent, Frame *f)
{
    if (!parentObject(parent) || (parent->type != 3 && parent->type != PDS_CMD_ATOMIC && parent->type != PDS_CMD_SEQUENCE))
        return kBadParent;
    auto *c = newRecord<PDS_ICommand>();
    if (c == nullptr)
        return kNoMemory;
    c->type = f->type;
    // A command read from the server is a received one, which the body
    // keeps in its status list.
    c->received = 1;
    DM_Status st;
    if (parent->type == 3) {
        st = appendTo(static_cast<PDS_ISyncBody *>(parent->value)->statusList, c);
    } else {
        st = appendTo(static_cast<PDS_ICommand *>(parent->value)->commands, c);
        c->parent = static_cast<PDS_ICommand *>(parent->value);
    }
    if (st != kOk) {
        PDS_ICommand_destroyCommand(c);
        return kNoMemory;
    }
    f->value = c;
    f->kind = kObject;
    return kOk;
}

DM_Status startUnknown(PDS_ISyncReaderContext *, Frame *, Frame *) { return PDS_SYNCML_E_UNSUPPORTED; }

// ---- attribute setters ----

// A text value for a text field: opaque bytes are read as UTF-8. kFail
// when there is none (the value is dropped), kNoMemory when it could not
// be converted for want of memory.
DM_Status takeText(Frame *c, PLang_UString *out)
{
    if (c->kind == kText) {
        *out = static_cast<PLang_UString>(c->value);
    } else if (c->kind == kBytes) {
        *out = nullptr;
        DM_Status st = PLang_UString_createUStringFromCharset(static_cast<const PLang_Char *>(c->value), c->length,
                                                              0, out, nullptr);
        if (st != 0 || *out == nullptr)
            return st == PLANG_E_NO_MEMORY ? kNoMemory : kFail;
        free(c->value);
    } else {
        return kFail;
    }
    c->value = nullptr;
    c->kind = kNone;
    return kOk;
}

// Keeps a child's text in its field, as the records' text setters do:
// the value it replaces is freed. Filling the field here spares a setter
// call for every text of a message.
inline DM_Status keep(Frame *c, PLang_UString *slot)
{
    if (slot == nullptr)
        return kFail;
    PLang_UString s = nullptr;
    DM_Status st = takeText(c, &s);
    if (st != kOk)
        return st;
    if (*slot != nullptr && *slot != s)
        PLang_UString_destoryUString(*slot);
    *slot = s;
    return kOk;
}

DM_Status setBody(void *o, Frame *c)
{
    if (c->type != 9)
        return kFail;
    static_cast<PDS_ISyncBody *>(o)->Final = 1;
    return kFail; // the Final element carries no value to keep
}

// Where the records keep their children's texts: the text field's byte
// offset in the parent's record, plus one; 0 where the child's value is
// not kept. A text element ends for every field of a message, so its field
// is found by two indexes instead of a setter call and a search of the
// setter's cases.
#define DM_TEXT_FIELD(R, field) static_cast<uint8_t>(offsetof(R, field) + 1)
static_assert(sizeof(PDS_ICommand) < 255 && sizeof(PDS_ISyncHdr) < 255, "text field offsets fit a byte");

constexpr uint8_t textField(uint32_t parent, uint32_t child)
{
    switch (parent) {
    case 2:
        switch (child) {
        case 13: return DM_TEXT_FIELD(PDS_ISyncHdr, MsgID);
        case 15: return DM_TEXT_FIELD(PDS_ISyncHdr, RespURI);
        case 16: return DM_TEXT_FIELD(PDS_ISyncHdr, SessionID);
        case 21: return DM_TEXT_FIELD(PDS_ISyncHdr, VerDTD);
        case 22: return DM_TEXT_FIELD(PDS_ISyncHdr, VerProto);
        default: return 0;
        }
    case 8: return child == 23 ? DM_TEXT_FIELD(PDS_ICred, Data) : 0;
    case 17:
    case 19:
        return child == 10 ? DM_TEXT_FIELD(PDS_ISource, LocName) : child == 11 ? DM_TEXT_FIELD(PDS_ISource, LocURI) : 0;
    case 25:
        switch (child) {
        case 27: return DM_TEXT_FIELD(PDS_IMeta, Format);
        case 28: return DM_TEXT_FIELD(PDS_IMeta, MaxMsgSize);
        case 29: return DM_TEXT_FIELD(PDS_IMeta, MaxObjSize);
        case 31: return DM_TEXT_FIELD(PDS_IMeta, NextNonce);
        case 32: return DM_TEXT_FIELD(PDS_IMeta, Size);
        case 33: return DM_TEXT_FIELD(PDS_IMeta, Type);
        default: return 0;
        }
    default:
        break;
    }
    // Commands whose elements the reader builds; Map, MapItem, Put, Search
    // and Sync make no object.
    if (!isCommand(parent) || parent == 41 || parent == 42 || parent == 43 || parent == 46 || parent == 49)
        return 0;
    switch (child) {
    case 5: return DM_TEXT_FIELD(PDS_ICommand, Cmd);
    case 6: return DM_TEXT_FIELD(PDS_ICommand, CmdID);
    case 7: return DM_TEXT_FIELD(PDS_ICommand, CmdRef);
    case 14: return DM_TEXT_FIELD(PDS_ICommand, MsgRef);
    case 18: return DM_TEXT_FIELD(PDS_ICommand, SourceRef);
    case 20: return DM_TEXT_FIELD(PDS_ICommand, TargetRef);
    case 23: return DM_TEXT_FIELD(PDS_ICommand, Data);
    case 26: return DM_TEXT_FIELD(PDS_ICommand, Correlator);
    default: return 0;
    }
}
#undef DM_TEXT_FIELD

struct TextFields {
    uint8_t at[kTagCount + 1][kTagCount + 1];
    constexpr TextFields() : at{}
    {
        for (uint32_t p = 0; p <= static_cast<uint32_t>(kTagCount); ++p)
            for (uint32_t c = 0; c <= static_cast<uint32_t>(kTagCount); ++c)
                at[p][c] = textField(p, c);
    }
};
constexpr TextFields kTextFields{};

bool isMarker(Frame *c)
{
    static const char kMarker[] = PDS_SYNCML_EMPTY_DATA_MARKER;
    const size_t n = sizeof(kMarker) - 1;
    if (c->kind == kBytes)
        return c->length == n && memcmp(c->value, kMarker, n) == 0;
    const PLang_UChar *s = static_cast<const PLang_UChar *>(c->value);
    for (size_t i = 0; i <= n; ++i)
        if (s[i] != static_cast<PLang_UChar>(static_cast<unsigned char>(kMarker[i])))
            return false;
    return true;
}

DM_Status setItem(void *o, Frame *c)
{
    auto *item = static_cast<PDS_IItem *>(o);
    if (c->type == 12) {
        item->MoreData = 1;
        return kFail; // nothing to keep
    }
    if (c->type != 23 || (c->kind != kText && c->kind != kBytes))
        return kFail;
    if (isMarker(c)) {
        item->emptyData = 1;
        return kFail; // the marker is dropped
    }
    if (c->kind == kBytes) {
        PDS_IItem_setDataBytes(item, static_cast<uint8_t *>(c->value), c->length);
        item->binary = 1;
    } else {
        // As PDS_IItem_setData keeps it: an empty text is not kept (and so
        // stays the frame's to free).
        auto *v = static_cast<PLang_UString>(c->value);
        if (v[0] == 0)
            return kFail;
        if (item->Data != nullptr && item->Data != v)
            PLang_UString_destoryUString(item->Data);
        item->Data = v;
    }
    c->value = nullptr;
    c->kind = kNone;
    return kOk;
}

struct Row {
    StartFn start;
    SetFn set;
};

constexpr Row rowOfType(uint32_t type)
{
    switch (type) {
    case 1: return {startSyncML, nullptr};
    case 2: return {startHdrOrBody, nullptr};
    case 3: return {startHdrOrBody, setBody};
    case 4: return {startChal, nullptr};
    case 8: return {startCred, nullptr};
    case 17:
    case 19: return {startLocation, nullptr};
    case 24: return {startItem, setItem};
    case 25: return {startMeta, nullptr};
    case 41:
    case 42:
    case 43:
    case 46:
    case 49: return {startUnknown, nullptr};
    default: return isCommand(type) ? Row{startCommand, nullptr} : Row{nullptr, nullptr};
    }
}

// Every element asks for its handlers at its start and its parent's at
// its end, so they are looked up by type in a table made once.
struct RowTable {
    Row row[kTagCount + 1];
    constexpr RowTable() : row{}
    {
        for (uint32_t t = 0; t <= static_cast<uint32_t>(kTagCount); ++t)
            row[t] = rowOfType(t);
    }
};
constexpr RowTable kRows{};

// Every type comes from the element table, whose types the row table covers.
inline Row rowFor(uint32_t type)
{
    assert(type <= static_cast<uint32_t>(kTagCount));
    return kRows.row[type];
}

// The open elements' frames, innermost last. They live in one growing
// array for the length of a parse, so an element costs no allocation of
// its own.
struct Frames {
    Frame *at = nullptr;
    uint32_t size = 0, capacity = 0;

    Frame *top() { return size > 0 ? &at[size - 1] : nullptr; }
    // Room for one more frame; false when memory ran out.
    bool reserve()
    {
        if (size < capacity)
            return true;
        uint32_t grown = capacity == 0 ? 16 : capacity * 2;
        auto *more = static_cast<Frame *>(realloc(at, grown * sizeof(Frame)));
        if (more == nullptr)
            return false;
        at = more;
        capacity = grown;
        return true;
    }
    void drop()
    {
        while (size > 0) {
            Frame *f = &at[--size];
            if (f->kind != kObject)
                freeValue(f);
        }
        free(at);
        at = nullptr;
        capacity = 0;
    }
};

// Element types already found for tag tokens of the first code pages,
// valid for one language of the WBXML parser: a token always names the
// same tag, so its name is looked up once.
struct TokenRows {
    static constexpr uint32_t kCodes = 4 * 64;
    static constexpr int16_t kUnknown = -2;
    const PXML_WbxmlLanguage *language = nullptr;
    int16_t type[kCodes];

    void reset(const PXML_WbxmlLanguage *l)
    {
        language = l;
        for (int16_t &t : type)
            t = kUnknown;
    }
};

struct Reading {
    PDS_ISyncReaderContext *ctx;
    Frames frames;
    TokenRows tokens;
};

int typeOfRow(int row) { return row < 0 ? -1 : static_cast<int>(kTags[row].type); }

// Element type of the current start tag's name; -1 when it is not in the
// table.
DM_Status typeOfName(Reading *r, int *type)
{
    PXML_PullParser *p = r->ctx->parser;
    const PLang_Char *bytes = nullptr;
    uint32_t n = 0;
    if (p->kind == 2) {
        const PXML_WbxmlLanguage *language = nullptr;
        uint32_t code = 0;
        int16_t *known = nullptr;
        if (PXML_WBXML_PullParser_peekTagToken(p, &language, &code) == 0 && language != nullptr &&
            code < TokenRows::kCodes) {
            if (language != r->tokens.language)
                r->tokens.reset(language);
            known = &r->tokens.type[code];
            if (*known != TokenRows::kUnknown) {
                *type = *known;
                return kOk;
            }
        }
        // The WBXML parser lends its name as ASCII bytes where it can, which
        // spares a copy and a conversion for every element.
        if (PXML_WBXML_PullParser_peekASCIIName(p, &bytes, &n) == 0 && bytes != nullptr) {
            *type = typeOfRow(indexOfBytes(bytes, n));
            if (known != nullptr)
                *known = static_cast<int16_t>(*type);
            return kOk;
        }
    }
    PLang_UChar *name = nullptr;
    DM_Status st = p->ops->getName(p, &name);
    if (st != 0 || name == nullptr)
        return st != 0 ? st : kFail;
    *type = typeOfRow(indexOf(name));
    PLang_UString_destoryUString(name);
    return kOk;
}

DM_Status startElement(Reading *r)
{
    PDS_ISyncReaderContext *ctx = r->ctx;
    // Every start tag inside a skipped subtree deepens it, so the matching
    // end tags never reach the frames.
    if (ctx->skipDepth > 0) {
        ctx->skipDepth++;
        return kOk;
    }
    int type = -1;
    DM_Status st = typeOfName(r, &type);
    if (st != kOk)
        return st;
    if (type < 0) {
        ctx->skipDepth = 1;
        return kOk;
    }
    // The room is made first, as it may move the frames.
    if (!r->frames.reserve())
        return kNoMemory;
    Frame *parent = r->frames.top();
    Frame *f = &r->frames.at[r->frames.size++];
    *f = Frame{nullptr, static_cast<uint32_t>(type), kNone, 0};
    Row handlers = rowFor(f->type);
    if (handlers.start == nullptr)
        return kOk;
    return handlers.start(ctx, parent, f);
}

DM_Status endElement(Reading *r)
{
    PDS_ISyncReaderContext *ctx = r->ctx;
    if (ctx->skipDepth > 0) {
        ctx->skipDepth--;
        return kOk;
    }
    if (r->frames.size == 0)
        return kFail;
    Frame *f = &r->frames.at[--r->frames.size];
    Frame *parent = r->frames.top();
    // An object made at the start is already linked into its parent. A
    // value that neither a text field nor a setter keeps stays in the frame
    // and goes with it.
    DM_Status st = kOk;
    if (f->kind != kObject) {
        if (parentObject(parent)) {
            assert(f->type <= static_cast<uint32_t>(kTagCount) && parent->type <= static_cast<uint32_t>(kTagCount));
            if (uint8_t field = kTextFields.at[parent->type][f->type])
                st = keep(f, reinterpret_cast<PLang_UString *>(static_cast<char *>(parent->value) + (field - 1)));
            else if (SetFn set = rowFor(parent->type).set)
                st = set(parent->value, f);
        }
        freeValue(f);
    }
    return st == kNoMemory ? st : kOk;
}

DM_Status text(Reading *r)
{
    PDS_ISyncReaderContext *ctx = r->ctx;
    if (ctx->skipDepth > 0)
        return kOk;
    PLang_UChar *t = nullptr;
    DM_Status st = ctx->parser->ops->getText(ctx->parser, &t);
    if (st != 0)
        return st;
    Frame *f = r->frames.top();
    // Blank texts between elements are dropped; a text that starts above
    // the space character cannot be blank, so most texts need no scan.
    const bool blank = t != nullptr && t[0] <= u' ' && PXML_Utils_isEmptyString(t);
    if (t == nullptr || blank || f == nullptr || f->kind != kNone) {
        if (t != nullptr)
            PLang_UString_destoryUString(t);
        return kOk;
    }
    f->value = t;
    f->kind = kText;
    return kOk;
}

DM_Status bytes(Reading *r)
{
    PDS_ISyncReaderContext *ctx = r->ctx;
    if (ctx->skipDepth > 0)
        return kOk;
    PLang_Char *b = nullptr;
    uint32_t n = 0;
    DM_Status st = ctx->parser->ops->getTextBytes(ctx->parser, &b, &n);
    if (st != 0)
        return st;
    Frame *f = r->frames.top();
    if (b == nullptr || f == nullptr || f->kind != kNone) {
        free(b);
        return kOk;
    }
    f->value = b;
    f->kind = kBytes;
    f->length = n;
    return kOk;
}

} // namespace

// The XML library's shared hasNext, which the tables of both its parsers
// hold: it answers from the record.
extern "C" uint32_t PXML_PullParser_hasNext_FI(PXML_PullParser *p);

extern "C" DM_Status PDS_ISyncReader_parseMessage(PDS_ISyncReaderContext *ctx)
{
    if (ctx == nullptr || ctx->parser == nullptr || ctx->stack == nullptr)
        return kFail;
    const struct PXML_PullParserOps *ops = ctx->parser->ops;
    // Asked through the table, the shared hasNext would cost a call for
    // every event.
    const bool sharedHasNext = ops->hasNext == PXML_PullParser_hasNext_FI;
    ctx->skipDepth = 0;
    ctx->message = nullptr;
    Reading r{ctx, {}, {}};
    DM_Status last = kOk;
    // The reader's steps never change which parser it reads from.
    PXML_PullParser *const parser = ctx->parser;
    while (sharedHasNext ? parser->eventType != PXML_END_DOCUMENT : ops->hasNext(parser) != 0) {
        uint32_t ev = 0;
        DM_Status st = ops->next(parser, &ev);
        if (st != 0) {
            last = st;
            break;
        }
        // Tested in the order of their numbers in a message: as many end
        // tags as start tags, fewer texts, few opaque values.
        if (ev == 1)
            last = startElement(&r);
        else if (ev == 2)
            last = endElement(&r);
        else if (ev == 3)
            last = text(&r);
        else if (ev == 4)
            last = bytes(&r);
        else
            last = kOk;
        // An element the reader cannot use is passed over, but a message
        // read on after memory ran out would come back without what was
        // lost, as if the server had never sent it.
        if (last == kNoMemory || last == PXML_E_NO_MEMORY)
            break;
    }
    r.frames.drop();
    if (last != kOk) {
        PDS_ISyncMsg_destroyMsg(ctx->message);
        ctx->message = nullptr;
    }
    return last;
}
