// The reply: the engine's answers as Status and Results commands, folded
// into one Status where the items agree.
#include "PDS_IRMAdapter.h"
#include "PDS_IRMAdapterInternal.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "MHA_ILogger.h"
#include "PLang_Charset.h"
#include "PLang_UString.h"

using namespace pds_rma;

namespace {

// The adapter takes c, also when memory runs out taking it.
void put(PDS_IRMAdapter *rma, PDS_ICommand *c)
{
    // Status commands and all others are kept in two lists, so that the reply can carry every
    // Status ahead of the Results, whatever order they were made in.
    try {
        (c->type == PDS_CMD_STATUS ? rma->outStatus : rma->outOther).push_back(c);
    } catch (const std::bad_alloc &) {
        // The failed push left c in neither list, so this is the last chance to destroy it. The
        // exception then goes on to answerAll, which drops what had been gathered so far.
        PDS_ICommand_destroyCommand(c);
        throw;
    }
}

} // namespace

namespace pds_rma {

// Hands both lists to the reply body, Status commands first. The lists are only cleared, not
// destroyed as in dropOut, because the commands belong to the body from then on.
void flushOut(PDS_IRMAdapter *rma)
{
    for (PDS_ICommand *c : rma->outStatus)
        giveBody(rma->reply->SyncBody, c);
    for (PDS_ICommand *c : rma->outOther)
        giveBody(rma->reply->SyncBody, c);
    rma->outStatus.clear();
    rma->outOther.clear();
}

} // namespace pds_rma

namespace {

// A command's item answers until they are told as one Status or as many;
// most Gets fold into one, so no Status is built before that is known.
struct Aggregate {
    // all200 holds until the first other code. allSame holds while every code so far is one and
    // the same error: 404, 404 sets it with firstError 404, and a 200 or a 405 after that clears
    // it for good, since some200 or the differing firstError keeps it from being set again.
    bool all200 = true, allSame = false, some200 = false;
    uint32_t firstError = 0;
    // The target is a view: it is an item's received URI (kept by the
    // received message or the item record) or a node's URI, and both
    // outlive the answers of the command.
    struct Pending {
        std::u16string_view target;
        uint32_t code;
    };
    std::vector<Pending> statuses;
    std::vector<PDS_ICommand *> results; // ours until emitted
    Aggregate() = default;
    Aggregate(const Aggregate &) = delete;
    Aggregate &operator=(const Aggregate &) = delete;
    ~Aggregate()
    {
        // Results still here were never handed on, for example when memory ran out halfway through
        // a command. emit nulls an entry before passing it to put, so a command is not destroyed
        // both there and here.
        for (PDS_ICommand *r : results)
            PDS_ICommand_destroyCommand(r);
    }
    void restart()
    {
        all200 = true;
        allSame = some200 = false;
        firstError = 0;
        statuses.clear();
        // Only the pointers go: emit calls this after it has handed over every Results and nulled
        // its entry. Calling it with live entries would lose them.
        results.clear();
    }
};

// Keeps the flags by which emit decides between one Status and many. A 401 or 407 also sets
// authFailed on the adapter, which outlasts this Aggregate and is passed on when the message is
// completed.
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
    a.statuses.push_back({target, code});
    note(rma, a, code);
}

// Makes a Status for cmd, or null when it cannot be created, in which case the caller leaves it
// out. Without withTarget no TargetRef is set, as for a folded Status that speaks for several
// items at once.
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
    // The order must follow the bits: entry i answers to 1 << i, so bit 4 gives Name. The names in
    // addResult depend on the same order. A combination of bits, such as 3, matches no entry and
    // yields null.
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
    // A property is held as UTF-16, so it is measured as UTF-8 to be in bytes like valueSize and
    // comparable with maxObjSize. A lone é is one unit but counts as two bytes.
    PLang_UString text = propertyText(n->props, bit);
    return text != nullptr ? static_cast<uint32_t>(utf8(str(text)).size()) : 0;
}

} // namespace

