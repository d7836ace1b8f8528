#include "PDS_IRMAdapter.h"
#include "DM_NoMemory.h"
#include "PDS_IRMAdapterInternal.hpp"

#include <androidhost/devpath.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "MHA_ILogger.h"
#include "PLang_Charset.h"
#include "PDS_DMUtil.h"
#include "PDS_ISyncSession.h"
#include "PLang_UString.h"
#include "Posal.h"

using namespace pds_rma;

namespace pds_rma {

std::u16string str(const PLang_UChar *s)
{
    return s == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t *>(s));
}

// The units before the terminator, eight at a time: the adapter measures
// every target and node URI it answers. The blocks are read at 16-byte
// boundaries, so that none reaches into a page the text does not; such a
// block also reads units before the text and beyond its terminator, where
// the sanitizers see another block or a freed one, so neither looks at it.
#if defined(__SSE2__)
__attribute__((no_sanitize("address", "thread")))
#endif
size_t unitsOf(const char16_t *s)
{
#if defined(__SSE2__)
    const uintptr_t at = reinterpret_cast<uintptr_t>(s);
    if ((at & 1) == 0) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i *block = reinterpret_cast<const __m128i *>(at & ~static_cast<uintptr_t>(15));
        // The units of the first block before the text are not its own.
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero))) &
                        (~0u << (at & 15));
        while (mask == 0)
            mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(++block), zero)));
        return (reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(__builtin_ctz(mask)) - at) / 2;
    }
#endif
    return std::char_traits<char16_t>::length(s);
}

// The text without a copy; empty for null.
std::u16string_view view(const PLang_UChar *s)
{
    if (s == nullptr)
        return std::u16string_view();
    const auto *t = reinterpret_cast<const char16_t *>(s);
    return std::u16string_view(t, unitsOf(t));
}

PLang_UString dup(std::u16string_view s)
{
    auto *out = static_cast<PLang_UChar *>(malloc((s.size() + 1) * sizeof(PLang_UChar)));
    if (out != nullptr) {
        if (!s.empty()) // an empty view may have no storage at all
            memcpy(out, s.data(), s.size() * sizeof(PLang_UChar));
        out[s.size()] = 0;
    }
    return out;
}

std::u16string ascii(const std::string &s) { return std::u16string(s.begin(), s.end()); }

PLang_UString codeText(uint32_t code)
{
    char16_t digits[11];
    size_t n = sizeof digits / sizeof digits[0];
    do {
        digits[--n] = static_cast<char16_t>(u'0' + code % 10);
        code /= 10;
    } while (code != 0);
    return dup(std::u16string_view(digits + n, sizeof digits / sizeof digits[0] - n));
}

std::string utf8(const std::u16string &s)
{
    PLang_Char *bytes = nullptr;
    uint32_t len = 0;
    std::string out;
    if (!s.empty() && PLang_UString_getBytes(reinterpret_cast<const PLang_UChar *>(s.c_str()),
                                             static_cast<uint32_t>(s.size()), PLANG_CHARSET_UTF8, &bytes, &len) == 0 &&
        bytes != nullptr) {
        out.assign(reinterpret_cast<char *>(bytes), len);
        free(bytes);
    }
    return out;
}

bool decode(const uint8_t *bytes, uint32_t n, uint32_t charset, std::u16string &out)
{
    PLang_UString u = nullptr;
    uint32_t len = 0;
    out.clear();
    if (n == 0)
        return true;
    if (PLang_UString_createUStringFromCharset(reinterpret_cast<const PLang_Char *>(bytes), n, charset, &u, &len) != 0 ||
        u == nullptr)
        return false;
    out = str(u);
    PLang_UString_destoryUString(u);
    return true;
}

uint32_t number(const PLang_UChar *s, uint32_t fallback)
{
    std::string t = utf8(str(s));
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 9)
        return fallback;
    return static_cast<uint32_t>(strtoul(t.c_str(), nullptr, 10));
}

} // namespace pds_rma

