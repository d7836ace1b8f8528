#include "PDS_IRMAdapter.h"

#include <androidhost/devpath.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MHA_ILogger.h"
#include "PLang_Charset.h"
#include "PDS_DMUtil.h"
#include "PDS_ISyncSession.h"
#include "PLang_UString.h"
#include "Posal.h"

namespace {

constexpr uint32_t kAllSlots = 0x3ffu;
constexpr uint32_t kGetBits = PDS_ME_PROP_FORMAT | PDS_ME_PROP_TYPE | PDS_ME_PROP_VALUE;
constexpr uint32_t kMaxUnits = 300;
constexpr uint32_t kMinPart = 256; // units of a split Results part at the least

enum Query { kNone = 0, kStruct = 1, kStructData = 2, kTnds = 3, kProp = 4 };

struct ItemRecord {
    uint32_t bits = 0;
    PDS_IMENode *leaf = nullptr;
    PDS_IMENode *root = nullptr;
    uint8_t wholeNode = 0;
    uint32_t query = kNone;
    // As received, for TargetRef: a view of the item's target, which the
    // received message keeps until the answers are made; a large object's
    // target is kept here, since the adapter drops its own copy.
    std::u16string_view uri;
    std::u16string ownUri;
    bool ownsUri = false;
    std::u16string_view target() const { return ownsUri ? std::u16string_view(ownUri) : uri; }
};

struct StatusRecord {
    PDS_IMENode *root = nullptr;
    PDS_ICommand *cmd = nullptr;
    uint32_t type = 0;
    std::vector<StatusRecord *> sub;
    std::vector<ItemRecord> items;
    PDS_ICommand *immediate = nullptr;
    std::vector<PDS_IMENode *> trees; // every tree made for the command
};

std::u16string str(const PLang_UChar *s)
{
    return s == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t *>(s));
}

// The text without a copy; empty for null.
std::u16string_view view(const PLang_UChar *s)
{
    return s == nullptr ? std::u16string_view() : std::u16string_view(reinterpret_cast<const char16_t *>(s));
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

template <typename T> std::vector<T *> elements(PUtil_LinkList *list)
{
    std::vector<T *> out;
    for (PUtil_LinkNode *l = list != nullptr ? list->head : nullptr; l != nullptr; l = l->next)
        out.push_back(static_cast<T *>(l->element));
    return out;
}

// The elements of a list that is not changed while it is walked, without a copy.
template <typename T> struct Each {
    PUtil_LinkNode *at;
    struct It {
        PUtil_LinkNode *l;
        T *operator*() const { return static_cast<T *>(l->element); }
        It &operator++()
        {
            l = l->next;
            return *this;
        }
        bool operator!=(const It &o) const { return l != o.l; }
    };
    It begin() const { return {at}; }
    It end() const { return {nullptr}; }
};
template <typename T> Each<T> each(PUtil_LinkList *list) { return {list != nullptr ? list->head : nullptr}; }

uint32_t number(const PLang_UChar *s, uint32_t fallback)
{
    std::string t = utf8(str(s));
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 9)
        return fallback;
    return static_cast<uint32_t>(strtoul(t.c_str(), nullptr, 10));
}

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

struct PDS_IRMAdapter {
    PDS_IME *engine = nullptr;
    PDS_ISession *session = nullptr;
    void *context = nullptr;
    PDS_ISyncMsg *received = nullptr;
    PDS_ISyncMsg *reply = nullptr;
    PUtil_ArrayList *engineCommands = nullptr;
    std::vector<StatusRecord *> statusRecords; // parallel to engineCommands
    uint32_t maxSegments = 16, maxPath = 255, maxSegment = 31;
    uint32_t maxMsgSize = PDS_RMA_MAX_MSG_SIZE, maxObjSize = PDS_RMA_MAX_OBJ_SIZE;
    uint32_t state = PDS_RMA_READY;
    // Large object.
    uint32_t declared = 0, receivedBytes = 0;
    std::u16string loUri;
    std::string chunkPath;
    FILE *chunk = nullptr;
    bool justCompleted = false;
    bool refused = false, inAtomic = false, inSequence = false;
    bool onlyStatus = false, authFailed = false, abortAlertPending = false;
    std::vector<PDS_MECommand *> owned;
    // Commands waiting for the server's request for the next message.
    std::vector<PDS_ICommand *> queuedStatus, queuedOther;
    // The answers of this message, before they are fitted into the reply.
    std::vector<PDS_ICommand *> outStatus, outOther;
    // The commands being fitted into a part; kept, so that a reply of many
    // parts sizes them once.
    std::vector<PDS_ICommand *> partStatus, partOther;
};

namespace {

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
    rma->owned.push_back(c);
    PUtil_ArrayList_add(into, c);
    recInto->push_back(rec);
    return c;
}

