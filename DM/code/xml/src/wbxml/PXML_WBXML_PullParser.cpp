// The WBXML pull parser: header, string table, global tokens, tags,
// attributes and texts of WAP Binary XML, with the language bindings of
// WML variables, WV-CSP integers and extension strings, DRMREL key values,
// SI/EMN dates and a DevInf document carried inside SyncML 1.0/1.1.
#include "PXML_WBXML_PullParser.h"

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
#include "WbxmlParser.hpp"
#include "XmlParserOps.hpp"

using pwbxml::appendUtf8;
using pwbxml::Attr;
using pwbxml::Elem;
using pwbxml::WbxmlParser;
using pwbxml::wp;

namespace {

constexpr uint32_t kInputBuffer = 4000;
constexpr uint8_t kSwitchPage = 0x00, kEnd = 0x01, kEntity = 0x02, kStrI = 0x03, kLiteral = 0x04;
constexpr uint8_t kPi = 0x43, kStrT = 0x83, kOpaque = 0xC3;

const char kDevInfWbxml[] = "application/vnd.syncml-devinf+wbxml";
const char kDevInfXml[] = "application/vnd.syncml-devinf+xml";

bool isExt(uint8_t t)
{
    return (t >= 0x40 && t <= 0x42) || (t >= 0x80 && t <= 0x82) || (t >= 0xC0 && t <= 0xC2);
}

bool isLiteralTag(uint8_t t)
{
    return (t & 0x3F) == kLiteral;
}

template <size_t N>
bool is(const std::string &s, const char (&lit)[N])
{
    return s.size() == N - 1 && std::memcmp(s.data(), lit, N - 1) == 0;
}

// The elements whose page's namespace they declare: SyncML, DevInf, MetInf.
bool isRootOfPage(const std::string &name)
{
    switch (name[0]) {
    case 'S': return is(name, "SyncML");
    case 'D': return is(name, "DevInf");
    case 'M': return is(name, "MetInf");
    default: return false;
    }
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isWml(uint32_t id)
{
    return id == 0x02 || id == 0x04 || id == 0x09 || id == 0x0A;
}

bool isSyncMLWithDevInf(uint32_t id)
{
    return id == PXML_WBXML_PUBID_SYNCML10 || id == PXML_WBXML_PUBID_SYNCML11;
}

uint8_t keepPageFor(uint32_t id)
{
    if (id >= 0xFD1 && id <= 0xFD4)
        return 0;
    if (id == PXML_WBXML_PUBID_SYNCML12)
        return 2;
    return id == PXML_WBXML_PUBID_UNKNOWN ? 1 : 0;
}


// Well-formed UTF-8 decoded straight into a new UTF-16 string; false when
// the bytes are not (the charset layer then judges them).
bool decodeUtf8(const std::string &s, PLang_UChar **out)
{
    auto *u = static_cast<PLang_UChar *>(std::malloc((s.size() + 1) * sizeof(PLang_UChar)));
    if (u == nullptr)
        return false;
    size_t k = 0;
    const auto *b = reinterpret_cast<const unsigned char *>(s.data());
    // Texts are mostly ASCII: then every byte is its unit. The units are
    // written while the bytes are tested, eight at a time; a byte with its
    // high bit set sends the whole string to the decoding below.
    const size_t n = s.size();
    uint64_t high = 0;
    size_t i8 = 0;
    for (; i8 + 8 <= n; i8 += 8) {
        uint64_t eight = 0;
        std::memcpy(&eight, b + i8, 8);
        high |= eight;
        u[i8] = b[i8];
        u[i8 + 1] = b[i8 + 1];
        u[i8 + 2] = b[i8 + 2];
        u[i8 + 3] = b[i8 + 3];
        u[i8 + 4] = b[i8 + 4];
        u[i8 + 5] = b[i8 + 5];
        u[i8 + 6] = b[i8 + 6];
        u[i8 + 7] = b[i8 + 7];
    }
    for (; i8 < n; ++i8) {
        high |= b[i8];
        u[i8] = b[i8];
    }
    if ((high & 0x8080808080808080ull) == 0) {
        u[n] = 0;
        *out = u;
        return true;
    }
    for (size_t i = 0; i < n;) {
        uint32_t c = b[i];
        if (c < 0x80) {
            u[k++] = static_cast<PLang_UChar>(c);
            ++i;
            continue;
        }
        int more = c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : -1;
        if (more < 0 || i + static_cast<size_t>(more) >= n) {
            std::free(u);
            return false;
        }
        uint32_t v = c & (0x3F >> more);
        for (int j = 1; j <= more; ++j) {
            uint32_t t = b[i + j];
            if ((t & 0xC0) != 0x80) {
                std::free(u);
                return false;
            }
            v = (v << 6) | (t & 0x3F);
        }
        bool overlong = (more == 2 && v < 0x800) || (more == 3 && v < 0x10000);
        if (overlong || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
            std::free(u);
            return false;
        }
        if (v > 0xFFFF) {
            v -= 0x10000;
            u[k++] = static_cast<PLang_UChar>(0xD800 + (v >> 10));
            u[k++] = static_cast<PLang_UChar>(0xDC00 + (v & 0x3FF));
        } else {
            u[k++] = static_cast<PLang_UChar>(v);
        }
        i += static_cast<size_t>(more) + 1;
    }
    u[k] = 0;
    *out = u;
    return true;
}

DM_Status widenAscii(const std::string &s, PLang_UChar **out)
{
    auto *u = static_cast<PLang_UChar *>(std::malloc((s.size() + 1) * sizeof(PLang_UChar)));
    if (u == nullptr)
        return PXML_E_NO_MEMORY;
    const auto *b = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0, n = s.size(); i < n; ++i)
        u[i] = b[i];
    u[s.size()] = 0;
    *out = u;
    return PLANG_OK;
}

// A UTF-16 string from bytes of the parser's charset.
DM_Status toU(const WbxmlParser *w, const std::string &s, PLang_UChar **out)
{
    uint32_t n = 0;
    if (w->head.charset == PLANG_CHARSET_UTF8) {
        if (decodeUtf8(s, out))
            return PLANG_OK;
        return PLang_UString_createUString(s.data(), static_cast<uint32_t>(s.size()), out, &n);
    }
    return PLang_UString_createUStringFromCharset(s.data(), static_cast<uint32_t>(s.size()), w->head.charset, out, &n);
}

// Bytes of the parser's charset from a UTF-16 string.
DM_Status fromU(uint32_t charset, const PLang_UChar *u, std::string &out)
{
    out.clear();
    if (u == nullptr)
        return PLANG_OK;
    uint32_t n = 0;
    while (u[n] != 0)
        ++n;
    if (n == 0)
        return PLANG_OK;
    if (charset == PLANG_CHARSET_UTF8) {
        bool paired = true;
        for (uint32_t i = 0; i < n && paired; ++i) {
            uint32_t c = u[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                paired = false;
            } else {
                appendUtf8(out, c);
            }
        }
        if (paired)
            return PLANG_OK;
        out.clear();   // a lone surrogate: the charset layer judges it
    }
    PLang_Char *b = nullptr;
    uint32_t bn = 0;
    DM_Status st = PLang_UString_getBytes(u, n, charset, &b, &bn);
    if (st != PLANG_OK)
        return st;
    out.assign(b, bn);
    PLang_String_destoryString(b);
    return PLANG_OK;
}

DM_Status giveBytes(const std::string &s, PLang_Char **out, uint32_t *length)
{
    auto *b = static_cast<PLang_Char *>(std::malloc(s.size() + 1));
    if (b == nullptr)
        return PXML_E_NO_MEMORY;
    if (!s.empty())
        std::memcpy(b, s.data(), s.size());
    b[s.size()] = 0;
    *out = b;
    *length = static_cast<uint32_t>(s.size());
    return PLANG_OK;
}

// The namespace name of a tag code page into out; false when it has none.
bool pageNamespace(const WbxmlParser *w, uint32_t page, std::string &out)
{
    const pwbxml::Name *n = w->index->pageNamespace(page);
    if (n == nullptr)
        return false;
    out.clear();
    out.append(n->s, n->n);
    return true;
}

// Splits a qualified name: no colon or a leading colon keeps it whole;
// more than one colon, or a trailing one, is not a qualified name.
DM_Status splitName(const std::string &q, std::string &prefix, bool &hasPrefix, std::string &local)
{
    size_t colon = q.find(':');
    if (colon == std::string::npos || colon == 0) {
        local = q;
        prefix.clear();
        hasPrefix = false;
        return PLANG_OK;
    }
    if (q.find(':', colon + 1) != std::string::npos || colon == q.size() - 1)
        return PXML_E_NOT_WELL_FORMED;
    prefix.assign(q, 0, colon);
    local.assign(q, colon + 1, std::string::npos);
    hasPrefix = true;
    return PLANG_OK;
}

// Paths that most documents take seldom or never stay out of line, so the
// per-event path stays short.
#if defined(__GNUC__)
#define WB_RARE __attribute__((noinline, cold))
#else
#define WB_RARE
#endif

struct Reader {
    WbxmlParser *w;
    PXML_PullParser *p;

