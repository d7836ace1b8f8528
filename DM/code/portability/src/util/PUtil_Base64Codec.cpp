// Base64 encoding with 76-character lines and lenient decoding.
#include "PUtil_Base64Codec.h"
#include "PLang_Status.h"

#include <stdlib.h>
#include <string.h>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Digit values run from 0 to 63, so 64 cannot be mistaken for one.
constexpr uint8_t kOutside = 64;
constexpr uint32_t kGroupsPerLine = 19; // 76 characters

// Reverse of kAlphabet: 'A' gives 0, '/' gives 63, and every byte outside the alphabet, '='
// included, keeps kOutside.
struct Table {
    uint8_t value[256];
    Table()
    {
        memset(value, kOutside, sizeof value);
        for (uint8_t i = 0; i < 64; ++i)
            value[static_cast<uint8_t>(kAlphabet[i])] = i;
    }
};
const Table kTable;

// The range check comes first because 16-bit units would otherwise index past the 256 entries.
uint8_t valueOf(uint32_t unit) { return unit > 0xFF ? kOutside : kTable.value[unit]; }

// Decodes text already free of line breaks into units of type Out.
template <class In, class Out> DM_Status decodeRun(const In *text, uint32_t n, Out **out, uint32_t *count)
{
    if (n == 0 || n % 4 != 0 || valueOf(text[0]) == kOutside)
        return PLANG_E_BAD_BASE64;
    uint32_t run = 0;
    while (run < n && valueOf(text[run]) != kOutside)
        ++run;
    // A lone leftover digit carries 6 bits, too few for a byte. Two leftover digits need "==" and
    // three need "=". Whatever follows the digits and their padding is ignored.
    uint32_t rest = run % 4;
    if (rest == 1)
        return PLANG_E_BAD_BASE64;
    uint32_t padding = rest == 0 ? 0 : 4 - rest;
    for (uint32_t k = 0; k < padding; ++k)
        if (run + k >= n || text[run + k] != '=')
            return PLANG_E_BAD_BASE64;
    // Since n is a multiple of 4, run + 3 cannot wrap. "QUI=" has run 3 and padding 1, so size is
    // 3 and the count returned is 2. The extra zeroed unit terminates the result, and the caller
    // owns the buffer.
    uint32_t size = (run + 3) / 4 * 3;
    Out *bytes = static_cast<Out *>(calloc(static_cast<size_t>(size) + 1, sizeof(Out)));
    if (bytes == nullptr)
        return PLANG_E_NO_MEMORY;
    uint32_t w = 0;
    for (uint32_t i = 0; i < run; i += 4) {
        uint32_t chunk = run - i < 4 ? run - i : 4;
        uint32_t bits = 0;
        // Missing digits of a short last group count as zero bits, which keeps the shifts below
        // the same for every group.
        for (uint32_t k = 0; k < 4; ++k)
            bits = (bits << 6) | (k < chunk ? valueOf(text[i + k]) : 0);
        bytes[w++] = static_cast<Out>((bits >> 16) & 0xFF);
        if (chunk > 2)
            bytes[w++] = static_cast<Out>((bits >> 8) & 0xFF);
        if (chunk > 3)
            bytes[w++] = static_cast<Out>(bits & 0xFF);
    }
    *out = bytes;
    *count = size - padding;
    return PLANG_OK;
}

} // namespace

extern "C" {

DM_Status PUtil_Base64Codec_encode(const uint8_t *bytes, uint32_t length, PLang_Char **text, uint32_t *textLength)
{
    if (bytes == nullptr || text == nullptr || textLength == nullptr)
        return PLANG_E_NULL;
    uint64_t groups = (static_cast<uint64_t>(length) + 2) / 3;
    // Each full line of 57 bytes adds a line break: 57 bytes take 76 + 2 = 78 characters, 58 bytes
    // take 80 + 2 = 82.
    uint64_t size = groups * 4 + 2 * (length / 3 / kGroupsPerLine);
    // Keeps w within 32 bits and leaves room for the terminating zero.
    if (size >= UINT32_MAX)
        return PLANG_E_NO_MEMORY;
    char *out = static_cast<char *>(malloc(size + 1));
    if (out == nullptr)
        return PLANG_E_NO_MEMORY;
    uint32_t w = 0, i = 0, full = 0;
    for (; length - i >= 3; i += 3) {
        uint32_t bits = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out[w++] = kAlphabet[(bits >> shift) & 63];
        // The break follows every full line, even when no data comes after it. Only complete
        // three-byte groups count.
        if (++full % kGroupsPerLine == 0) {
            out[w++] = '\r';
            out[w++] = '\n';
        }
    }
    // One byte 0x41 becomes "QQ==", while two bytes give three digits and one '='.
    if (length - i > 0) {
        uint32_t left = length - i;
        uint32_t bits = (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0);
        out[w++] = kAlphabet[(bits >> 18) & 63];
        out[w++] = kAlphabet[(bits >> 12) & 63];
        out[w++] = left > 1 ? kAlphabet[(bits >> 6) & 63] : '=';
        out[w++] = '=';
    }
    out[w] = 0;
    *text = out;
    *textLength = w;
    return PLANG_OK;
}

DM_Status PUtil_Base64Codec_decode(const PLang_Char *text, uint32_t length, uint8_t **bytes, uint32_t *byteCount)
{
    if (text == nullptr || bytes == nullptr || byteCount == nullptr)
        return PLANG_E_NULL;
    if (length == 0)
        return PLANG_E_INVALID;
    // The input stays untouched: line breaks are dropped in a copy, which never needs more than
    // length bytes.
    char *clean = static_cast<char *>(malloc(length));
    if (clean == nullptr)
        return PLANG_E_NO_MEMORY;
    uint32_t n = 0;
    for (uint32_t i = 0; i < length; ++i)
        if (text[i] != '\r' && text[i] != '\n')
            clean[n++] = text[i];
    DM_Status st = decodeRun(reinterpret_cast<const unsigned char *>(clean), n, bytes, byteCount);
    free(clean);
    return st;
}

DM_Status PUtil_Base64Codec_decodeFromUStr(const PLang_UChar *text, uint32_t length, PLang_UChar **units,
                                           uint32_t *count)
{
    if (text == nullptr || units == nullptr || count == nullptr)
        return PLANG_E_NULL;
    // PLANG_TO_END asks for the length up to the terminating zero. The text is then decoded in
    // place, without the line-break removal done for bytes.
    if (length == PLANG_TO_END)
        for (length = 0; text[length] != 0; ++length) {
        }
    return decodeRun(text, length, units, count);
}

} // extern "C"