namespace {

constexpr uint32_t kAllSlots = 0x3ffu;
constexpr uint32_t kGetBits = PDS_ME_PROP_FORMAT | PDS_ME_PROP_TYPE | PDS_ME_PROP_VALUE;
constexpr uint32_t kMaxUnits = 300;

const char *kPropNames[] = {"ACL", "Format", "Name", "Size", "Title", "TStamp", "Type", "VerNo", "Value"};

uint32_t propBit(const std::u16string &name)
{
    for (uint32_t i = 0; i < 9; ++i)
        if (name == ascii(kPropNames[i]))
            return 1u << i;
    return 0;
}

// "TNDS", "TNDS+Name+..." (those named) or "TNDS-Name-..." (all but those
// named); false for any other form or name.
bool tndsBits(const std::u16string &value, uint32_t *bits)
{
    constexpr uint32_t kTndsBits = PDS_ME_PROP_ACL | PDS_ME_PROP_FORMAT | PDS_ME_PROP_NAME | PDS_ME_PROP_SIZE |
                                   PDS_ME_PROP_TYPE | PDS_ME_PROP_VALUE;
    constexpr uint32_t kExtras = PDS_ME_PROP_TITLE | PDS_ME_PROP_TSTAMP | PDS_ME_PROP_VERNO;
    if (value.compare(0, 4, u"TNDS") != 0)
        return false;
    if (value.size() == 4) {
        *bits = kTndsBits;
        return true;
    }
    char16_t sign = value[4];
    if (sign != u'+' && sign != u'-')
        return false;
    uint32_t listed = 0;
    size_t from = 5;
    while (true) {
        size_t cut = value.find(sign, from);
        uint32_t bit = propBit(value.substr(from, cut == std::u16string::npos ? std::u16string::npos : cut - from));
        if (bit == 0)
            return false;
        listed |= bit;
        if (cut == std::u16string::npos)
            break;
        from = cut + 1;
    }
    uint32_t out = sign == u'+' ? listed : (kTndsBits | kExtras) & ~listed;
    if (listed & kTndsBits)
        out &= ~kExtras;
    *bits = out;
    return true;
}

} // namespace

namespace pds_rma {

void dropChunk(PDS_IRMAdapter *rma, bool removeFile)
{
    if (rma->chunk != nullptr)
        fclose(rma->chunk);
    rma->chunk = nullptr;
    if (removeFile && !rma->chunkPath.empty())
        remove(rma->chunkPath.c_str());
    rma->chunkPath.clear();
    rma->loUri.clear();
    rma->declared = rma->receivedBytes = 0;
}

PDS_ICommand *makeStatus(PDS_IRMAdapter *rma, PDS_ICommand *cmd, uint32_t code)
{
    PDS_ICommand *s = nullptr;
    if (PDS_ISyncMsg_createStatusCommand(rma->received, cmd, &s) != 0)
        return nullptr;
    PDS_ICommand_setData(s, codeText(code));
    uint32_t items = 0;
    PDS_ICommand_getItemCount(cmd, &items);
    PLang_UString loc = nullptr;
    if (cmd->type != PDS_CMD_ALERT && items == 1 && PDS_ICommand_getFirstItemLocURI(cmd, &loc) == 0 && loc != nullptr)
        PDS_ICommand_setTargetRef(s, dup(view(loc)));
    return s;
}

PDS_MECommand *engineCommand(PDS_IRMAdapter *rma, uint32_t type, void *payload, PUtil_ArrayList *into,
                             StatusRecord *rec, std::vector<StatusRecord *> *recInto)
{
    auto *c = new (std::nothrow) PDS_MECommand();
    if (c == nullptr)
        return nullptr;
    c->type = type;
    c->payload = payload;
    try {
        rma->owned.push_back(c);
    } catch (const std::bad_alloc &) {
        delete c;
        throw;
    }
    // The record first, so that the list never holds a command without one.
    recInto->push_back(rec);
    if (PUtil_ArrayList_add(into, c) != 0) {
        recInto->pop_back();
        return nullptr;
    }
    return c;
}

void addAlert(PDS_IRMAdapter *rma, const char16_t *code)
{
    PDS_ICommand *alert = nullptr;
    if (PDS_ISyncMsg_createCommand(PDS_CMD_ALERT, &alert) == 0) {
        PDS_ICommand_setData(alert, dup(code));
        giveBody(rma->reply->SyncBody, alert);
    }
}

} // namespace pds_rma

