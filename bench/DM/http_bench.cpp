// The HTTP connection against curl on the same URLs in the same run:
// a 100 MB download from nginx on loopback into a spool file (curl -o),
// and 20 KB POST round trips over one kept HTTPS connection with a client
// certificate (one curl with --next per request, the same certificates).
//
// Counters: MB/s or round trips per second for each side and "ours/curl"
// (above 1 the connection is faster).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "PComm_HTTPSvc.h"
#include "PIO_File.h"
#include "http_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The DM thread and its server context of the tests, run for the benchmark.
struct World : socktest::SocketWorld {
    // Empty body that makes the test fixture a concrete class, so a World can be built by hand and
    // driven through up() and down().
    void TestBody() override {}
    void up() { SetUp(); }
    void down() { TearDown(); }
    using SocketWorld::onDm;
    using SocketWorld::root_;
};

// These three carry results from the DM thread to the benchmark thread: gLast is the latest status
// other than progress, gLeft the responses still due, and gDone counts the events that end a wait.
std::atomic<uint32_t> gLast{0};
std::atomic<int> gLeft{0};
std::atomic<int> gDone{0};
PComm_IConnection *gConn = nullptr;
PComm_IHTTPReqMsg *gPost = nullptr;

// Sends the one shared gPost again. Both callers, the benchmark's lambda and callback(), run it on
// the DM thread.
void sendPost()
{
    PComm_IConnection_sendMessageReqImpl(gConn, gPost, IDMHTTP_POST, nullptr, nullptr);
}

// Chains the next POST from the DM thread as soon as a response is in.
DM_Status callback(void *, PComm_HTTPSvcRes *r)
{
    // The status is copied out first because the record is freed before the status is used.
    uint32_t status = r->status;
    if (r->message != nullptr)
        PComm_HTTPMsg_release(&r->message->msg);
    free(r);
    // Progress reports neither count as an end nor overwrite gLast.
    if (status == PCOMM_HTTP_PROGRESS)
        return 0;
    gLast = status;
    // fetch_sub returns the count before the decrement. With gLeft at 200, responses 1 to 199 see
    // 200 down to 2 and send the next POST, and the last sees 1 and falls through. A status other
    // than a response skips the decrement and ends the chain at once.
    if (status == PCOMM_HTTP_RESPONSE && gLeft.fetch_sub(1) > 1 && gPost != nullptr) {
        sendPost();
        return 0;
    }
    // Raised after gLast is stored, so a waiter that sees the new count also reads the status
    // belonging to it.
    ++gDone;
    return 0;
}

struct Setup {
    World world;
    std::string certs, dir;
    std::unique_ptr<httptest::Nginx> nginx;
    PComm_HTTPSvc *svc = nullptr;
    Setup()
    {
        world.up();
        certs = httptest::makeCertificates();
        dir = world.root_ + "/peers";
        mkdir(dir.c_str(), 0700);
        // The path comes back in a buffer the caller frees. The client certificates are put there
        // before the service and the connection are created.
        PLang_Char *ssl = nullptr;
        PIO_DataDir_getPath("ssl", &ssl);
        httptest::installClientCertificates(certs, ssl);
        free(ssl);
        nginx = std::make_unique<httptest::Nginx>(dir, certs);
        world.onDm([this] {
            PComm_HTTPSvc_createIns(&svc, callback, nullptr);
            PComm_HTTPSvc_createConnection(svc, &gConn);
        });
    }
    ~Setup()
    {
        // The connection goes before the service that made it, both on the DM thread and while
        // nginx and that thread are still up. The certificate directory is removed after nginx,
        // which was started with it.
        world.onDm([this] {
            PComm_IConnection_disconnectImpl(gConn);
            PComm_HTTPSvc_destroyConnection(svc, gConn);
            PComm_HTTPSvc_destroy(svc);
        });
        nginx.reset();
        dmtest::removeTree(certs);
        world.down();
    }
    // Drops the connection of the previous iteration and opens a new one. The first event counted
    // after that must be PCOMM_HTTP_CONNECTED; another status or a timeout gives false.
    bool connect(const std::string &url)
    {
        // Read before the request is posted, since an event arriving in between would otherwise go
        // unnoticed and the wait would time out.
        int before = gDone;
        world.onDm([&] {
            PComm_IConnection_disconnectImpl(gConn);
            PComm_IConnection_setOptionImpl(gConn, PCOMM_OPT_URL, url.c_str());
            PComm_IConnection_connectReqImpl(gConn);
        });
        return socktest::waitFor([&] { return gDone > before; }, 30) && gLast == PCOMM_HTTP_CONNECTED;
    }
    bool wait(int before) { return socktest::waitFor([&] { return gDone > before; }, 120); }
};

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