namespace pds_rma {

// The value's text from its UTF-8 bytes, or null. UTF-8 gives at most one
// unit a byte, so the decoder fills a buffer of that size, rather than
// allocating room for the widest charset and shrinking it after. Values
// are mostly ASCII, which is its own UTF-16: a value of 0x01 to 0x7F throughout
// is widened here, sixteen bytes at a time, without the decoder's set-up;
// a zero byte or any other goes through the decoder as before.
PLang_UString decodedValue(const uint8_t *bytes, uint32_t n)
{
    // One unit more than n leaves room for the terminator. The widening to size_t comes before the
    // addition, so that with a 64-bit size_t the largest n does not wrap round to zero.
    auto *v = static_cast<PLang_UChar *>(malloc((static_cast<size_t>(n) + 1) * sizeof(PLang_UChar)));
    if (v == nullptr)
        return nullptr;
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        // Above zero, compared signed: 0x01 to 0x7F alone.
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(b, zero)) != 0xFFFF)
            break;
        // Interleaving with zero puts each byte in the low half of a unit: 0x41 becomes 0x0041.
        // The sixteen bytes fill two stores of eight units, and i + 16 <= n keeps both within the
        // buffer.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v + i), _mm_unpacklo_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v + i + 8), _mm_unpackhi_epi8(b, zero));
    }
#endif
    // Takes the tail shorter than a block, or the block that failed the test up to its first unfit
    // byte. With n = 20 and plain ASCII, one block does 16 bytes and this loop the last 4.
    for (; i < n && bytes[i] != 0 && bytes[i] < 0x80; ++i)
        v[i] = bytes[i];
    // Reached with i equal to n only if every byte was plain ASCII. It also covers n = 0, which
    // gives an empty, terminated string rather than null.
    if (i == n) {
        v[n] = 0;
        return v;
    }
    // The decoder starts again from the first byte, so the units widened so far do not matter.
    // units goes in as the room there is and comes back as the length, which places the
    // terminator.
    uint32_t units = n;
    if (PLang_UString_createUStringFromCharset(reinterpret_cast<const PLang_Char *>(bytes), n, PLANG_CHARSET_UTF8, &v,
                                               &units) != 0) {
        free(v);
        return nullptr;
    }
    assert(units <= n);
    v[units] = 0;
    return v;
}

} // namespace pds_rma