namespace {

// Where a path's "/" units are, found by the form checks so that walking
// and growing the tree need not search for them again; a path with more of
// them than are kept is searched.
struct Cuts {
    static constexpr uint32_t kKept = 24;
    uint16_t at[kKept];
    uint32_t n = 0;
    bool complete = true;
    void add(size_t i)
    {
        if (n < kKept)
            at[n++] = static_cast<uint16_t>(i);
        else
            complete = false;
    }
    // The first "/" at or after from, as path.find gives it.
    size_t next(std::u16string_view path, size_t from) const
    {
        if (!complete)
            return path.find(u'/', from);
        for (uint32_t i = 0; i < n; ++i)
            if (at[i] >= from)
                return at[i];
        return std::u16string_view::npos;
    }
};

// Form checks and query of a target URI; the leaf and its bits, or a status.
struct ParsedUri {
    std::u16string_view path; // into the parsed URI
    Cuts cuts;                // of path
    uint32_t query = kNone;
    uint32_t bits = 0;
    bool invalid = false;
    uint32_t status = 0;
};

ParsedUri parseUri(PDS_IRMAdapter *rma, std::u16string_view uri)
{
    ParsedUri p;
    if (uri.size() >= kMaxUnits) {
        p.status = 414;
        return p;
    }
    // One pass over the path, which ends at the first "?": the units no
    // path may hold, a "./" past the start, the segments' count and lengths,
    // and where they are cut.
    bool malformed = false, longSegment = false;
    uint32_t segments = 1;
    size_t segment = 0, q = std::u16string_view::npos;
    for (size_t i = 0; i < uri.size(); ++i) {
#if defined(__SSE2__)
        // Letters, most of a path, eight at a time up to the first other
        // unit (those from 0x8000 on too: the compare is signed).
        while (i + 8 <= uri.size()) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(uri.data() + i));
            unsigned letters = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi16(v, _mm_set1_epi16(u'?'))));
            if (letters != 0xFFFFu) {
                unsigned run = static_cast<unsigned>(__builtin_ctz(~letters)) / 2;
                segment += run;
                i += run;
                break;
            }
            segment += 8;
            i += 8;
        }
        if (i >= uri.size())
            break;
#endif
        char16_t c = uri[i];
        // Letters, most of a path, are none of the units below.
        if (c > u'?') {
            segment++;
            continue;
        }
        if (c == u'?') {
            q = i;
            break;
        }
        if (c == u'/') {
            longSegment = longSegment || segment > rma->maxSegment;
            segment = 0;
            segments++;
            p.cuts.add(i);
            continue;
        }
        segment++;
        if (i > 0 && (c == u'&' || c == u'*' || c == u',' || (c == u'.' && i + 1 < uri.size() && uri[i + 1] == u'/')))
            malformed = true;
    }
    p.path = uri.substr(0, q);
    longSegment = longSegment || segment > rma->maxSegment;
    // A query without a path addresses no node.
    if (uri.size() >= 2 && (malformed || p.path.empty() || p.path.back() == u'/')) {
        p.status = 500;
        p.path = {};
        p.cuts = Cuts();
        return p;
    }
    if (q != std::u16string::npos) {
        std::u16string query(uri.substr(q + 1));
        size_t eq = query.find(u'=');
        std::u16string key = query.substr(0, eq), value = eq == std::u16string::npos ? u"" : query.substr(eq + 1);
        if (key == u"list" && value == u"Struct") {
            p.query = kStruct;
            p.bits = PDS_ME_PROP_FORMAT | PDS_ME_PROP_TYPE;
        } else if (key == u"list" && value == u"StructData") {
            p.query = kStructData;
            p.bits = kGetBits;
        } else if (key == u"list" && tndsBits(value, &p.bits)) {
            p.query = kTnds;
        } else if (key == u"prop" && propBit(value) != 0 && value != u"Value") {
            p.query = kProp;
            p.bits = propBit(value);
        } else {
            p.invalid = true;
            p.bits = PDS_ME_PROP_VALUE;
        }
    }
    if (longSegment)
        p.status = 414;
    if (segments > rma->maxSegments || p.path.size() > rma->maxPath)
        p.status = 414;
    if (p.status == 414 && p.query == kTnds)
        p.status = 406;
    if (p.status == 414 && p.invalid)
        p.status = 500;
    if (p.status == 0 && p.invalid)
        p.status = 500;
    return p;
}

// Compared unit by unit: siblings mostly differ early, so most names are
// never measured.
bool named(const PLang_UChar *s, std::u16string_view name)
{
    if (s == nullptr)
        return name.empty();
    for (char16_t c : name)
        if (*s == 0 || static_cast<char16_t>(*s++) != c)
            return false;
    return *s == 0;
}