// Form checks and query of a target URI; the leaf and its bits, or a status.
struct ParsedUri {
    std::u16string_view path; // into the parsed URI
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
    size_t q = uri.find(u'?');
    p.path = uri.substr(0, q);
    // One pass over the path: the units no path may hold, a "./" past the
    // start, and the segments' count and lengths.
    bool malformed = false, longSegment = false;
    uint32_t segments = 1;
    size_t segment = 0;
    for (size_t i = 0; i < p.path.size(); ++i) {
        char16_t c = p.path[i];
        // Letters and digits, most of a path, are none of the units below.
        if (c > u'/') {
            segment++;
            continue;
        }
        if (c == u'/') {
            longSegment = longSegment || segment > rma->maxSegment;
            segment = 0;
            segments++;
            continue;
        }
        segment++;
        if (i > 0 && (c == u'&' || c == u'*' || c == u',' ||
                      (c == u'.' && i + 1 < p.path.size() && p.path[i + 1] == u'/')))
            malformed = true;
    }
    longSegment = longSegment || segment > rma->maxSegment;
    // A query without a path addresses no node.
    if (uri.size() >= 2 && (malformed || p.path.empty() || p.path.back() == u'/')) {
        p.status = 500;
        p.path = {};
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

// Walks the path from at while the tree has its nodes: the last node found;
// from is left at the first segment the tree lacks, past the end when none.
PDS_IMENode *walkExisting(PDS_IMENode *at, std::u16string_view path, size_t &from)
{
    while (from <= path.size()) {
        size_t cut = path.find(u'/', from);
        std::u16string_view seg = path.substr(from, cut == std::u16string_view::npos ? cut : cut - from);
        if (!seg.empty() && seg != u".") {
            PDS_IMENode *next = childNamed(at, seg);
            if (next == nullptr)
                return at;
            at = next;
        }
        from = cut == std::u16string_view::npos ? path.size() + 1 : cut + 1;
    }
    return at;
}

// The rest of the path, from the given segment on, added below at.
DM_Status growLeaf(PDS_IMENode *at, std::u16string_view path, size_t from, PDS_IMENode **leaf)
{
    while (from <= path.size()) {
        size_t cut = path.find(u'/', from);
        std::u16string_view seg = path.substr(from, cut == std::u16string_view::npos ? cut : cut - from);
        if (!seg.empty() && seg != u".") {
            PDS_IMENode *known = childNamed(at, seg);
            DM_Status st = known != nullptr ? 0 : PDS_IMENode_addChildNode(at, dup(seg), &known);
            if (st != 0)
                return st;
            at = known;
        }
        if (cut == std::u16string::npos)
            break;
        from = cut + 1;
    }
    *leaf = at;
    return 0;
}

DM_Status buildLeaf(PDS_IMENode **root, std::u16string_view path, PDS_IMENode **leaf)
{
    if (*root == nullptr) {
        DM_Status st = PDS_MENode_createNode(dup(u"."), root);
        if (st != 0)
            return st;
    }
    return growLeaf(*root, path, 0, leaf);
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
        rma->chunk = fopen(rma->chunkPath.c_str(), "wb");
        if (rma->chunk == nullptr) {
            rma->chunkPath.clear();
            return 1;
        }
        rma->state = PDS_RMA_LARGE_OBJECT;
        rma->loUri = uri;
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

// Items of Get, Delete, Exec, Add and Replace into request trees and engine
// commands; a non-zero result is an immediate status for the command.
DM_Status handleItems(PDS_IRMAdapter *rma, PDS_ICommand *cmd, uint32_t type, StatusRecord *rec,
                      PUtil_ArrayList *into, std::vector<StatusRecord *> *recInto, uint32_t *immediate)
{
    PDS_IMENode *root = nullptr;
    PDS_MECommand *current = nullptr;
    bool write = type == PDS_ME_CMD_ADD || type == PDS_ME_CMD_REPLACE;
    if (cmd->items != nullptr)
        rec->items.reserve(rec->items.size() + cmd->items->size);
    for (PDS_IItem *item : each<PDS_IItem>(cmd->items)) {
        std::u16string_view uri = item->Target != nullptr ? view(item->Target->LocURI) : std::u16string_view();
        if (write && item->MoreData) {
            DM_Status st = takeChunk(rma, cmd, item, uri);
            if (st != 0) {
                *immediate = st == 413 ? 413 : 0;
                return st == 413 ? 0 : st;
            }
            continue;
        }
        bool completedObject = write && rma->state == PDS_RMA_LARGE_OBJECT;
        if (completedObject) {
            if (takeChunk(rma, cmd, item, uri) == 413) {
                *immediate = 413;
                return 0;
            }
            uri = rma->loUri;
        }
        ParsedUri p = parseUri(rma, uri);
        if (p.status == 414 && p.path.empty())
            p.path = u".";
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
            known = walkExisting(root, p.path, missing);
            PDS_IMENode *probe = missing > p.path.size() ? known : nullptr;
            bool overlap = (probe != nullptr && (probe->propertyFlags & bits) != 0) || whole || p.query == kProp;
            for (const ItemRecord &ir : rec->items)
                overlap = overlap || (ir.root == root && (ir.wholeNode || ir.query == kProp));
            if (overlap)
                root = nullptr;
        }
        bool fresh = root == nullptr;
        DM_Status st = fresh ? buildLeaf(&root, p.path, &leaf) : growLeaf(known, p.path, missing, &leaf);
        if (st != 0)
            return st;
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
            rec->trees.push_back(root);
            current = engineCommand(rma, type, root, into, rec, recInto);
            if (current == nullptr)
                return 1;
            current->wholeNode = whole ? 1 : 0;
            if (type == PDS_ME_CMD_EXEC && cmd->Correlator != nullptr)
                current->correlator = dup(view(cmd->Correlator));
        }
        if (answered && current != nullptr && type == PDS_ME_CMD_GET)
            current->handled = 1;
    }
    return 0;
}

// ---- alerts ----

bool choiceNumber(const std::u16string &t, uint32_t choices)
{
    if (t.empty() || t.size() > 2 || t.find_first_not_of(u"0123456789") != std::u16string::npos)
        return false;
    uint32_t n = t.size() == 1 ? t[0] - u'0' : (t[0] - u'0') * 10 + (t[1] - u'0');
    return n >= 1 && n <= choices;
}

bool validNumberText(const std::u16string &t)
{
    size_t i = t.empty() || (t[0] != u'+' && t[0] != u'-') ? 0 : 1;
    bool digit = false, dot = false;
    for (; i < t.size(); ++i) {
        if (t[i] == u'.' && !dot)
            dot = true;
        else if (t[i] >= u'0' && t[i] <= u'9')
            digit = true;
        else
            return false;
    }
    return digit;
}

// The server's default response, kept only when it suits the alert.
bool validDefault(uint32_t code, std::u16string dr, PDS_MEUserAlert *ui)
{
    auto u = [](const std::u16string &t) { return reinterpret_cast<const PLang_UChar *>(t.c_str()); };
    switch (code) {
    case 1101: {
        size_t a = dr.find_first_not_of(u" \t"), b = dr.find_last_not_of(u" \t");
        std::u16string t = a == std::u16string::npos ? u"" : dr.substr(a, b - a + 1);
        return t == u"0" || t == u"1";
    }
    case 1103:
        return choiceNumber(dr, ui->choiceCount);
    case 1104: {
        size_t from = 0;
        for (int parts = 0; from <= dr.size(); ++parts) {
            size_t cut = dr.find(u'-', from);
            if (parts >= 10 || !choiceNumber(dr.substr(from, cut == std::u16string::npos ? cut : cut - from),
                                             ui->choiceCount))
                return false;
            if (cut == std::u16string::npos)
                return true;
            from = cut + 1;
        }
        return false;
    }
    case 1102:
        if (dr.size() > 100 || ui->inputType == 0)
            return false;
        switch (ui->inputType) {
        case 1:
            for (char16_t &c : dr)
                if (c == u'+')
                    c = u' ';
            PLang_UString_destoryUString(ui->defaultResponse);
            ui->defaultResponse = dup(dr);
            return ui->defaultResponse != nullptr;
        case 2: return validNumberText(dr);
        case 3: return PDS_isValidDate(u(dr)) == 1;
        case 4: return PDS_isValidTime(u(dr)) == 1;
        case 6: return PDS_DMUtil_IsValidIPAddr(u(dr)) == 1;
        default: return PDS_DMUtil_IsValidPhone(u(dr)) == 1;
        }
    default:
        return true;
    }
}

DM_Status userAlert(PDS_ICommand *cmd, uint32_t code, PDS_MECommand *ec, uint32_t *immediate)
{
    std::vector<PDS_IItem *> items = elements<PDS_IItem>(cmd->items);
    auto *ui = static_cast<PDS_MEUserAlert *>(calloc(1, sizeof(PDS_MEUserAlert)));
    if (ui == nullptr)
        return 1;
    ui->alertCode = code;
    ui->minDT = ui->maxDT = ui->maxLen = -1;
    ui->echo = 1;
    auto data = [](PDS_IItem *it) {
        std::u16string t;
        // Opaque alert texts come as UTF-8, or from older servers as EUC-CN.
        if (it->binaryData != nullptr && !decode(it->binaryData, it->binaryLength, PLANG_CHARSET_UTF8, t))
            decode(it->binaryData, it->binaryLength, PLANG_CHARSET_EUC_CN, t);
        return it->binaryData != nullptr ? t : str(it->Data);
    };
    if (!items.empty()) {
        std::u16string options = data(items[0]);
        size_t from = 0;
        for (int pairs = 0; pairs < 10 && from <= options.size(); ++pairs) {
            size_t cut = options.find(u'&', from);
            std::u16string pair = options.substr(from, cut == std::u16string::npos ? std::u16string::npos : cut - from);
            size_t eq = pair.rfind(u'=');
            if (eq != std::u16string::npos) {
                std::string key = utf8(pair.substr(0, eq));
                for (char &ch : key)
                    ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
                std::u16string value = pair.substr(eq + 1);
                PLang_UString v = dup(value);
                if (key == "MINDT")
                    ui->minDT = static_cast<int32_t>(number(v, UINT32_MAX));
                else if (key == "MAXDT")
                    ui->maxDT = static_cast<int32_t>(number(v, UINT32_MAX));
                else if (key == "MAXLEN")
                    ui->maxLen = static_cast<int32_t>(number(v, UINT32_MAX));
                else if (key == "DR") {
                    PLang_UString_destoryUString(ui->defaultResponse);
                    ui->defaultResponse = dup(value);
                } else if (key == "IT" && !value.empty()) {
                    const char16_t c = static_cast<char16_t>(toupper(value[0]));
                    ui->inputType = c == u'A' ? 1 : c == u'N' ? 2 : c == u'D' ? 3 : c == u'T' ? 4 : c == u'I' ? 6 : 5;
                } else if (key == "ET" && !value.empty() && toupper(value[0]) == 'P') {
                    ui->echo = 0;
                }
                PLang_UString_destoryUString(v);
            }
            if (cut == std::u16string::npos)
                break;
            from = cut + 1;
        }
    }
    if (items.size() > 1)
        ui->displayText = dup(data(items[1]));
    bool incomplete = false;
    for (size_t i = 2; i < items.size() && ui->choiceCount < PDS_ME_MAX_CHOICES; ++i) {
        if (items[i]->Data == nullptr && items[i]->binaryData == nullptr)
            incomplete = true;
        ui->choices[ui->choiceCount++] = dup(data(items[i]));
    }
    if ((code == 1103 || code == 1104) && ui->choiceCount == 0)
        incomplete = true;
    if (ui->defaultResponse != nullptr && !validDefault(code, str(ui->defaultResponse), ui)) {
        PLang_UString_destoryUString(ui->defaultResponse);
        ui->defaultResponse = nullptr;
    }
    PPMS_SvrSvcEvent *ev = incomplete ? nullptr : PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, PDS_ME_EVT_USER_ANSWER, 1);
    if (ev == nullptr) {
        PLang_UString_destoryUString(ui->displayText);
        for (PLang_UString &c : ui->choices)
            PLang_UString_destoryUString(c);
        PLang_UString_destoryUString(ui->defaultResponse);
        free(ui);
        if (!incomplete)
            return 1;
        *immediate = 412;
        ec->handled = 1;
        return 0;
    }
    ev->payload[0] = reinterpret_cast<uintptr_t>(ui);
    ec->payload = ev;
    return 0;
}

