// The WBXML writer. The current start tag stays pending until the writer
// knows whether attributes and content follow (the 0x80 and 0x40 bits of
// its token, and whether an END is needed); names without a token go
// through the string table; the whole document stays in memory until the
// end, because the header needs the final string table.
//
// Nothing but the pending tag and its attributes is written between a start
// tag and the moment its bits are known, so the tag is written in place at
// the end of the body and its bits are set there once known, rather than
// gathered apart and copied over.
#include "PXML_WBStreamWriter.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PUtil_Base64Codec.h"
#include "WbxmlParser.hpp"
#include "EntryGuard.hpp"
#include "WriterCommon.hpp"

using pxmlw::UStr;
using pxmlw::ulen;

namespace {

enum : uint8_t {
    SWITCH_PAGE = 0x00, END = 0x01, ENTITY = 0x02, STR_I = 0x03, LITERAL = 0x04, PI = 0x43, EXT_T_0 = 0x80,
    STR_T = 0x83, OPAQUE = 0xC3,
};

constexpr uint32_t kMaxPath = 200;

using UView = std::basic_string_view<PLang_UChar>;

struct UHash {
    static constexpr uint64_t kBasis = 1469598103934665603ull, kPrime = 1099511628211ull;
    size_t operator()(UView s) const
    {
        uint64_t h = kBasis;
        for (PLang_UChar c : s)
            h = (h ^ c) * kPrime;
        return static_cast<size_t>(h);
    }
};

// Strings searched in texts, in their order. Which of them occur in a text
// is found in one pass over the text, through the strings' first units.
struct Needles {
    std::vector<UStr> list;
    std::unordered_map<PLang_UChar, std::vector<uint32_t>> byFirst;
    std::vector<uint64_t> firstBits;   // made with the first string: most writers never search

