// The native UTF-8 and UTF-16LE conversions against the iconv-only pass.
// The first byte picks the direction (bit 0: encode), the charset (bit 1:
// UTF-16LE, else UTF-8) and the 0xFD switch (bit 2); the second byte sets
// the output size in bytes (255: twice what the whole input could need);
// the rest is the text, bytes to decode or UTF-16LE units to encode.
//
// Holds: both passes give the same status and the same output bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CharsetIconvPass.hpp"
#include "PLang_Charset.h"
#include "TLang.h"

namespace {

PLang_Charset *handle(uint32_t id)
{
    static bool ready = PLang_Charset_initCharset() == 0;
    PLang_Charset *h = nullptr;
    if (!ready || PLang_Charset_queryCharset(id, &h) != 0)
        std::abort();
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool encode = data[0] & 1;
    PLang_Charset *h = handle(data[0] & 2 ? PLANG_CHARSET_UTF16LE : PLANG_CHARSET_UTF8);
    set_utf8_ignore_certain_invalid_char(data[0] & 4 ? 1 : 0);
    const char *in = reinterpret_cast<const char *>(data + 2);
    size_t inLen = size - 2;
    if (encode)
        inLen &= ~static_cast<size_t>(1);
    const size_t capacity = data[1] == 255 ? 4 * inLen + 4 : data[1];

    std::vector<char> native(capacity + 1), reference(capacity + 1);
    size_t nativeLen = 0, referenceLen = 0;
    DM_Status a = plang_charset::pass(h, encode, in, inLen, native.data(), capacity, &nativeLen,
                                      plang_charset::Path::Native);
    DM_Status b = plang_charset::pass(h, encode, in, inLen, reference.data(), capacity, &referenceLen,
                                      plang_charset::Path::IconvOnly);
    if (a != b || nativeLen != referenceLen || memcmp(native.data(), reference.data(), nativeLen) != 0)
        std::abort();
    return 0;
}