PDS_IMENode *childNamed(PDS_IMENode *at, std::u16string_view name)
{
    for (PUtil_LinkNode *l = at->children != nullptr ? at->children->head : nullptr; l != nullptr; l = l->next)
        if (named(static_cast<PDS_IMENode *>(l->element)->name, name))
            return static_cast<PDS_IMENode *>(l->element);
    return nullptr;
}

// The nodes the last walk of a request tree stood on at each "/" it crossed.
// The items of one command mostly share their parents, so a walk starts
// below the part of its path the previous walk of the same tree shared. A
// tree only grows, by appending a child whose name it lacks, so the node a
// walk from the root finds for a path stays the one it found before.
struct WalkMemo {
    static constexpr uint32_t kKept = 16;
    PDS_IMENode *root = nullptr;
    std::u16string_view path;
    uint32_t n = 0;
    size_t cut[kKept];
    PDS_IMENode *node[kKept];

    void start(PDS_IMENode *tree, std::u16string_view p)
    {
        root = tree;
        path = p;
        n = 0;
    }
    void note(size_t at, PDS_IMENode *reached)
    {
        if (n < kKept) {
            cut[n] = at;
            node[n++] = reached;
        }
    }
    // The deepest node noted whose path up to its "/" the new path starts
    // with; from is set past that "/". The root and 0 when none is shared.
    PDS_IMENode *resume(PDS_IMENode *tree, std::u16string_view p, size_t &from)
    {
        uint32_t k = root == tree ? n : 0;
        while (k > 0 && (cut[k - 1] >= p.size() ||
                         memcmp(p.data(), path.data(), (cut[k - 1] + 1) * sizeof(char16_t)) != 0))
            --k;
        start(tree, p);
        n = k;
        from = k == 0 ? 0 : cut[k - 1] + 1;
        return k == 0 ? tree : node[k - 1];
    }
};

// Walks the path from at while the tree has its nodes: the last node found;
// from is left at the first segment the tree lacks, past the end when none.
PDS_IMENode *walkExisting(PDS_IMENode *at, std::u16string_view path, const Cuts &cuts, size_t &from, WalkMemo &memo)
{
    while (from <= path.size()) {
        size_t cut = cuts.next(path, from);
        std::u16string_view seg = path.substr(from, cut == std::u16string_view::npos ? cut : cut - from);
        if (!seg.empty() && seg != u".") {
            PDS_IMENode *next = childNamed(at, seg);
            if (next == nullptr)
                return at;
            at = next;
        }
        if (cut != std::u16string_view::npos)
            memo.note(cut, at);
        from = cut == std::u16string_view::npos ? path.size() + 1 : cut + 1;
    }
    return at;
}

// The rest of the path, from the given segment on, added below at; absent
// when the walk has just found that the segment at from is not there.
DM_Status growLeaf(PDS_IMENode *at, std::u16string_view path, const Cuts &cuts, size_t from, bool absent,
                   WalkMemo &memo, PDS_IMENode **leaf)
{
    // Below a node made here every segment is new, so nothing is looked up
    // any more and the URI's length is carried down instead of measured.
    constexpr size_t kUnmeasured = SIZE_MAX;
    size_t atUri = kUnmeasured;
    while (from <= path.size()) {
        size_t cut = cuts.next(path, from);
        std::u16string_view seg = path.substr(from, cut == std::u16string_view::npos ? cut : cut - from);
        if (!seg.empty() && seg != u".") {
            PDS_IMENode *known = atUri == kUnmeasured && !absent ? childNamed(at, seg) : nullptr;
            absent = false;
            if (known == nullptr) {
                if (atUri == kUnmeasured)
                    atUri = view(at->uri).size();
                // A name that cannot be had is out of memory, not a bad node.
                PLang_UString name = dup(seg);
                DM_Status st = name == nullptr ? 1
                                               : PDS_IMENode_addNewChildNode(at, static_cast<uint32_t>(atUri), name,
                                                                             static_cast<uint32_t>(seg.size()), &known);
                if (st != 0)
                    return st;
                atUri += 1 + seg.size();
            }
            at = known;
        }
        if (cut == std::u16string::npos)
            break;
        memo.note(cut, at);
        from = cut + 1;
    }
    *leaf = at;
    return 0;
}

