// Service replies (UTF-8 and GBK) and text from Java enter the engine through
// the code-page converters, the engine string and URL encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "EngineGlobals.h"
#include "VCMMap.h"
#include "VGlobalMan.h"
#include "VMem.h"
#include "VString.h"

using namespace zmengine;

// Takes the same input down three separate paths: as UTF-8 through the one-pass converter, as code
// page 0 text to 16-bit units and back, and as raw units into the engine string. Only the first
// path compares converted content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startEngineGlobals();
    const char* text = reinterpret_cast<const char*>(data);
    const int len = static_cast<int>(size);

    unsigned outCount = 0;
    if (char* gbk = Utf8ToAnsic(text, static_cast<unsigned>(size), outCount)) {
        // outCount includes the closing zero: for "abc" it is 4, while want below, which leaves
        // the zero out, is 3.
        if (V_ArrayCount(gbk) != outCount || gbk[outCount - 1] != 0) std::abort();
        // The one-pass converter against the two passes through 16-bit units.
        const int consumed = VUtil_MultiByteToWideChar(65001, text, len, nullptr, 0);
        std::vector<unsigned short> units(size_t(consumed) + 1, 0);
        VUtil_MultiByteToWideChar(65001, text, len, units.data(), consumed + 1);
        const int want = VUtil_WideCharToMultiByte(0, units.data(), consumed, nullptr, 0, nullptr, nullptr);
        std::vector<char> byUnits(size_t(want) + 1, 0);
        VUtil_WideCharToMultiByte(0, units.data(), consumed, byUnits.data(), want + 1, nullptr, nullptr);
        if (outCount != unsigned(want) + 1 || std::memcmp(gbk, byUnits.data(), size_t(want)) != 0) std::abort();
        CVString s(gbk);
        CVString encoded = UrlEncode(s);
        (void)encoded;
        // The allocation starts four bytes before the pointer handed out, so the pointer is moved
        // back to free the block.
        CVMem::Deallocate(gbk - 4);
    }

    // The null target only measures. The result is an upper limit: the real pass may give fewer
    // units, but not more.
    const int bound = VUtil_MultiByteToWideChar(0, text, len, nullptr, 0);
    std::vector<unsigned short> wide(size_t(bound) + 1);
    const int units = VUtil_MultiByteToWideChar(0, text, len, wide.data(), bound + 1);
    if (units > bound) std::abort();
    std::vector<char> back(size_t(units) * 2 + 1);
    VUtil_WideCharToMultiByte(0, wide.data(), units, back.data(), static_cast<int>(back.size()), nullptr, nullptr);

    // Raw 16-bit units, as Java hands them over.
    std::vector<unsigned short> raw(size / 2 + 1, 0);
    // An odd last byte is dropped, and the extra element stays zero to end the text: 5 bytes fill
    // two of three units.
    for (size_t i = 0; i + 1 < size; i += 2) raw[i / 2] = static_cast<unsigned short>(data[i] | data[i + 1] << 8);
    CVString w(raw.data());
    const int n = VUtil_WideCharToMultiByte(65001, w, w.GetLength(), nullptr, 0, nullptr, nullptr);
    std::vector<char> utf8(size_t(n) + 1);
    VUtil_WideCharToMultiByte(65001, w, w.GetLength(), utf8.data(), n, nullptr, nullptr);
    CVString trimmed(w);
    trimmed.TrimLeft();
    // Falls back to raw, which has at least one element, so the replacement text is not null.
    trimmed.Replace(raw.data(), w.GetBuffer(0) ? w.GetBuffer(0) : raw.data());
    return 0;
}