    void add(const UStr &s)
    {
        uint32_t i = static_cast<uint32_t>(list.size());
        list.push_back(s);
        if (s.empty())
            return;
        if (firstBits.empty())
            firstBits.assign(1024, 0);
        byFirst[s[0]].push_back(i);
        firstBits[s[0] >> 6] |= 1ull << (s[0] & 63);
    }
    // The indexes, ascending, of the strings that occur in text.
    void occurring(UView text, std::vector<uint32_t> &out) const
    {
        out.clear();
        if (firstBits.empty())
            return;
        for (size_t i = 0; i < text.size(); ++i) {
            PLang_UChar c = text[i];
            if ((firstBits[c >> 6] & (1ull << (c & 63))) == 0)
                continue;
            for (uint32_t k : byFirst.at(c)) {
                const UStr &s = list[k];
                if (s.size() <= text.size() - i && text.compare(i, s.size(), UView(s)) == 0)
                    out.push_back(k);
            }
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
};

// Tag names are a few units long: compared in place rather than through a
// library call.
inline bool sameUnits(const PLang_UChar *a, const PLang_UChar *b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Tag entries by name in an open-addressed table of a power-of-two size,
// so that a look-up, made for every start tag, takes no division.
struct TagTable {
    std::vector<std::pair<UView, const PXML_WbxmlTagEntry *>> slots; // views of the constant tables
    size_t mask = 0;

    // The first entry of a name wins.
    void build(const PXML_WbxmlTagEntry *tags)
    {
        size_t n = 0;
        for (const PXML_WbxmlTagEntry *t = tags; t != nullptr && t->name != nullptr; ++t)
            ++n;
        size_t size = 16;
        while (size < 2 * n)
            size *= 2;
        slots.assign(size, {UView(), nullptr});
        mask = size - 1;
        for (const PXML_WbxmlTagEntry *t = tags; t != nullptr && t->name != nullptr; ++t) {
            UView key(t->name);
            size_t k = UHash()(key) & mask;
            while (slots[k].second != nullptr && slots[k].first != key)
                k = (k + 1) & mask;
            if (slots[k].second == nullptr)
                slots[k] = {key, t};
        }
    }
    // A name ending with a zero unit: its length and hash in one pass.
    const PXML_WbxmlTagEntry *find(const PLang_UChar *name, size_t *length) const
    {
        if (slots.empty())
            return nullptr;
        uint64_t h = UHash::kBasis;
        size_t n = 0;
        for (; name[n] != 0; ++n)
            h = (h ^ name[n]) * UHash::kPrime;
        for (size_t k = static_cast<size_t>(h) & mask; slots[k].second != nullptr; k = (k + 1) & mask) {
            const UView &s = slots[k].first;
            if (s.size() == n && sameUnits(s.data(), name, n)) {
                *length = n;
                return slots[k].second;
            }
        }
        return nullptr;
    }
};

// What the writer needs of one language, built once per language.
struct LangIndex {
    TagTable tags;
    // Found by a start tag's look-up anyway: a start tag opens a nested
    // DevInf document when its entry is this one.
    const PXML_WbxmlTagEntry *devInf = nullptr;
    // Whether the language changes texts or has extension strings for them.
    bool textRules = false;
    Needles exts;
    std::vector<const PXML_WbxmlExtEntry *> extEntries;
    Needles attrValues;
    std::vector<const PXML_WbxmlAttrValueEntry *> attrValueEntries;
};

const LangIndex *indexOf(const PXML_WbxmlLanguage *lang)
{
    static std::mutex lock;
    static std::map<const PXML_WbxmlLanguage *, std::unique_ptr<LangIndex>> all;
    if (lang == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> g(lock);
    auto it = all.find(lang);
    if (it != all.end())
        return it->second.get();
    auto ix = std::make_unique<LangIndex>();
    ix->tags.build(lang->tags);
    static const PLang_UChar kDevInf[] = {'D', 'e', 'v', 'I', 'n', 'f', 0};
    size_t length = 0;
    ix->devInf = ix->tags.find(kDevInf, &length);
    if (lang->exts != nullptr)
        for (const PXML_WbxmlExtEntry *e = lang->exts; e->text != nullptr; ++e)
            if (ulen(e->text) > 1) {
                ix->exts.add(UStr(e->text));
                ix->extEntries.push_back(e);
            }
    if (lang->attrValues != nullptr)
        for (const PXML_WbxmlAttrValueEntry *v = lang->attrValues; v->value != nullptr; ++v) {
            ix->attrValues.add(UStr(v->value));
            ix->attrValueEntries.push_back(v);
        }
    ix->textRules = lang->languageId == PXML_WBXML_LANG_DRMREL10 || lang->languageId == PXML_WBXML_LANG_SYNCML10 ||
                    lang->languageId == PXML_WBXML_LANG_SYNCML11 || !ix->extEntries.empty();
    const LangIndex *p = ix.get();
    all.emplace(lang, std::move(ix));
    return p;
}

// Bytes of a document being built. Growing leaves the new room unfilled,
// since the writer fills it at once; a growth that finds no memory throws,
// which the entry guard answers with 1003.
class Bytes {
public:
    Bytes() = default;
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    ~Bytes() { free(p_); }

    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const char *data() const { return p_; }
    char &operator[](size_t i) { return p_[i]; }
    char &back() { return p_[n_ - 1]; }
    void pop_back() { --n_; }
    void clear() { n_ = 0; }
    // k more bytes at the end, to be filled by the caller: where they start.
    char *extend(size_t k)
    {
        char *d = room(k);
        n_ += k;
        return d;
    }
    // Room for k more bytes at the end, which the caller fills in part and
    // then counts in with grewBy.
    char *room(size_t k)
    {
        if (cap_ - n_ < k)
            grow(k);
        return p_ + n_;
    }
    void grewBy(size_t k) { n_ += k; }
    void resize(size_t n)
    {
        if (n > n_)
            extend(n - n_);
        else
            n_ = n;
    }
    void push_back(char c)
    {
        if (n_ == cap_)
            grow(1);
        p_[n_++] = c;
    }
    Bytes &operator+=(char c)
    {
        push_back(c);
        return *this;
    }
    void append(const char *s, size_t k)
    {
        if (k != 0)
            memcpy(extend(k), s, k);
    }
    void reserve(size_t c)
    {
        if (c > cap_)
            grow(c - n_);
    }

private:
    void grow(size_t k)
    {
        size_t c = cap_ != 0 ? cap_ * 2 : 64;
        while (c - n_ < k && c > cap_)
            c *= 2;
        if (c <= cap_ || c - n_ < k)
            throw std::bad_alloc(); // the size wrapped
        void *q = realloc(p_, c);
        if (q == nullptr)
            throw std::bad_alloc();
        p_ = static_cast<char *>(q);
        cap_ = c;
    }

    char *p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};

struct StrEntry {
    UStr s;
    uint32_t offset;
};

constexpr size_t kNoTag = static_cast<size_t>(-1);
constexpr size_t kFirstBody = 4096, kFirstDepth = 64;

// What an open element's end needs to know, one byte per open element.
enum : char { kHasContent = 1, kDevInf = 2 };

struct State {
    Bytes body;
    // The byte of the pending start tag that takes its attribute and
    // content bits (its token or LITERAL), kNoTag when none is pending.
    size_t tagAt = kNoTag;
    Bytes stack;
    std::deque<StrEntry> strtab; // entries stay in place: strIndex views them
    std::unordered_map<UView, uint32_t, UHash> strIndex;
    Needles strNeedles;
    uint32_t strtabLength = 0;
    bool isNested = false;
};

bool hasPendingTag(const State &s) { return s.tagAt != kNoTag; }

// The tag entries last found for the addresses of names: callers mostly
// pass their names from constant tables, so the entry of a name seen at an
// address before is checked against the name itself instead of being
// looked up again (an address may hold another name by now). A name its
// caller keeps unchanged at its address (kept) needs no check once found
// there for such a caller.
struct TagSlot {
    const PLang_UChar *name;
    const PXML_WbxmlTagEntry *entry;
    uint32_t length;
    bool kept;
};
constexpr size_t kTagSlots = 32;

struct WbWriter {
    PXML_StreamWriter head;
    PIO_OStream *output;
    State *st;
    const PXML_WbxmlLanguage *lang;
    const LangIndex *index;
    const PXML_WbxmlTagEntry *curTag;
    const PXML_WbxmlAttrEntry *curAttr;
    uint8_t tagPage, attrPage;
    PXML_WBStreamWriter_Params params;
    DM_Status lost; // 1003 once a piece of the document was lost to lack of memory
    TagSlot tagSlots[kTagSlots]; // of the language in force
};

WbWriter *wb(PXML_StreamWriter *w) { return reinterpret_cast<WbWriter *>(w); }
DM_Status *lostOf(PXML_StreamWriter *w) { return &wb(w)->lost; }
WbWriter *nestedOf(WbWriter *x) { return x->params.nestedDevInf != 0 ? wb(x->params.nested) : nullptr; }

void setLanguage(WbWriter *x, const PXML_WbxmlLanguage *lang)
{
    x->lang = lang;
    x->index = indexOf(lang);
    memset(x->tagSlots, 0, sizeof x->tagSlots);
}

TagSlot &slotOf(WbWriter *x, const PLang_UChar *name)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(name);
    return x->tagSlots[((at >> 1) ^ (at >> 7)) & (kTagSlots - 1)];
}

__attribute__((noinline)) const PXML_WbxmlTagEntry *lookUpTag(WbWriter *x, const PLang_UChar *name, bool kept)
{
    if (x->index == nullptr)
        return nullptr;
    TagSlot &slot = slotOf(x, name);
    if (slot.name == name) {
        if (sameUnits(slot.entry->name, name, slot.length) && name[slot.length] == 0) {
            slot.kept = slot.kept || kept;
            return slot.entry;
        }
    }
    size_t length = 0;
    const PXML_WbxmlTagEntry *e = x->index->tags.find(name, &length);
    if (e != nullptr)
        slot = TagSlot{name, e, static_cast<uint32_t>(length), kept};
    return e;
}

// The slots are empty without a language, so a kept name's slot is a
// language's.
inline const PXML_WbxmlTagEntry *tagOf(WbWriter *x, const PLang_UChar *name, bool kept)
{
    const TagSlot &slot = slotOf(x, name);
    if (kept && slot.kept && slot.name == name)
        return slot.entry;
    return lookUpTag(x, name, kept);
}

// Everything goes to the body; the pending start tag is its last part.
Bytes &sink(WbWriter *x) { return x->st->body; }

template <class Out> void putMb(Out &out, uint32_t v)
{
    char tmp[5];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n-- > 0)
        out += static_cast<char>(tmp[n] | (n > 0 ? 0x80 : 0));
}

void writeByte(WbWriter *x, uint8_t b) { sink(x) += static_cast<char>(b); }
void writeMb(WbWriter *x, uint32_t v) { putMb(sink(x), v); }

// The leading units below 0x80 of s, narrowed into d: their count.
size_t narrowAscii(const PLang_UChar *s, size_t n, char *d)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Eight units at a time while all eight are ASCII: the high byte and the
    // top bit of the low byte are zero, so packing keeps every value.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    for (; i + 8 <= n; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + i), _mm_packus_epi16(v, v));
    }
#endif
    for (; i < n && s[i] < 0x80; ++i)
        d[i] = static_cast<char>(s[i]);
    return i;
}

// The units in the document charset, appended to out.
template <class Out> DM_Status encode(WbWriter *x, const PLang_UChar *s, size_t n, Out &out)
{
    if (n == 0)
        return PLANG_OK;
    if (x->head.charsetId == PLANG_CHARSET_UTF8) {
        for (size_t i = 0; i < n; ++i) {
            // Texts are mostly ASCII: a run of it is copied into room made
            // for the rest of the text, then the room is cut to the run.
            if (s[i] < 0x80) {
                size_t at = out.size(), from = i;
                out.resize(at + (n - i));
                i += narrowAscii(s + i, n - i, &out[at]);
                if (i == n)
                    break;
                out.resize(at + (i - from));
            }
            uint32_t c = s[i];
            if (c >= 0xD800 && c <= 0xDFFF) {
                if (c > 0xDBFF || i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                    return PLANG_E_CONV_INVALID;
                c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
            }
            std::string wide; // a few bytes, in place
            pwbxml::appendUtf8(wide, c);
            out.append(wide.data(), wide.size());
        }
        return PLANG_OK;
    }
    PLang_Char *bytes = nullptr;
    uint32_t len = 0;
    DM_Status st = PLang_UString_getBytes(s, static_cast<uint32_t>(n), x->head.charsetId, &bytes, &len);
    if (st != PLANG_OK)
        return st;
    // The UTF-16 encoder's byte-order mark is not part of a WBXML string.
    uint32_t skip = x->head.charsetId == PLANG_CHARSET_UTF16 && len >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
                            static_cast<uint8_t>(bytes[1]) == 0xFE
                        ? 2
                        : 0;
    out.append(bytes + skip, len - skip);
    free(bytes);
    return PLANG_OK;
}

DM_Status writeInline(WbWriter *x, const PLang_UChar *s, size_t n)
{
    Bytes &out = sink(x);
    size_t mark = out.size();
    if (x->head.charsetId == PLANG_CHARSET_UTF8) {
        // Most texts are ASCII: the token, the text and its end in one go;
        // from the first wider unit on, the rest is encoded as any text.
        out.resize(mark + n + 2);
        char *d = &out[mark];
        d[0] = static_cast<char>(STR_I);
        size_t k = narrowAscii(s, n, d + 1);
        if (k == n) {
            d[n + 1] = '\0';
            return PLANG_OK;
        }
        out.resize(mark + 1 + k);
        s += k;
        n -= k;
    } else {
        out += static_cast<char>(STR_I);
    }
    DM_Status st = encode(x, s, n, out);
    if (st != PLANG_OK) {
        out.resize(mark);
        return st;
    }
    out += '\0';
    return PLANG_OK;
}

// The leading units of s from 1 to 0x7F, at most max (a multiple of 8),
// narrowed into d, which has room for max bytes: their count; it stops at
// the terminator or the first wider unit. A block of eight units is read
// where it stays within its 4 KB page, so that the units beyond the
// terminator that it reads (and does not use) are there to be read; such a
// read reaches past the string's allocation, where the sanitizers see
// another block or a freed one, so neither looks at it. A block that would
// cross into the next page goes unit by unit.
#if defined(__SSE2__)
__attribute__((no_sanitize("address", "thread")))
#endif
size_t asciiRun(const PLang_UChar *s, char *d, size_t max)
{
    size_t i = 0;
#if defined(__SSE2__)
    // c - 1 below 0x7F, compared signed: 0 and every unit from 0x80 on fail.
    const __m128i one = _mm_set1_epi16(1), low = _mm_set1_epi16(-1), high = _mm_set1_epi16(0x7F);
    // Sixteen units a step while they stay within the page, then eight.
    for (; i + 16 <= max && (reinterpret_cast<uintptr_t>(s + i) & 4095) <= 4096 - 32; i += 16) {
        const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 8));
        const __m128i v0 = _mm_sub_epi16(u0, one), v1 = _mm_sub_epi16(u1, one);
        const __m128i ok0 = _mm_and_si128(_mm_cmpgt_epi16(v0, low), _mm_cmplt_epi16(v0, high));
        const __m128i ok1 = _mm_and_si128(_mm_cmpgt_epi16(v1, low), _mm_cmplt_epi16(v1, high));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_packus_epi16(u0, u1));
        const int ok = _mm_movemask_epi8(_mm_packs_epi16(ok0, ok1));
        if (ok != 0xFFFF)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(~ok)));
    }
    for (; i + 8 <= max && (reinterpret_cast<uintptr_t>(s + i) & 4095) <= 4096 - 16; i += 8) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i v = _mm_sub_epi16(u, one);
        const int ok = _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi16(v, low), _mm_cmplt_epi16(v, high)));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + i), _mm_packus_epi16(u, u));
        if (ok != 0xFFFF)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(~ok))) / 2;
    }
