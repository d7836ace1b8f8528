// The engine's text helpers on text from the map service and from Java:
// number readers, caseless comparison, reversal, and the engine string's
// search and format functions. The first byte picks the helper; the rest is
// its text (bytes, or little-endian 16-bit units).
//
// Holds: the number readers agree with strtol/strtoul where the value fits;
// the caseless comparison is zero on equal texts, antisymmetric, and agrees
// with strncasecmp on ASCII; reversal keeps length and bytes and is
// std::reverse on ASCII; the searches agree with std::u16string; Format
// writes what snprintf writes, cut to 511 units.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "EngineGlobals.h"
#include "VCMMap.h"
#include "VGlobalMan.h"
#include "VStrUtil.h"
#include "VString.h"

using namespace zmengine;

namespace {

using U = std::u16string;

int sign(int v) { return (v > 0) - (v < 0); }

bool ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<unsigned short> units(const U& s) {
    std::vector<unsigned short> u(s.begin(), s.end());
    u.push_back(0);
    return u;
}

void numbers(const std::string& t) {
    const U w(t.begin(), t.end());
    const std::vector<unsigned short> u = units(w);
    // _wtol: [-] decimal digits.
    int end = -1;
    const int v = _wtol(u.data(), &end);
    const size_t digitsFrom = !t.empty() && t[0] == '-' ? 1 : 0;
    size_t digitsTo = digitsFrom;
    while (digitsTo < t.size() && t[digitsTo] >= '0' && t[digitsTo] <= '9') ++digitsTo;
    if (end != static_cast<int>(digitsTo)) std::abort();
    if (digitsTo > digitsFrom) {
        errno = 0;
        const long long want = std::strtoll(t.substr(0, digitsTo).c_str(), nullptr, 10);
        if (errno == 0 && want >= INT32_MIN && want <= INT32_MAX && v != want) std::abort();
    }
    // V_wtol16 and Hex2Int: hex digits.
    int count = -1;
    const unsigned h = static_cast<unsigned>(V_wtol16(u.data(), &count));
    const size_t hexTo = t.find_first_not_of("0123456789abcdefABCDEF");
    const size_t hexDigits = hexTo == std::string::npos ? t.size() : hexTo;
    if (count != static_cast<int>(hexDigits)) std::abort();
    if (hexDigits > 0 && hexDigits <= 8 && h != std::strtoul(t.substr(0, hexDigits).c_str(), nullptr, 16)) std::abort();
    const int whole = Hex2Int(t.c_str());
    if (hexDigits < t.size() && whole != -1) std::abort();
    if (hexDigits == t.size() && t.size() <= 7 && !t.empty() &&
        whole != static_cast<int>(std::strtol(t.c_str(), nullptr, 16))) {
        std::abort();
    }
}

void compare(const std::string& t) {
    const size_t half = t.size() / 2;
    const std::string a = t.substr(0, half), b = t.substr(half);
    const int n = static_cast<int>(std::max(a.size(), b.size()) + 1);
    const auto* pa = reinterpret_cast<const unsigned char*>(a.c_str());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.c_str());
    if (_strnicmp(pa, pa, n) != 0) std::abort();
    const int ab = _strnicmp(pa, pb, n), ba = _strnicmp(pb, pa, n);
    if (sign(ab) != -sign(ba)) std::abort();
    if (ascii(a) && ascii(b) && sign(ab) != sign(strncasecmp(a.c_str(), b.c_str(), static_cast<size_t>(n)))) {
        std::abort();
    }
}

void reverse(const std::string& t) {
    std::vector<char> s(t.begin(), t.end());
    s.push_back(0);
    V_strrev(s.data());
    const std::string out(s.data());
    std::string sortedIn = t, sortedOut = out;
    std::sort(sortedIn.begin(), sortedIn.end());
    std::sort(sortedOut.begin(), sortedOut.end());
    if (out.size() != t.size() || sortedIn != sortedOut) std::abort();
    if (ascii(t) && !std::equal(t.rbegin(), t.rend(), out.begin())) std::abort();
}

void search(const uint8_t* data, size_t size) {
    U w;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (c == 0) break;
        w.push_back(c);
    }
    if (w.size() < 2) return;
    // The first unit: the start; the second: how long the needle is (taken
    // from the text's end).
    const size_t start = w[0] % (w.size() + 1);
    const size_t needleLen = w[1] % 8;
    const U hay = w;
    const U needle = hay.substr(hay.size() - std::min(needleLen, hay.size()));
    const CVString s(units(hay).data());
    if (s.GetLength() != static_cast<int>(hay.size())) std::abort();
    const int found = s.Find(units(needle).data(), static_cast<int>(start));
    const size_t want = hay.find(needle, start);
    if (found != (want == U::npos ? -1 : static_cast<int>(want))) std::abort();
    const char16_t unit = needle.empty() ? hay[0] : needle[0];
    const size_t first = hay.find(unit, start), last = hay.rfind(unit);
    if (s.Find(static_cast<int>(unit), static_cast<int>(start)) != (first == U::npos ? -1 : static_cast<int>(first)) ||
        s.ReverseFind(unit) != (last == U::npos ? -1 : static_cast<int>(last))) {
        std::abort();
    }
    const size_t any = hay.find_first_of(needle);
    if (!needle.empty() && s.FindOneOf(units(needle).data()) != (any == U::npos ? -1 : static_cast<int>(any))) {
        std::abort();
    }
}

void format(const std::string& t) {
    static const unsigned short kFormat[] = {'%', 's', '|', '%', 'd', '|', '%', 'x', 0};
    const int number = t.empty() ? 0 : static_cast<signed char>(t[0]) * 1000003;
    CVString s;
    s.Format(kFormat, t.c_str(), number, static_cast<unsigned>(number));
    if (s.GetLength() > 511) std::abort();
    if (ascii(t)) {
        char want[512];
        std::snprintf(want, sizeof want, "%s|%d|%x", t.c_str(), number, static_cast<unsigned>(number));
        const std::string w(want);
        if (s.GetLength() != static_cast<int>(w.size())) std::abort();
        for (size_t i = 0; i < w.size(); ++i) {
            if (s[static_cast<int>(i)] != static_cast<unsigned char>(w[i])) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startEngineGlobals();
    if (size < 1 || size > 8192) return 0;
    const std::string t(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    switch (data[0] % 5) {
    case 0: numbers(t); break;
    case 1: compare(t); break;
    case 2: reverse(t); break;
    case 3: search(data + 1, size - 1); break;
    default: format(t); break;
    }
    return 0;
}