// ---- dispatch ----

DM_Status dispatch(PDS_IRMAdapter *rma, PDS_ICommand *cmd, PUtil_ArrayList *into,
                   std::vector<StatusRecord *> *recInto, StatusRecord *refusedParent);

void freeRecord(StatusRecord *r)
{
    if (r == nullptr)
        return;
    for (StatusRecord *s : r->sub)
        freeRecord(s);
    for (PDS_IMENode *t : r->trees)
        PDS_IMENode_destroyNode(t);
    PDS_ICommand_destroyCommand(r->immediate);
    delete r;
}

DM_Status dispatchGroup(PDS_IRMAdapter *rma, PDS_ICommand *cmd, uint32_t type, StatusRecord *rec,
                        PUtil_ArrayList *into, std::vector<StatusRecord *> *recInto, bool refuse)
{
    PDS_MECommand *g = engineCommand(rma, type, nullptr, into, rec, recInto);
    if (g == nullptr || PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &g->subCommands) != 0)
        return 1;
    if (refuse) {
        rec->immediate = makeStatus(rma, cmd, 500);
        g->handled = 1;
    }
    bool &flag = type == PDS_ME_CMD_ATOMIC ? rma->inAtomic : rma->inSequence;
    bool was = flag;
    flag = true;
    DM_Status st = 0;
    for (PDS_ICommand *sub : elements<PDS_ICommand>(cmd->commands)) {
        st = dispatch(rma, sub, g->subCommands, &rec->sub, refuse ? rec : nullptr);
        if (st != 0)
            break;
        // The first immediate refusal inside an Atomic fails all of it at once.
        StatusRecord *last = rec->sub.empty() ? nullptr : rec->sub.back();
        if (type == PDS_ME_CMD_ATOMIC && !refuse && last != nullptr && last->immediate != nullptr) {
            bool getOrExec = sub->type == PDS_CMD_GET || sub->type == PDS_CMD_EXEC;
            rec->immediate = makeStatus(rma, cmd, getOrExec ? 500 : 507);
            g->handled = 1;
            for (size_t i = 0; i < g->subCommands->size; ++i) {
                auto *ec = static_cast<PDS_MECommand *>(g->subCommands->items[i]);
                StatusRecord *sr = rec->sub[i];
                if (sr->immediate == nullptr)
                    sr->immediate = makeStatus(rma, sr->cmd, rma->refused ? 500 : 215);
                ec->handled = 1;
            }
            refuse = true;
        }
    }
    flag = was;
    return st;
}