#endif
    for (; i < max && s[i] != 0 && s[i] < 0x80; ++i)
        d[i] = static_cast<char>(s[i]);
    return i;
}

constexpr size_t kStep = 64; // units narrowed into room made at once

// The rest of an inline string of a terminated text in UTF-8, whose first
// step of i units is narrowed at the end of the body already, after its
// STR_I at mark; on failure the string is taken out again. Its length is
// found while it is narrowed: most texts are ASCII throughout; from the
// first wider unit on, the rest is encoded as any text.
DM_Status finishInline(WbWriter *x, const PLang_UChar *s, size_t i, size_t mark)
{
    Bytes &out = sink(x);
    for (size_t k = i; k == kStep; i += k) { // a whole step: the text may go on
        k = asciiRun(s + i, out.room(kStep), kStep);
        out.grewBy(k);
    }
    if (s[i] != 0) {
        const DM_Status st = encode(x, s + i, ulen(s + i), out);
        if (st != PLANG_OK) {
            out.resize(mark);
            return st;
        }
    }
    out += '\0';
    return PLANG_OK;
}

DM_Status writeInlineTerminated(WbWriter *x, const PLang_UChar *s)
{
    Bytes &out = sink(x);
    const size_t mark = out.size();
    char *d = out.room(1 + kStep);
    d[0] = static_cast<char>(STR_I);
    const size_t k = asciiRun(s, d + 1, kStep);
    out.grewBy(1 + k);
    return finishInline(x, s, k, mark);
}

void writeOpaque(WbWriter *x, const void *bytes, size_t n)
{
    writeByte(x, OPAQUE);
    writeMb(x, static_cast<uint32_t>(n));
    sink(x).append(static_cast<const char *>(bytes), n);
}

void writeAttrValueToken(WbWriter *x, uint8_t page, uint8_t token)
{
    if (page != x->attrPage) {
        writeByte(x, SWITCH_PAGE);
        writeByte(x, page);
        x->attrPage = page;
    }
    writeByte(x, token);
}

// The pending start tag goes out: with its content bit when content
// follows, and the END of its attributes when it has any.
inline void flushPendingTag(WbWriter *x, bool content)
{
    State &s = *x->st;
    if (s.tagAt == kNoTag)
        return;
    if (content)
        s.body[s.tagAt] = static_cast<char>(static_cast<uint8_t>(s.body[s.tagAt]) | 0x40);
    s.tagAt = kNoTag;
    if (x->params.attributeEnd != 0) {
        s.body += static_cast<char>(END);
        x->params.attributeEnd = 0;
    }
}

DM_Status addToStringTable(WbWriter *x, const PLang_UChar *name)
{
    State &s = *x->st;
    UView key(name);
    auto it = s.strIndex.find(key);
    uint32_t offset;
    if (it != s.strIndex.end()) {
        offset = it->second;
    } else {
        std::string bytes;
        DM_Status st = encode(x, key.data(), key.size(), bytes);
        if (st != PLANG_OK)
            return st;
        offset = s.strtabLength;
        s.strtab.push_back(StrEntry{UStr(key), offset});
        s.strIndex.emplace(UView(s.strtab.back().s), offset);
        s.strNeedles.add(s.strtab.back().s);
        s.strtabLength += static_cast<uint32_t>(bytes.size()) + 1;
    }
    writeByte(x, LITERAL);
    writeMb(x, offset);
    return PLANG_OK;
}