void BM_Download100MB(benchmark::State &state)
{
    Setup s;
    const size_t size = 100u << 20;
    {
        // The block scope closes the stream, so the whole file is written before it is requested.
        // As k is a multiple of 4096, the cast leaves the low byte of i: in block 5 every
        // 4096-byte page starts with 5.
        std::ofstream out(s.nginx->www() + "/big", std::ios::binary);
        std::string block(1 << 20, 0);
        for (size_t i = 0; i < size >> 20; ++i) {
            for (size_t k = 0; k < block.size(); k += 4096)
                block[k] = static_cast<char>(i + k);
            out << block;
        }
    }
    std::string url = "http://127.0.0.1:" + std::to_string(s.nginx->port()) + "/big";
    std::string spool = s.dir + "/spool", reply = s.dir + "/reply", curlOut = s.dir + "/curl";
    double ours = 0, peer = 0;
    for (auto _ : state) {
        if (!s.connect(url)) {
            state.SkipWithError("connect failed");
            break;
        }
        int before = gDone;
        // With no gPost and one response due, the callback ends the wait at the first response
        // instead of chaining a POST.
        gPost = nullptr;
        gLeft = 1;
        // Our clock starts with the connection already open, while curl's time includes starting
        // the process and connecting.
        auto t0 = Clock::now();
        s.world.onDm([&] {
            PComm_IHTTPReqMsg *m = nullptr;
            PComm_IConnection_createReqMessageImpl(gConn, &m);
            PComm_IConnection_sendMessageReqImpl(gConn, m, IDMHTTP_GET, spool.c_str(), reply.c_str());
            PComm_HTTPMsg_release(&m->msg);
        });
        if (!s.wait(before) || gLast != PCOMM_HTTP_RESPONSE) {
            state.SkipWithError("download failed");
            break;
        }
        ours += seconds(t0);
        auto t1 = Clock::now();
        httptest::sh("curl -s -o " + curlOut + " " + url);
        peer += seconds(t1);
    }
    // Decimal megabytes over all iterations: 104.8576 MB each, so 314.6 MB for three.
    double mb = static_cast<double>(size) / 1e6 * static_cast<double>(state.iterations());
    state.counters["ours_MBps"] = mb / ours;
    state.counters["curl_MBps"] = mb / peer;
    state.counters["ours/curl"] = peer / ours;
}
// Real time is needed because the work happens on the DM thread and in the curl process, which the
// CPU time of this thread leaves out.
BENCHMARK(BM_Download100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Post20KBKeptHttps(benchmark::State &state)
{
    Setup s;
    const int trips = 200;
    std::string url = "https://127.0.0.1:" + std::to_string(s.nginx->tlsPort()) + "/post";
    static std::string body(20480, 'p');
    httptest::writeFile(s.dir + "/body", body);
    std::string curl = "curl -s -o /dev/null --cacert " + s.certs + "/ca.pem --cert " + s.certs + "/client.pem --key " +
                       s.certs + "/client.key";
    // Options given before --next do not carry over to the next request, so the certificates, the
    // output and the body are repeated for each of the 200. One process for all of them lets curl
    // keep its connection too.
    for (int i = 0; i < trips; ++i)
        curl += std::string(i > 0 ? " --next" : "") + " --cacert " + s.certs + "/ca.pem --cert " + s.certs +
                "/client.pem --key " + s.certs + "/client.key -o /dev/null --data-binary @" + s.dir + "/body " + url;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        if (!s.connect(url)) {
            state.SkipWithError("connect failed");
            break;
        }
        int before = gDone;
        auto t0 = Clock::now();
        s.world.onDm([&] {
            PComm_IConnection_createReqMessageImpl(gConn, &gPost);
            PComm_HTTPMsg_setContentImpl(&gPost->msg, PCOMM_CONTENT_BUFFER, const_cast<char *>(body.data()));
            PComm_HTTPMsg_setContentLengthImpl(&gPost->msg, static_cast<uint32_t>(body.size()));
            // Set before the first send, so the callback finds the full count whenever the first
            // response arrives. The first POST counts as one of the 200.
            gLeft = trips;
            sendPost();
        });
        bool ok = s.wait(before) && gLast == PCOMM_HTTP_RESPONSE;
        ours += seconds(t0);
        // Released on the DM thread, where callback() uses it. Clearing the pointer makes a late
        // response after a timeout end the chain rather than send a released message.
        s.world.onDm([&] {
            PComm_HTTPMsg_release(&gPost->msg);
            gPost = nullptr;
        });
        if (!ok) {
            state.SkipWithError("round trips failed");
            break;
        }
        auto t1 = Clock::now();
        httptest::sh(curl);
        peer += seconds(t1);
    }
    double n = trips * static_cast<double>(state.iterations());
    state.counters["ours_trips_per_s"] = n / ours;
    state.counters["curl_trips_per_s"] = n / peer;
    state.counters["ours/curl"] = peer / ours;
}
BENCHMARK(BM_Post20KBKeptHttps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