DM_Status dispatch(PDS_IRMAdapter *rma, PDS_ICommand *cmd, PUtil_ArrayList *into,
                   std::vector<StatusRecord *> *recInto, StatusRecord *refusedParent)
{
    if (cmd->type == PDS_CMD_STATUS)
        return 0;
    rma->onlyStatus = false;
    PDS_ISession_setMgmtCmdRecd(rma->session);
    auto *rec = new (std::nothrow) StatusRecord();
    if (rec == nullptr)
        return 1;
    rec->cmd = cmd;
    static const struct {
        uint32_t element, type;
    } kTypes[] = {{PDS_CMD_ADD, PDS_ME_CMD_ADD},     {PDS_CMD_REPLACE, PDS_ME_CMD_REPLACE}, {PDS_CMD_ALERT, PDS_ME_CMD_ALERT},
                  {PDS_CMD_ATOMIC, PDS_ME_CMD_ATOMIC}, {PDS_CMD_COPY, PDS_ME_CMD_COPY},     {PDS_CMD_DELETE, PDS_ME_CMD_DELETE},
                  {PDS_CMD_EXEC, PDS_ME_CMD_EXEC},   {PDS_CMD_GET, PDS_ME_CMD_GET},         {PDS_CMD_SEQUENCE, PDS_ME_CMD_SEQUENCE}};
    uint32_t type = 0;
    for (const auto &t : kTypes)
        if (t.element == cmd->type)
            type = t.type;
    rec->type = type;
    if (type == 0) {
        delete rec;
        return 0;
    }
    bool group = type == PDS_ME_CMD_ATOMIC || type == PDS_ME_CMD_SEQUENCE;
    if (refusedParent != nullptr) {
        if (group)
            return dispatchGroup(rma, cmd, type, rec, into, recInto, true);
        rec->immediate = makeStatus(rma, cmd, 215);
        PDS_MECommand *ec = engineCommand(rma, type, nullptr, into, rec, recInto);
        if (ec != nullptr)
            ec->handled = 1;
        return ec == nullptr ? 1 : 0;
    }
    uint32_t immediate = 0;
    DM_Status st = 0;
    if (group) {
        bool nested = rma->inAtomic || (type == PDS_ME_CMD_ATOMIC && rma->inSequence) ||
                      (type == PDS_ME_CMD_SEQUENCE && rma->inSequence);
        return dispatchGroup(rma, cmd, type, rec, into, recInto, nested);
    }
    if ((type == PDS_ME_CMD_GET || type == PDS_ME_CMD_EXEC) && rma->inAtomic) {
        rma->refused = true;
        immediate = 500;
    } else if ((type == PDS_ME_CMD_ADD || type == PDS_ME_CMD_REPLACE || type == PDS_ME_CMD_ALERT) && rma->refused) {
        immediate = 500;
    } else if (type == PDS_ME_CMD_COPY) {
        immediate = 406;
    } else if (type == PDS_ME_CMD_ALERT) {
        uint32_t code = number(cmd->Data, 0);
        if (code == 1223) {
            rma->state = PDS_RMA_SERVER_ABORT;
            DM_LOG(MHA_MODULE_DM, 3, "Server Abort Recived");
            dropChunk(rma, true);
            delete rec;
            return PDS_ISession_handleABORT(rma->session, 1);
        }
        PDS_MECommand *ec = engineCommand(rma, type, nullptr, into, rec, recInto);
        if (ec == nullptr)
            return 1;
        if (code >= 1100 && code <= 1104) {
            st = userAlert(cmd, code, ec, &immediate);
        } else {
            // 1222 out of turn is refused; any other code has no answer the
            // engine could wait for, so it is answered here.
            immediate = code == 1222 ? 500 : 406;
            ec->handled = 1;
        }
        if (immediate != 0)
            rec->immediate = makeStatus(rma, cmd, immediate);
        return st;
    } else {
        size_t before = recInto->size();
        st = handleItems(rma, cmd, type, rec, into, recInto, &immediate);
        if (st != 0)
            return st;
        if (immediate == 0 && rma->state == PDS_RMA_LARGE_OBJECT) {
            immediate = 213;
        }
        if (recInto->size() > before && immediate == 0)
            return 0;
        if (recInto->size() > before) {
            rec->immediate = makeStatus(rma, cmd, immediate);
            for (size_t i = before; i < recInto->size(); ++i)
                static_cast<PDS_MECommand *>(into->items[i])->handled = 1;
            return 0;
        }
    }
    if (immediate == 0)
        immediate = 200;
    rec->immediate = makeStatus(rma, cmd, immediate);
    PDS_MECommand *ec = engineCommand(rma, type, nullptr, into, rec, recInto);
    if (ec == nullptr)
        return 1;
    ec->handled = 1;
    if (immediate == 213) {
        PDS_ICommand *more = nullptr;
        if (PDS_ISyncMsg_createCommand(PDS_CMD_ALERT, &more) == 0) {
            PDS_ICommand_setData(more, dup(u"1222"));
            PDS_ISyncBody_addCommand(rma->reply->SyncBody, more);
        }
    }
    return 0;
}

// ---- the reply ----

void put(PDS_IRMAdapter *rma, PDS_ICommand *c)
{
    (c->type == PDS_CMD_STATUS ? rma->outStatus : rma->outOther).push_back(c);
}

void flushOut(PDS_IRMAdapter *rma)
{
    for (PDS_ICommand *c : rma->outStatus)
        PDS_ISyncBody_addCommand(rma->reply->SyncBody, c);
    for (PDS_ICommand *c : rma->outOther)
        PDS_ISyncBody_addCommand(rma->reply->SyncBody, c);
    rma->outStatus.clear();
    rma->outOther.clear();
}

// A command's item answers until they are told as one Status or as many;
// most Gets fold into one, so no Status is built before that is known.
struct Aggregate {
    bool all200 = true, allSame = false, some200 = false;
    uint32_t firstError = 0;
    struct Pending {
        std::u16string target;
        uint32_t code;
    };
    std::vector<Pending> statuses;
    std::vector<PDS_ICommand *> results;
    void restart()
    {
        all200 = true;
        allSame = some200 = false;
        firstError = 0;
        statuses.clear();
        results.clear();
    }
};