// ---- values ----

struct Part {
    uint8_t kind; // 0 text, 1 extension, 3 attribute value, 4 string-table reference
    UStr text;
    uint32_t value;
    const PXML_WbxmlAttrValueEntry *av;
};

// Splits every text part around each occurrence of needle.
void split(std::vector<Part> &parts, const UStr &needle, const Part &token)
{
    std::vector<Part> out;
    for (Part &p : parts) {
        if (p.kind != 0 || needle.empty()) {
            out.push_back(std::move(p));
            continue;
        }
        size_t from = 0;
        for (size_t at = p.text.find(needle); at != UStr::npos; at = p.text.find(needle, from)) {
            out.push_back(Part{0, p.text.substr(from, at - from), 0, nullptr});
            out.push_back(token);
            from = at + needle.size();
        }
        out.push_back(Part{0, p.text.substr(from), 0, nullptr});
    }
    parts.swap(out);
}

void applyStringTable(WbWriter *x, UView whole, std::vector<Part> &parts)
{
    std::vector<uint32_t> hits;
    x->st->strNeedles.occurring(whole, hits);
    for (uint32_t k : hits)
        split(parts, x->st->strtab[k].s, Part{4, UStr(), x->st->strtab[k].offset, nullptr});
}

DM_Status writeValueParts(WbWriter *x, const std::vector<Part> &parts)
{
    for (const Part &p : parts) {
        DM_Status st = PLANG_OK;
        switch (p.kind) {
        case 0:
            if (!p.text.empty())
                st = writeInline(x, p.text.data(), p.text.size());
            break;
        case 1:
            writeByte(x, EXT_T_0);
            writeMb(x, p.value);
            break;
        case 2:
            break;
        case 3:
            writeAttrValueToken(x, p.av->codePage, p.av->token);
            break;
        case 4:
            writeByte(x, STR_T);
            writeMb(x, p.value);
            break;
        default:
            return PXML_E_WBXML_VALUE;
        }
        if (st != PLANG_OK)
            return st;
    }
    return PLANG_OK;
}

bool integerTyped(uint8_t page, uint8_t token)
{
    switch (page) {
    case 0:
        return token == 0x0B || token == 0x0F || token == 0x1A || token == 0x3C;
    case 1:
        return token == 0x1C || (token >= 0x25 && token <= 0x28) || token == 0x32;
    case 3:
        return token == 0x05 || token == 0x06 || (token >= 0x0C && token <= 0x0E) || token == 0x12 || token == 0x13;
    case 9:
        return token == 0x08 || token == 0x0A;
    default:
        return false;
    }
}

// A decimal or "0x" hexadecimal number, kept to its low 32 bits.
bool parseNumber(UView t, uint32_t &v)
{
    bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    size_t i = hex ? 2 : 0;
    if (i >= t.size())
        return false;
    v = 0;
    for (; i < t.size(); ++i) {
        PLang_UChar c = t[i];
        int d = c >= '0' && c <= '9' ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        if (d < 0)
            return false;
        v = v * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
    }
    return true;
}

uint32_t publicIdOfLanguage(const WbWriter *x)
{
    return x->lang != nullptr && x->lang->publicId != nullptr ? x->lang->publicId->wbxmlPublicId : 0;
}

// Made once: every text of a SyncML 1.0 or 1.1 document is compared with it.
const UStr &devInfXml()
{
    static const UStr s = pxmlw::ascii("application/vnd.syncml-devinf+xml");
    return s;
}

// Whether a terminated text is the one given.
bool sameText(const PLang_UChar *text, const UStr &s)
{
    size_t i = 0;
    for (; i < s.size() && text[i] == s[i]; ++i) {
    }
    return i == s.size() && text[i] == 0;
}

// plainText where the rules of the language in force apply to texts.
__attribute__((noinline)) bool plainTextByRules(const WbWriter *x, const PLang_UChar *text)
{
    const uint32_t id = x->lang->languageId;
    if (id == PXML_WBXML_LANG_DRMREL10)
        return false;
    if ((id == PXML_WBXML_LANG_SYNCML10 || id == PXML_WBXML_LANG_SYNCML11) && text[0] == 'a' &&
        sameText(text, devInfXml()))
        return false;
    if (x->params.plainStrings != 0)
        return true;
    return x->index->extEntries.empty() && x->st->strNeedles.firstBits.empty();
}

// Whether a text is written as one inline string as it stands: no
// language rule changes it, and no extension or string-table string can
// occur in it.
inline bool plainText(const WbWriter *x, const PLang_UChar *text)
{
    if (x->head.charsetId != PLANG_CHARSET_UTF8)
        return false;
    if ((x->params.publicId == 1 || x->params.publicId == 16) && x->curTag != nullptr &&
        integerTyped(x->curTag->codePage, x->curTag->token))
        return false;
    // The language is in force with its index.
    if (x->params.noLanguageRules == 0 && x->index != nullptr && x->index->textRules)
        return plainTextByRules(x, text);
    return x->params.plainStrings != 0 || x->st->strNeedles.firstBits.empty();
}

DM_Status writeCharacterData(WbWriter *x, const PLang_UChar *text)
{
    if (text[0] != 0 && plainText(x, text))
        return writeInlineTerminated(x, text);
    UView t(text);
    if (t.empty())
        return PLANG_OK;
    // WV-CSP integers: big-endian bytes without leading zeros. A text that
    // is no number stays text, so that nothing is lost.
    uint32_t number = 0;
    UStr renamed;
    if ((x->params.publicId == 1 || x->params.publicId == 16) && x->curTag != nullptr &&
        integerTyped(x->curTag->codePage, x->curTag->token) && parseNumber(t, number)) {
        uint8_t bytes[4];
        int n = 0;
        for (int shift = 24; shift >= 0; shift -= 8)
            if (n > 0 || ((number >> shift) & 0xFF) != 0)
                bytes[n++] = static_cast<uint8_t>(number >> shift);
        writeOpaque(x, bytes, static_cast<size_t>(n));
        return PLANG_OK;
    }
    if (x->params.noLanguageRules == 0 && x->lang != nullptr) {
        if (x->lang->languageId == PXML_WBXML_LANG_DRMREL10 && x->curTag != nullptr && x->curTag->codePage == 0 &&
            x->curTag->token == 0x0C) {
            std::string b64;
            uint8_t *key = nullptr;
            uint32_t keyLength = 0;
            if (encode(x, t.data(), t.size(), b64) != PLANG_OK ||
                PUtil_Base64Codec_decode(b64.data(), static_cast<uint32_t>(b64.size()), &key, &keyLength) !=
                    PLANG_OK)
                return PXML_E_NO_MEMORY;
            writeOpaque(x, key, keyLength);
            free(key);
            return PLANG_OK;
        }
        if ((x->lang->languageId == PXML_WBXML_LANG_SYNCML10 || x->lang->languageId == PXML_WBXML_LANG_SYNCML11) &&
            t == UView(devInfXml())) {
            renamed = pxmlw::ascii("application/vnd.syncml-devinf+wbxml");
            t = renamed;
        }
    }
    if (x->params.plainStrings != 0)
        return writeInline(x, t.data(), t.size());
    std::vector<uint32_t> hits;
    const bool useExts = x->params.noLanguageRules == 0 && x->index != nullptr && !x->index->extEntries.empty();
    if (useExts)
        x->index->exts.occurring(t, hits);
    if (hits.empty()) {
        x->st->strNeedles.occurring(t, hits);
        if (hits.empty())
            return writeInline(x, t.data(), t.size());
    }
    std::vector<Part> parts{Part{0, UStr(t), 0, nullptr}};
    if (useExts) {
        x->index->exts.occurring(t, hits);
        for (uint32_t k : hits)
            split(parts, x->index->exts.list[k], Part{1, UStr(), x->index->extEntries[k]->index, nullptr});
    }
    applyStringTable(x, t, parts);
    return writeValueParts(x, parts);
}

