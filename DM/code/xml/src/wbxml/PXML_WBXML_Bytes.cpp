// The WBXML reader's bytes: multi-byte integers, announced lengths, inline
// and string-table strings; and the conversions between the parser's
// bytes and UTF-16.
#include "WbxmlReader.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#include "XmlParserOps.hpp"

namespace pwbxml {

// Well-formed UTF-8 decoded straight into a new UTF-16 string; false when
// the bytes are not (the charset layer then judges them).
bool decodeUtf8(const char *data, size_t size, PLang_UChar **out)
{
    auto *u = static_cast<PLang_UChar *>(std::malloc((size + 1) * sizeof(PLang_UChar)));
    if (u == nullptr)
        return false;
    size_t k = 0;
    const auto *b = reinterpret_cast<const unsigned char *>(data);
    // Texts are mostly ASCII: then every byte is its unit. The units are
    // written while the bytes are tested, many at a time; a byte with its
    // high bit set sends the whole string to the decoding below.
    const size_t n = size;
    uint64_t high = 0;
    size_t i8 = 0;
#if defined(__SSE2__)
    // Sixteen, then eight bytes a step: widened by interleaving with zeros.
    const __m128i zero = _mm_setzero_si128();
    __m128i highs = zero;
    for (; i8 + 16 <= n; i8 += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i8));
        highs = _mm_or_si128(highs, v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(u + i8), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(u + i8 + 8), _mm_unpackhi_epi8(v, zero));
    }
    if (i8 + 8 <= n) {
        __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + i8));
        highs = _mm_or_si128(highs, v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(u + i8), _mm_unpacklo_epi8(v, zero));
        i8 += 8;
    }
    high = _mm_movemask_epi8(highs) != 0 ? 0x80 : 0;
#endif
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


// A UTF-16 string from bytes of the parser's charset.
DM_Status toU(const WbxmlParser *w, const char *s, size_t size, PLang_UChar **out)
{
    uint32_t n = 0;
    if (w->head.charset == PLANG_CHARSET_UTF8) {
        if (decodeUtf8(s, size, out))
            return PLANG_OK;
        return PLang_UString_createUString(s, static_cast<uint32_t>(size), out, &n);
    }
    return PLang_UString_createUStringFromCharset(s, static_cast<uint32_t>(size), w->head.charset, out, &n);
}

namespace {

DM_Status fromUnits(uint32_t charset, const PLang_UChar *u, std::string &out)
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

} // namespace

// Bytes of the parser's charset from a UTF-16 string. Callers hold
// strings of their own around it, so it answers running out of memory
// instead of throwing.
DM_Status fromU(uint32_t charset, const PLang_UChar *u, std::string &out)
{
    try {
        return fromUnits(charset, u, out);
    } catch (const std::bad_alloc &) {
        out.clear();
        return PXML_E_NO_MEMORY;
    }
}

// The namespace name of a tag code page into out; false when it has none.
bool pageNamespace(const WbxmlParser *w, uint32_t page, std::string &out)
{
    const pwbxml::Name *n = w->index->pageNamespace(page);
    if (n == nullptr)
        return false;
    // A document switches to the same few pages again and again.
    if (out.size() != n->n || std::memcmp(out.data(), n->s, n->n) != 0)
        out.assign(n->s, n->n);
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

DM_Status Reader::mbUintLong(uint32_t &v)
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
DM_Status Reader::readLength(uint32_t n, std::string &out)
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
DM_Status Reader::lendLength(uint32_t n, const char **at)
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




} // namespace pwbxml