void note(PDS_IRMAdapter *rma, Aggregate &a, uint32_t code)
{
    if (code == 200) {
        a.some200 = true;
        a.allSame = false;
    } else if (!a.some200) {
        if (a.firstError == 0) {
            a.firstError = code;
            a.allSame = true;
        } else if (a.firstError != code) {
            a.allSame = false;
        }
    }
    if (code != 200)
        a.all200 = false;
    if (code == 401 || code == 407)
        rma->authFailed = true;
}

void addStatus(PDS_IRMAdapter *rma, Aggregate &a, std::u16string_view target, uint32_t code)
{
    a.statuses.push_back({std::u16string(target), code});
    note(rma, a, code);
}

PDS_ICommand *statusOf(PDS_IRMAdapter *rma, PDS_ICommand *cmd, std::u16string_view target, bool withTarget,
                       uint32_t code)
{
    PDS_ICommand *s = nullptr;
    if (PDS_ISyncMsg_createStatusCommand(rma->received, cmd, &s) != 0)
        return nullptr;
    PDS_ICommand_setData(s, codeText(code));
    if (withTarget)
        PDS_ICommand_setTargetRef(s, dup(target));
    return s;
}

// The text of one property bit (ACL to VerNo), or null.
PLang_UString propertyText(const PDS_IMEProp *p, uint32_t bit)
{
    if (p == nullptr)
        return nullptr;
    const PLang_UString texts[] = {p->ACL, p->Format, p->Name, p->Size, p->Title, p->TStamp, p->Type, p->VerNo};
    for (uint32_t i = 0; i < 8; ++i)
        if (bit == (1u << i))
            return texts[i];
    return nullptr;
}

// What the node's answer for one bit weighs in the reply, in bytes.
uint32_t answerBytes(const PDS_IMENode *n, uint32_t bit)
{
    if (bit == PDS_ME_PROP_VALUE)
        return n->valueSize;
    PLang_UString text = propertyText(n->props, bit);
    return text != nullptr ? static_cast<uint32_t>(utf8(str(text)).size()) : 0;
}

void addResult(PDS_IRMAdapter *rma, Aggregate &a, PDS_ICommand *cmd, PDS_IMENode *n, uint32_t bit, bool data)
{
    PDS_ICommand *r = nullptr;
    if (PDS_ISyncMsg_createResultCommand(cmd, &r) != 0)
        return;
    PDS_ICommand_setMsgRef(r, dup(view(rma->received->SyncHdr->MsgID)));
    PDS_IItem *item = nullptr;
    PDS_ISource *src = nullptr;
    if (PDS_ISyncMsg_createItem(&item) != 0 || PDS_ISyncMsg_createSource(&src) != 0) {
        PDS_IItem_destroyItem(item);
        PDS_ICommand_destroyCommand(r);
        return;
    }
    PLang_UString loc = nullptr;
    PDS_IMEProp *p = n->props;
    if (bit == PDS_ME_PROP_VALUE) {
        PDS_IMeta *meta = nullptr;
        if (PDS_ISyncMsg_createMeta(&meta) == 0) {
            if (p != nullptr && p->Format != nullptr)
                PDS_IMeta_setFormat(meta, dup(view(p->Format)));
            if (p != nullptr && p->Type != nullptr)
                PDS_IMeta_setType(meta, dup(view(p->Type)));
            PDS_IItem_setMeta(item, meta);
        }
        // The session writes such a reply through its large-object path.
        if (data && n->value != nullptr && n->valueSize >= rma->maxMsgSize)
            PDS_ICommand_setLargeObj(r, 1);
        PLang_UString v = nullptr;
        uint32_t units = 0;
        if (data && n->value != nullptr && n->valueSize != 0 &&
            PLang_UString_createUStringFromCharset(reinterpret_cast<const PLang_Char *>(n->value), n->valueSize,
                                                   PLANG_CHARSET_UTF8, &v, &units) == 0 &&
            v != nullptr && v[0] != 0)
            PDS_IItem_setData(item, v);
        else
            free(v);
        loc = dup(view(n->uri));
    } else {
        static const char *const names[] = {"ACL", "Format", "Name", "Size", "Title", "TStamp", "Type", "VerNo"};
        std::u16string withProp(view(n->uri));
        for (uint32_t i = 0; i < 8; ++i)
            if (bit == (1u << i))
                withProp += u"?prop=" + ascii(names[i]);
        loc = dup(withProp);
        PLang_UString text = propertyText(p, bit);
        if (text != nullptr && text[0] != 0)
            PDS_IItem_setData(item, dup(view(text)));
    }
    PDS_ISource_setLocURI(src, loc);
    PDS_IItem_setSource(item, src);
    PDS_ICommand_addItem(r, item);
    a.results.push_back(r);
}

void answerNode(PDS_IRMAdapter *rma, Aggregate &a, StatusRecord *rec, const ItemRecord &ir, PDS_IMENode *n)
{
    if (n->statuses == nullptr)
        return;
    std::u16string_view target = n == ir.leaf ? ir.target() : view(n->uri);
    uint32_t bits = n->handledProperties | ir.bits;
    if (n != ir.leaf)
        bits = n->handledProperties;
    if (ir.query == kTnds) {
        for (uint32_t i = 0; i < PDS_ME_STATUS_SLOTS; ++i)
            if (n->statuses[i] != 0) {
                addStatus(rma, a, target, n->statuses[i]);
                break;
            }
        return;
    }
    bool get = rec->type == PDS_ME_CMD_GET;
    bool whole = ir.wholeNode != 0;
    bool statusDone = false, valueSent = false;
    const uint32_t order[] = {PDS_ME_PROP_VALUE, PDS_ME_PROP_ACL,   PDS_ME_PROP_FORMAT, PDS_ME_PROP_TYPE,
                              PDS_ME_PROP_NAME,  PDS_ME_PROP_SIZE,  PDS_ME_PROP_TITLE,  PDS_ME_PROP_TSTAMP,
                              PDS_ME_PROP_VERNO};
    for (uint32_t bit : order) {
        if ((bits & bit) == 0)
            continue;
        bool afterValue = bit == PDS_ME_PROP_FORMAT || bit == PDS_ME_PROP_TYPE;
        if (afterValue && ((bits & PDS_ME_PROP_VALUE) || rec->type == PDS_ME_CMD_ADD))
            continue;
        if (bit == PDS_ME_PROP_TYPE && whole)
            continue;
        uint32_t code = 0;
        PDS_IMENode_getCommandStatus(n, bit, &code);
        bool sendsResult = get && code == 200 && !(bit == PDS_ME_PROP_FORMAT && whole);
        bool tooLong = sendsResult && answerBytes(n, bit) > rma->maxObjSize;
        if (tooLong)
            code = 413; // not sent at all rather than cut
        if (!(whole && statusDone))
            addStatus(rma, a, target, code);
        statusDone = true;
        if (sendsResult && !tooLong) {
            bool data = !(ir.query == kStruct) &&
                        !(ir.query == kStructData && n->props != nullptr && view(n->props->Format) == u"node");
            addResult(rma, a, rec->cmd, n, bit, data);
            valueSent = valueSent || bit == PDS_ME_PROP_VALUE;
        }
    }
    if (get && ir.query == kStruct && !valueSent) {
        // The structure is told by one data-less value Results per node.
        uint32_t format = 0, type = 0;
        PDS_IMENode_getCommandStatus(n, PDS_ME_PROP_FORMAT, &format);
        PDS_IMENode_getCommandStatus(n, PDS_ME_PROP_TYPE, &type);
        if (format == 200 && type == 200)
            addResult(rma, a, rec->cmd, n, PDS_ME_PROP_VALUE, false);
    }
    if (whole) {
        std::vector<PDS_IMENode *> kids;
        uint32_t count = 0;
        if (n->children != nullptr)
            PDS_IMENode_getChildCount(n, &count);
        for (uint32_t i = 0; i < count; ++i) {
            PDS_IMENode *c = nullptr;
            if (PDS_IMENode_getChildByIndex(n, i, &c) == 0 && c != nullptr)
                answerNode(rma, a, rec, ir, c);
        }
    }
}