DM_Status writeAttributeValue(WbWriter *x, const PLang_UChar *value)
{
    UStr t(value);
    if (t.empty())
        return PLANG_OK;
    uint32_t pid = publicIdOfLanguage(x);
    if (x->curAttr != nullptr && x->curAttr->codePage == 0 &&
        ((pid == 5 && (x->curAttr->token == 0x0A || x->curAttr->token == 0x10)) ||
         (pid == 13 && x->curAttr->token == 0x05))) {
        // A date: pairs of digits as bytes, trailing zero bytes left out.
        std::string digits;
        for (PLang_UChar c : t) {
            if (c >= '0' && c <= '9')
                digits += static_cast<char>(c);
            else if (c != 'Z' && c != 'T' && c != ':' && c != '-')
                return PXML_E_WBXML_VALUE;
        }
        std::string bytes;
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes += static_cast<char>(((digits[i] - '0') << 4) | (digits[i + 1] - '0'));
        while (!bytes.empty() && bytes.back() == '\0')
            bytes.pop_back();
        writeOpaque(x, bytes.data(), bytes.size());
        return PLANG_OK;
    }
    std::vector<Part> parts{Part{0, t, 0, nullptr}};
    std::vector<uint32_t> hits;
    if (x->index != nullptr && !x->index->attrValueEntries.empty()) {
        x->index->attrValues.occurring(t, hits);
        for (uint32_t k : hits)
            split(parts, x->index->attrValues.list[k], Part{3, UStr(), 0, x->index->attrValueEntries[k]});
    }
    applyStringTable(x, t, parts);
    return writeValueParts(x, parts);
}

DM_Status writeAttr(WbWriter *x, const PLang_UChar *name, const PLang_UChar *value)
{
    const PLang_UChar *rest = value;
    const PXML_WbxmlAttrEntry *e = PXML_wbxmlTablesGetAttrFromXml(x->lang, name, value, &rest);
    DM_Status st = PLANG_OK;
    if (e != nullptr) {
        x->curAttr = e;
        writeAttrValueToken(x, e->codePage, e->token);
    } else {
        rest = value;
        st = addToStringTable(x, name);
    }
    if (st == PLANG_OK && rest != nullptr && rest[0] != 0)
        st = writeAttributeValue(x, rest);
    x->curAttr = nullptr;
    return st;
}

// Before any content: the element gets its content bit, the pending tag
// goes to the body.
void contentPrologue(WbWriter *x)
{
    if (!x->st->stack.empty())
        x->st->stack.back() |= kHasContent;
    flushPendingTag(x, true);
}

bool named(const PLang_UChar *s, const char *ascii)
{
    size_t i = 0;
    for (; s[i] != 0 && ascii[i] != 0; ++i)
        if (s[i] != static_cast<unsigned char>(ascii[i]))
            return false;
    return s[i] == 0 && ascii[i] == 0;
}

// ---- table operations ----

DM_Status destroy(PXML_StreamWriter *w);
DM_Status writeCharacters(PXML_StreamWriter *w, const PLang_UChar *text);
DM_Status writeEndDocument(PXML_StreamWriter *w);
DM_Status create(PXML_StreamWriter **out);

DM_Status setOutputSource(PXML_StreamWriter *w, PIO_OStream *stream)
{
    if (w == nullptr)
        return PXML_E_NULL;
    WbWriter *x = wb(w);
    if (stream == nullptr) {
        DM_Status st = PIO_ByteArrayOStream_createByteArrayOStream(8192, &stream);
        if (st != PLANG_OK)
            return st;
    }
    // One output at a time: a replaced one would otherwise be lost.
    if (x->output != nullptr && x->output != stream)
        PIO_OSTREAM_OPS(x->output)->destroy(x->output);
    x->output = stream;
    w->bufferOutput = 0;
    return PLANG_OK;
}

DM_Status setOutputSourceFileName(PXML_StreamWriter *w, const PLang_UChar *path)
{
    if (w == nullptr || path == nullptr || path[0] == 0)
        return PXML_E_NULL;
    if (ulen(path) > kMaxPath)
        return PLANG_E_RANGE;
    PIO_OStream *file = nullptr;
    DM_Status st = PIO_FileOStream_createFileOStreamFromPath(path, 0, &file);
    return st != PLANG_OK ? st : setOutputSource(w, file);
}

DM_Status setOutputSourceBuffer(PXML_StreamWriter *w, uint8_t **bytes, uint32_t *length)
{
    if (w == nullptr || bytes == nullptr || length == nullptr)
        return PXML_E_NULL;
    DM_Status st = setOutputSource(w, nullptr);
    if (st != PLANG_OK)
        return st;
    w->bytesOut = bytes;
    w->lengthOut = length;
    w->bufferOutput = 1;
    return PLANG_OK;
}

DM_Status getParameter(PXML_StreamWriter *w, void **params)
{
    if (w == nullptr || params == nullptr)
        return PXML_E_NULL;
    *params = &wb(w)->params;
    return PLANG_OK;
}

uint32_t mibOf(uint32_t charsetId)
{
    switch (charsetId) {
    case PLANG_CHARSET_UTF8:
        return 106;
    case PLANG_CHARSET_UTF16:
        return 1015;
    case PLANG_CHARSET_US_ASCII:
        return 3;
    case PLANG_CHARSET_EUC_CN:
        return 2025;
    default:
        return 0;
    }
}

uint32_t charsetOfMib(uint32_t mib)
{
    return mib == 3 ? PLANG_CHARSET_US_ASCII
           : mib == 1015 ? PLANG_CHARSET_UTF16
           : mib == 2025 ? PLANG_CHARSET_EUC_CN
                         : PLANG_CHARSET_UTF8;
}

