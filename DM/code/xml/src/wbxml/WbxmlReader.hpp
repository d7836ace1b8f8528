// The WBXML pull parser's reader: the byte reader and its strings, the
// value rules of the languages and the tag state machine, each in its own
// file (PXML_WBXML_Bytes.cpp, PXML_WBXML_Values.cpp, PXML_WBXML_Tags.cpp);
// the entry points are in PXML_WBXML_PullParser.cpp, the getters and the
// operation table in PXML_WBXML_Getters.cpp.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "PLang_Status.h"
#include "PXML_Error.h"
#include "PXML_Internal.hpp"
#include "PXML_PullParser.h"
#include "WbxmlParser.hpp"

namespace pwbxml {

constexpr uint8_t kSwitchPage = 0x00, kEnd = 0x01, kEntity = 0x02, kStrI = 0x03, kLiteral = 0x04;
constexpr uint8_t kPi = 0x43, kStrT = 0x83, kOpaque = 0xC3;

inline bool isExt(uint8_t t)
{
    return (t >= 0x40 && t <= 0x42) || (t >= 0x80 && t <= 0x82) || (t >= 0xC0 && t <= 0xC2);
}

inline bool isLiteralTag(uint8_t t)
{
    return (t & 0x3F) == kLiteral;
}

template <size_t N>
inline bool is(const std::string &s, const char (&lit)[N])
{
    return s.size() == N - 1 && std::memcmp(s.data(), lit, N - 1) == 0;
}


inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline bool isWml(uint32_t id)
{
    return id == 0x02 || id == 0x04 || id == 0x09 || id == 0x0A;
}

inline bool isSyncMLWithDevInf(uint32_t id)
{
    return id == PXML_WBXML_PUBID_SYNCML10 || id == PXML_WBXML_PUBID_SYNCML11;
}

// --- strings ---------------------------------------------------------------
// Well-formed UTF-8 decoded straight into a new UTF-16 string; false when
// the bytes are not (the charset layer then judges them).
bool decodeUtf8(const char *data, size_t size, PLang_UChar **out);
// A new UTF-16 string of bytes known to be ASCII (a tag name of the tables).
inline DM_Status widenAscii(const std::string &s, PLang_UChar **out)
{
    auto *u = static_cast<PLang_UChar *>(std::malloc((s.size() + 1) * sizeof(PLang_UChar)));
    if (u == nullptr)
        return PXML_E_NO_MEMORY;
    pxml::widenBytes(reinterpret_cast<const unsigned char *>(s.data()), s.size(), u);
    u[s.size()] = 0;
    *out = u;
    return PLANG_OK;
}
// A UTF-16 string from bytes of the parser's charset.
DM_Status toU(const WbxmlParser *w, const char *s, size_t size, PLang_UChar **out);
inline DM_Status toU(const WbxmlParser *w, const std::string &s, PLang_UChar **out)
{
    return toU(w, s.data(), s.size(), out);
}
// Bytes of the parser's charset from a UTF-16 string.
DM_Status fromU(uint32_t charset, const PLang_UChar *u, std::string &out);
// n bytes from s to d. Most texts and names are short: copied by two
// moves of the width that covers them (overlapping where n is not the
// width), without the call and the length dispatch of memcpy.
template <size_t W>
inline void moveTwo(char *d, const char *s, size_t n)
{
    struct Piece {
        char b[W];
    } a, z;
    std::memcpy(&a, s, W);
    std::memcpy(&z, s + n - W, W);
    std::memcpy(d, &a, W);
    std::memcpy(d + n - W, &z, W);
}
inline void copyBytes(char *d, const char *s, size_t n)
{
    if (n >= 16) {
        if (n > 32)
            std::memcpy(d, s, n);
        else
            moveTwo<16>(d, s, n);
    } else if (n >= 8) {
        moveTwo<8>(d, s, n);
    } else if (n >= 4) {
        moveTwo<4>(d, s, n);
    } else {
        for (size_t i = 0; i < n; ++i)
            d[i] = s[i];
    }
}
// A new zero-ended copy of bytes, which the caller frees (inline: a reader
// asks for every text).
inline DM_Status giveBytes(const char *s, size_t size, PLang_Char **out, uint32_t *length)
{
    auto *b = static_cast<PLang_Char *>(std::malloc(size + 1));
    if (b == nullptr)
        return PXML_E_NO_MEMORY;
    copyBytes(b, s, size);
    b[size] = 0;
    *out = b;
    *length = static_cast<uint32_t>(size);
    return PLANG_OK;
}
inline DM_Status giveBytes(const std::string &s, PLang_Char **out, uint32_t *length)
{
    return giveBytes(s.data(), s.size(), out, length);
}
// The namespace name of a tag code page into out; false when it has none.
bool pageNamespace(const WbxmlParser *w, uint32_t page, std::string &out);
// Splits a qualified name: no colon or a leading colon keeps it whole;
// more than one colon, or a trailing one, is not a qualified name.
DM_Status splitName(const std::string &q, std::string &prefix, bool &hasPrefix, std::string &local);

// --- the current event (getters) -------------------------------------------
// Name and prefix of the current event: the element's on tag events.
const std::string &curName(const WbxmlParser *w);
const std::string &curPrefix(const WbxmlParser *w);
bool curHasPrefix(const WbxmlParser *w);
DM_Status attrCheck(PXML_PullParser *p, uint32_t index);
std::string qualified(bool hasPrefix, const std::string &prefix, const std::string &local);
// Namespace name of a prefix, as bytes; found false when unbound.
DM_Status uriOf(WbxmlParser *w, bool hasPrefix, const std::string &prefix, std::string &out, bool &found);

// Paths that most documents take seldom or never stay out of line, so the
// per-event path stays short.
#if defined(__GNUC__)
#define WB_RARE __attribute__((noinline, cold))
#define WB_HOT inline __attribute__((always_inline))
#else
#define WB_RARE
#define WB_HOT inline
#endif

// The length of the zero-ended string at s, of which at most left bytes
// may be looked at (left when none of them is zero), and whether a carriage
// return comes before its end: the two tests a text of one string needs,
// in one pass over it.
WB_HOT uint32_t stringEnd(const char *s, uint32_t left, bool &cr)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), ret = _mm_set1_epi8('\r');
    for (; i + 16 <= left; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const unsigned z = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        const unsigned r = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ret)));
        if (z != 0) {
            cr = cr || (r & ((z & (0u - z)) - 1)) != 0;
            return i + static_cast<uint32_t>(__builtin_ctz(z));
        }
        cr = cr || r != 0;
    }