void emit(PDS_IRMAdapter *rma, Aggregate &a, StatusRecord *rec)
{
    bool aggregate = rec->type != PDS_ME_CMD_ATOMIC && rec->type != PDS_ME_CMD_SEQUENCE &&
                     rec->type != PDS_ME_CMD_ALERT && !a.statuses.empty() && (a.all200 || a.allSame);
    if (aggregate) {
        uint32_t code = a.all200 ? 200 : a.firstError;
        bool one = rec->items.size() == 1;
        PDS_ICommand *s = statusOf(rma, rec->cmd, one ? rec->items[0].target() : std::u16string_view(), one, code);
        if (s != nullptr)
            put(rma, s);
    } else {
        for (const Aggregate::Pending &p : a.statuses)
            if (PDS_ICommand *s = statusOf(rma, rec->cmd, p.target, !p.target.empty(), p.code))
                put(rma, s);
    }
    for (PDS_ICommand *r : a.results)
        put(rma, r);
    a.restart();
}

void answerCommands(PDS_IRMAdapter *rma, PUtil_ArrayList *cmds, const std::vector<StatusRecord *> &recs)
{
    Aggregate a;
    StatusRecord *prev = nullptr;
    std::vector<StatusRecord *> done;
    for (uint32_t i = 0; i < cmds->size && i < recs.size(); ++i) {
        auto *ec = static_cast<PDS_MECommand *>(cmds->items[i]);
        StatusRecord *rec = recs[i];
        if (rec != prev && prev != nullptr)
            emit(rma, a, prev);
        bool first = rec != prev;
        prev = rec;
        if (first && rec->immediate != nullptr) {
            put(rma, rec->immediate);
            rec->immediate = nullptr;
            if (ec->type == PDS_ME_CMD_ATOMIC || ec->type == PDS_ME_CMD_SEQUENCE)
                answerCommands(rma, ec->subCommands, rec->sub);
            continue;
        }
        if (!first && rec->immediate == nullptr && (ec->type == PDS_ME_CMD_ALERT))
            continue;
        if (ec->type == PDS_ME_CMD_ATOMIC || ec->type == PDS_ME_CMD_SEQUENCE) {
            PDS_ICommand *s = makeStatus(rma, rec->cmd, ec->status);
            if (s != nullptr)
                put(rma, s);
            answerCommands(rma, ec->subCommands, rec->sub);
        } else if (ec->type == PDS_ME_CMD_ALERT) {
            auto *res = ec->handled ? static_cast<PDS_MEAlertResult *>(ec->payload) : nullptr;
            uint32_t kind = res != nullptr ? res->kind : 4;
            uint32_t code = kind == 0 ? 416 : kind == 1 ? 200 : kind == 2 ? 214 : kind == 4 ? 215 : kind == 5 ? 216
                                                                                    : kind == 6 ? 412 : 304;
            if (kind == 1 && res->alertCode == 1101 && view(res->text) == u"0")
                code = 304;
            DM_LOG(MHA_MODULE_DM, 3, "Alert status Response=%d", static_cast<int>(code));
            PDS_ICommand *s = makeStatus(rma, rec->cmd, code);
            if (s != nullptr && res != nullptr && (res->alertCode == 1102 || res->alertCode == 1103 ||
                                                   res->alertCode == 1104)) {
                std::u16string answer = str(res->text);
                std::vector<std::u16string> parts;
                if (res->alertCode == 1104) {
                    size_t from = 0;
                    while (from <= answer.size()) {
                        size_t cut = answer.find(u'-', from);
                        parts.push_back(answer.substr(from, cut == std::u16string::npos ? std::u16string::npos : cut - from));
                        if (cut == std::u16string::npos)
                            break;
                        from = cut + 1;
                    }
                } else {
                    parts.push_back(answer);
                }
                for (const auto &part : parts) {
                    PDS_IItem *item = nullptr;
                    if (PDS_ISyncMsg_createItem(&item) == 0) {
                        if (!part.empty())
                            PDS_IItem_setData(item, dup(part));
                        PDS_ICommand_addItem(s, item);
                    }
                }
            }
            if (s != nullptr)
                put(rma, s);
        } else {
            for (const ItemRecord &ir : rec->items)
                if (ir.root == ec->payload)
                    answerNode(rma, a, rec, ir, ir.leaf);
        }
    }
    if (prev != nullptr)
        emit(rma, a, prev);
}

void freeCommandList(PDS_IRMAdapter *rma)
{
    for (PDS_MECommand *c : rma->owned) {
        if (c->type == PDS_ME_CMD_ALERT && c->payload != nullptr) {
            if (c->handled)
                PDS_ME_freeAlertResult(static_cast<PDS_MEAlertResult *>(c->payload));
            else
                PDS_ME_freeUserAlertEvent(static_cast<PPMS_SvrSvcEvent *>(c->payload));
        }
        if (c->subCommands != nullptr)
            PUtil_ArrayList_destroyArrayList(c->subCommands);
        PLang_UString_destoryUString(c->correlator);
        delete c;
    }
    rma->owned.clear();
    if (rma->engineCommands != nullptr)
        PUtil_ArrayList_clear(rma->engineCommands);
    // A record appears once per engine command it made.
    std::vector<StatusRecord *> &all = rma->statusRecords;
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (StatusRecord *r : all)
        freeRecord(r);
    all.clear();
}