DM_Status writeStartDocument(PXML_StreamWriter *w, const PLang_UChar *, const PLang_UChar *encoding,
                             const PLang_UChar *)
{
    if (w == nullptr || wb(w)->output == nullptr)
        return PXML_E_NULL;
    const UStr utf8 = pxmlw::ascii("utf-8");
    uint32_t id = 0;
    DM_Status st =
        PLang_CharsetName_getCharsetNameFromUStr(encoding != nullptr && encoding[0] != 0 ? encoding : utf8.c_str(), &id);
    if (st != PLANG_OK)
        return st;
    uint32_t mib = mibOf(id);
    if (mib == 0)
        return PXML_E_CHARSET;
    w->charsetId = id;
    wb(w)->params.mibEnum = mib;
    return PLANG_OK;
}

DM_Status flush(PXML_StreamWriter *w)
{
    if (w == nullptr || wb(w)->output == nullptr)
        return PXML_E_NULL;
    return PIO_OSTREAM_OPS(wb(w)->output)->flush(wb(w)->output);
}

// A start tag makes its parent's content: the parent's tag, if still
// pending, goes out with its content bit.
inline void parentHasContent(WbWriter *x)
{
    State &s = *x->st;
    if (!s.stack.empty()) {
        s.stack.back() |= kHasContent;
        flushPendingTag(x, true);
    }
}

// Whether a start tag of the entry e found for name opens a nested DevInf
// document: the name is compared only where no entry was found for it.
inline bool opensDevInf(const WbWriter *x, const PXML_WbxmlTagEntry *e, const PLang_UChar *name)
{
    return !x->st->isNested && (e != nullptr ? e == x->index->devInf : named(name, "DevInf"));
}

// The token of a found entry, its page switched first where needed; the
// token's byte is the pending tag's.
inline void writeTagToken(WbWriter *x, const PXML_WbxmlTagEntry *e, uint8_t bits)
{
    Bytes &body = x->st->body;
    if (e->codePage != x->tagPage) {
        char *d = body.extend(3);
        d[0] = static_cast<char>(SWITCH_PAGE);
        d[1] = static_cast<char>(e->codePage);
        d[2] = static_cast<char>(e->token | bits);
        x->tagPage = e->codePage;
    } else {
        body.push_back(static_cast<char>(e->token | bits));
    }
}

DM_Status startElement(WbWriter *x, const PLang_UChar *name, bool kept)
{
    State &s = *x->st;
    parentHasContent(x);
    const PXML_WbxmlTagEntry *e = tagOf(x, name, kept);
    char item = 0;
    if (opensDevInf(x, e, name)) {
        const DM_Status st = PXML_WBStreamWriter_HandleSyncMLDevInf(&x->head, 1);
        if (st != PLANG_OK)
            return st;
        if (WbWriter *nested = nestedOf(x))
            return startElement(nested, name, kept);
        e = tagOf(x, name, kept); // in the language the DevInf put in force
        item = kDevInf;
    }
    s.stack.push_back(item);
    x->curTag = e;
    if (e == nullptr) {
        s.tagAt = s.body.size();
        const DM_Status st = addToStringTable(x, name);
        if (st != PLANG_OK)
            s.tagAt = kNoTag; // nothing went out: what comes next is no tag's
        return st;
    }
    writeTagToken(x, e, 0);
    s.tagAt = s.body.size() - 1;
    return PLANG_OK;
}

DM_Status startElementOf(PXML_StreamWriter *w, const PLang_UChar *name, bool kept)
{
    if (w == nullptr || name == nullptr || name[0] == 0)
        return PXML_E_NULL;
    WbWriter *x = wb(w);
    if (WbWriter *nested = nestedOf(x))
        return startElement(nested, name, kept);
    return startElement(x, name, kept);
}

DM_Status writeStartElement(PXML_StreamWriter *w, const PLang_UChar *name) { return startElementOf(w, name, false); }

DM_Status endElement(WbWriter *x)
{
    // A tag still pending here has had no content.
    flushPendingTag(x, false);
    State &s = *x->st;
    if (s.stack.empty())
        return PXML_E_STATE;
    const char item = s.stack.back();
    s.stack.pop_back();
    if ((item & kHasContent) != 0)
        writeByte(x, END);
    if ((item & kDevInf) != 0)
        return PXML_WBStreamWriter_HandleSyncMLDevInf(&x->head, 0);
    return PLANG_OK;
}

DM_Status writeEndElement(PXML_StreamWriter *w)
{
    if (w == nullptr)
        return PXML_E_NULL;
    WbWriter *x = wb(w);
    if (WbWriter *nested = nestedOf(x)) {
        DM_Status st = endElement(nested);
        // The nested document's root has ended.
        if (st == PLANG_OK && nested->st->stack.empty())
            st = PXML_WBStreamWriter_HandleSyncMLDevInf(w, 0);
        return st;
    }
    return endElement(x);
}

// An element with its text (none when null), as its start, its text and its
// end write it. Where the name has a token and the text goes out as it
// stands, the three are written in one go, and the element is never kept
// open; any other goes the three steps.
DM_Status textElement(PXML_StreamWriter *w, const PLang_UChar *name, const PLang_UChar *text, bool kept)
{
    WbWriter *x = wb(w);
    if (name != nullptr && name[0] != 0 && nestedOf(x) == nullptr) {
        parentHasContent(x);
        const PXML_WbxmlTagEntry *e = tagOf(x, name, kept);
        if (e != nullptr && !opensDevInf(x, e, name)) {
            x->curTag = e;
            Bytes &body = x->st->body;
            if (text == nullptr) {
                writeTagToken(x, e, 0);
                return PLANG_OK;
            }
            if (text[0] == 0) {
                writeTagToken(x, e, 0x40);
                body.push_back(static_cast<char>(END));
                return PLANG_OK;
            }
            if (plainText(x, text)) {
                // Tag, string and end in room made at once; a text longer
                // than a step or with wider units goes on as any.
                char *d = body.room(2 + 1 + 1 + kStep + 2);
                size_t k = 0;
                if (e->codePage != x->tagPage) {
                    d[k++] = static_cast<char>(SWITCH_PAGE);
                    d[k++] = static_cast<char>(e->codePage);
                    x->tagPage = e->codePage;
                }
                d[k++] = static_cast<char>(e->token | 0x40);
                d[k++] = static_cast<char>(STR_I);
                const size_t n = asciiRun(text, d + k, kStep);
                if (n < kStep && text[n] == 0) {
                    d[k + n] = '\0';
                    d[k + n + 1] = static_cast<char>(END);
                    body.grewBy(k + n + 2);
                    return PLANG_OK;
                }
                const size_t mark = body.size() + k - 1;
                body.grewBy(k + n);
                const DM_Status st = finishInline(x, text, n, mark);
                if (st != PLANG_OK) {
                    x->st->stack.push_back(kHasContent); // left open, as a failed text leaves it
                    return st;
                }
                body.push_back(static_cast<char>(END));
                return PLANG_OK;
            }
        }
    }
    DM_Status st = startElementOf(w, name, kept);
    if (st == PLANG_OK && text != nullptr)
        st = writeCharacters(w, text);
    return st != PLANG_OK ? st : writeEndElement(w);
}

