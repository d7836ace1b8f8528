// The formatter against the C library's snprintf on a log-line format, the
// priority heap against std::priority_queue on a timer-like load, and the
// hash map of the framework (2 buckets, never grows) against a grown one
// and std::unordered_map, UTF-8 to UTF-16 against iconv. Each pair runs in
// one benchmark and reports ours/<peer> (above 1 ours is faster).
#include "../peer_ratio.h"

#include "PLang_Charset.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "PUtil_Base64Codec.h"
#include "PUtil_HashMap.h"
#include "PUtil_PriorityHeap.h"

#include <benchmark/benchmark.h>

#include <iconv.h>
#include <queue>
#include <unordered_map>
#include <stdlib.h>
#include <string>
#include <stdio.h>
#include <vector>

namespace {

// Both sides get this same format and the same arguments, two %d and two %s in alternation, so
// they build the same kind of line.
const char *kFormat = "\n %d: %s: %d: %s";

// 64 lines a turn, so that the clock's own cost stays small.
void FormatLogLine_VsSnprintf(benchmark::State &state)
{
    char buf[256];
    uint32_t count = 0;
    benchpeer::Compare(
        state,
        [&] {
            for (int i = 0; i < 64; ++i) {
                PLang_String_printf(buf, sizeof buf, &count, kFormat, 3, "code/core/src/pms/svr/PDS_DMSvr.c", 412,
                                    "session 7 started");
                benchmark::DoNotOptimize(buf);
            }
        },
        {{"snprintf", [&] {
              for (int i = 0; i < 64; ++i) {
                  snprintf(buf, sizeof buf, kFormat, 3, "code/core/src/pms/svr/PDS_DMSvr.c", 412, "session 7 started");
                  benchmark::DoNotOptimize(buf);
              }
          }}});
}
BENCHMARK(FormatLogLine_VsSnprintf);

// Three-way order on the pointer values taken as unsigned integers. It compares instead of
// subtracting because a pointer-wide difference need not fit the int32_t result.
int32_t compare(void *, const void *a, const void *b)
{
    uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

void HeapPutGet_VsStdPriorityQueue(benchmark::State &state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    // The heap works in this storage, so the vector has to outlive it. Each turn puts n entries
    // and gets n back, which leaves the heap empty for the next turn and never asks for more than
    // n slots.
    std::vector<void *> slots(n);
    PUtil_PriorityHeap *heap = nullptr;
    PUtil_PriorityHeap_createPriorityHeapWithBuf(nullptr, compare, 1, slots.data(), n, &heap);
    // The entries are small integers cast to pointers, not allocations, so there is nothing to
    // free for them.
    heap->destructor = nullptr;
    uint32_t seed = 1, peerSeed = 1;
    benchpeer::Compare(
        state,
        [&] {
            for (uint32_t i = 0; i < n; ++i) {
                // Unsigned arithmetic wraps modulo 2^32. The shift drops the low bits, which
                // repeat quickly in such a generator, and the 1 + keeps entries in 1 to 1000,
                // never null. From seed 1 the next seed is 1103527590, shifted 4310654, entry 655.
                // The peer starts from the same seed and so draws the same sequence.
                seed = seed * 1103515245u + 12345u;
                PUtil_PriorityHeap_put(heap,
                                       reinterpret_cast<void *>(static_cast<uintptr_t>(1 + (seed >> 8) % 1000)));
            }
            void *out = nullptr;
            for (uint32_t i = 0; i < n; ++i)
                PUtil_PriorityHeap_get(heap, &out);
            benchmark::DoNotOptimize(out);
        },
        {{"std_priority_queue", [&] {
              // The queue is built anew each turn, so the growth and release of its vector are
              // timed, while the heap reuses its slots. std::greater puts the smallest value on
              // top.
              std::priority_queue<uintptr_t, std::vector<uintptr_t>, std::greater<uintptr_t>> q;
              for (uint32_t i = 0; i < n; ++i) {
                  peerSeed = peerSeed * 1103515245u + 12345u;
                  q.push(1 + (peerSeed >> 8) % 1000);
              }
              while (!q.empty())
                  q.pop();
              benchmark::DoNotOptimize(q);
          }}});
    PUtil_PriorityHeap_destoryPriorityHeap(heap);
}
BENCHMARK(HeapPutGet_VsStdPriorityQueue)->Arg(30)->Arg(100);

// Keeps the low 32 bits of the key. The keys here are small integers, so distinct keys get
// distinct hashes.
DM_Status hashKey(const void *key, uint32_t *hash)
{
    *hash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
    return 0;
}
// Returns 1 for equal keys, the reverse of compare above, where 0 means equal.
int32_t equalKeys(const void *a, const void *b) { return a == b ? 1 : 0; }

// Lookups in a map of range(0) keys with range(1) buckets, 256 a turn,
// against std::unordered_map holding the same keys.
void HashMapGet_VsUnorderedMap(benchmark::State &state)
{
    const uintptr_t keys = static_cast<uintptr_t>(state.range(0));
    PUtil_HashMap *map = nullptr;
    PUtil_HashMap_createHashMap(static_cast<uint32_t>(state.range(1)), 80, equalKeys, hashKey, nullptr, &map);
    std::unordered_map<uintptr_t, uintptr_t> peer;
    // Keys start at 1 so that no key or value is a null pointer.
    for (uintptr_t k = 1; k <= keys; ++k) {
        PUtil_HashMap_put(map, reinterpret_cast<void *>(k), reinterpret_cast<void *>(k));
        peer[k] = k;
    }
    // Both cursors live outside the turns and cycle through 1 to keys, so each lookup asks for a
    // stored key. With 20 keys a turn makes 12 rounds and 16 more lookups, and the next turn goes
    // on at key 17.
    uintptr_t k = 0, pk = 0;
    benchpeer::Compare(
        state,
        [&] {
            void *v = nullptr;
            for (int i = 0; i < 256; ++i) {
                k = k % keys + 1;
                PUtil_HashMap_get(map, reinterpret_cast<void *>(k), &v);
                benchmark::DoNotOptimize(v);
            }
        },
        {{"std_unordered_map", [&] {
              for (int i = 0; i < 256; ++i) {
                  pk = pk % keys + 1;
                  auto it = peer.find(pk);
                  benchmark::DoNotOptimize(it);
              }
          }}});
    PUtil_HashMap_destroyHashMap(map);
}
// Keys per bucket average 10, under 1 and 100.
BENCHMARK(HashMapGet_VsUnorderedMap)->Args({20, 2})->Args({20, 32})->Args({200, 2});

// A 4 KiB body, as a SyncML message or a download descriptor would be.
std::string body()
{
    // Whole pieces of 68 bytes are appended, so no multi-byte character is cut: 61 of them give
    // 4148 bytes. The text mixes one-, two- and three-byte characters.
    std::string s;
    while (s.size() < 4096)
        s += "<SyncML><SyncHdr><VerDTD>1.2</VerDTD>caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87</SyncHdr></SyncML>";
    return s;
}

// The conversion with its allocation and sizing, against straight iconv
// into a ready buffer.
void Utf8ToUtf16_VsIconv(benchmark::State &state)
{
    PLang_Charset_initCharset();
    std::string text = body();
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    // Two output bytes per input byte are enough: UTF-8 sequences of one to three bytes become 2
    // bytes, and those of four become 4.
    std::string peerOut(text.size() * 2, '\0');
    benchpeer::Compare(
        state,
        [&] {
            PLang_UChar *out = nullptr;
            uint32_t len = 0;
            PLang_UString_createUString(text.c_str(), PLANG_TO_END, &out, &len);
            benchmark::DoNotOptimize(out);
            free(out);
        },
        {{"iconv", [&] {
              // iconv advances these pointers and counts down the sizes, so each turn needs fresh
              // ones.
              char *in = text.data(), *o = peerOut.data();
              size_t inLeft = text.size(), outLeft = peerOut.size();
              // Puts the descriptor back in its initial state, as it is shared by all turns.
              iconv(cd, nullptr, nullptr, nullptr, nullptr);
              iconv(cd, &in, &inLeft, &o, &outLeft);
              benchmark::DoNotOptimize(o);
          }}});
    iconv_close(cd);
    PLang_Charset_uninitCharset();
}
BENCHMARK(Utf8ToUtf16_VsIconv);

// Has no peer and reports throughput instead. The encoder's text and length go straight into the
// decoder, and both results are freed in each iteration, so allocation is part of the time.
void Base64RoundTrip(benchmark::State &state)
{
    std::string data = body();
    for (auto _ : state) {
        PLang_Char *text = nullptr;
        uint32_t len = 0;
        PUtil_Base64Codec_encode(reinterpret_cast<const uint8_t *>(data.data()), static_cast<uint32_t>(data.size()),
                                 &text, &len);
        uint8_t *bytes = nullptr;
        uint32_t n = 0;
        PUtil_Base64Codec_decode(text, len, &bytes, &n);
        benchmark::DoNotOptimize(bytes);
        free(text);
        free(bytes);
    }
    // Counts the raw input once per iteration, although it passes through both encoding and
    // decoding.
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(Base64RoundTrip);

} // namespace