    // --- bytes ---------------------------------------------------------------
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

    WB_RARE DM_Status mbUintLong(uint32_t &v)
    {
        uint64_t acc = 0;
        for (int i = 0; i < 5; ++i) {
            uint8_t b = 0;
            if (byte(b) != PLANG_OK)
                return PXML_E_MB_UINT32;
            acc = (acc << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) {
                if (acc > 0xFFFFFFFFull)
                    return PXML_E_MB_UINT32;
                v = static_cast<uint32_t>(acc);
                return PLANG_OK;
            }
        }
        return PXML_E_MB_UINT32;
    }

    // An announced length is checked against the limit and the bytes left
    // before anything is allocated for it, and filled as the bytes come.
    DM_Status readLength(uint32_t n, std::string &out)
    {
        out.clear();
        if (n > w->maxLength)
            return PLANG_E_TOO_LARGE;
        uint32_t avail = 0, held = w->blockLen - w->blockPos;
        if (w->mem != nullptr) {
            if (held < n && static_cast<uint64_t>(w->memLen - w->memPos) + held < n)
                return PLANG_E_END_OF_STREAM;
            uint32_t first = held < n ? held : n;
            out.assign(reinterpret_cast<const char *>(w->block) + w->blockPos, first);
            w->blockPos += first;
            uint32_t rest = n - first;
            out.append(reinterpret_cast<const char *>(w->mem) + w->memPos, rest);
            w->memPos += rest;
            return PLANG_OK;
        }
        if (held < n && PIO_ISTREAM_OPS(w->input)->getAvailable(w->input, &avail) == PLANG_OK &&
            static_cast<uint64_t>(avail) + held < n)
            return PLANG_E_END_OF_STREAM;
        uint32_t first = held < n ? held : n;
        out.assign(reinterpret_cast<const char *>(w->block) + w->blockPos, first);
        w->blockPos += first;
        while (out.size() < n) {
            size_t have = out.size();
            size_t chunk = n - have < 65536 ? n - have : 65536;
            out.resize(have + chunk);
            DM_Status st = PIO_ISTREAM_OPS(w->input)->readFully(
                w->input, reinterpret_cast<uint8_t *>(&out[have]), static_cast<uint32_t>(chunk));
            if (st != PLANG_OK) {
                out.clear();
                return st;
            }
        }
        return PLANG_OK;
    }

    // readLength for a buffer input: the bytes stay where they are.
    DM_Status lendLength(uint32_t n, const char **at)
    {
        if (n > w->maxLength)
            return PLANG_E_TOO_LARGE;
        uint32_t held = w->blockLen - w->blockPos;
        if (held < n && static_cast<uint64_t>(w->memLen - w->memPos) + held < n)
            return PLANG_E_END_OF_STREAM;
        *at = reinterpret_cast<const char *>(w->block) + w->blockPos;
        uint32_t first = held < n ? held : n;
        w->blockPos += first;
        w->memPos += n - first;
        return PLANG_OK;
    }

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

