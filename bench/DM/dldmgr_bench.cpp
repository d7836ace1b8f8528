// The download manager against curl on the same nginx in the same run: a
// 100 MB package from loopback, ours from the descriptor fetch through the
// user's yes to the validated completion (the package written block by
// block through the FOTA porting adaptor), curl writing the package with -o;
// by wall time, and by the CPU time of the DM thread (where the whole of
// ours runs) against that of the curl process.
//
// Beside it, the cost of each step taken per block read (one block is at
// most the engine's 10 KB window): the free-space question (statvfs), the
// adaptor's append (open, write, close) against the write alone, the wake
// of the DM thread by its signal, and a log line. Multiplied by the blocks
// of 100 MB they give what those steps add to ours.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <time.h>
#include <thread>
#include <unistd.h>

#include "DM_PSvc_Rex_Timer.h"
#include "DM_Task.h"

#include "MHA_ILogger.h"
#include "PDS_DldMgr.h"
#include "PDS_PortingAdaptor.h"
#include "PIO_File.h"
#include "dl_fixture.hpp"
#include "dl_util.hpp"
#include "../peer_ratio.h"

namespace {

// The DM thread and its server context of the tests, run for the benchmark.
struct World : socktest::SocketWorld {
    void TestBody() override {}
    void up() { SetUp(); }
    void down() { TearDown(); }
    using SocketWorld::onDm;
    using SocketWorld::root_;
};

std::atomic<uint32_t> gLastType{0};
std::atomic<int> gEvents{0};

DM_Status owner(void *, uint32_t type, PDS_DldRespRecord *r)
{
    free(r->filePath);
    free(r->summary);
    if (type == PDS_DLD_RESP_TYPE_DLD_INPROGRESS)
        return 0;
    gLastType = type;
    ++gEvents;
    return 0;
}

struct Setup {
    World world;
    std::string dir;
    std::unique_ptr<dltest::DlNginx> nginx;
    Setup()
    {
        world.up();
        dir = world.root_ + "/peers";
        mkdir(dir.c_str(), 0700);
        nginx = std::make_unique<dltest::DlNginx>(dir);
        PIO_File_mkdir_Ex(dltest::dataFile("").c_str());
    }
    ~Setup()
    {
        nginx.reset();
        world.down();
    }
    bool waitEvent(int before) { return socktest::waitFor([&] { return gEvents > before; }, 120); }
};

const size_t kSize = 100u << 20;

void writePackage(const std::string &path)
{
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, 0);
    for (size_t i = 0; i < kSize >> 20; ++i) {
        for (size_t k = 0; k < block.size(); k += 4096)
            block[k] = static_cast<char>(i + k);
        out << block;
    }
}

// The package and its descriptor on nginx, ours (descriptor, the user's
// yes, the package) and curl (the package) as sides of one comparison.
struct Download {
    Setup s;
    std::vector<PLang_UChar> url;
    std::string curl;
    bool failed = false;

    Download()
    {
        writePackage(s.nginx->www() + "/pkg.bin");
        httptest::writeFile(s.nginx->www() + "/pkg.dd",
                            "<media><type>application/octet-stream</type><objectURI>" + s.nginx->url("/pkg.bin") +
                                "</objectURI><size>" + std::to_string(kSize) + "</size><name>bench</name></media>");
        for (char c : s.nginx->url("/pkg.dd"))
            url.push_back(static_cast<PLang_UChar>(c));
        url.push_back(0);
        curl = "curl -s -o " + s.dir + "/curl.bin " + s.nginx->url("/pkg.bin");
    }
    void ours()
    {
        PDS_DldMgr *dm = nullptr;
        int before = gEvents;
        s.world.onDm([&] {
            PDS_DldMgr_deleteFile();
            PDS_DldMgr_createIns(owner, nullptr, &dm);
            PDS_DldMgr_setDownloadOptions(dm, static_cast<PDS_DldOptions *>(calloc(1, sizeof(PDS_DldOptions))));
            PDS_DldMgr_startDownload(dm, url.data());
        });
        if (!s.waitEvent(before) || gLastType != PDS_DLD_RESP_TYPE_USER_PROMPT) {
            failed = true;
        } else {
            before = gEvents;
            s.world.onDm([&] { PDS_DldMgr_HandleUserResponse(dm, PDS_DLD_USER_ACCEPT); });
            failed = !s.waitEvent(before) || gLastType != PDS_DLD_RESP_TYPE_DLD_COMPLETE;
        }
        s.world.onDm([&] { PDS_DldMgr_destroyIns(dm); });
    }
    void peer() { httptest::sh(curl); }
};

