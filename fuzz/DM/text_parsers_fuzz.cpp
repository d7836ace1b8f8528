// The portability layer's parsers of outside text: Base64 (bytes and
// UTF-16), integers, floats, decimals and charset decoding. The first byte
// picks the parser; the rest is its input.
#include "PLang_Charset.h"
#include "PLang_Float.h"
#include "PLang_Integer.h"
#include "PLang_UString.h"
#include "PUtil_Base64Codec.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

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

    switch (pick % 8) {
    case 0: {
        uint8_t *out = nullptr;
        uint32_t count = 0;
        if (PUtil_Base64Codec_decode(bytes, n, &out, &count) == 0)
            free(out);
        break;
    }
    case 1: {
        PLang_UChar *out = nullptr;
        uint32_t count = 0;
        if (PUtil_Base64Codec_decodeFromUStr(units.data(), un, &out, &count) == 0)
            free(out);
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