DM_Status buildLeaf(PDS_IMENode **root, std::u16string_view path, const Cuts &cuts, WalkMemo &memo,
                    PDS_IMENode **leaf)
{
    bool made = *root == nullptr;
    if (made) {
        PLang_UString name = dup(u".");
        DM_Status st = name == nullptr ? 1 : PDS_MENode_createNode(name, root);
        if (st != 0) {
            // A node that could not be made does not take its name.
            PLang_UString_destoryUString(name);
            return st;
        }
    }
    memo.start(*root, path);
    DM_Status st = growLeaf(*root, path, cuts, 0, false, memo, leaf);
    if (st != 0 && made) {
        PDS_IMENode_destroyNode(*root);
        *root = nullptr;
    }
    return st;
}

PDS_IMeta *metaOf(PDS_IItem *item, PDS_ICommand *cmd)
{
    return item->Meta != nullptr ? item->Meta : cmd->Meta;
}

// A large-object chunk: 0, 413 (refused, the chunk file removed) or a failure.
DM_Status takeChunk(PDS_IRMAdapter *rma, PDS_ICommand *cmd, PDS_IItem *item, std::u16string_view uri)
{
    if (rma->state != PDS_RMA_LARGE_OBJECT) {
        PDS_IMeta *meta = metaOf(item, cmd);
        uint32_t size = number(meta != nullptr ? meta->Size : nullptr, UINT32_MAX);
        if (size == UINT32_MAX || size > rma->maxObjSize)
            return 413;
        dropChunk(rma, true);
        int64_t now = 0;
        PLang_System_getCurrentTime(&now);
        rma->chunkPath = androidhost::devicePath("/data/data/com.quenor.android.dmclient/" + std::to_string(now) + ".dmf");
        rma->loUri = uri;
        rma->chunk = fopen(rma->chunkPath.c_str(), "wb");
        if (rma->chunk == nullptr) {
            rma->chunkPath.clear();
            rma->loUri.clear();
            return 1;
        }
        rma->state = PDS_RMA_LARGE_OBJECT;
        rma->declared = size;
    }
    if (uri != rma->loUri || rma->chunk == nullptr)
        return 1;
    std::string bytes;
    if (item->binary || item->binaryData != nullptr)
        bytes.assign(reinterpret_cast<char *>(item->binaryData), item->binaryLength);
    else
        bytes = utf8(str(item->Data));
    // A server may not fill the data directory past what it declared.
    if (bytes.size() > rma->declared - rma->receivedBytes || rma->receivedBytes + bytes.size() > rma->maxObjSize) {
        dropChunk(rma, true);
        rma->state = PDS_RMA_READY;
        return 413;
    }
    if (fwrite(bytes.data(), 1, bytes.size(), rma->chunk) != bytes.size())
        return 1;
    rma->receivedBytes += static_cast<uint32_t>(bytes.size());
    DM_LOG(MHA_MODULE_DM, 3, "RMA recevied a chunk of data whose size is %d", static_cast<int>(bytes.size()));
    DM_LOG(MHA_MODULE_DM, 3, "RMA's total added data size is %d", static_cast<int>(rma->receivedBytes));
    return 0;
}

// The length of an item's data as it would be stored: its opaque bytes, or
// its text in UTF-8.
size_t dataBytes(PDS_IItem *item)
{
    if (item->binaryData != nullptr)
        return item->binaryLength;
    size_t n = 0;
    for (const PLang_UChar *c = item->Data; c != nullptr && *c != 0; ++c)
        n += *c < 0x80 ? 1 : *c < 0x800 || (*c >= 0xD800 && *c < 0xE000) ? 2 : 3;
    return n;
}

void setValue(PDS_IMENode *leaf, const std::string &bytes)
{
    auto *v = static_cast<uint8_t *>(malloc(bytes.size() + 1));
    if (v == nullptr)
        return;
    memcpy(v, bytes.data(), bytes.size());
    v[bytes.size()] = 0;
    PDS_IMENode_setNodeValue(leaf, v, static_cast<uint32_t>(bytes.size()), 0);
}

} // namespace