namespace {

// Builds one Results for one property of one node and leaves it in a.results for emit. With data
// false the item names the node and its Meta but carries no value. When a create call fails, the
// half-made command is destroyed and no Results is added.
void addResult(PDS_IRMAdapter *rma, Aggregate &a, PDS_ICommand *cmd, PDS_IMENode *n, uint32_t bit, bool data)
{
    PDS_ICommand *r = nullptr;
    if (PDS_ISyncMsg_createResultCommand(cmd, &r) != 0)
        return;
    try {
        // Listed before it is filled: if building the URI below runs out of memory, the
        // Aggregate's destructor still finds the command and destroys it.
        a.results.push_back(r);
    } catch (const std::bad_alloc &) {
        PDS_ICommand_destroyCommand(r);
        throw;
    }
    PDS_ICommand_setMsgRef(r, dup(view(rma->received->SyncHdr->MsgID)));
    PDS_IItem *item = nullptr;
    PDS_ISource *src = nullptr;
    // Either creation may have failed, and the item is not yet part of the command, so it is
    // destroyed on its own. r is the newest entry, so pop_back removes exactly it, which keeps the
    // destructor from destroying it again.
    if (PDS_ISyncMsg_createItem(&item) != 0 || PDS_ISyncMsg_createSource(&src) != 0) {
        PDS_IItem_destroyItem(item);
        a.results.pop_back();
        PDS_ICommand_destroyCommand(r);
        return;
    }
    // The item and its source are the command's before anything else can fail.
    PDS_IItem_setSource(item, src);
    if (PDS_ICommand_addItem(r, item) != 0) {
        PDS_IItem_destroyItem(item);
        a.results.pop_back();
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
        PLang_UString v = data && n->value != nullptr && n->valueSize != 0 ? decodedValue(n->value, n->valueSize) : nullptr;
        // Setting the data passes v to the item. An empty text is freed instead, and the item then
        // goes out without Data.
        if (v != nullptr && v[0] != 0)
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
        // For a property the URI carries a query, so that the server can tell it from the value:
        // bit 4 on ./DevInfo/Lang gives ./DevInfo/Lang?prop=Name.
        loc = dup(withProp);
        PLang_UString text = propertyText(p, bit);
        if (text != nullptr && text[0] != 0)
            PDS_IItem_setData(item, dup(view(text)));
    }
    PDS_ISource_setLocURI(src, loc);
}

// Turns what the engine left on a node into Status entries and, for a Get, Results; for a
// whole-node item it goes on through the children. A node without a status array is passed over
// together with everything below it.
void answerNode(PDS_IRMAdapter *rma, Aggregate &a, StatusRecord *rec, const ItemRecord &ir, PDS_IMENode *n)
{
    if (n->statuses == nullptr)
        return;
    // The item's own node is reported under the URI the server sent, a node below it under its own
    // URI.
    std::u16string_view target = n == ir.leaf ? ir.target() : view(n->uri);
    // On the item's own node the requested bits are added to the handled ones, so that a property
    // that was asked for but not handled still gets its Status. Nodes below report only what was
    // handled.
    uint32_t bits = n->handledProperties | ir.bits;
    if (n != ir.leaf)
        bits = n->handledProperties;
    // A TNDS item is told by a single Status, the first non-zero slot. It makes no Results here
    // and does not go on to the children.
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
        // addResult already puts Format and Type into the Meta of the value's Results, so they are
        // not answered again beside the value. For an Add they are not answered apart either.
        if (afterValue && ((bits & PDS_ME_PROP_VALUE) || rec->type == PDS_ME_CMD_ADD))
            continue;
        if (bit == PDS_ME_PROP_TYPE && whole)
            continue;
        uint32_t code = 0;
        PDS_IMENode_getCommandStatus(n, bit, &code);
        // In a whole-node Get, Format may still supply the Status of a node that has no value,
        // such as an interior one, but it makes no Results of its own.
        bool sendsResult = get && code == 200 && !(bit == PDS_ME_PROP_FORMAT && whole);
        // The limit itself still passes: with maxObjSize 1000 a value of 1000 bytes is sent, while
        // one of 1001 gets 413 and no Results.
        bool tooLong = sendsResult && answerBytes(n, bit) > rma->maxObjSize;
        if (tooLong)
            code = 413; // not sent at all rather than cut
        // statusDone is local to the call, so a whole-node item records one Status per node, from
        // the first property not skipped above, instead of one per property.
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
        // The children are answered after their parent, under the same record and item, so the
        // query and the whole-node rule hold all the way down. The recursion goes as deep as the
        // tree.
        for (uint32_t i = 0; i < count; ++i) {
            PDS_IMENode *c = nullptr;
            if (PDS_IMENode_getChildByIndex(n, i, &c) == 0 && c != nullptr)
                answerNode(rma, a, rec, ir, c);
        }
    }
}

void emit(PDS_IRMAdapter *rma, Aggregate &a, StatusRecord *rec)
{
    // Folds when every item got 200 or every item got the same error. Three items with 200 give
    // one Status without a TargetRef; 200, 404, 200 give three, each with its target. A command
    // with a single item keeps its TargetRef even when folded.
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
    // The entry is nulled before put takes the command, because put destroys it on failure and the
    // destructor would otherwise do so again.
    for (PDS_ICommand *&r : a.results) {
        PDS_ICommand *c = r;
        r = nullptr;
        put(rma, c);
    }
    a.restart();
}

} // namespace

