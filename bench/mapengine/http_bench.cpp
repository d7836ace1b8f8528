// The engine's HTTP client against libcurl, both fetching the same replies
// from one nginx on loopback, taking turns: CPU time of the process per
// finished reply (wall time is set by the socket thread's 100 ms passes),
// the passes an exchange took, what an idle pass costs, and ours net of the
// idle passes ("ours_net_cpu_us", "ours/curl_net").
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../peer_ratio.h"
#include "AndroidScheduler.h"
#include "EngineEnv.h"
#include "AndroidSocket.h"
#include "HttpClient.h"
#include "NetMan.h"
#include "ServiceHosts.h"
#include "VGlobalMan.h"
#include "VJavaBridge.h"
#include "VMem.h"
#include "VCMMap.h"
#include "VZip.h"

using namespace zmengine;

namespace {

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

bool Reachable(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned v = seed;
    for (size_t i = 0; i < n; ++i) {
        v = v * 1103515245u + 12345u;
        // Text-like bytes, so that gzip has something to do.
        s[i] = static_cast<char>('a' + (v >> 16) % 16);
    }
    return s;
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One nginx with a generated configuration: the gateway's relay path is
// mapped on its "url" argument to a file; ".gz" twins are served to clients
// that accept gzip; the 2 KB reply passes a substitution filter, which makes
// nginx send it chunked.
class Nginx {
public:
    Nginx() {
        char tmpl[] = "/tmp/zmhttpbenchXXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        port = FreePort();
        body = Bytes(256000, 7);
        small = Bytes(2048, 11);
        Write(dir + "/r256k", body);
        Write(dir + "/c2k", small);
        std::string gz = Gzip(body);
        Write(dir + "/z256k", body);
        Write(dir + "/z256k.gz", gz);
        std::ofstream conf(dir + "/nginx.conf");
        conf << "worker_processes 1;\nmaster_process off;\ndaemon off;\nerror_log " << dir << "/error.log;\n"
             << "pid " << dir << "/nginx.pid;\n"
             << (getuid() == 0 ? "user root;\n" : "") << "events { worker_connections 64; }\n"
             << "http {\n access_log off;\n client_body_temp_path " << dir << "/tmp;\n"
             << " proxy_temp_path " << dir << "/tmp;\n fastcgi_temp_path " << dir << "/tmp;\n"
             << " uwsgi_temp_path " << dir << "/tmp;\n scgi_temp_path " << dir << "/tmp;\n"
             << " keepalive_requests 100000;\n types { }\n default_type application/octet-stream;\n"
             << " map $arg_url $file { ~r256k /r256k; ~z256k /z256k; ~c2k /c2k; default /none; }\n"
             << " server {\n  listen 127.0.0.1:" << port << ";\n  root " << dir << ";\n"
             << "  location = / { gzip_static on; try_files $file =404; }\n"
             << "  location = /c2k { sub_filter 'zzz' 'zzz'; sub_filter_types *; }\n"
             << " }\n}\n";
        conf.close();
        pid = fork();
        if (pid == 0) {
            execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !Reachable(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ok = Reachable(port);
    }
    ~Nginx() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) {
            const std::string cmd = "rm -rf '" + dir + "'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
        }
    }
    static std::string Gzip(const std::string& in) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, in.size()) + 32, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(&out[0]);
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

    std::string dir, body, small;
    int port = 0;
    pid_t pid = -1;
    bool ok = false;
};

// The end events of the engine's client, as Java would get them.
std::mutex g_mu;
std::condition_variable g_cv;
int g_ends = 0, g_last = 0;
void OnPost(int bus, int message, int, int) {
    if (bus != 1 || message < 1003 || (message > 1007 && message != 1120)) return;
    {
        std::lock_guard<std::mutex> g(g_mu);
        ++g_ends;
        g_last = message;
    }
    // Woken after the unlock, the waiter does not block again on the lock.
    g_cv.notify_all();
}

struct Engine {
    Engine() {
        CVGlobalMan* man = env.man();
        static const VJavaBridgeHooks hooks = {OnPost, nullptr, nullptr, nullptr};
        VJava_InstallHooks(&hooks);
        man->m_pScheduler = &sched;
        sched.start(nullptr, nullptr);
        sockets.SetSocketMax(30);
        sockets.InitSocketMan();
        SetNetServices(&sockets, &net);
    }
    ~Engine() {
        sockets.UnInitSocketMan();
        SetNetServices(nullptr, nullptr);
        VJava_InstallHooks(nullptr);
        env.man()->m_pScheduler = nullptr;
    }
    zmtest::EngineEnv env;
    CVScheduler sched;
    CNetMan net;
    CVSocketMan sockets;
};

size_t CurlWrite(char* p, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
}

// kind: "r256k" (gzip off), "z256k" (gzip on), "c2k" (chunked).
void Exchange(benchmark::State& state, const char* kind, int gzip) {
    Nginx nginx;
    if (!nginx.ok) {
        state.SkipWithError("nginx did not start");
        return;
    }
    Engine engine;
    SetServiceHost(SERVICE_GATEWAY, "gw.bench.test");
    const std::string proxy = "127.0.0.1:" + std::to_string(nginx.port);
    CVString p(proxy.c_str());
    engine.sockets.SetProxyName(p);
    const std::string want = std::string(kind) == "c2k" ? nginx.small : nginx.body;

    std::vector<char> buffer(256000);
    unsigned int length = 0;
    CHttpClient client;
    client.RegsiterBuffer(buffer.data(), &length, static_cast<int>(buffer.size()));
    client.SetRequestType(EN_HTTP_REQ_SEARCH);
    client.SetUseGzip(gzip);
    client.Init();

    CURL* curl = curl_easy_init();
    std::string got;
    const std::string target = std::string("http://svc.bench.test/") + kind;
    const std::string relay = "http://127.0.0.1:" + std::to_string(nginx.port) + "/?qt=rg&url=" + target + "&rc=0";
    curl_easy_setopt(curl, CURLOPT_URL, relay.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
    if (gzip) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");

    bool failed = false;
    int n = 0;
    double oursWall = 0;
    auto ours = [&]() -> double {
        int before;
        {
            std::lock_guard<std::mutex> g(g_mu);
            before = g_ends;
        }
        const double c0 = CpuSeconds(), w0 = WallSeconds();
        CVString url((target + "?i=" + std::to_string(n++)).c_str());
        unsigned long id = static_cast<unsigned long>(n);
        client.RequestGet(url, id, 0, 0, nullptr);
        {
            std::unique_lock<std::mutex> g(g_mu);
            g_cv.wait_for(g, std::chrono::seconds(30), [&] { return g_ends > before; });
            failed |= g_ends == before || g_last != 1003;
        }
        const double cpu = CpuSeconds() - c0;
        oursWall += WallSeconds() - w0;
        failed |= std::string(buffer.data(), length) != want;
        return failed ? -1 : cpu * 1e6;
    };
    auto peer = [&]() -> double {
        got.clear();
        const double p0 = CpuSeconds();
        failed |= curl_easy_perform(curl) != CURLE_OK;
        const double cpu = CpuSeconds() - p0;
        failed |= got != want;
        return failed ? -1 : cpu * 1e6;
    };
    // The peer doing what our client is made to do: the same reply asked
    // for in Range blocks of 20480 bytes, one request after the other on a
    // kept-alive connection. What ours costs beyond the plain peer and
    // what this one costs beyond it is the price of the blocks.
    CURL* blocks = curl_easy_init();
    std::string gotBlocks;
    curl_easy_setopt(blocks, CURLOPT_URL, relay.c_str());
    curl_easy_setopt(blocks, CURLOPT_WRITEFUNCTION, CurlWrite);
    curl_easy_setopt(blocks, CURLOPT_WRITEDATA, &gotBlocks);
    auto peerBlocks = [&]() -> double {
        gotBlocks.clear();
        const double p0 = CpuSeconds();
        for (size_t at = 0; at < want.size(); at += CHttpClient::kBlockSize) {
            const std::string range = std::to_string(at) + "-" + std::to_string(at + CHttpClient::kBlockSize - 1);
            curl_easy_setopt(blocks, CURLOPT_RANGE, range.c_str());
            failed |= curl_easy_perform(blocks) != CURLE_OK;
        }
        const double cpu = CpuSeconds() - p0;
        failed |= gotBlocks != want;
        return failed ? -1 : cpu * 1e6;
    };
    std::vector<benchpeer::MeasuredSide> peers = {{"curl", peer}};
    if (!gzip && want.size() > size_t(CHttpClient::kBlockSize)) peers.push_back({"curl_blocks", peerBlocks});
    // Both sides once before the timed rounds: connections open, caches of
    // the resolver and of nginx warm, the engine's socket thread past its
    // first waits.
    ours();
    for (const benchpeer::MeasuredSide& side : peers) side.run();
    // What the process spends while the client is idle between requests,
    // per pass of the socket thread: the sleep, the wake and the poll of its
    // kept-alive connections, which the socket thread makes every 100 ms
    // whatever the client does. It is a side of its own, three passes (about
    // what an exchange takes) a turn, so that it is measured on the same
    // machine as the others, and not in one window that a burst of load
    // elsewhere can double.
    double idleWall = 0;
    peers.push_back({"idle", [&]() -> double {
                         const double c0 = CpuSeconds(), w0 = WallSeconds();
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         idleWall += WallSeconds() - w0;
                         return (CpuSeconds() - c0) * 1e6;
                     }});
    oursWall = 0;
    const benchpeer::Costs costs = benchpeer::CompareMeasured(state, ours, peers, "cpu_us");
    const double idlePassUs =
        state.iterations() > 0 ? costs.peers.back() / (idleWall / double(state.iterations()) / 0.1) : 0;
    state.counters.erase("ours/idle");
    curl_easy_cleanup(curl);
    curl_easy_cleanup(blocks);
    client.UnInit();
    SetServiceHost(SERVICE_GATEWAY, nullptr);
    if (failed || state.iterations() == 0) {
        state.SkipWithError("a reply did not arrive whole");
        return;
    }
    // One pass of the socket thread every 100 ms plus its poll.
    const double passes = oursWall / double(state.iterations()) / 0.1;
    const double net = costs.ours - passes * idlePassUs;
    state.counters["passes"] = passes;
    state.counters["idle_pass_cpu_us"] = idlePassUs;
    state.counters["ours_net_cpu_us"] = net;
    state.counters["ours/curl_net"] = net > 0 ? costs.peers[0] / net : 0;
    if (peers.size() > 2) state.counters["ours/curl_blocks_net"] = net > 0 ? costs.peers[1] / net : 0;
}

void BM_Http256kBlocks(benchmark::State& s) { Exchange(s, "r256k", 0); }
void BM_Http256kBlocksGzip(benchmark::State& s) { Exchange(s, "z256k", 1); }
void BM_HttpChunked2k(benchmark::State& s) { Exchange(s, "c2k", 0); }
BENCHMARK(BM_Http256kBlocks)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Http256kBlocksGzip)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpChunked2k)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