namespace pds_rma {

// Items of Get, Delete, Exec, Add and Replace into request trees and engine
// commands; a non-zero result is an immediate status for the command.
DM_Status handleItems(PDS_IRMAdapter *rma, PDS_ICommand *cmd, uint32_t type, StatusRecord *rec,
                      PUtil_ArrayList *into, std::vector<StatusRecord *> *recInto, uint32_t *immediate)
{
    PDS_IMENode *root = nullptr;
    PDS_MECommand *current = nullptr;
    WalkMemo memo;
    bool write = type == PDS_ME_CMD_ADD || type == PDS_ME_CMD_REPLACE;
    if (cmd->items != nullptr)
        rec->items.reserve(rec->items.size() + cmd->items->size);
    for (PDS_IItem *item : each<PDS_IItem>(cmd->items)) {
        std::u16string_view uri = item->Target != nullptr ? view(item->Target->LocURI) : std::u16string_view();
        if (write && item->MoreData) {
            // A chunk may move the large object's URI a walk was noted on.
            memo.start(nullptr, {});
            DM_Status st = takeChunk(rma, cmd, item, uri);
            if (st != 0) {
                *immediate = st == 413 ? 413 : 0;
                return st == 413 ? 0 : st;
            }
            continue;
        }
        bool completedObject = write && rma->state == PDS_RMA_LARGE_OBJECT;
        if (completedObject) {
            memo.start(nullptr, {});
            if (takeChunk(rma, cmd, item, uri) == 413) {
                *immediate = 413;
                return 0;
            }
            uri = rma->loUri;
        }
        ParsedUri p = parseUri(rma, uri);
        if (p.status == 414 && p.path.empty()) {
            p.path = u".";
            p.cuts = Cuts();
        }
        uint32_t bits = 0;
        if (type == PDS_ME_CMD_GET)
            bits = p.query == kNone ? kGetBits : p.bits;
        else if (write)
            bits = p.query == kProp ? p.bits : PDS_ME_PROP_VALUE;
        else
            bits = PDS_ME_PROP_VALUE;
        bool whole = type == PDS_ME_CMD_GET && (p.query == kStruct || p.query == kStructData || p.query == kTnds);
        PDS_IMENode *leaf = nullptr;
        // The part of the path the tree has already, found once: it answers
        // the overlap probe and is where a kept tree grows from.
        PDS_IMENode *known = nullptr;
        size_t missing = 0;
        if (root != nullptr) {
            known = memo.resume(root, p.path, missing);
            known = walkExisting(known, p.path, p.cuts, missing, memo);
            PDS_IMENode *probe = missing > p.path.size() ? known : nullptr;
            bool overlap = (probe != nullptr && (probe->propertyFlags & bits) != 0) || whole || p.query == kProp;
            for (const ItemRecord &ir : rec->items)
                overlap = overlap || (ir.root == root && (ir.wholeNode || ir.query == kProp));
            if (overlap)
                root = nullptr;
        }
        bool fresh = root == nullptr;
        DM_Status st =
            fresh ? buildLeaf(&root, p.path, p.cuts, memo, &leaf)
                  : growLeaf(known, p.path, p.cuts, missing, missing <= p.path.size(), memo, &leaf);
        if (st != 0)
            return st;
        if (fresh) {
            // Held by the record from here on, whatever follows.
            try {
                rec->trees.push_back(root);
            } catch (const std::bad_alloc &) {
                PDS_IMENode_destroyNode(root);
                throw;
            }
        }
        PDS_IMENode_setPropertyFlags(leaf, bits);
        bool answered = false;
        uint32_t status = p.status;
        if (p.query == kTnds)
            status = 406;
        if (write) {
            std::u16string_view itemType = view(metaOf(item, cmd) != nullptr ? metaOf(item, cmd)->Type : nullptr);
            if (itemType == u"application/vnd.syncml.dmtnds+xml" || itemType == u"application/vnd.syncml.dmtnds+wbxml")
                status = 406;
        }
        // Data beyond the object size the client declared is not taken, as
        // a large object beyond it is not.
        if (write && status == 0 && !completedObject && (bits & PDS_ME_PROP_VALUE) &&
            dataBytes(item) > rma->maxObjSize)
            status = 413;
        if (status != 0) {
            PDS_IMENode_setCommandStatus(leaf, kAllSlots, status, 0);
            leaf->mergeMark = 1;
            answered = true;
        }
        if (write && status == 0) {
            PDS_IMeta *meta = metaOf(item, cmd);
            PDS_IMEProp *props = nullptr;
            PDS_IMENode_getRTProperties(leaf, &props);
            if (completedObject) {
                setValue(leaf, rma->chunkPath);
                if (rma->receivedBytes != rma->declared)
                    PDS_IMENode_setCommandStatus(leaf, kAllSlots, 424, 0);
                if (rma->chunk != nullptr)
                    fclose(rma->chunk);
                rma->chunk = nullptr;
                rma->state = PDS_RMA_READY;
                rma->justCompleted = true;
            } else if (bits & PDS_ME_PROP_VALUE) {
                if (meta != nullptr && meta->Format != nullptr)
                    PDS_IMEProp_setFormatProperty(props, meta->Format);
                if (meta != nullptr && meta->Type != nullptr)
                    PDS_IMEProp_setTypeProperty(props, meta->Type);
                if (item->binaryData != nullptr)
                    setValue(leaf, std::string(reinterpret_cast<char *>(item->binaryData), item->binaryLength));
                else
                    setValue(leaf, utf8(str(item->Data)));
            } else if (item->Data != nullptr) {
                if (bits & PDS_ME_PROP_ACL)
                    PDS_IMEProp_setACLProperty(props, item->Data);
                else if (bits & PDS_ME_PROP_TITLE)
                    PDS_IMEProp_setTitleProperty(props, item->Data);
                else if (bits & PDS_ME_PROP_NAME)
                    PDS_IMEProp_setNameProperty(props, item->Data);
            }
        }
        ItemRecord ir;
        ir.bits = bits;
        ir.leaf = leaf;
        ir.root = root;
        ir.wholeNode = whole ? 1 : 0;
        ir.query = p.query;
        ir.uri = uri;
        if (completedObject) {
            ir.ownUri = rma->loUri;
            ir.ownsUri = true;
        }
        rec->items.push_back(std::move(ir));
        if (fresh) {
            current = engineCommand(rma, type, root, into, rec, recInto);
            if (current == nullptr)
                return 1;
            current->wholeNode = whole ? 1 : 0;
            if (type == PDS_ME_CMD_EXEC && cmd->Correlator != nullptr)
                current->correlator = dup(view(cmd->Correlator));
        }
        if (answered && fresh && current != nullptr && type == PDS_ME_CMD_GET)
            current->handled = 1;
    }
    return 0;
}

} // namespace pds_rma