    // --- header ----------------------------------------------------------------
    WB_RARE DM_Status readHeader(const PXML_WbxmlLanguage *set, bool outer)
    {
        uint8_t version = 0;
        DM_Status st = byte(version);
        if (st != PLANG_OK)
            return st;
        uint32_t pubId = 0, pubIndex = 0, mib = 0, len = 0;
        if ((st = mbUint(pubId)) != PLANG_OK)
            return st;
        if (pubId == 0 && (st = mbUint(pubIndex)) != PLANG_OK)
            return st;
        if (version != 0 && (st = mbUint(mib)) != PLANG_OK)
            return st;
        if ((st = mbUint(len)) != PLANG_OK)
            return st;
        w->strtab.clear();
        w->strtabLent = nullptr;
        w->strtabLength = 0;
        if (len != 0 && (st = w->mem != nullptr ? lendLength(len, &w->strtabLent) : readLength(len, w->strtab)) != PLANG_OK)
            return st;
        w->strtabLength = len;
        w->strtab.push_back('\0');
        w->publicIdIndex = pubId == 0 ? static_cast<int32_t>(pubIndex) : -1;

        // A set of one language fixes it; otherwise the set is searched.
        const PXML_WbxmlLanguage *lang = nullptr;
        bool fixed = set[0].publicId != nullptr && set[1].publicId == nullptr;
        if (fixed) {
            lang = set;
        } else if (pubId != 0) {
            lang = PXML_wbxmlTablesSearchTableWithPublicID(set, pubId);
        }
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
        if ((st = setLanguage(lang)) != PLANG_OK)
            return st;
        w->publicId = pubId;
        w->nsKeepPage = keepPageFor(pubId);
        w->tagPage = w->attrPage = 0;
        if (!outer)
            return PLANG_OK;
        w->version = version;
        w->charsetMib = version != 0 ? static_cast<int32_t>(mib) : -1;
        if (version == 0)
            return PXML_E_CHARSET;
        PLang_UChar *cname = nullptr;
        if ((st = PXML_wbxmlGetPUCharCharset(mib, &cname)) != PLANG_OK)
            return st;
        uint32_t id = PLANG_CHARSET_UNKNOWN;
        st = PLang_CharsetName_getCharsetNameFromUStr(cname, &id);
        PLang_UString_destoryUString(cname);
        if (st != PLANG_OK)
            return PXML_E_CHARSET;
        p->declaredCharset = id;
        p->version = 0;
        return PLANG_OK;
    }

    DM_Status setLanguage(const PXML_WbxmlLanguage *lang)
    {
        const pwbxml::LangIndex *ix = pwbxml::sharedIndex(lang);
        pwbxml::LangIndex *own = nullptr;
        if (ix == nullptr) {
            if ((own = pwbxml::buildIndex(lang)) == nullptr)
                return PXML_E_NO_MEMORY;
            ix = own;
        }
        if (w->ownIndex != w->savedOwnIndex)
            delete w->ownIndex;
        w->ownIndex = own;
        w->language = lang;
        w->index = ix;
        return PLANG_OK;
    }

    // --- prolog ----------------------------------------------------------------
    WB_RARE DM_Status doctype()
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
        w->prologPIsPending = peek(b) && b == kPi;
        return PLANG_OK;
    }

    // --- texts -----------------------------------------------------------------
    // Opaque data of the current context: what it adds to a text, and whether
    // it is binary.
    WB_RARE DM_Status opaque(bool inAttribute, const std::string &attrName, std::string &out, bool &binary, bool &embedded)
    {
        binary = embedded = false;
        if (w->version == 0)
            return PXML_E_CHARSET;
        uint32_t len = 0;
        if (mbUint(len) != PLANG_OK)
            return PXML_E_OPAQUE_LENGTH;
        if (len == 0)
            return PLANG_OK;
        uint32_t id = w->publicId;
        if (!inAttribute && isSyncMLWithDevInf(id) && !w->embedded && len >= 4) {
            if (!fill(4))
                return w->readStatus;
            const uint8_t *b = w->block + w->blockPos;
            if (b[1] == 0 || (b[0] >= 1 && b[0] <= 3 && b[1] == 0x9F && (b[2] == 0x52 || b[2] == 0x54))) {
                embedded = true;
                return startEmbedded();
            }
        }
        std::string data;
        DM_Status st = readLength(len, data);
        if (st != PLANG_OK)
            return st;
        if (id == 0x0E) {
            if (!inAttribute && w->elemCount > 0 && is(w->elems[w->elemCount - 1].qualified(), "ds:KeyValue")) {
                PLang_Char *b64 = nullptr;
                uint32_t bn = 0;
                if ((st = PUtil_Base64Codec_encode(reinterpret_cast<const uint8_t *>(data.data()),
                                                   static_cast<uint32_t>(data.size()), &b64, &bn)) != PLANG_OK)
                    return st;
                out.append(b64, bn);
                PLang_String_destoryString(b64);
            }
            return PLANG_OK;
        }
        if (id == 0x0D || id == 0x05) {
            if (inAttribute && (attrName == "created" || attrName == "si-expires" || attrName == "timestamp"))
                return date(data, out);
            return PLANG_OK;
        }
        if (id == 0x01 || id == 0x10) {
            if (!inAttribute && integerElement() && data.size() <= 8)
                return integer(data, out);
            out += data;
            return PLANG_OK;
        }
        if (inAttribute) {
            out += data;
            return PLANG_OK;
        }
        binary = true;
        out += data;
        return PLANG_OK;
    }

    bool integerElement() const
    {
        if (w->elemCount == 0)
            return false;
        const Elem &e = w->elems[w->elemCount - 1];
        int t = e.token;
        switch (e.page) {
        case 0: return t == 0x0B || t == 0x0F || t == 0x1A || t == 0x3C;
        case 1: return t == 0x1C || (t >= 0x25 && t <= 0x28) || t == 0x32;
        case 3: return t == 0x05 || t == 0x06 || (t >= 0x0C && t <= 0x0E) || t == 0x12 || t == 0x13;
        case 5: return t == 0x05 || t == 0x09 || t == 0x32;
        case 9: return t == 0x08 || t == 0x0A;
        default: return false;
        }
    }