namespace pds_rma {

// cmds and recs run side by side: recs[i] is the record of the server command that cmds[i] came
// from. One server command may have made several engine commands, which must stand next to each
// other, since a change of record is what closes the answer and emits it.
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
            PDS_ICommand *immediate = rec->immediate;
            // Cleared before put takes the Status, so that freeing the record later does not
            // destroy a command that already belongs to the reply.
            rec->immediate = nullptr;
            put(rma, immediate);
            if (ec->type == PDS_ME_CMD_ATOMIC || ec->type == PDS_ME_CMD_SEQUENCE)
                answerCommands(rma, ec->subCommands, rec->sub);
            continue;
        }
        // An Alert that made several engine commands is answered at the first one only.
        if (!first && rec->immediate == nullptr && (ec->type == PDS_ME_CMD_ALERT))
            continue;
        if (ec->type == PDS_ME_CMD_ATOMIC || ec->type == PDS_ME_CMD_SEQUENCE) {
            PDS_ICommand *s = makeStatus(rma, rec->cmd, ec->status);
            if (s != nullptr)
                put(rma, s);
            answerCommands(rma, ec->subCommands, rec->sub);
        } else if (ec->type == PDS_ME_CMD_ALERT) {
            // Only a handled alert has a result as its payload; otherwise the payload is still the
            // user alert event, as freeCommandList shows. Without a result kind becomes 4 and the
            // answer 215.
            auto *res = ec->handled ? static_cast<PDS_MEAlertResult *>(ec->payload) : nullptr;
            uint32_t kind = res != nullptr ? res->kind : 4;
            uint32_t code = kind == 0 ? 416 : kind == 1 ? 200 : kind == 2 ? 214 : kind == 4 ? 215 : kind == 5 ? 216
                                                                                    : kind == 6 ? 412 : 304;
            // An answer of "0" to a 1101 alert means the user declined, which is told as 304
            // instead of 200. res cannot be null here, as kind 1 comes only from a result.
            if (kind == 1 && res->alertCode == 1101 && view(res->text) == u"0")
                code = 304;
            DM_LOG(MHA_MODULE_DM, 3, "Alert status Response=%d", static_cast<int>(code));
            PDS_ICommand *s = makeStatus(rma, rec->cmd, code);
            // Taken at once, so that its items are the reply's whatever happens.
            if (s != nullptr)
                put(rma, s);
            if (s != nullptr && res != nullptr && (res->alertCode == 1102 || res->alertCode == 1103 ||
                                                   res->alertCode == 1104)) {
                std::u16string answer = str(res->text);
                std::vector<std::u16string> parts;
                if (res->alertCode == 1104) {
                    size_t from = 0;
                    // Splits a multiple choice at the dashes: "1-3-4" gives the items 1, 3 and 4.
                    // The <= lets an empty answer through once, as one empty part, which becomes
                    // an item without Data.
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
                        giveItem(s, item);
                    }
                }
            }
        } else {
            for (const ItemRecord &ir : rec->items)
                if (ir.root == ec->payload)
                    answerNode(rma, a, rec, ir, ir.leaf);
        }
    }
    // The loop emits a record only when the next one begins, so the last is still open here.
    if (prev != nullptr)
        emit(rma, a, prev);
}

// The point where running out of memory stops being an exception. On false the gathered commands
// are gone, but the engine commands and records remain for the caller to free, as failReply does.
bool answerAll(PDS_IRMAdapter *rma) noexcept
{
    try {
        answerCommands(rma, rma->engineCommands, rma->statusRecords);
        return true;
    } catch (const std::bad_alloc &) {
        dropOut(rma);
        return false;
    }
}

void dropOut(PDS_IRMAdapter *rma) noexcept
{
    for (PDS_ICommand *c : rma->outStatus)
        PDS_ICommand_destroyCommand(c);
    for (PDS_ICommand *c : rma->outOther)
        PDS_ICommand_destroyCommand(c);
    rma->outStatus.clear();
    rma->outOther.clear();
}

// Gives the reply up: drops the gathered commands, frees the engine's, and sets the adapter back
// to ready. It returns 1, which callers pass straight on as their own result.
DM_Status failReply(PDS_IRMAdapter *rma) noexcept
{
    dropOut(rma);
    freeCommandList(rma);
    rma->state = PDS_RMA_READY;
    PDS_ISession_setSessionState(rma->session, 19, 1);
    return 1;
}

void freeCommandList(PDS_IRMAdapter *rma)
{
    for (PDS_MECommand *c : rma->owned) {
        // An alert's payload has two possible types, and handled tells which, so the matching free
        // function must be chosen by it. Payloads of other commands are not freed here.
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
    // unique removes only neighbours, hence the sort: A, B, A becomes A, A, B and then A, B.
    // Without this a shared record would be freed twice. The sort also breaks the pairing with the
    // engine commands, so answerAll has to run first.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (StatusRecord *r : all)
        freeRecord(r);
    all.clear();
}

} // namespace pds_rma
