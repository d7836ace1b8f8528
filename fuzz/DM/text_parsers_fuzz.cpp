// The portability layer's parsers of outside text: Base64 (bytes and
// UTF-16), integers, floats, decimals, charset decoding, charset-to-charset
// conversion and charset names. The first byte picks the parser; the rest is
// its input.
//
// Holds: Base64 gives back what it encoded, through both decoders, and what
// a decoder accepted encodes and decodes to the same bytes; Latin-1 text
// goes to UTF-8 and back unchanged; a charset name found leads back to the
// same charset.
#include "PLang_Charset.h"
#include "PLang_Float.h"
#include "PLang_Integer.h"
#include "PLang_UString.h"
#include "PUtil_Base64Codec.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Encodes bytes, then both decoders must give them back (the empty text is
// no Base64 for them).
void roundTrip(const uint8_t *bytes, uint32_t n)
{
    if (n == 0)
        return;
    PLang_Char *text = nullptr;
    uint32_t textLen = 0;
    if (PUtil_Base64Codec_encode(bytes, n, &text, &textLen) != 0)
        abort();
    uint8_t *back = nullptr;
    uint32_t count = 0;
    if (PUtil_Base64Codec_decode(text, textLen, &back, &count) != 0 || count != n ||
        (n > 0 && memcmp(back, bytes, n) != 0))
        abort();
    free(back);
    // The UTF-16 decoder takes the text without its line breaks.
    std::vector<PLang_UChar> wide;
    for (uint32_t i = 0; i < textLen; ++i)
        if (text[i] != '\r' && text[i] != '\n')
            wide.push_back(static_cast<uint8_t>(text[i]));
    const uint32_t wideLen = static_cast<uint32_t>(wide.size());
    wide.push_back(0);
    PLang_UChar *units = nullptr;
    if (PUtil_Base64Codec_decodeFromUStr(wide.data(), wideLen, &units, &count) != 0 || count != n)
        abort();
    for (uint32_t i = 0; i < n; ++i)
        if (units[i] != bytes[i])
            abort();
    free(units);
    free(text);
}

void latin1RoundTrip(const char *bytes, uint32_t n)
{
    std::string text(bytes, n);
    text.erase(0, text.find_last_of('\0') + 1); // a zero byte ends the text for some readers
    if (text.empty())
        return;
    uint32_t len = static_cast<uint32_t>(text.size());
    PLang_Char *utf8 = nullptr;
    uint32_t utf8Len = 0;
    if (PLang_Charset_convertFromCharsetToCharset(text.data(), &len, PLANG_CHARSET_ISO_8859_1, PLANG_CHARSET_UTF8,
                                                  &utf8, &utf8Len) != 0)
        abort();
    PLang_Char *back = nullptr;
    uint32_t backLen = 0;
    if (PLang_Charset_convertFromCharsetToCharset(utf8, &utf8Len, PLANG_CHARSET_UTF8, PLANG_CHARSET_ISO_8859_1, &back,
                                                  &backLen) != 0 ||
        std::string(back, backLen) != text)
        abort();
    free(utf8);
    free(back);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = PLang_Charset_initCharset() == 0;
    if (!started || size < 1 || size > 1 << 16)
        return 0;
    uint8_t pick = data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    uint32_t n = static_cast<uint32_t>(size - 1);
    // A UTF-16 copy of the input, terminated.
    std::vector<PLang_UChar> units(n / 2 + 1, 0);
    memcpy(units.data(), data + 1, (n / 2) * 2);
    uint32_t un = n / 2;

    switch (pick % 10) {
    case 0: {
        uint8_t *out = nullptr;
        uint32_t count = 0;
        if (PUtil_Base64Codec_decode(bytes, n, &out, &count) == 0) {
            roundTrip(out, count);
            free(out);
        }
        roundTrip(data + 1, n);
        break;
    }
    case 1: {
        PLang_UChar *out = nullptr;
        uint32_t count = 0;
        if (PUtil_Base64Codec_decodeFromUStr(units.data(), un, &out, &count) == 0) {
            std::vector<uint8_t> decoded(out, out + count);
            for (uint32_t i = 0; i < count; ++i)
                if (out[i] > 0xFF)
                    abort();
            roundTrip(decoded.data(), count);
            free(out);
        }
        break;
    }
    case 2: {
        int64_t v = 0;
        uint64_t u = 0;
        uint32_t count = 0;
        PLang_Long_parseLongFromStr(bytes, n, 2 + pick / 8 % 15, &v, &count);
        PLang_Long_parseULong(units.data(), un, 2 + pick / 8 % 15, &u, &count);
        PLang_Integer_parseHexBin(units.data(), un, &u, &count);
        PLang_Integer_parseIntegerGeneric(units.data(), un, pick / 8 % 11, &v);
        break;
    }
    case 3: {
        float f = 0;
        double d = 0;
        uint32_t count = 0;
        PLang_Float_parseFloat(units.data(), un, &f, &count);
        PLang_Double_parseDouble(units.data(), un, &d, &count);
        break;
    }
    case 4: {
        PLang_Decimal a{}, b{};
        uint32_t scale = 0, digits = 0;
        uint32_t half = un / 2;
        if (PLang_Decimal_parseDecimal(units.data(), half, &a, &scale, &digits) == 0 &&
            PLang_Decimal_parseDecimal(units.data() + half, un - half, &b, &scale, &digits) == 0)
            PLang_Decimal_compare(a, b);
        break;
    }
    case 8: {
        // Any pair of charsets; then Latin-1 there and back.
        uint32_t len = n;
        PLang_Char *out = nullptr;
        uint32_t outLen = 0;
        if (PLang_Charset_convertFromCharsetToCharset(bytes, &len, pick / 10 % 10, n > 0 ? data[1] % 10 : 0, &out,
                                                      &outLen) == 0)
            free(out);
        latin1RoundTrip(bytes, n);
        break;
    }
    case 9: {
        const std::string name(bytes, strnlen(bytes, n));
        uint32_t id = 0, again = 0;
        if (PLang_CharsetName_getCharsetNameFromStr(name.c_str(), &id) == 0) {
            PLang_Char *canonical = nullptr;
            if (PLang_CharsetName_getCharsetNameAsStr(id, &canonical) != 0 ||
                PLang_CharsetName_getCharsetNameFromStr(canonical, &again) != 0 || again != id)
                abort();
            free(canonical);
        }
        PLang_CharsetName_isSupported(name.c_str());
        std::vector<PLang_UChar> wide(name.begin(), name.end());
        for (PLang_UChar &u : wide)
            u = static_cast<uint8_t>(u);
        wide.push_back(0);
        PLang_CharsetName_getCharsetNameFromUStr(wide.data(), &again);
        break;
    }
    default: {
        PLang_UChar *out = nullptr;
        uint32_t len = 0;
        if (PLang_UString_createUStringFromCharset(bytes, n, pick / 8 % 9, &out, &len) == 0) {
            PLang_Char *back = nullptr;
            uint32_t blen = 0;
            if (PLang_UString_getBytes(out, len, pick / 8 % 9, &back, &blen) == 0)
                free(back);
            free(out);
        }
        break;
    }
    }
    return 0;
}
