// Engine text and containers against their peers on this host: glibc iconv
// for the code-page conversion, std::u16string, std::vector and
// std::unordered_map for the containers.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include "../peer_ratio.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "VArray.h"
#include "VCMMap.h"
#include "VGlobalMan.h"
#include "VMap.h"
#include "VString.h"

using namespace zmengine;

namespace {

// Owns the process-wide engine manager the engine's text and container calls run under. The memory
// is zeroed before the placement new, so members the constructor leaves alone start at zero.
// InitVCMMap is reached through the manager's m_pCMMap, so it comes last. There is no destructor:
// the manager lives until the process ends.
struct Engine {
    Engine() {
        void* p = std::calloc(1, sizeof(CVGlobalMan));
        man = new (p) CVGlobalMan();
        man->InitCVGlobalMan(nullptr, 0);
        CVGlobalMan::SetInstance(man);
        man->m_pCMMap->InitVCMMap(nullptr);
    }
    CVGlobalMan* man;
};
// The first call builds the engine and later ones return the same object, so every benchmark here
// calls it before touching an engine type.
Engine& env() {
    static Engine e;
    return e;
}

// About 4 KB of mixed Chinese and ASCII text, UTF-8.
std::string Corpus() {
    std::string one =
        "\xe5\x8c\x97\xe4\xba\xac\xe5\xb8\x82\xe6\xb5\xb7\xe6\xb7\x80\xe5\x8c\xba Zhongguancun 27"
        "\xe5\x8f\xb7\xef\xbc\x8c\xe9\xa4\x90\xe5\x8e\x85\xe3\x80\x81\xe5\x85\xac\xe4\xba\xa4\xe7\xab\x99 ";
    // Whole copies only, so no multi-byte character is cut: the piece is 59 bytes, and 70 of them
    // give 4,130.
    std::string s;
    while (s.size() < 4096) s += one;
    return s;
}

// The three trailing characters encode i as i % 26, then i / 26 % 10, then i / 260, so no two keys
// are equal. For i = 300 they are 'o', '1' and 'B', giving tile_o1B.
std::vector<std::u16string> Keys(int n) {
    std::vector<std::u16string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(u"tile_" + std::u16string(1, char16_t(u'a' + i % 26)) +
                                               std::u16string(1, char16_t(u'0' + i / 26 % 10)) +
                                               std::u16string(1, char16_t(u'A' + i / 260)));
    return keys;
}

// Each engine routine and its peer in one loop, for the ratios.
void BM_Utf8ToGbk_VsIconv(benchmark::State& state) {
    env();
    const std::string in = Corpus();
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::vector<char> out(in.size() * 2);
    benchpeer::Compare(
        state,
        [&] {
            unsigned n = 0;
            char* o = Utf8ToAnsic(in.data(), static_cast<unsigned>(in.size()), n);
            benchmark::DoNotOptimize(o);
            // The allocation starts four bytes before the text that Utf8ToAnsic returns, so that
            // earlier address is the one to free.
            CVMem::Deallocate(o - 4);
        },
        {{"iconv", [&] {
              char* ip = const_cast<char*>(in.data());
              char* op = out.data();
              size_t il = in.size(), ol = out.size();
              // The call with null pointers puts the converter back in its initial state. The
              // pointers and counts above are set afresh in each pass because iconv advances them.
              iconv(cd, nullptr, nullptr, nullptr, nullptr);
              iconv(cd, &ip, &il, &op, &ol);
              benchmark::DoNotOptimize(op);
          }}});
    iconv_close(cd);
}
BENCHMARK(BM_Utf8ToGbk_VsIconv);

void BM_GbkToWide_VsIconv(benchmark::State& state) {
    env();
    const std::string utf8 = Corpus();
    unsigned n = 0;
    char* gbk = Utf8ToAnsic(utf8.data(), static_cast<unsigned>(utf8.size()), n);
    // The last byte counted in n is left out of the input, for both converters alike.
    const int len = static_cast<int>(n - 1);
    std::vector<unsigned short> wide(size_t(len) + 1);
    iconv_t cd = iconv_open("UTF-16LE", "GBK");
    // ASCII is the worst case for size, one GBK byte becoming two bytes of UTF-16, so twice len is
    // enough.
    std::vector<char> out(size_t(len) * 2 + 2);
    benchpeer::Compare(
        state, [&] { benchmark::DoNotOptimize(VUtil_MultiByteToWideChar(0, gbk, len, wide.data(), len)); },
        {{"iconv", [&] {
              char* i2 = gbk;
              char* o2 = out.data();
              size_t l2 = size_t(len), r2 = out.size();
              iconv(cd, nullptr, nullptr, nullptr, nullptr);
              iconv(cd, &i2, &l2, &o2, &r2);
              benchmark::DoNotOptimize(o2);
          }}});
    iconv_close(cd);
    // Both sides read this text in every pass, so it is freed only after the comparison is over.
    CVMem::Deallocate(gbk - 4);
}
BENCHMARK(BM_GbkToWide_VsIconv);

void BM_StringAppend_VsU16String(benchmark::State& state) {
    env();
    static const unsigned short piece[] = {'t', 'i', 'l', 'e', '/', 0};
    const int64_t pieces = state.range(0);
    benchpeer::Compare(
        state,
        [&] {
            // Sixteen strings are built from empty in each pass, so growth is part of the time on
            // both sides. With 256 pieces each string ends at 1,280 characters.
            for (int r = 0; r < 16; ++r) {
                CVString s;
                for (int64_t i = 0; i < pieces; ++i) s += piece;
                benchmark::DoNotOptimize(s.GetBuffer(0));
            }
        },
        {{"u16string", [&] {
              for (int r = 0; r < 16; ++r) {
                  std::u16string s;
                  for (int64_t i = 0; i < pieces; ++i) s += u"tile/";
                  benchmark::DoNotOptimize(s.data());
              }
          }}});
}
BENCHMARK(BM_StringAppend_VsU16String)->Arg(16)->Arg(256);

void BM_ArrayGrow_VsVector(benchmark::State& state) {
    env();
    const int64_t count = state.range(0);
    benchpeer::Compare(
        state,
        [&] {
            CVArray<int, int> a;
            // The index equals the current size, so each call appends one element. Neither side
            // reserves room first.
            for (int i = 0; i < count; ++i) a.SetAtGrow(i, i);
            benchmark::DoNotOptimize(a.m_pData);
        },
        {{"vector", [&] {
              std::vector<int> a;
              for (int i = 0; i < count; ++i) a.push_back(i);
              benchmark::DoNotOptimize(a.data());
          }}});
}
BENCHMARK(BM_ArrayGrow_VsVector)->Arg(1000)->Arg(100000);

// The tile caches size their table to the tiles they hold; 17 buckets is the
// default every other map keeps.
void BM_StringMapLookup_VsUnordered(benchmark::State& state) {
    env();
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::u16string> keys = Keys(n);
    std::vector<std::vector<unsigned short>> wide;
    // The comma expression keeps both steps in the loop body: copy the key, then add the
    // terminating zero, since the engine map is given only a pointer and no length.
    for (const auto& k : keys) wide.emplace_back(k.begin(), k.end()), wide.back().push_back(0);
    CVMapStringToPtr m(10);
    // The table is sized before the first insert. With 1,024 keys the default 17 buckets hold
    // about 60 keys each, against about one each when sized to n.
    if (state.range(1)) m.InitHashTable(static_cast<unsigned>(n), 1);
    // The stored value is the address of the key's own buffer, so wide must stay unchanged while
    // the map is in use.
    for (auto& k : wide) m.SetAt(k.data(), k.data());
    std::unordered_map<std::u16string, const void*> peer;
    for (const auto& k : keys) peer[k] = &k;
    benchpeer::Compare(
        state,
        [&] {
            // Every key was inserted above, so one pass is n successful lookups on either side.
            for (auto& k : wide) {
                void* v = nullptr;
                m.Lookup(k.data(), v);
                benchmark::DoNotOptimize(v);
            }
        },
        {{"unordered_map", [&] {
              for (const auto& k : keys) benchmark::DoNotOptimize(peer.find(k));
          }}});
}
BENCHMARK(BM_StringMapLookup_VsUnordered)->Args({64, 0})->Args({1024, 0})->Args({1024, 1});

}  // namespace