extern "C" {

DM_Status PDS_RMAdapter_createRMA(PDS_ISession *session, PDS_IME *engine, void *context, PDS_IRMAdapter **out)
{
    if (session == nullptr || engine == nullptr || out == nullptr)
        return 1;
    auto *rma = new (std::nothrow) PDS_IRMAdapter();
    if (rma == nullptr)
        return 1;
    rma->session = session;
    rma->engine = engine;
    rma->context = context;
    if (PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &rma->engineCommands) != 0) {
        delete rma;
        return 1;
    }
    PDS_IME_registerCallback(engine, completed, rma);
    *out = rma;
    return 0;
}

DM_Status PDS_IRMAdapter_destroyRMA(PDS_IRMAdapter *rma)
{
    if (rma == nullptr)
        return 0;
    freeCommandList(rma);
    for (PDS_ICommand *q : rma->queuedStatus)
        PDS_ICommand_destroyCommand(q);
    for (PDS_ICommand *q : rma->queuedOther)
        PDS_ICommand_destroyCommand(q);
    for (PDS_ICommand *q : rma->outStatus)
        PDS_ICommand_destroyCommand(q);
    for (PDS_ICommand *q : rma->outOther)
        PDS_ICommand_destroyCommand(q);
    PUtil_ArrayList_destroyArrayList(rma->engineCommands);
    PDS_ISyncMsg_destroyMsg(rma->received);
    PDS_ISyncMsg_destroyMsg(rma->reply);
    // A large object the session never finished is not kept.
    dropChunk(rma, true);
    delete rma;
    return 0;
}

