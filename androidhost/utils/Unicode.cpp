/*
 * Converts between UTF-8 and UTF-16 one character at a time, going through the code point in
 * between. Input that is not well formed does not fail the conversion: the offending byte or unit
 * becomes U+FFFD and decoding resumes right after it. Both directions take an explicit length, so
 * zero values pass through as ordinary characters.
 */
#include "Unicode.h"

#include <cstdint>

namespace android {
namespace unicode {

namespace {

// Expects a valid code point. Above U+FFFF, 0x10000 is subtracted and the remaining 20 bits are
// split in halves: U+1F600 leaves 0xF600 and becomes 0xD83D, 0xDE00.
void appendUtf16(std::u16string& out, uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// The lead byte carries the length mark and the top bits, each later byte six more: U+00E9 becomes
// 0xC3, 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

std::u16string utf8ToUtf16(const char* s, size_t len) {
    std::u16string out;
    // Enough for any input, since no byte sequence yields more units than it has bytes.
    out.reserve(len);
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < len) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        size_t need;
        uint32_t cp;
        // Smallest value that needs this length. It rejects overlong forms such as 0xC0 0x80,
        // which would decode to 0.
        uint32_t min;
        if ((b & 0xE0) == 0xC0) {
            need = 1; cp = b & 0x1F; min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            need = 2; cp = b & 0x0F; min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            need = 3; cp = b & 0x07; min = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; k <= need; ++k) {
            // The bounds test comes first, so a sequence cut off by the end of the input is never
            // read past len.
            if (i + k >= len || (p[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            // Only the lead byte is skipped, so a good character after a broken start survives:
            // 0xE2 0x41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        appendUtf16(out, cp);
        i += need + 1;
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* s, size_t len) {
    std::string out;
    out.reserve(len);
    size_t i = 0;
    while (i < len) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                // Reverses the split: 0xD83D gives 0x3D << 10 = 0xF400, 0xDE00 adds 0x200, and
                // with 0x10000 the result is U+1F600.
                const uint32_t cp = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                appendUtf8(out, cp);
                i += 2;
                continue;
            }
            // A high surrogate without its partner uses up one unit only, so the unit after it is
            // still converted by itself.
            c = kReplacement;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
        ++i;
    }
    return out;
}

}  // namespace unicode
}  // namespace android