DM_Status attribute(WbWriter *x, const PLang_UChar *name, const PLang_UChar *value)
{
    State &s = *x->st;
    // Attributes belong to the start tag still pending.
    if (s.stack.empty() || !hasPendingTag(s))
        return PXML_E_STATE;
    if (x->lang != nullptr && x->lang->namespaces != nullptr) {
        if (!named(name, "xmlns"))
            return PXML_E_CHARSET;
        if (!(s.isNested && value != nullptr && named(value, "syncml:devinf")))
            return PLANG_OK;
    }
    s.body[s.tagAt] = static_cast<char>(static_cast<uint8_t>(s.body[s.tagAt]) | 0x80);
    x->params.attributeEnd = 1;
    return writeAttr(x, name, value);
}

DM_Status writeAttribute(PXML_StreamWriter *w, const PLang_UChar *name, const PLang_UChar *value)
{
    if (w == nullptr || name == nullptr || name[0] == 0)
        return PXML_E_NULL;
    WbWriter *x = wb(w);
    WbWriter *nested = nestedOf(x);
    return attribute(nested != nullptr ? nested : x, name, value);
}

// The writer that content goes to, after the content prologue.
WbWriter *contentWriter(PXML_StreamWriter *w)
{
    WbWriter *x = wb(w);
    if (WbWriter *nested = nestedOf(x))
        x = nested;
    contentPrologue(x);
    return x;
}

DM_Status writePI(PXML_StreamWriter *w, const PLang_UChar *target, const PLang_UChar *data)
{
    if (w == nullptr || target == nullptr || target[0] == 0)
        return PXML_E_NULL;
    WbWriter *x = contentWriter(w);
    writeByte(x, PI);
    DM_Status st = writeAttr(x, target, data);
    if (st == PLANG_OK)
        writeByte(x, END);
    return st;
}

DM_Status writeCData(PXML_StreamWriter *w, const PLang_UChar *text)
{
    if (w == nullptr || text == nullptr)
        return PXML_E_NULL;
    WbWriter *x = contentWriter(w);
    std::string bytes;
    DM_Status st = encode(x, text, ulen(text), bytes);
    if (st == PLANG_OK)
        writeOpaque(x, bytes.data(), bytes.size());
    return st;
}

DM_Status writeCDataBytes(PXML_StreamWriter *w, const uint8_t *bytes, uint32_t length)
{
    if (w == nullptr || (bytes == nullptr && length > 0))
        return PXML_E_NULL;
    writeOpaque(contentWriter(w), bytes, length);
    return PLANG_OK;
}

DM_Status writeCharacters(PXML_StreamWriter *w, const PLang_UChar *text)
{
    if (w == nullptr || text == nullptr)
        return PXML_E_NULL;
    return writeCharacterData(contentWriter(w), text);
}

DM_Status writeCharacterEntityRef(PXML_StreamWriter *w, uint32_t code)
{
    if (w == nullptr)
        return PXML_E_NULL;
    WbWriter *x = contentWriter(w);
    writeByte(x, ENTITY);
    writeMb(x, code);
    return PLANG_OK;
}

DM_Status writeDTD(PXML_StreamWriter *w, const PLang_UChar *root, const PLang_UChar *systemId,
                   const PLang_UChar *publicId, const PLang_UChar *)
{
    if (w == nullptr)
        return PXML_E_NULL;
    WbWriter *x = wb(w);
    const PXML_WbxmlLanguage *set =
        x->params.languageTableSet != nullptr ? x->params.languageTableSet : PXML_wbxmlTablesGetMain();
    const PXML_WbxmlLanguage *lang = PXML_wbxmlTablesSearchTable(set, publicId, systemId, root);
    if (lang == nullptr)
        return PXML_E_NO_WBXML_TABLE;
    setLanguage(x, lang);
    x->params.publicId = lang->publicId->wbxmlPublicId;
    return x->st->stack.empty() ? PLANG_OK : PXML_E_STATE;
}

// What precedes the body in the finished document: header, string table.
DM_Status serializeHead(WbWriter *x, std::string &out)
{
    if (x->params.header != 0) {
        out += static_cast<char>(x->params.version);
        // 0 would announce a string-table index that is not there.
        putMb(out, x->params.publicId != 0 ? x->params.publicId : PXML_WBXML_PUBID_UNKNOWN);
        putMb(out, x->params.mibEnum);
    }
    putMb(out, x->st->strtabLength);
    for (const StrEntry &e : x->st->strtab) {
        DM_Status st = encode(x, e.s.data(), e.s.size(), out);
        if (st != PLANG_OK)
            return st;
        out += '\0';
    }
    return PLANG_OK;
}

// The finished document: header, string table, body.
DM_Status serialize(WbWriter *x, std::string &out)
{
    const DM_Status st = serializeHead(x, out);
    if (st == PLANG_OK)
        out.append(x->st->body.data(), x->st->body.size());
    return st;
}

DM_Status writeEndDocument(PXML_StreamWriter *w)
{
    if (w == nullptr)
        return PXML_E_NULL;
    WbWriter *x = wb(w);
    if (x->output == nullptr)
        return PXML_E_NULL;
    // Elements still open are ended, so that the document is whole.
    DM_Status st = PLANG_OK;
    while (st == PLANG_OK && (nestedOf(x) != nullptr || !x->st->stack.empty()))
        st = writeEndElement(w);
    if (st != PLANG_OK)
        return st;
    flushPendingTag(x, false);
    // The body follows its head straight from where it was built.
    std::string head;
    if ((st = serializeHead(x, head)) != PLANG_OK)
        return st;
    const PIO_OStreamOps *ops = PIO_OSTREAM_OPS(x->output);
    const Bytes &body = x->st->body;
    if (!head.empty() && (st = ops->write(x->output, reinterpret_cast<const uint8_t *>(head.data()),
                                          static_cast<uint32_t>(head.size()))) != PLANG_OK)
        return st;
    if (!body.empty() && (st = ops->write(x->output, reinterpret_cast<const uint8_t *>(body.data()),
                                          static_cast<uint32_t>(body.size()))) != PLANG_OK)
        return st;
    if ((st = ops->flush(x->output)) != PLANG_OK)
        return st;
    if (w->bufferOutput != 0) {
        uint8_t *bytes = nullptr;
        uint32_t n = 0;
        if ((st = PIO_BYTEARRAY_OSTREAM_OPS(x->output)->getBytes(x->output, &bytes, &n)) != PLANG_OK)
            return st;
        *w->bytesOut = bytes;
        *w->lengthOut = n;
    }
    return PLANG_OK;
}

DM_Status destroy(PXML_StreamWriter *w)
{
    if (w == nullptr)
        return PLANG_OK;
    WbWriter *x = wb(w);
    if (x->params.nested != nullptr)
        destroy(x->params.nested);
    if (x->output != nullptr)
        PIO_OSTREAM_OPS(x->output)->destroy(x->output);
    delete x->st;
    free(x);
    return PLANG_OK;
}