#endif
    for (; i < left; ++i) {
        if (s[i] == 0)
            return i;
        cr = cr || s[i] == '\r';
    }
    return left;
}

struct Reader {
    WbxmlParser *w;
    PXML_PullParser *p;

    // --- bytes -------------------------------------------------------------------
    // Makes at least need bytes (at most 8) available in the block.
    bool fill(uint32_t need)
    {
        if (w->blockLen - w->blockPos >= need)
            return true;
        uint32_t keep = w->blockLen - w->blockPos;
        if (w->mem != nullptr) {
            // The window takes in what a read of the rest of a block would.
            uint32_t want = WbxmlParser::kBlock - keep, left = w->memLen - w->memPos;
            uint32_t got = want < left ? want : left;
            w->memPos += got;
            w->blockPos = 0;
            w->blockLen = keep + got;
            w->block = w->mem + (w->memPos - w->blockLen);
            if (got < want)
                w->readStatus = PLANG_E_END_OF_STREAM;
            return w->blockLen >= need;
        }
        std::memmove(w->ownBlock, w->ownBlock + w->blockPos, keep);
        w->blockPos = 0;
        w->blockLen = keep;
        while (w->blockLen < need) {
            uint32_t got = 0;
            DM_Status st = PIO_ISTREAM_OPS(w->input)->read(w->input, w->ownBlock + w->blockLen,
                                                           WbxmlParser::kBlock - w->blockLen, &got);
            w->blockLen += got;
            if (st != PLANG_OK || got == 0) {
                w->readStatus = st != PLANG_OK ? st : PLANG_E_END_OF_STREAM;
                return w->blockLen >= need;
            }
        }
        return true;
    }
    DM_Status byte(uint8_t &b)
    {
        if (w->blockPos >= w->blockLen && !fill(1))
            return w->readStatus;
        b = w->block[w->blockPos++];
        return PLANG_OK;
    }
    // The next byte without taking it; false at the end of the input.
    bool peek(uint8_t &b)
    {
        if (w->blockPos >= w->blockLen && !fill(1))
            return false;
        b = w->block[w->blockPos];
        return true;
    }
    // An mb_u_int32: at most five bytes, and no more than 32 bits.
    DM_Status mbUint(uint32_t &v)
    {
        // Most are one or two bytes, read here when the block holds them.
        if (w->blockLen - w->blockPos >= 2) {
            uint8_t b0 = w->block[w->blockPos], b1 = w->block[w->blockPos + 1];
            if ((b0 & 0x80) == 0) {
                v = b0;
                w->blockPos++;
                return PLANG_OK;
            }
            if ((b1 & 0x80) == 0) {
                v = (static_cast<uint32_t>(b0 & 0x7F) << 7) | b1;
                w->blockPos += 2;
                return PLANG_OK;
            }
        }
        return mbUintLong(v);
    }
    WB_RARE DM_Status mbUintLong(uint32_t &v);
    // An announced length is checked against the limit and the bytes left
    // before anything is allocated for it, and filled as the bytes come.
    DM_Status readLength(uint32_t n, std::string &out);
    // readLength for a buffer input: the bytes stay where they are.
    DM_Status lendLength(uint32_t n, const char **at);
    // Appends an inline string.
    DM_Status inlineString(std::string &out)
    {
        size_t start = out.size();
        for (;;) {
            if (w->blockPos >= w->blockLen && !fill(1))
                return w->readStatus;
            const uint8_t *at = w->block + w->blockPos;
            uint32_t left = w->blockLen - w->blockPos;
            const void *zero = std::memchr(at, 0, left);
            uint32_t take = zero != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t *>(zero) - at) : left;
            if (out.size() - start + take > w->maxLength)
                return PLANG_E_TOO_LARGE;
            out.append(reinterpret_cast<const char *>(at), take);
            w->blockPos += take;
            if (zero != nullptr) {
                w->blockPos++;
                return PLANG_OK;
            }
        }
    }
    // The string-table entry at the offset that follows, where it lies.
    DM_Status lendTableString(const char **s, uint32_t *n)
    {
        uint32_t offset = 0;
        DM_Status st = mbUint(offset);
        if (st != PLANG_OK)
            return st;
        if (offset >= w->strtabLength)
            return PXML_E_STRTAB_OFFSET;
        *s = (w->strtabLent != nullptr ? w->strtabLent : w->strtab.data()) + offset;
        *n = static_cast<uint32_t>(strnlen(*s, w->strtabLength - offset));
        return PLANG_OK;
    }
    // An inline string of a buffer input that ends inside the window, where
    // it lies; false (nothing taken) when it does not, for inlineString to
    // read it as before.
    bool lendInline(const char **s, uint32_t *n, DM_Status &st)
    {
        st = PLANG_OK;
        if (w->blockPos >= w->blockLen && !fill(1)) {
            st = w->readStatus;
            return true;
        }
        const uint8_t *at = w->block + w->blockPos;
        const void *zero = std::memchr(at, 0, w->blockLen - w->blockPos);
        if (zero == nullptr)
            return false;
        uint32_t take = static_cast<uint32_t>(static_cast<const uint8_t *>(zero) - at);
        if (take > w->maxLength) {
            st = PLANG_E_TOO_LARGE;
            return true;
        }
        *s = reinterpret_cast<const char *>(at);
        *n = take;
        w->blockPos += take + 1;
        return true;
    }
    DM_Status tableString(uint32_t offset, std::string &out, DM_Status beyond)
    {
        // The table is kept with a zero byte after it, which is not part of it.
        if (offset >= w->strtabLength)
            return beyond;
        const char *s = (w->strtabLent != nullptr ? w->strtabLent : w->strtab.data()) + offset;
        out.append(s, strnlen(s, w->strtabLength - offset));
        return PLANG_OK;
    }
    // Appends the string-table entry at the offset that follows.
    DM_Status tableStringAt(std::string &out, DM_Status beyond)
    {
        uint32_t offset = 0;
        DM_Status st = mbUint(offset);
        return st != PLANG_OK ? st : tableString(offset, out, beyond);
    }

    // --- header ------------------------------------------------------------------
    WB_RARE DM_Status readHeader(const PXML_WbxmlLanguage *set, bool outer);
    DM_Status setLanguage(const PXML_WbxmlLanguage *lang);

    // --- prolog ------------------------------------------------------------------
    WB_RARE DM_Status doctype();

    // --- texts -------------------------------------------------------------------
    // Opaque data of the current context: what it adds to a text, and whether
    // it is binary.
    WB_RARE DM_Status opaque(bool inAttribute, const std::string &attrName, std::string &out, bool &binary, bool &embedded);
    bool integerElement() const;
    DM_Status integer(const std::string &data, std::string &out);
    DM_Status date(const std::string &data, std::string &out);
    // An extension token and its operand; what it adds to a text.
    WB_RARE DM_Status extension(uint8_t t, std::string &out);
    // Would this opaque data join a text? Binary data and an embedded
    // document stand alone.
    bool opaqueJoins() const;
    bool isStringToken(uint8_t t) const;
    DM_Status stringToken(uint8_t t, std::string &out, bool &binary, bool &embedded);
    WB_RARE DM_Status replaceEntities(std::string &s);
    // The first string token t was read: joins the ones that follow and
    // reports the text. Returns with *event 0 when nothing is to report.
    DM_Status text(uint8_t t, uint32_t *event);
    WB_RARE DM_Status nextPiece(uint32_t *event);

    // --- embedded documents ------------------------------------------------------
    WB_RARE DM_Status startEmbedded();
    WB_RARE void endEmbedded();

    // --- tags and attributes -----------------------------------------------------
    DM_Status addNamespace(const Attr &a);
    WB_RARE DM_Status finishAttr(const std::string &qname, std::string &value);
    // Attributes up to their END; for a processing instruction the first
    // attribute's name is the target and its value the data.
    WB_RARE DM_Status attributes(bool pi);
    WB_RARE DM_Status processingInstruction(uint32_t *event);
    DM_Status startTag(uint8_t t, uint32_t *event);
    DM_Status endTag(uint32_t *event);
    // Work left from the last event; true when it produced this event.
    DM_Status afterEndTag();
    WB_RARE DM_Status epilog(uint32_t *event);
    // What the last events left to report: text pieces, an expanded entity.
    WB_RARE DM_Status pending(uint32_t *event);
    DM_Status content(uint32_t *event);
    // The events most of a document is made of, read without the full
    // reader: an END, a text that is one string, or a tag of the tag table
    // without attributes inside the root element (after a SWITCH_PAGE too),
    // when nothing is pending and no option or declaration asks for more.
    // Only in a document of its own (not an embedded one) and with no
    // namespace declared, which the caller has seen to.
    // 0 when the event needs the full reader (nothing of it taken yet).
    // Allocates nothing and cannot fail.
    // A text of one string that text() would lend as it is: taken only
    // when all of it and the token after it are in view, else 0.
    WB_HOT uint32_t quickText(uint8_t t)
    {
        if (!p->param.whiteSpaceInText || p->param.entityMode == 2 || isSyncMLWithDevInf(w->publicId))
            return 0;
        uint32_t at = w->blockPos;
        const char *s = nullptr;
        uint32_t n = 0;
        bool cr = false;
        if (!quickString(t, at, s, n, cr) || at >= w->blockLen)
            return 0;
        // A string token after it joins the text; opaque data may, which
        // the full reader judges.
        uint8_t next = w->block[at];
        if (next == kStrI || next == kStrT)
            return kJoined;
        if (isExt(next) || next == kOpaque)
            return 0;
        if (cr && p->param.normalizeLineEnds)
            return 0;
        w->blockPos = at;
        w->text.clear();
        w->textLent = s;
        w->textLentSize = n;
        w->textMode = 1;
        return PXML_TEXT;
    }
    // The string token t at at (STR_I or STR_T), where it lies: its n bytes
    // at s, at moved past it, cr set when they hold a carriage return; false
    // when it is not all in view or the full reader is to judge it.
    WB_HOT bool quickString(uint8_t t, uint32_t &at, const char *&s, uint32_t &n, bool &cr) const
    {
        at++;
        if (t == kStrI) {
            if (w->mem == nullptr || at >= w->blockLen)
                return false;
            s = reinterpret_cast<const char *>(w->block + at);
            uint32_t left = w->blockLen - at;
            n = stringEnd(s, left, cr);
            if (n == left || n > w->maxLength)
                return false;
            at += n + 1;
            return true;
        }
        if (at + 2 > w->blockLen)
            return false;
        uint8_t b0 = w->block[at], b1 = w->block[at + 1];
        uint32_t offset = 0;
        if ((b0 & 0x80) == 0) {
            offset = b0;
            at += 1;
        } else if ((b1 & 0x80) == 0) {
            offset = (static_cast<uint32_t>(b0 & 0x7F) << 7) | b1;
            at += 2;
        } else {
            return false;
        }
        if (offset >= w->strtabLength)
            return false;
        s = (w->strtabLent != nullptr ? w->strtabLent : w->strtab.data()) + offset;
        n = stringEnd(s, w->strtabLength - offset, cr);
        return true;
    }
    // What quickText answers for a text of more than one string: nothing of
    // it taken, for quickJoined, whose work stays out of the path of the
    // texts of one string.
    static constexpr uint32_t kJoined = 0xFFFFFFFCu;
    // A text of strings that follow one another (as an encoder that keeps
    // every repeated piece of a text in the string table writes it), joined
    // into the text string as text() joins them, when all of them and the
    // token after them are in view and the string has room for them; else
    // 0, nothing taken.
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    uint32_t quickJoined()
    {
        constexpr uint32_t kMost = 16;
        const char *piece[kMost];
        uint32_t size[kMost], count = 0;
        size_t total = 0;
        uint32_t at = w->blockPos;
        bool cr = false;
        for (;;) {
            if (at >= w->blockLen)
                return 0;
            uint8_t t = w->block[at];
            if (t != kStrI && t != kStrT)
                break;
            if (count == kMost || !quickString(t, at, piece[count], size[count], cr))
                return 0;
            total += size[count++];
        }
        if (isExt(w->block[at]) || w->block[at] == kOpaque)
            return 0;
        if ((cr && p->param.normalizeLineEnds) || total > w->text.capacity())
            return 0;
        // Within the string's room: nothing is allocated.
        w->text.assign(piece[0], size[0]);
        for (uint32_t i = 1; i < count; ++i)
            w->text.append(piece[i], size[i]);
        w->blockPos = at;
        w->textMode = 1;
        return PXML_TEXT;
    }
    // What quickEvent<true> answers for a text or a SWITCH_PAGE: their
    // reading needs more registers than the ENDs and tags, so the caller
    // goes on to a part of its own for them and keeps its own part free of
    // register saves. Nothing of the event is taken yet.
    static constexpr uint32_t kLeafTag = 0xFFFFFFFDu, kLeafText = 0xFFFFFFFEu, kLeafSwitch = 0xFFFFFFFFu;
    // Leaf: read only ENDs and tags, which need no call, for a caller that
    // keeps no frame; texts and switches answer kLeafText / kLeafSwitch.
    template <bool Leaf>
    WB_HOT uint32_t quickEvent()
    {
        if (w->afterEnd) {
            // Leaving the root ends the content: the full reader does that.
            if (p->depth <= 1)
                return 0;
            w->afterEnd = 0;
            p->depth--;
            p->attributeCount = 0;
            w->elemCount--;
            w->attrCount = 0;
        }
        if (w->blockPos >= w->blockLen)
            return 0;
        uint8_t t = w->block[w->blockPos];
        if (t == kStrI || t == kStrT) {
            if (Leaf)
                return kLeafText;
            uint32_t ev = quickText(t);
            return ev == kJoined ? quickJoined() : ev;
        }
        if (t == kEnd) {
            if (w->elemCount == 0)
                return 0;
            w->blockPos++;
            w->tag = &w->elems[w->elemCount - 1];
            w->afterEnd = 1;
            return PXML_END_TAG;
        }
        if (t == kSwitchPage)
            return Leaf ? kLeafSwitch : quickSwitch<false>();
        if (Leaf)
            return kLeafTag;
        return quickPlainTag(t);
    }
    // A tag byte of the current page.
    WB_HOT uint32_t quickPlainTag(uint8_t t)
    {
        // Below 0x80 and past the global tokens: a tag of the table.
        if (!quickTag(t))
            return 0;
        const Name *n = w->index->tag(w->tagPage, t & 0x3F);
        if (n == nullptr || n->pageRoot)
            return 0;
        return quickStart(1, t, n, 0);
    }
    // Whether a tag byte may be read by the short path: a tag of the table
    // without attributes, inside the root element, with room for its record.
    WB_HOT bool quickTag(uint8_t t) const
    {
        return t < 0x80 && (t & 0x3F) > kLiteral && !p->param.namespaces && !w->nsAttrPending && p->depth != 0 &&
               w->elemCount < w->elemRecords;
    }
    // A SWITCH_PAGE and the tag it comes for (in a SyncML document about a
    // third of the tags), with the namespace attribute a change of page
    // gives the tag, when that fits the strings the attribute and the
    // namespace already hold; else 0, nothing taken.
    template <bool Leaf>
    WB_HOT uint32_t quickSwitch()
    {
        if (w->blockLen - w->blockPos < 3)
            return 0;
        uint8_t page = w->block[w->blockPos + 1], t = w->block[w->blockPos + 2];
        if (!quickTag(t))
            return 0;
        const Name *n = w->index->tag(page, t & 0x3F);
        if (n == nullptr || n->pageRoot)
            return 0;
        const Name *ns = nullptr;
        if (w->language->namespaces != nullptr && page != w->tagPage && page != w->nsKeepPage)
            ns = w->index->pageNamespace(page);
        if (ns == nullptr) {
            w->tagPage = page;
            return quickStart(3, t, n, 0);
        }
        // The strings hold the attribute already from the last such switch.
        if (w->nsAttrFrom == ns->s && !p->param.normalizeAttrValues) {
            w->tagPage = page;
            return quickStart(3, t, n, 1);
        }
        return Leaf ? 0 : quickSwitchNs(page, t, n, ns);
    }
    // quickSwitch for a change of page that gives the tag the namespace
    // attribute: its strings' work stays out of the path of the others.
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    uint32_t quickSwitchNs(uint8_t page, uint8_t t, const Name *n, const Name *ns)
    {
        if (p->param.normalizeAttrValues || w->attrs.empty())
            return 0;
        // A document switches between the same few pages: the strings
        // mostly hold the name already.
        std::string &cur = w->currentNs;
        Attr &a = w->attrs[0];
        bool curSame = sameText(cur, ns), valueSame = sameText(a.value, ns);
        if ((!curSame && cur.capacity() < ns->n) || (!valueSame && a.value.capacity() < ns->n))
            return 0;
        if (!curSame)
            cur.assign(ns->s, ns->n);
        if (!valueSame)
            a.value.assign(ns->s, ns->n);
        static const char kXmlns[] = "xmlns";
        if (a.localName.size() != 5 || std::memcmp(a.localName.data(), kXmlns, 5) != 0)
            a.localName.assign(kXmlns, 5);   // within the string's own room
        a.prefix.clear();
        a.hasPrefix = false;
        w->nsAttrFrom = ns->s;
        w->tagPage = page;
        return quickStart(3, t, n, 1);
    }
    static bool sameText(const std::string &s, const Name *n)
    {
        return s.size() == n->n && std::memcmp(s.data(), n->s, n->n) == 0;
    }
    // The start tag of tag byte t, name n, after skip bytes; attrs is the
    // count of attributes already in their records.
    WB_HOT uint32_t quickStart(uint32_t skip, uint8_t t, const Name *n, uint32_t attrs)
    {
        w->blockPos += skip;
        Elem &e = w->elems[w->elemCount++];
        static_cast<ElemHead &>(e) = n->head;
        e.table = n;
        p->depth++;
        w->tag = &e;
        w->attrCount = attrs;
        p->attributeCount = attrs;
        if ((t & 0x40) == 0) {
            p->pendingEnd = 1;
            w->quick = 0;
        }
        return PXML_START_TAG;
    }
    WB_RARE DM_Status prolog(uint32_t *event);
};

// What the entry points and the getters share.
void freeDocument(WbxmlParser *w);
void setDefaults(WbxmlParser *w);
void dropInput(WbxmlParser *w);
extern const PXML_PullParserOps kWbxmlOps;

} // namespace pwbxml

// The entry points of the operation table.
extern "C" {
DM_Status PXML_WBXML_PullParser_setURL_FI(PXML_PullParser *p, const PLang_UChar *url);
DM_Status PXML_WBXML_PullParser_setInputSource_FI(PXML_PullParser *p, PIO_IStream *stream);
DM_Status PXML_WBXML_PullParser_setInputSourceBuffer_FI(PXML_PullParser *p, const uint8_t *bytes, uint32_t length, uint32_t copy);
DM_Status PXML_WBXML_PullParser_next_FI(PXML_PullParser *p, uint32_t *event);
DM_Status PXML_WBXML_PullParser_resetPullParser_FI(PXML_PullParser *p);
DM_Status PXML_WBXML_PullParser_destroyPullParser_FI(PXML_PullParser *p);
DM_Status PXML_WBXML_PullParser_expandEntity_FI(PXML_PullParser *p);
}