    DM_Status integer(const std::string &data, std::string &out)
    {
        uint64_t v = 0;
        for (unsigned char c : data)
            v = (v << 8) | c;
        const Elem &e = w->elems[w->elemCount - 1];
        char digits[24];
        if (e.page == 1 && e.token == 0x26) {
            // A hexadecimal text, read back as the same number.
            std::snprintf(digits, sizeof digits, "0x%llX", static_cast<unsigned long long>(v));
        } else {
            std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(v));
        }
        out += digits;
        return PLANG_OK;
    }

    DM_Status date(const std::string &data, std::string &out)
    {
        static const char kHex[] = "0123456789ABCDEF";
        std::string d;
        for (unsigned char c : data) {
            d += kHex[c >> 4];
            d += kHex[c & 0x0F];
        }
        if (d.size() != 8 && d.size() != 10 && d.size() != 12 && d.size() != 14)
            return PXML_E_DATE;
        d.append(14 - d.size(), '0');
        out += d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + d.substr(8, 2) + ":" +
               d.substr(10, 2) + ":" + d.substr(12, 2) + "Z";
        return PLANG_OK;
    }

    // An extension token and its operand; what it adds to a text.
    WB_RARE DM_Status extension(uint8_t t, std::string &out)
    {
        uint32_t id = w->publicId;
        uint8_t n = t & 0x03;
        DM_Status st;
        if (isWml(id)) {
            if (t >= 0xC0)
                return PXML_E_WML_EXT;
            std::string var;
            st = t < 0x80 ? inlineString(var) : tableStringAt(var, PXML_E_STRTAB_OFFSET);   // into an empty string
            if (st != PLANG_OK)
                return st;
            static const char *const kModes[] = {":escape", ":unesc", ":noesc"};
            out += "$(" + var + kModes[n] + ")";
            return PLANG_OK;
        }
        if (id == 0x10) {
            if (t != 0x80)
                return PXML_E_EXT_NOT_ALLOWED;
            uint32_t index = 0;
            if ((st = mbUint(index)) != PLANG_OK)
                return st;
            if (w->language->exts == nullptr)
                return PXML_E_NO_EXT_TABLE;
            for (const PXML_WbxmlExtEntry *e = w->language->exts; e->text != nullptr; ++e)
                if (e->index == index) {
                    std::string s;
                    if ((st = fromU(p->charset, e->text, s)) != PLANG_OK)
                        return st;
                    out += s;
                    break;
                }
            return PLANG_OK;
        }
        // Other languages define no extensions: the operand is read so that
        // its bytes are not taken for tokens, and nothing is added.
        std::string skip;
        if (t < 0x80)
            return inlineString(skip);
        if (t < 0xC0) {
            uint32_t index = 0;
            return mbUint(index);
        }
        return PLANG_OK;
    }

    // Would this opaque data join a text? Binary data and an embedded
    // document stand alone.
    bool opaqueJoins() const
    {
        uint32_t id = w->publicId;
        return id == 0x0E || id == 0x0D || id == 0x05 || id == 0x01 || id == 0x10;
    }

    bool isStringToken(uint8_t t) const
    {
        return t == kStrI || t == kStrT || isExt(t) || (t == kOpaque && opaqueJoins());
    }

    DM_Status stringToken(uint8_t t, std::string &out, bool &binary, bool &embedded)
    {
        binary = embedded = false;
        DM_Status st;
        if (t == kStrI || t == kStrT) {
            size_t start = out.size();
            st = t == kStrI ? inlineString(out) : tableStringAt(out, PXML_E_STRTAB_OFFSET);
            if (st != PLANG_OK)
                return st;
            if (t == kStrI && isSyncMLWithDevInf(w->publicId) && out.size() - start == sizeof kDevInfWbxml - 1 &&
                out.compare(start, std::string::npos, kDevInfWbxml) == 0)
                out.replace(start, std::string::npos, kDevInfXml);
            if (p->param.entityMode == 2 && out.find('&', start) != std::string::npos) {
                std::string piece = out.substr(start);
                if ((st = replaceEntities(piece)) != PLANG_OK)
                    return st;
                out.replace(start, std::string::npos, piece);
            }
            return PLANG_OK;
        }
        if (isExt(t))
            return extension(t, out);
        return opaque(false, std::string(), out, binary, embedded);
    }

    WB_RARE DM_Status replaceEntities(std::string &s)
    {
        PLang_UChar *u = nullptr;
        DM_Status st = toU(w, s, &u);
        if (st != PLANG_OK)
            return st;
        st = PXML_Pullparser_replaceEntity(p, &u);
        if (st == PLANG_OK)
            st = fromU(p->charset, u, s);
        PLang_UString_destoryUString(u);
        return st;
    }

    // The first string token t was read: joins the ones that follow and
    // reports the text. Returns with *event 0 when nothing is to report.
    DM_Status text(uint8_t t, uint32_t *event)
    {
        std::string &out = w->text;
        out.clear();
        bool binary = false, embedded = false;
        DM_Status st = stringToken(t, out, binary, embedded);
        if (st != PLANG_OK)
            return st;
        if (embedded) {
            *event = 0;
            return PLANG_OK;
        }
        uint8_t next = 0;
        if (t == kOpaque && out.empty() && !(peek(next) && isStringToken(next))) {
            *event = 0;   // opaque data that gives no text
            return PLANG_OK;
        }
        if (binary) {
            w->textMode = 2;
            *event = PXML_CDSECT;
            return PLANG_OK;
        }
        while (peek(next) && isStringToken(next)) {
            w->blockPos++;
            if ((st = stringToken(next, out, binary, embedded)) != PLANG_OK)
                return st;
        }
        w->textMode = 1;
        if (p->param.normalizeLineEnds && std::memchr(out.data(), '\r', out.size()) != nullptr) {
            std::string n;
            for (size_t i = 0; i < out.size(); ++i) {
                if (out[i] == '\r') {
                    n += '\n';
                    if (i + 1 < out.size() && out[i + 1] == '\n')
                        ++i;
                } else {
                    n += out[i];
                }
            }
            out.swap(n);
        }
        if (p->param.whiteSpaceInText) {
            *event = PXML_TEXT;
            return PLANG_OK;
        }
        bool allSpace = true;
        for (char c : out)
            if (!isSpace(c)) {
                allSpace = false;
                break;
            }
        if (allSpace) {
            *event = PXML_IGNORABLE_WHITESPACE;
            return PLANG_OK;
        }
        w->pieces.clear();
        w->pieceNext = 0;
        for (size_t i = 0; i < out.size();) {
            size_t j = i;
            bool ws = isSpace(out[i]);
            while (j < out.size() && isSpace(out[j]) == ws)
                ++j;
            w->pieces.emplace_back(out, i, j - i);
            i = j;
        }
        return nextPiece(event);
    }

    WB_RARE DM_Status nextPiece(uint32_t *event)
    {
        w->text = w->pieces[w->pieceNext++];
        *event = isSpace(w->text[0]) ? PXML_IGNORABLE_WHITESPACE : PXML_TEXT;
        if (w->pieceNext >= w->pieces.size()) {
            w->pieces.clear();
            w->pieceNext = 0;
        }
        return PLANG_OK;
    }

    // --- embedded documents --------------------------------------------------
    WB_RARE DM_Status startEmbedded()
    {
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
        w->ownIndex = nullptr;
        w->embedded = 1;
        w->embeddedDepth = 0;
        DM_Status st = readHeader(PXML_wbxmlTablesGetMain(), false);
        return st;
    }

    WB_RARE void endEmbedded()
    {
        if (w->ownIndex != w->savedOwnIndex)
            delete w->ownIndex;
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

    // --- tags and attributes -------------------------------------------------
    DM_Status addNamespace(const Attr &a)
    {
        bool isDefault = !a.hasPrefix && a.localName == "xmlns";
        bool isPrefixed = a.hasPrefix && a.prefix == "xmlns";
        if (!isDefault && !isPrefixed)
            return PLANG_OK;
        if (isPrefixed && a.localName.size() >= 3 && (a.localName[0] | 0x20) == 'x' &&
            (a.localName[1] | 0x20) == 'm' && (a.localName[2] | 0x20) == 'l')
            return PXML_E_NOT_WELL_FORMED;
        auto *ns = static_cast<PXML_NameSpaceInfo *>(std::calloc(1, sizeof(PXML_NameSpaceInfo)));
        if (ns == nullptr)
            return PXML_E_NO_MEMORY;
        DM_Status st = PLANG_OK;
        if (isPrefixed)
            st = toU(w, a.localName, &ns->prefix);
        if (st == PLANG_OK)
            st = toU(w, a.value, &ns->nsName);
        if (st == PLANG_OK)
            st = toU(w, w->elems[w->elemCount - 1].qualified(), &ns->elementName);
        ns->isDefault = isDefault ? 1 : 0;
        ns->depth = p->depth;
        if (st == PLANG_OK && PUtil_ArrayList_add(p->namespaceList, ns) != PLANG_OK)
            st = PXML_E_NO_MEMORY;
        if (st != PLANG_OK) {
            pxml_destroyNameSpaceInfo(ns);
            return st;
        }
        p->namespaceCount++;
        return PLANG_OK;
    }

    WB_RARE DM_Status finishAttr(const std::string &qname, std::string &value)
    {
        if (p->param.normalizeAttrValues) {
            std::string n;
            bool blank = false;
            for (char c : value) {
                if (isSpace(c)) {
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
        Attr &a = w->attrs[w->attrCount];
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
        w->attrCount++;
        p->attributeCount++;
        return PLANG_OK;
    }

    // Attributes up to their END; for a processing instruction the first
    // attribute's name is the target and its value the data.
    WB_RARE DM_Status attributes(bool pi)
    {
        uint8_t t = 0;
        DM_Status st = byte(t);
        if (st != PLANG_OK)
            return st;
        bool first = true;
        for (;;) {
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
                if (t == kStrI || t == kStrT) {
                    std::string s;
                    st = t == kStrI ? inlineString(s) : tableStringAt(s, PXML_E_STRTAB_OFFSET);
                    if (st != PLANG_OK)
                        return st;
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

    WB_RARE DM_Status processingInstruction(uint32_t *event)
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

    DM_Status startTag(uint8_t t, uint32_t *event)
    {
        int32_t page = -1, token = -1;
        DM_Status st;
        if (w->elemCount == w->elems.size())
            w->elems.emplace_back();
        Elem &e = w->elems[w->elemCount];
        // Without namespaces the name goes straight into the element record.
        std::string &qname = p->param.namespaces ? w->qname : e.name;
        if (isLiteralTag(t)) {
            qname.clear();
            if ((st = tableStringAt(qname, PXML_E_LITERAL)) != PLANG_OK)
                return st;
            e.ascii = pwbxml::isAscii(qname.data(), qname.size());
        } else {
            const pwbxml::Name *n = w->index->tag(w->tagPage, t & 0x3F);
            if (n == nullptr)
                return PXML_E_TAG;
            // clear and append: the record's buffer is reused without assign's overlap checks.
            qname.clear();
            qname.append(n->s, n->n);
            e.ascii = n->ascii;
            page = w->tagPage;
            token = t & 0x3F;
        }
        if (p->depth == 0 && w->hasDtdRoot && qname != w->dtdRoot)
            return PXML_E_NOT_WELL_FORMED;
        e.page = page;
        e.token = token;
        if (p->param.namespaces) {
            if ((st = splitName(qname, e.prefix, e.hasPrefix, e.name)) != PLANG_OK)
                return st;
        } else {
            e.hasPrefix = false;
        }
        w->elemCount++;
        p->depth++;
        if (w->embedded)
            w->embeddedDepth++;
        w->tag = &e;
        w->attrCount = 0;
        p->attributeCount = 0;

        uint32_t id = w->publicId;
        if ((t & 0x80) == 0 && w->language->namespaces != nullptr && page >= 0 &&
            (id == PXML_WBXML_PUBID_DEVINF11 || id == PXML_WBXML_PUBID_DEVINF10 || id == PXML_WBXML_PUBID_UNKNOWN ||
             id == PXML_WBXML_PUBID_SYNCML12) &&
            !e.hasPrefix && e.name.size() == 6 && isRootOfPage(e.name)) {
            // The namespace of the page the tag is on.
            if (pageNamespace(w, static_cast<uint32_t>(page), w->currentNs))
                w->nsAttrPending = 1;
        }
        if (w->nsAttrPending) {
            w->nsAttrPending = 0;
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
                w->nsValue = w->currentNs;
                if ((st = finishAttr(kXmlns, w->nsValue)) != PLANG_OK)
                    return st;
            }
        }
        if ((t & 0x80) != 0 && (st = attributes(false)) != PLANG_OK)
            return st;
        if ((t & 0x40) == 0)
            p->pendingEnd = 1;
        *event = PXML_START_TAG;
        return PLANG_OK;
    }

    DM_Status endTag(uint32_t *event)
    {
        if (w->elemCount == 0)
            return p->param.checkWellFormed ? PXML_E_NOT_WELL_FORMED : PXML_E_EVENT;
        w->tag = &w->elems[w->elemCount - 1];
        if (w->embedded && w->embeddedDepth > 0 && --w->embeddedDepth == 0)
            endEmbedded();
        w->afterEnd = 1;
        *event = PXML_END_TAG;
        return PLANG_OK;
    }

    // Work left from the last event; true when it produced this event.
    DM_Status afterEndTag()
    {
        w->afterEnd = 0;
        if (p->depth == 0)
            return PXML_E_EVENT;
        p->depth--;
        w->elemCount--;
        w->attrCount = 0;
        p->attributeCount = 0;
        PUtil_ArrayList *ns = p->namespaceList;
        while (ns != nullptr && ns->size > 0) {
            auto *r = static_cast<PXML_NameSpaceInfo *>(ns->items[ns->size - 1]);
            if (r->depth <= p->depth)
                break;
            pxml_destroyNameSpaceInfo(r);
            PUtil_ArrayList_removeAt(ns, ns->size - 1);
            p->namespaceCount--;
        }
        if (p->depth == 0)
            p->parseState = 3;
        return PLANG_OK;
    }

    WB_RARE DM_Status epilog(uint32_t *event)
    {
        uint8_t b = 0;
        if (peek(b) && b == kPi) {
            w->blockPos++;
            return processingInstruction(event);
        }
        *event = PXML_END_DOCUMENT;
        return PLANG_OK;
    }

    DM_Status content(uint32_t *event)
    {
        if (!w->pieces.empty())
            return nextPiece(event);
        if (w->entityExpanded) {
            w->entityExpanded = 0;
            w->endEntityPending = 1;
            w->text = w->expanded;
            w->textMode = 1;
            *event = PXML_TEXT;
            return PLANG_OK;
        }
        if (w->endEntityPending) {
            w->endEntityPending = 0;
            w->afterEntityRef = 0;
            *event = PXML_END_ENTITY_REF;
            return PLANG_OK;
        }
        if (w->afterEntityRef) {
            w->afterEntityRef = 0;
            p->entityKind = PXML_ENTITY_NONE;
            *event = PXML_END_ENTITY_REF;
            return PLANG_OK;
        }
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
                if (w->language->namespaces != nullptr && page != w->tagPage && page != w->nsKeepPage) {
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
                w->name = std::to_string(code);
                w->hasPrefix = false;
                if ((st = PXML_PullParser_checkCharEntityBytes(w->name.c_str())) != PLANG_OK)
                    return st;
                p->entityKind = PXML_ENTITY_CHAR;
                w->afterEntityRef = 1;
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
            return startTag(t, event);
        }
    }

    WB_RARE DM_Status prolog(uint32_t *event)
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
            w->prologPIsPending = peek(b) && b == kPi;
            return PLANG_OK;
        }
        p->parseState = 2;
        return content(event);
    }
};

void freeDocument(WbxmlParser *w)
{
    PXML_PullParser *p = &w->head;
    if (p->validator != nullptr)
        static_cast<PXML_Validator *>(p->validator)->ops->destroy(p->validator);
    p->validator = nullptr;
    PXML_PullParser_destroyNameSpaceList(p->namespaceList);
    p->namespaceList = nullptr;
    if (w->savedOwnIndex != nullptr && w->savedOwnIndex != w->ownIndex)
        delete w->savedOwnIndex;
    w->savedOwnIndex = nullptr;
    w->elems.clear();
    w->elemCount = 0;
    w->attrCount = 0;
    w->pieces.clear();
    w->pieceNext = 0;
    w->text.clear();
    w->name.clear();
    w->prefix.clear();
    w->expanded.clear();
    w->dtdRoot.clear();
    w->publicIdText.clear();
    w->systemId.clear();
    w->currentNs.clear();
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
    w->doctypePending = w->prologPIsPending = w->entityExpanded = w->endEntityPending = 0;
    w->nsAttrPending = w->afterEntityRef = w->afterEnd = w->started = 0;
    w->hasPrefix = w->hasDtdRoot = w->hasPublicIdText = w->hasSystemId = false;
    w->tag = nullptr;
    w->blockPos = w->blockLen = 0;
    if (w->mem != nullptr)
        w->block = w->mem + w->memPos;
    w->readStatus = PLANG_OK;
    w->failed = PLANG_OK;
}

// --- getters ---------------------------------------------------------------

// Name and prefix of the current event: the element's on tag events.
const std::string &curName(const WbxmlParser *w)
{
    return w->tag != nullptr ? w->tag->name : w->name;
}
const std::string &curPrefix(const WbxmlParser *w)
{
    return w->tag != nullptr ? w->tag->prefix : w->prefix;
}
bool curHasPrefix(const WbxmlParser *w)
{
    return w->tag != nullptr ? w->tag->hasPrefix : w->hasPrefix;
}

DM_Status attrCheck(PXML_PullParser *p, uint32_t index)
{
    if (p->eventType != PXML_START_TAG)
        return PXML_E_EVENT;
    if (index >= wp(p)->attrCount)
        return PXML_E_INDEX;
    return PLANG_OK;
}

std::string qualified(bool hasPrefix, const std::string &prefix, const std::string &local)
{
    return hasPrefix ? prefix + ":" + local : local;
}

// Namespace name of a prefix, as bytes; found false when unbound.
DM_Status uriOf(WbxmlParser *w, bool hasPrefix, const std::string &prefix, std::string &out, bool &found)
{
    found = false;
    PLang_UChar *up = nullptr, *uri = nullptr;
    DM_Status st = PLANG_OK;
    if (hasPrefix && (st = toU(w, prefix, &up)) != PLANG_OK)
        return st;
    st = PXML_PullParser_getURI(&w->head, up, &uri);
    PLang_UString_destoryUString(up);
    if (st != PLANG_OK || uri == nullptr)
        return st;
    st = fromU(w->head.charset, uri, out);
    PLang_UString_destoryUString(uri);
    found = st == PLANG_OK;
    return st;
}

// Lets go of the current input, stream or buffer.
void dropInput(WbxmlParser *w)
{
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

} // namespace

extern "C" {

static DM_Status PXML_WBXML_PullParser_setURL_FI(PXML_PullParser *p, const PLang_UChar *url)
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

static DM_Status PXML_WBXML_PullParser_setInputSource_FI(PXML_PullParser *p, PIO_IStream *stream)
{
    if (p == nullptr || stream == nullptr)
        return PXML_E_NULL;
    WbxmlParser *w = wp(p);
    if (w->started)
        return PXML_E_STATE;
    PUtil_ArrayList *list = nullptr;
    if (p->namespaceList == nullptr &&
        PUtil_ArrayList_createArrayList(5, UNameSpaceEqualsFunction, nullptr, &list) != PLANG_OK)
        return PXML_E_NO_MEMORY;
    PIO_IStream *buffered = nullptr;
    DM_Status st = PIO_BufferedIStream_createBufferedIStream(stream, kInputBuffer, &buffered);
    if (st != PLANG_OK) {
        PXML_PullParser_destroyNameSpaceList(list);
        return st;
    }
    if (w->ownBlock == nullptr && (w->ownBlock = static_cast<uint8_t *>(std::malloc(WbxmlParser::kBlock))) == nullptr) {
        PIO_ISTREAM_OPS(buffered)->destroy(buffered);
        PXML_PullParser_destroyNameSpaceList(list);
        return PXML_E_NO_MEMORY;
    }
    if (list != nullptr)
        p->namespaceList = list;
    // After a reset the kept input gives way to the new one.
    dropInput(w);
    w->input = buffered;
    w->block = w->ownBlock;
    w->blockPos = w->blockLen = 0;
    return PLANG_OK;
}

// A buffer is read where it lies (or from the parser's one copy of it),
// with the statuses the same bytes would give through a stream.
static DM_Status PXML_WBXML_PullParser_setInputSourceBuffer_FI(PXML_PullParser *p, const uint8_t *bytes,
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
    if (p->namespaceList == nullptr &&
        PUtil_ArrayList_createArrayList(5, UNameSpaceEqualsFunction, nullptr, &p->namespaceList) != PLANG_OK) {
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

static DM_Status PXML_WBXML_PullParser_next_FI(PXML_PullParser *p, uint32_t *event)
{
    if (p == nullptr || event == nullptr)
        return PXML_E_NULL;
    WbxmlParser *w = wp(p);
    if (p->eventType == PXML_END_DOCUMENT)
        return PXML_E_AFTER_END;
    if (w->input == nullptr && w->mem == nullptr)
        return PXML_E_STATE;
    if (w->failed != PLANG_OK)
        return w->failed;
    if (p->namespaceList == nullptr &&
        PUtil_ArrayList_createArrayList(5, UNameSpaceEqualsFunction, nullptr, &p->namespaceList) != PLANG_OK)
        return PXML_E_NO_MEMORY;
    Reader r{w, p};
    w->tag = nullptr;
    uint32_t ev = 0;
    DM_Status st;
    if (p->parseState == 2)
        st = r.content(&ev);
    else if (p->parseState == 3)
        st = r.epilog(&ev);
    else
        st = r.prolog(&ev);
    if (st != PLANG_OK) {
        w->failed = st;
        return st;
    }
    p->eventType = ev;
    if (p->validator != nullptr && p->param.validation == 2 && (st = PXML_Validator_checkEvent(p, ev)) != PLANG_OK) {
        w->failed = st;
        return st;
    }
    *event = ev;
    return PLANG_OK;
}

static DM_Status PXML_WBXML_PullParser_resetPullParser_FI(PXML_PullParser *p)
{
    if (p == nullptr)
        return PXML_E_NULL;
    WbxmlParser *w = wp(p);
    freeDocument(w);
    setDefaults(w);
    return PLANG_OK;
}

static DM_Status PXML_WBXML_PullParser_destroyPullParser_FI(PXML_PullParser *p)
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

static DM_Status PXML_WBXML_PullParser_expandEntity_FI(PXML_PullParser *p)
{
    if (p == nullptr)
        return PXML_E_NULL;
    WbxmlParser *w = wp(p);
    if (p->eventType != PXML_ENTITY_REF)
        return PXML_E_STATE;
    if (w->name.empty())
        return PXML_E_NULL;
    if (!w->afterEntityRef)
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
    w->entityExpanded = 1;
    w->afterEntityRef = 0;
    return PLANG_OK;
}

/* Getters: the byte forms read the record, the UTF-16 forms convert them. */
static DM_Status wbText(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    if (p == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    if (!PXML_PullParser_hasText_FI(p))
        return PXML_E_STATE;
    return giveBytes(wp(p)->text, out, length);
}

static DM_Status wbName(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    if (p == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    if (!PXML_PullParser_hasName_FI(p))
        return PXML_E_STATE;
    WbxmlParser *w = wp(p);
    return giveBytes(qualified(curHasPrefix(w), curPrefix(w), curName(w)), out, length);
}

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
    return st != PLANG_OK || !wp(p)->hasDtdRoot ? st : giveBytes(wp(p)->dtdRoot, out, length);
}

static DM_Status wbSystemId(PXML_PullParser *p, PLang_Char **out, uint32_t *length)
{
    DM_Status st = onEvent(p, out, length, PXML_DOCDECL);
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
    if (p->eventType != PXML_START_TAG && p->eventType != PXML_END_TAG)
        return PXML_E_EVENT;
    WbxmlParser *w = wp(p);
    std::string uri;
    bool found = false;
    DM_Status st = uriOf(w, curHasPrefix(w), curPrefix(w), uri, found);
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
    if (a.hasPrefix)
        st = uriOf(w, true, a.prefix, uri, found);
    else if (a.localName == "xmlns" || a.localName == "xml")
        st = uriOf(w, true, a.localName, uri, found);
    return st != PLANG_OK || !found ? st : giveBytes(uri, out, length);
}

static uint32_t wbAttrSpecified(PXML_PullParser *p, uint32_t index)
{
    return p != nullptr && attrCheck(p, index) == PLANG_OK ? 1 : 0;
}

static DM_Status wbAttrValueNsLN(PXML_PullParser *p, const PLang_UChar *ns, const PLang_UChar *ln, PLang_Char **out,
                                 uint32_t *length)
{
    if (p == nullptr || ln == nullptr || out == nullptr || length == nullptr)
        return PXML_E_NULL;
    if (p->eventType != PXML_START_TAG)
        return PXML_E_EVENT;
    WbxmlParser *w = wp(p);
    std::string local, nsName;
    DM_Status st = fromU(p->charset, ln, local);
    if (st == PLANG_OK && ns != nullptr)
        st = fromU(p->charset, ns, nsName);
    if (st != PLANG_OK)
        return st;
    for (uint32_t i = 0; i < w->attrCount; ++i) {
        const Attr &a = w->attrs[i];
        if (a.localName != local)
            continue;
        if (ns != nullptr) {
            PLang_Char *uri = nullptr;
            uint32_t n = 0;
            st = wbAttrNamespace(p, i, &uri, &n);
            bool same = st == PLANG_OK && uri != nullptr && nsName == std::string(uri, n);
            std::free(uri);
            if (!same)
                continue;
        }
        return giveBytes(a.value, out, length);
    }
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
        st = toU(wp(p), std::string(b, n), out);                     \
        std::free(b);                                                \
        return st;                                                   \
    }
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
        st = toU(wp(p), std::string(b, n), out);                                 \
        std::free(b);                                                            \
        return st;                                                               \
    }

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
    if (!PXML_PullParser_hasText_FI(p))
        return PXML_E_STATE;
    return toU(wp(p), wp(p)->text, out);
}

static DM_Status wbNameU(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (!PXML_PullParser_hasName_FI(p))
        return PXML_E_STATE;
    WbxmlParser *w = wp(p);
    if (curHasPrefix(w))
        return toU(w, qualified(true, curPrefix(w), curName(w)), out);
    // A tag's name known to be ASCII needs no test of its bytes.
    if (w->tag != nullptr && w->tag->ascii && p->charset == PLANG_CHARSET_UTF8)
        return widenAscii(w->tag->name, out);
    return toU(w, curName(w), out);
}

static DM_Status wbLocalName(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (!PXML_PullParser_hasName_FI(p))
        return PXML_E_STATE;
    return toU(wp(p), curName(wp(p)), out);
}

static DM_Status wbPrefix(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    if (p->eventType != PXML_START_TAG && p->eventType != PXML_END_TAG && p->eventType != PXML_DOCDECL)
        return PXML_E_STATE;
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
    return a.hasPrefix ? toU(wp(p), a.prefix, out) : PLANG_OK;
}

static DM_Status wbAttrValueNsLNU(PXML_PullParser *p, const PLang_UChar *ns, const PLang_UChar *ln,
                                  PLang_UChar **out)
{
    if (p == nullptr || ln == nullptr || out == nullptr)
        return PXML_E_NULL;
    PLang_Char *b = nullptr;
    uint32_t n = 0;
    DM_Status st = wbAttrValueNsLN(p, ns, ln, &b, &n);
    if (st != PLANG_OK || b == nullptr)
        return st;
    st = toU(wp(p), std::string(b, n), out);
    std::free(b);
    return st;
}

static uint32_t wbIsWhiteSpace(PXML_PullParser *p)
{
    if (p == nullptr)
        return 0;
    if (p->eventType == PXML_IGNORABLE_WHITESPACE)
        return 1;
    if (p->eventType != PXML_TEXT && p->eventType != PXML_CDSECT)
        return 0;
    for (char c : wp(p)->text)
        if (!isSpace(c))
            return 0;
    return 1;
}

static DM_Status wbInternalSubSet(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    return p->eventType == PXML_DOCDECL ? PLANG_OK : PXML_E_STATE;
}

static DM_Status wbDecodedData(PXML_PullParser *p, PLang_UChar **out)
{
    if (p == nullptr || out == nullptr)
        return PXML_E_NULL;
    PLang_Char *b = nullptr;
    uint32_t n = 0;
    DM_Status st = wbText(p, &b, &n);
    if (st != PLANG_OK)
        return st;
    uint8_t *decoded = nullptr;
    uint32_t dn = 0;
    st = PUtil_Base64Codec_decode(b, n, &decoded, &dn);
    std::free(b);
    if (st != PLANG_OK)
        return st;
    uint32_t un = 0;
    st = PLang_UString_createUString(reinterpret_cast<const PLang_Char *>(decoded), dn, out, &un);
    std::free(decoded);
    return st;
}

static const PXML_PullParserOps kWbxmlOps = {
    PXML_PullParser_hasNext_FI,
    PXML_PullParser_nextTag_FI,
    PXML_PullParser_getNamespaceURIPrefix_FI,
    PXML_PullParser_isStartElement_FI,
    PXML_PullParser_isEndElement_FI,
    PXML_PullParser_isCharacters_FI,
    wbIsWhiteSpace,
    wbAttrValueNsLNU,
    PXML_PullParser_getAttributeCount_FI,
    wbAttrNamespaceU,
    wbAttrLocalName,
    wbAttrPrefix,
    PXML_PullParser_getAttributeType_FI,
    wbAttrValueU,
    wbAttrSpecified,
    PXML_PullParser_getNamespaceCount_FI,
    PXML_PullParser_getNamespacePrefix_FI,
    PXML_PullParser_getNamespaceURIIndex_FI,
    PXML_PullParser_getEventType_FI,
    wbTextU,
    PXML_PullParser_getEncoding_FI,
    PXML_PullParser_hasText_FI,
    wbLocalName,
    PXML_PullParser_hasName_FI,
    wbNameU,
    wbAttrNameU,
    wbNamespaceURIU,
    wbPrefix,
    PXML_PullParser_getVersion_FI,
    PXML_PullParser_isStandalone_FI,
    PXML_PullParser_standaloneSet_FI,
    PXML_PullParser_getCharacterEncodingScheme_FI,
    wbPITargetU,
    wbPIDataU,
    wbPublicIdU,
    wbSystemIdU,
    PXML_PullParser_isCharEntity_FI,
    wbDTDRootU,
    wbInternalSubSet,
    wbDecodedData,
    PXML_PullParser_setResolver_FI,
    PXML_PullParser_setLocalDirectory_FI,
    PXML_WBXML_PullParser_setURL_FI,
    PXML_WBXML_PullParser_setInputSource_FI,
    PXML_PullParser_setInputSourceFileName_FI,
    PXML_WBXML_PullParser_next_FI,
    PXML_PullParser_getParameter_FI,
    PXML_WBXML_PullParser_setInputSourceBuffer_FI,
    PXML_WBXML_PullParser_resetPullParser_FI,
    PXML_WBXML_PullParser_destroyPullParser_FI,
    PXML_WBXML_PullParser_expandEntity_FI,
    wbAttrValueNsLN,
    wbName,
    PXML_PullParser_getURIBytes_FI,
    wbNamespaceURI,
    wbAttrName,
    wbAttrValue,
    wbAttrNamespace,
    wbAttrSpecified,
    wbText,
    wbPITarget,
    wbPIData,
    wbDTDRoot,
    wbSystemId,
    wbPublicId,
};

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

DM_Status PXML_WBXML_PullParser_peekASCIIName(PXML_PullParser *parser, const PLang_Char **name, uint32_t *length)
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
        *name = t->name.c_str();
        *length = static_cast<uint32_t>(t->name.size());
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
    if (t == nullptr || !t->ascii || t->hasPrefix || t->page < 0 || parser->charset != PLANG_CHARSET_UTF8 ||
        (parser->eventType != PXML_START_TAG && parser->eventType != PXML_END_TAG))
        return PLANG_OK;
    *language = w->language;
    *code = static_cast<uint32_t>(t->page) * 64 + static_cast<uint32_t>(t->token);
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
