// The formatter against the C library's snprintf on a log-line format, the
// priority heap against std::priority_queue on a timer-like load, and the
// hash map of the framework (2 buckets, never grows) against a grown one.
#include "PLang_Charset.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "PUtil_Base64Codec.h"
#include "PUtil_HashMap.h"
#include "PUtil_PriorityHeap.h"

#include <benchmark/benchmark.h>

#include <iconv.h>
#include <queue>
#include <stdlib.h>
#include <string>
#include <stdio.h>
#include <vector>

namespace {

const char *kFormat = "\n %d: %s: %d: %s";

void FormatLogLine(benchmark::State &state)
{
    char buf[256];
    uint32_t count = 0;
    for (auto _ : state) {
        PLang_String_printf(buf, sizeof buf, &count, kFormat, 3, "code/core/src/pms/svr/PDS_DMSvr.c", 412,
                            "session 7 started");
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(FormatLogLine);

void SnprintfLogLine(benchmark::State &state)
{
    char buf[256];
    for (auto _ : state) {
        snprintf(buf, sizeof buf, kFormat, 3, "code/core/src/pms/svr/PDS_DMSvr.c", 412, "session 7 started");
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(SnprintfLogLine);

int32_t compare(void *, const void *a, const void *b)
{
    uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

void HeapPutGet(benchmark::State &state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<void *> slots(n);
    PUtil_PriorityHeap *heap = nullptr;
    PUtil_PriorityHeap_createPriorityHeapWithBuf(nullptr, compare, 1, slots.data(), n, &heap);
    heap->destructor = nullptr;
    uint32_t seed = 1;
    for (auto _ : state) {
        for (uint32_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            PUtil_PriorityHeap_put(heap, reinterpret_cast<void *>(static_cast<uintptr_t>(1 + (seed >> 8) % 1000)));
        }
        void *out = nullptr;
        for (uint32_t i = 0; i < n; ++i)
            PUtil_PriorityHeap_get(heap, &out);
        benchmark::DoNotOptimize(out);
    }
    PUtil_PriorityHeap_destoryPriorityHeap(heap);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(HeapPutGet)->Arg(30)->Arg(100);

void StdPriorityQueuePutGet(benchmark::State &state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    uint32_t seed = 1;
    for (auto _ : state) {
        std::priority_queue<uintptr_t, std::vector<uintptr_t>, std::greater<uintptr_t>> q;
        for (uint32_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            q.push(1 + (seed >> 8) % 1000);
        }
        while (!q.empty())
            q.pop();
        benchmark::DoNotOptimize(q);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(StdPriorityQueuePutGet)->Arg(30)->Arg(100);

DM_Status hashKey(const void *key, uint32_t *hash)
{
    *hash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
    return 0;
}
int32_t equalKeys(const void *a, const void *b) { return a == b ? 1 : 0; }

// Lookups in a map of range(0) keys with range(1) buckets.
void HashMapGet(benchmark::State &state)
{
    const uintptr_t keys = static_cast<uintptr_t>(state.range(0));
    PUtil_HashMap *map = nullptr;
    PUtil_HashMap_createHashMap(static_cast<uint32_t>(state.range(1)), 80, equalKeys, hashKey, nullptr, &map);
    for (uintptr_t k = 1; k <= keys; ++k)
        PUtil_HashMap_put(map, reinterpret_cast<void *>(k), reinterpret_cast<void *>(k));
    uintptr_t k = 0;
    void *v = nullptr;
    for (auto _ : state) {
        k = k % keys + 1;
        PUtil_HashMap_get(map, reinterpret_cast<void *>(k), &v);
        benchmark::DoNotOptimize(v);
    }
    PUtil_HashMap_destroyHashMap(map);
}
BENCHMARK(HashMapGet)->Args({20, 2})->Args({20, 32})->Args({200, 2});

// A 4 KiB body, as a SyncML message or a download descriptor would be.
std::string body()
{
    std::string s;
    while (s.size() < 4096)
        s += "<SyncML><SyncHdr><VerDTD>1.2</VerDTD>caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87</SyncHdr></SyncML>";
    return s;
}

void Utf8ToUtf16(benchmark::State &state)
{
    PLang_Charset_initCharset();
    std::string text = body();
    for (auto _ : state) {
        PLang_UChar *out = nullptr;
        uint32_t len = 0;
        PLang_UString_createUString(text.c_str(), PLANG_TO_END, &out, &len);
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
    PLang_Charset_uninitCharset();
}
BENCHMARK(Utf8ToUtf16);

// The same conversion straight through iconv, with no allocation or sizing.
void Utf8ToUtf16Iconv(benchmark::State &state)
{
    std::string text = body();
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    std::string out(text.size() * 2, '\0');
    for (auto _ : state) {
        char *in = text.data(), *o = out.data();
        size_t inLeft = text.size(), outLeft = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        iconv(cd, &in, &inLeft, &o, &outLeft);
        benchmark::DoNotOptimize(o);
    }
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(Utf8ToUtf16Iconv);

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
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(Base64RoundTrip);

} // namespace