// Every operation answers 1003 when memory runs out, whether a layer
// beneath said 119 or a container threw; a write after that answers it
// again (pxmlw::guardedWrite).
const PXML_StreamWriterOps kOps = {
    PXML_WRITE_ENTRY(setOutputSource), PXML_WRITE_ENTRY(setOutputSourceFileName),
    PXML_WRITE_ENTRY(setOutputSourceBuffer), PXML_ENTRY(getParameter), PXML_WRITE_ENTRY(writeStartDocument),
    PXML_WRITE_ENTRY(writeEndDocument), PXML_WRITE_ENTRY(flush), PXML_WRITE_ENTRY(writeStartElement),
    PXML_WRITE_ENTRY(pxmlw::writeStartElementNS), PXML_WRITE_ENTRY(writeEndElement), PXML_WRITE_ENTRY(writeAttribute),
    PXML_WRITE_ENTRY(pxmlw::writeAttributeNS), PXML_WRITE_ENTRY(pxmlw::writeNamespace),
    PXML_WRITE_ENTRY(pxmlw::writeDefaultNamespace), PXML_WRITE_ENTRY(writePI), PXML_WRITE_ENTRY(writeCData),
    PXML_WRITE_ENTRY(writeCDataBytes), PXML_WRITE_ENTRY(writeCharacters), PXML_WRITE_ENTRY(writeDTD),
    PXML_ENTRY(destroy), nullptr, nullptr, nullptr, nullptr, PXML_WRITE_ENTRY(writeCharacterEntityRef),
};

const PXML_WbxmlLanguage *mainEntry(uint32_t publicId)
{
    return PXML_wbxmlTablesSearchTableWithPublicID(PXML_wbxmlTablesGetMain(), publicId);
}

} // namespace

extern "C" {

DM_Status PXML_WBStreamWriter_createWBStreamWriter(PXML_StreamWriter **out)
{
    if (out == nullptr)
        return PXML_E_NULL;
    auto *x = static_cast<WbWriter *>(calloc(1, sizeof(WbWriter)));
    if (x == nullptr)
        return PXML_E_NO_MEMORY;
    // The state's containers allocate as they are made.
    State *st = nullptr;
    try {
        st = new State();
        st->body.reserve(kFirstBody);
        st->stack.reserve(kFirstDepth);
    } catch (const std::bad_alloc &) {
        delete st;
        free(x);
        return PXML_E_NO_MEMORY;
    }
    x->head.kind = PXML_WRITER_KIND_WBXML;
    x->head.charsetId = PLANG_CHARSET_UTF8;
    x->head.ops = &kOps;
    x->st = st;
    x->params.header = 1;
    x->params.version = 3;
    x->params.mibEnum = 106;
    *out = &x->head;
    return PLANG_OK;
}

DM_Status PXML_WBStreamWriter_setCurrentLanguage(PXML_StreamWriter *w, const PXML_WbxmlLanguage *language)
{
    return pxmlw::guardedWrite(w != nullptr ? lostOf(w) : nullptr, [&]() -> DM_Status {
        if (w == nullptr || w->kind != PXML_WRITER_KIND_WBXML)
            return PXML_E_NULL;
        setLanguage(wb(w), language);
        return PLANG_OK;
    });
}

DM_Status PXML_WBStreamWriter_HandleSyncMLDevInf(PXML_StreamWriter *w, uint32_t starting)
{
    return pxmlw::guardedWrite(w != nullptr ? lostOf(w) : nullptr, [&]() -> DM_Status {
        if (w == nullptr)
            return PXML_E_NULL;
        WbWriter *x = wb(w);
        const uint32_t pid = x->params.publicId;
        if (pid != PXML_WBXML_PUBID_SYNCML10 && pid != PXML_WBXML_PUBID_SYNCML11)
            return PLANG_OK;
        const uint32_t devinf = pid == PXML_WBXML_PUBID_SYNCML10 ? PXML_WBXML_PUBID_DEVINF10 : PXML_WBXML_PUBID_DEVINF11;
        DM_Status result = PLANG_OK;
        if (starting != 0) {
            if (x->params.nested != nullptr)
                return PXML_E_STATE;
            PXML_StreamWriter *n = nullptr;
            const PXML_WbxmlLanguage *lang = mainEntry(devinf);
            const DM_Status made = create(&n);
            DM_Status set = PLANG_OK;
            if (made == PLANG_OK && lang != nullptr)
                set = setOutputSource(n, nullptr);
            // Without memory for the DevInf document it would be written
            // inline instead of as opaque data: a different document.
            if (made == PXML_E_NO_MEMORY || pxml::asNoMemory(set) == PXML_E_NO_MEMORY) {
                destroy(n);
                return PXML_E_NO_MEMORY;
            }
            if (made == PLANG_OK && lang != nullptr && set == PLANG_OK) {
                WbWriter *y = wb(n);
                y->st->isNested = true;
                y->params.version = x->params.version;
                y->params.mibEnum = x->params.mibEnum;
                y->params.publicId = devinf;
                y->head.charsetId = charsetOfMib(x->params.mibEnum);
                setLanguage(y, lang);
                x->params.nested = n;
                x->params.nestedDevInf = 1;
            } else {
                destroy(n);
            }
            setLanguage(x, mainEntry(devinf));
            return PLANG_OK;
        }
        if (x->params.nested != nullptr) {
            WbWriter *y = wb(x->params.nested);
            std::string doc;
            result = writeEndDocument(&y->head);
            if (result == PLANG_OK)
                result = serialize(y, doc);
            x->params.nestedDevInf = 0;
            if (result == PLANG_OK) {
                flushPendingTag(x, false);
                writeOpaque(contentWriter(w), doc.data(), doc.size());
            }
            // A DevInf that cannot be ended is reported and not kept half-way.
            destroy(x->params.nested);
            x->params.nested = nullptr;
        }
        setLanguage(x, mainEntry(pid));
        return result;
    });
}

const char *PXML_wbxmlGetErrorString(uint32_t) { return nullptr; }

// Here rather than with the common helpers, since only this file can tell
// its own writers: for them the steps run under one guard, as each of them
// would under its own; any other writer takes the calls they stand for.
DM_Status PXML_StreamWriter_writeTextElement(PXML_StreamWriter *w, const PLang_UChar *name, const PLang_UChar *text)
{
    if (w == nullptr)
        return PXML_E_NULL;
    if (w->ops != &kOps)
        return pxmlw::textElementCalls(w, name, text);
    return pxmlw::guardedWrite(lostOf(w), [&] { return textElement(w, name, text, false); });
}

DM_Status PXML_StreamWriter_writeSteps(PXML_StreamWriter *w, const PXML_StreamWriter_Step *steps, uint32_t count)
{
    if (w == nullptr || (steps == nullptr && count > 0))
        return PXML_E_NULL;
    if (w->ops != &kOps)
        return pxmlw::stepCalls(w, steps, count);
    return pxmlw::guardedWrite(lostOf(w), [&] {
        return pxmlw::runSteps(
            steps, count, [w](const PXML_StreamWriter_Step &p, bool kept) { return startElementOf(w, p.name, kept); },
            [w](const PXML_StreamWriter_Step &p, bool kept) { return textElement(w, p.name, p.text, kept); },
            [w] { return writeEndElement(w); });
    });
}

} // extern "C"

namespace {
DM_Status create(PXML_StreamWriter **out) { return PXML_WBStreamWriter_createWBStreamWriter(out); }
} // namespace
