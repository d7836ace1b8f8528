// Gzip bodies: UncompressGzip against zlib's own inflate into a buffer
// allocated beforehand, in the same run; ours/peer is the ratio of the rates.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "VCMMap.h"
#include "VGlobalMan.h"
#include "VMem.h"
#include "VZip.h"

using namespace zmengine;

namespace {

// Sets the engine manager up on the first call; later calls do nothing. It must run before
// UncompressGzip and CVMem are used, and the manager is never freed.
void Engine() {
    static CVGlobalMan* man = [] {
        void* p = std::calloc(1, sizeof(CVGlobalMan));
        CVGlobalMan* m = new (p) CVGlobalMan();
        m->InitCVGlobalMan(nullptr, 0);
        CVGlobalMan::SetInstance(m);
        return m;
    }();
    (void)man;
}

// A reply body: JSON-like text with numbers, about 4:1 under deflate.
std::string Body(size_t n) {
    // The fixed seed yields the same body for a given n in every run.
    std::mt19937 rng(42);
    std::string s;
    s.reserve(n + 64);
    while (s.size() < n)
        s += "{\"uid\":\"" + std::to_string(rng()) + "\",\"name\":\"poi " + std::to_string(rng() % 5000) +
             "\",\"x\":" + std::to_string(rng() % 20000000) + ",\"y\":" + std::to_string(rng() % 5000000) + "},";
    // The loop stops past n, so the last record is cut to make the length exactly n, which the
    // benchmark checks against.
    s.resize(n);
    return s;
}

std::string Gzip(const std::string& in) {
    z_stream z{};
    // Window bits of 15 select the largest window, and adding 16 makes zlib write a gzip header
    // and trailer.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so the single Z_FINISH call below can complete; the
    // string is then trimmed to the bytes written.
    std::string out(deflateBound(&z, uLong(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void BM_UncompressGzip(benchmark::State& state) {
    Engine();
    const size_t n = size_t(state.range(0));
    const std::string plain = Body(n);
    std::string gz = Gzip(plain);
    std::vector<unsigned char> peerOut(n + 1);
    using Clock = std::chrono::steady_clock;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        char* out = nullptr;
        unsigned int len = 0;
        if (!UncompressGzip(&gz[0], unsigned(gz.size()), &out, &len, 0xFFFFFFFFu) || len != n) {
            state.SkipWithError("UncompressGzip failed");
            return;
        }
        benchmark::DoNotOptimize(out);
        // UncompressGzip allocates its output and the caller frees it, both within our timed span.
        CVMem::Deallocate(out);
        const auto t1 = Clock::now();
        z_stream z{};
        // Setting up and ending the inflate state are timed too, since one call per body needs
        // them.
        inflateInit2(&z, 15 + 16);
        z.next_in = reinterpret_cast<Bytef*>(&gz[0]);
        z.avail_in = uInt(gz.size());
        z.next_out = peerOut.data();
        z.avail_out = uInt(peerOut.size());
        const int r = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(peerOut.data());
        const auto t2 = Clock::now();
        // Tested after t2, so the check costs neither side. Any result but Z_STREAM_END means the
        // body was not fully decoded.
        if (r != Z_STREAM_END) {
            state.SkipWithError("inflate failed");
            return;
        }
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
    }
    // Rates count uncompressed bytes, n per iteration.
    const double bytes = double(n) * double(state.iterations());
    state.counters["ours_MB_per_s"] = bytes / ours / 1e6;
    state.counters["zlib_MB_per_s"] = bytes / peer / 1e6;
    // A ratio of times, peer over ours: 3 s against 2 s gives 1.5, meaning ours is faster.
    state.counters["ours/peer"] = peer / ours;
}
BENCHMARK(BM_UncompressGzip)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