void BM_PackageDownload100MB(benchmark::State &state)
{
    Download d;
    auto costs = benchpeer::Compare(state, [&] { d.ours(); }, {{"curl", [&] { d.peer(); }}});
    if (d.failed)
        state.SkipWithError("the download did not complete");
    state.counters["ours_MBps"] = costs.ours > 0 ? static_cast<double>(kSize) / costs.ours : 0;
    state.counters["curl_MBps"] =
        !costs.peers.empty() && costs.peers[0] > 0 ? static_cast<double>(kSize) / costs.peers[0] : 0;
    state.counters["blocks"] = static_cast<double>(kSize / DMHTTP_WINDOW);
}
BENCHMARK(BM_PackageDownload100MB)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// The same download by CPU time, which a loaded machine disturbs less than
// wall time: the DM thread's (the whole of ours runs there) against the
// curl process's, user and system.
double threadCpuUs(pthread_t thread)
{
    clockid_t id;
    timespec t{};
    if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &t) != 0)
        return -1;
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double childrenCpuUs()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void BM_PackageDownload100MBCpu(benchmark::State &state)
{
    Download d;
    const pthread_t dmThread = dm_task_threadId();
    auto costs = benchpeer::CompareMeasured(
        state,
        [&] {
            double before = threadCpuUs(dmThread);
            d.ours();
            double after = threadCpuUs(dmThread);
            return d.failed || before < 0 || after < 0 ? -1 : after - before;
        },
        {{"curl", [&] {
              double before = childrenCpuUs();
              d.peer();
              return childrenCpuUs() - before;
          }}},
        "cpu_us");
    state.counters["ours_cpu_us_per_block"] = costs.ours / static_cast<double>(kSize / DMHTTP_WINDOW);
}
BENCHMARK(BM_PackageDownload100MBCpu)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// ---- the per-block steps, each alone ----

void BM_StepFreeSpace(benchmark::State &state)
{
    Setup s;
    const std::string dir = dltest::dataFile("");
    for (auto _ : state) {
        struct statvfs fs{};
        benchmark::DoNotOptimize(statvfs(dir.c_str(), &fs));
    }
}
BENCHMARK(BM_StepFreeSpace);

void BM_StepAppend10KB(benchmark::State &state)
{
    Setup s;
    std::string block(DMHTTP_WINDOW, 'b');
    size_t written = 0;
    for (auto _ : state) {
        PDS_FOTAAdaptor_writeDownloadedContent(reinterpret_cast<const uint8_t *>(block.data()), DMHTTP_WINDOW);
        if ((written += block.size()) >= (64u << 20)) {
            state.PauseTiming();
            PDS_FOTAAdaptor_initDownload();
            written = 0;
            state.ResumeTiming();
        }
    }
    PDS_FOTAAdaptor_clearDownloadContent();
}
BENCHMARK(BM_StepAppend10KB);

// The write alone, into a descriptor kept open.
void BM_StepWrite10KB(benchmark::State &state)
{
    Setup s;
    std::string block(DMHTTP_WINDOW, 'b');
    const std::string path = dltest::dataFile("package_temp.app");
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    size_t written = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(fd, block.data(), block.size()));
        if ((written += block.size()) >= (64u << 20)) {
            state.PauseTiming();
            benchmark::DoNotOptimize(ftruncate(fd, 0));
            written = 0;
            state.ResumeTiming();
        }
    }
    close(fd);
    unlink(path.c_str());
}
BENCHMARK(BM_StepWrite10KB);

// A chain of events posted to the DM thread from itself: each post queues
// the event and signals the thread, whose signal loop wakes and runs it.
struct Chain {
    PSvc_TimerClientContext record;
    int left;
    std::atomic<bool> done;
};

DM_Status chainStep(void *data)
{
    auto *c = static_cast<Chain *>(data);
    if (--c->left > 0)
        DM_PSvc_Rex_Timer_TimerSvc_handleExpiry(&c->record);
    else
        c->done = true;
    return 0;
}

void BM_StepSignalWake(benchmark::State &state)
{
    Setup s;
    const int n = 2000;
    Chain chain{};
    chain.record.callback = chainStep;
    chain.record.callbackData = &chain;
    s.world.onDm([&] {
        PSvc_ITimerSvc_getSvr(&chain.record);
        PSvc_ITimerSvc_getClientContext(&chain.record);
    });
    double wakes = 0, us = 0;
    for (auto _ : state) {
        chain.left = n;
        chain.done = false;
        auto t0 = std::chrono::steady_clock::now();
        s.world.onDm([&] { DM_PSvc_Rex_Timer_TimerSvc_handleExpiry(&chain.record); });
        while (!chain.done)
            std::this_thread::yield();
        us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        wakes += n;
    }
    state.counters["wake_us"] = wakes > 0 ? us / wakes : 0;
}
BENCHMARK(BM_StepSignalWake)->UseRealTime()->Unit(benchmark::kMillisecond);

// A log line of the FOTA module as the manager writes one per block, to the
// log file the platform layer writes to.
void BM_StepLogLine(benchmark::State &state)
{
    Setup s;
    const std::string log = s.dir + "/bench.log";
    setenv("ANDROIDHOST_LOG", log.c_str(), 1);
    int n = 0;
    for (auto _ : state)
        DM_LOG(MHA_MODULE_FOTA, 4, "Download block %d of %d", ++n, 10240);
    unsetenv("ANDROIDHOST_LOG");
}
BENCHMARK(BM_StepLogLine);

} // namespace