DM_Status PDS_IRMAdapter_processMessage(PDS_IRMAdapter *rma, PDS_ISyncMsg *received, PDS_ISyncMsg *reply)
{
    DM_LOG(MHA_MODULE_DM, 3, "package sent for RMA processing");
    if (rma == nullptr || received == nullptr || reply == nullptr || received->SyncBody == nullptr ||
        reply->SyncBody == nullptr)
        return 1;
    rma->received = received;
    rma->reply = reply;
    if (rma->state == PDS_RMA_NEXT_MESSAGE)
        return continueReply(rma);
    rma->onlyStatus = true;
    rma->authFailed = false;
    PDS_IMeta *meta = received->SyncHdr != nullptr ? received->SyncHdr->Meta : nullptr;
    if (meta != nullptr) {
        uint32_t msg = number(meta->MaxMsgSize, UINT32_MAX), obj = number(meta->MaxObjSize, UINT32_MAX);
        if (msg <= 19999)
            rma->maxMsgSize = msg;
        if (obj <= 39999)
            rma->maxObjSize = obj;
    }
    // Out of memory taking the commands in fails the message (1) as a
    // failed dispatch does.
    DM_Status st = dmCatchNoMemory(1u, [&]() -> DM_Status {
        std::vector<PDS_ICommand *> cmds = elements<PDS_ICommand>(received->SyncBody->statusList);
        DM_Status ds = 0;
        bool sent1225 = false;
        for (PDS_ICommand *cmd : cmds) {
            if (rma->justCompleted && cmd->type != PDS_CMD_STATUS) {
                if (!sent1225) {
                    addAlert(rma, u"1225");
                    sent1225 = true;
                }
                continue;
            }
            ds = dispatch(rma, cmd, rma->engineCommands, &rma->statusRecords, nullptr);
            if (ds != 0 || rma->state == PDS_RMA_SERVER_ABORT)
                break;
        }
        return ds;
    });
    rma->refused = false;
    rma->justCompleted = false;
    // The adapter owns both messages once it has them; these ends send no
    // reply, so they are freed here. A failed message's go before the
    // session hears of it: ending the session may end this adapter.
    if (st != 0) {
        freeCommandList(rma);
        rma->received = rma->reply = nullptr;
        PDS_ISyncMsg_destroyMsg(received);
        PDS_ISyncMsg_destroyMsg(reply);
        PDS_ISession_setSessionState(rma->session, 19, st);
        return st;
    }
    if (rma->state == PDS_RMA_SERVER_ABORT) {
        freeCommandList(rma);
        rma->received = rma->reply = nullptr;
        PDS_ISyncMsg_destroyMsg(received);
        PDS_ISyncMsg_destroyMsg(reply);
        return 0;
    }
    if (rma->onlyStatus) {
        rma->received = rma->reply = nullptr;
        PDS_ISyncMsg_destroyMsg(received);
        PDS_ISyncMsg_destroyMsg(reply);
        return PDS_ISession_handleABORT(rma->session, 2);
    }
    if (rma->state == PDS_RMA_LARGE_OBJECT) {
        if (!answerAll(rma))
            return 1;
        flushOut(rma);
        freeCommandList(rma);
        rma->received = rma->reply = nullptr;
        return PDS_ISession_messageComplete(rma->session, received, reply, rma->authFailed ? 1 : 0, 0);
    }
    rma->state = PDS_RMA_ENGINE_RUNNING;
    return PDS_IME_doOperation(rma->engine, rma->engineCommands);
}

DM_Status PDS_IRMAdapter_handleUserAbort(PDS_IRMAdapter *rma)
{
    if (rma == nullptr)
        return 1;
    dropChunk(rma, true);
    if (rma->state == PDS_RMA_ENGINE_RUNNING) {
        rma->state = PDS_RMA_USER_ABORT;
        return PDS_IME_stopOperation(rma->engine);
    }
    rma->state = PDS_RMA_USER_ABORT;
    if (rma->reply == nullptr)
        return 0;
    addAlert(rma, u"1223");
    PDS_ISyncBody_setFinal(rma->reply->SyncBody, 1);
    PDS_ISyncMsg *received = rma->received, *reply = rma->reply;
    rma->received = rma->reply = nullptr;
    return PDS_ISession_messageComplete(rma->session, received, reply, 0, 1);
}

uint32_t PDS_IRMAdapter_getState(PDS_IRMAdapter *rma) { return rma == nullptr ? 0 : rma->state; }

const char *PDS_IRMAdapter_getChunkFile(PDS_IRMAdapter *rma)
{
    return rma == nullptr || rma->chunkPath.empty() ? nullptr : rma->chunkPath.c_str();
}

} // extern "C"
