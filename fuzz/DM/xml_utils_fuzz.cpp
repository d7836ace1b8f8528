// The XML library's text helpers on server text: whitespace tokenising and
// line-end normalising. The input is the text, as UTF-16 units (pairs of
// bytes, little-endian) for the tokeniser and as bytes for the normaliser.
//
// Holds: the tokens are the text's runs of non-space units, in order, and
// their count is the one reported; normalised text has no CR, and differs
// from the input only where CR LF became LF and a lone CR became LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PXML_Utils.h"

namespace {

using U = std::basic_string<PLang_UChar>;

bool space(PLang_UChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void tokens(const uint8_t* data, size_t size) {
    U text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const PLang_UChar c = static_cast<PLang_UChar>(data[i] | data[i + 1] << 8);
        if (c == 0) break;
        text.push_back(c);
    }
    std::vector<U> want;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && space(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !space(text[i])) ++i;
        if (i > start) want.push_back(text.substr(start, i - start));
    }
    PLang_UChar** got = nullptr;
    uint32_t count = 0;
    if (PXML_Utils_stringtoken(text.c_str(), &got, &count) != 0 || count != want.size()) std::abort();
    for (uint32_t i = 0; i < count; ++i) {
        if (got == nullptr || got[i] == nullptr || U(got[i]) != want[i]) std::abort();
    }
    if (got != nullptr && got[count] != nullptr) std::abort();
    PXML_Utils_destroyStrToken(got);
    uint32_t again = 0;
    if (PXML_Utils_stringtoken(text.c_str(), nullptr, &again) != 0 || again != count) std::abort();
    PXML_Utils_isValidNMTOKENS(text.c_str(), &again);
    PXML_Utils_isValidNameTokens(text.c_str(), &again);
}

void lineEnds(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    PLang_Char* text = static_cast<PLang_Char*>(std::malloc(in.size() + 1));
    if (text == nullptr) return;
    std::memcpy(text, in.c_str(), in.size() + 1);
    if (PXML_Utils_normalizeLFs(&text) != 0) std::abort();
    const std::string out(text);
    std::free(text);
    size_t pairs = 0;
    for (size_t i = 0; i + 1 < in.size(); ++i) pairs += in[i] == '\r' && in[i + 1] == '\n';
    if (out.find('\r') != std::string::npos || out.size() != in.size() - pairs) std::abort();
    // With every line end gone from both, the texts are the same.
    std::string a, b;
    for (char c : in) {
        if (c != '\r' && c != '\n') a += c;
    }
    for (char c : out) {
        if (c != '\n') b += c;
    }
    if (a != b) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    if (data[0] & 1)
        lineEnds(data + 1, size - 1);
    else
        tokens(data + 1, size - 1);
    return 0;
}