// ---- message size and multi-message replies ----

uint32_t dataLength(PDS_ICommand *c)
{
    uint32_t n = 0;
    PLang_UString_length(c->Data, &n);
    for (PDS_IItem *item : each<PDS_IItem>(c->items)) {
        uint32_t m = 0;
        PLang_UString_length(item->Data, &m);
        n += m + item->binaryLength;
    }
    return n;
}

uint32_t cost(PDS_ICommand *c) { return 140 + dataLength(c); }

void takeLists(PDS_IRMAdapter *rma, std::vector<PDS_ICommand *> &statuses, std::vector<PDS_ICommand *> &others)
{
    PDS_ISyncBody *body = rma->reply->SyncBody;
    statuses.clear();
    others.clear();
    for (PDS_ICommand *c : each<PDS_ICommand>(body->statusList))
        statuses.push_back(c);
    for (PDS_ICommand *c : each<PDS_ICommand>(body->commandList))
        others.push_back(c);
    for (PDS_ICommand *c : statuses)
        PDS_ISyncBody_removeCommand(body, c);
    for (PDS_ICommand *c : others)
        PDS_ISyncBody_removeCommand(body, c);
    statuses.insert(statuses.end(), rma->outStatus.begin(), rma->outStatus.end());
    others.insert(others.end(), rma->outOther.begin(), rma->outOther.end());
    rma->outStatus.clear();
    rma->outOther.clear();
}

// A Results whose single item is too long for the room left keeps its first
// part; the rest goes out in a copy of the command. Null when it cannot split.
PDS_ICommand *splitResults(PDS_ICommand *c, uint32_t room)
{
    std::vector<PDS_IItem *> items = elements<PDS_IItem>(c->items);
    if (c->type != PDS_CMD_RESULTS || items.size() != 1 || items[0]->Data == nullptr)
        return nullptr;
    PDS_IItem *item = items[0];
    std::u16string data = str(item->Data);
    if (data.size() <= room)
        return nullptr;
    PDS_ICommand *rest = nullptr;
    PDS_IItem *restItem = nullptr;
    if (PDS_ISyncMsg_copyCommand(c, &rest) != 0)
        return nullptr;
    if (PDS_ISyncMsg_createItem(&restItem) != 0 || PDS_ISyncMsg_copyItem(item, restItem) != 0) {
        PDS_IItem_destroyItem(restItem);
        PDS_ICommand_destroyCommand(rest);
        return nullptr;
    }
    if (!item->MoreData) {
        // Only the first part declares the whole length.
        PDS_IMeta *meta = item->Meta;
        if (meta == nullptr && PDS_ISyncMsg_createMeta(&meta) == 0)
            PDS_IItem_setMeta(item, meta);
        if (meta != nullptr)
            PDS_IMeta_setSize(meta, dup(ascii(std::to_string(data.size()))));
    }
    PDS_IItem_setData(item, dup(data.substr(0, room)));
    PDS_IItem_setMoreData(item, 1);
    PDS_IMeta_destroyMeta(restItem->Meta);
    restItem->Meta = nullptr;
    PDS_IItem_setData(restItem, dup(data.substr(room)));
    PDS_IItem_setMoreData(restItem, 0);
    PDS_ICommand_addItem(rest, restItem);
    return rest;
}

// Fits the given commands into this message; what does not fit waits.
void cut(PDS_IRMAdapter *rma, const std::vector<PDS_ICommand *> &statuses, const std::vector<PDS_ICommand *> &others)
{
    PDS_ISyncBody *body = rma->reply->SyncBody;
    uint32_t used = 1200, placed = 0;
    bool full = false;
    rma->queuedStatus.clear();
    rma->queuedOther.clear();
    rma->queuedStatus.reserve(statuses.size());
    rma->queuedOther.reserve(others.size());
    auto place = [&](PDS_ICommand *c, std::vector<PDS_ICommand *> &queue) {
        if (full) {
            queue.push_back(c);
            return;
        }
        uint32_t weight = cost(c);
        if (used + weight <= rma->maxMsgSize) {
            used += weight;
            placed++;
            PDS_ISyncBody_addCommand(body, c);
            return;
        }
        // Room for the split part; a small server limit must still let each
        // part carry data, and the budget never runs below zero.
        uint32_t reserve = 1890 + used;
        uint32_t room = rma->maxMsgSize > reserve ? rma->maxMsgSize - reserve : 0;
        if (room < kMinPart)
            room = kMinPart;
        PDS_ICommand *rest = splitResults(c, room);
        if (rest != nullptr || (c->type == PDS_CMD_RESULTS && dataLength(c) <= room)) {
            // A part (or the last one) goes out in this message.
            PDS_ISyncBody_addCommand(body, c);
            if (rest != nullptr)
                queue.push_back(rest);
            full = true;
            return;
        }
        if (placed == 0) {
            // Every message carries something, or the reply would never end.
            used += cost(c);
            placed++;
            PDS_ISyncBody_addCommand(body, c);
            return;
        }
        full = true;
        queue.push_back(c);
    };
    for (PDS_ICommand *c : statuses)
        place(c, rma->queuedStatus);
    for (PDS_ICommand *c : others)
        place(c, rma->queuedOther);
    PDS_DMAdaptor_kickDog();
}

// The commands of the part just cut numbered as the sync session will send
// them: the context is the sync session's SyncML context, which holds the
// message only while it is written, so the part is attached for the call.
void numberPart(PDS_IRMAdapter *rma)
{
    auto *ctx = static_cast<PDS_ISyncMLContext *>(rma->context);
    PDS_ISyncMsg *was = ctx != nullptr ? ctx->message : nullptr;
    if (ctx != nullptr)
        ctx->message = rma->reply;
    DM_Status st = PDS_ISyncSession_processLargeRequest(ctx, "LargeObject.wbxml", 0);
    if (ctx != nullptr)
        ctx->message = was;
    if (st != 0)
        DM_LOG(MHA_MODULE_DM, 2, "reply part not numbered: %u", static_cast<unsigned>(st));
}

void addAlert(PDS_IRMAdapter *rma, const char16_t *code)
{
    PDS_ICommand *alert = nullptr;
    if (PDS_ISyncMsg_createCommand(PDS_CMD_ALERT, &alert) == 0) {
        PDS_ICommand_setData(alert, dup(code));
        PDS_ISyncBody_addCommand(rma->reply->SyncBody, alert);
    }
}

DM_Status complete(PDS_IRMAdapter *rma, uint32_t auth, uint32_t abort)
{
    PDS_ISyncMsg *received = rma->received, *reply = rma->reply;
    rma->received = rma->reply = nullptr;
    return PDS_ISession_messageComplete(rma->session, received, reply, auth, abort);
}

// After a part went out: the next state, the held-back abort and Final.
void closePart(PDS_IRMAdapter *rma)
{
    if (rma->queuedStatus.empty() && rma->queuedOther.empty()) {
        rma->state = rma->abortAlertPending ? PDS_RMA_USER_ABORT : PDS_RMA_READY;
        if (rma->abortAlertPending)
            addAlert(rma, u"1223");
        PDS_ISyncBody_setFinal(rma->reply->SyncBody, 1);
    } else {
        rma->state = PDS_RMA_NEXT_MESSAGE;
        PDS_ISyncBody_setFinal(rma->reply->SyncBody, 0);
    }
}

DM_Status completed(void *arg, PUtil_ArrayList *, uint32_t reboot)
{
    auto *rma = static_cast<PDS_IRMAdapter *>(arg);
    DM_LOG(MHA_MODULE_DM, 3, "ME completed package processing");
    if (rma->state != PDS_RMA_ENGINE_RUNNING && rma->state != PDS_RMA_USER_ABORT)
        return 2000;
    if (reboot)
        PDS_ISession_setRebootFlag(rma->session);
    answerCommands(rma, rma->engineCommands, rma->statusRecords);
    freeCommandList(rma);
    rma->abortAlertPending = rma->state == PDS_RMA_USER_ABORT;
    std::vector<PDS_ICommand *> &statuses = rma->partStatus, &others = rma->partOther;
    takeLists(rma, statuses, others);
    uint32_t estimate = 1200;
    for (PDS_ICommand *c : statuses)
        estimate += cost(c);
    for (PDS_ICommand *c : others)
        estimate += cost(c);
    bool more = estimate > rma->maxMsgSize || (rma->abortAlertPending && estimate + 140 > rma->maxMsgSize);
    if (!more) {
        for (PDS_ICommand *c : statuses)
            PDS_ISyncBody_addCommand(rma->reply->SyncBody, c);
        for (PDS_ICommand *c : others)
            PDS_ISyncBody_addCommand(rma->reply->SyncBody, c);
        rma->queuedStatus.clear();
        rma->queuedOther.clear();
        closePart(rma);
        return complete(rma, rma->authFailed ? 1 : 0, rma->abortAlertPending ? 1 : 0);
    }
    cut(rma, statuses, others);
    numberPart(rma);
    closePart(rma);
    return complete(rma, rma->authFailed ? 1 : 0, rma->state == PDS_RMA_USER_ABORT ? 1 : 0);
}

// The server's next message while the reply continues.
DM_Status continueReply(PDS_IRMAdapter *rma)
{
    std::vector<PDS_ICommand *> acks;
    for (PDS_ICommand *cmd : elements<PDS_ICommand>(rma->received->SyncBody->statusList)) {
        if (cmd->type == PDS_CMD_ALERT && number(cmd->Data, 0) == 1222) {
            PDS_ICommand *s = makeStatus(rma, cmd, 200);
            if (s != nullptr)
                acks.push_back(s);
        } else if (cmd->type == PDS_CMD_ALERT && number(cmd->Data, 0) == 1225) {
            PDS_ISyncBody_setFinal(rma->reply->SyncBody, 1);
        } else if (cmd->type == PDS_CMD_STATUS && view(cmd->CmdRef) != u"0" && number(cmd->Data, 0) == 414) {
            PDS_ISyncBody_setFinal(rma->reply->SyncBody, 1);
            for (PDS_ICommand *a : acks)
                PDS_ICommand_destroyCommand(a);
            for (PDS_ICommand *q : rma->queuedStatus)
                PDS_ICommand_destroyCommand(q);
            for (PDS_ICommand *q : rma->queuedOther)
                PDS_ICommand_destroyCommand(q);
            rma->queuedStatus.clear();
            rma->queuedOther.clear();
            rma->state = PDS_RMA_READY;
            return complete(rma, 0, 0);
        }
    }
    std::vector<PDS_ICommand *> &statuses = rma->partStatus, &others = rma->partOther;
    statuses.assign(acks.begin(), acks.end());
    statuses.insert(statuses.end(), rma->queuedStatus.begin(), rma->queuedStatus.end());
    others.assign(rma->queuedOther.begin(), rma->queuedOther.end());
    cut(rma, statuses, others);
    numberPart(rma);
    closePart(rma);
    return complete(rma, 0, rma->state == PDS_RMA_USER_ABORT ? 1 : 0);
}

} // namespace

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
    std::vector<PDS_ICommand *> cmds = elements<PDS_ICommand>(received->SyncBody->statusList);
    DM_Status st = 0;
    bool sent1225 = false;
    for (PDS_ICommand *cmd : cmds) {
        if (rma->justCompleted && cmd->type != PDS_CMD_STATUS) {
            if (!sent1225) {
                PDS_ICommand *alert = nullptr;
                if (PDS_ISyncMsg_createCommand(PDS_CMD_ALERT, &alert) == 0) {
                    PDS_ICommand_setData(alert, dup(u"1225"));
                    PDS_ISyncBody_addCommand(reply->SyncBody, alert);
                }
                sent1225 = true;
            }
            continue;
        }
        st = dispatch(rma, cmd, rma->engineCommands, &rma->statusRecords, nullptr);
        if (st != 0 || rma->state == PDS_RMA_SERVER_ABORT)
            break;
    }
    rma->refused = false;
    rma->justCompleted = false;
    if (st != 0) {
        freeCommandList(rma);
        PDS_ISession_setSessionState(rma->session, 19, st);
        return st;
    }
    // The adapter owns both messages once it has them; these ends send no
    // reply, so they are freed here.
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
        answerCommands(rma, rma->engineCommands, rma->statusRecords);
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
    PDS_ICommand *alert = nullptr;
    if (PDS_ISyncMsg_createCommand(PDS_CMD_ALERT, &alert) == 0) {
        PDS_ICommand_setData(alert, dup(u"1223"));
        PDS_ISyncBody_addCommand(rma->reply->SyncBody, alert);
    }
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
