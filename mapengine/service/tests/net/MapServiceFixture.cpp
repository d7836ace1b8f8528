/*
 * Runs the map service as a child process and starts the engine's network parts, so a test can
 * check both what went over the wire and what the engine posted. The child writes its port and a
 * request log into a temporary directory, and the log is parsed afresh on each query. Engine posts
 * go from the installed hook through g_log into one process-wide event log, which wakes waiting
 * tests. That log and the hooks are global, so only one NetEnv may live at a time.
 */
#include "MapServiceFixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServiceHosts.h"
#include "VJavaBridge.h"

using namespace zmengine;

namespace zmtest {

namespace {

// Null while no NetEnv lives, so a late post is dropped; g_logMu covers both the pointer and the
// Add made through it.
EventLog* g_log = nullptr;
std::mutex g_logMu;

void OnPost(int bus, int message, int wparam, int lparam) {
    std::lock_guard<std::mutex> g(g_logMu);
    if (g_log) g_log->Add(Event{bus, message, wparam, lparam});
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

MapService::MapService() {
    char tmpl[] = "/tmp/zmmapsvcXXXXXX";
    // On failure the port stays 0, so ok() is false.
    if (!mkdtemp(tmpl)) return;
    m_dir = tmpl;
    const std::string portFile = m_dir + "/port";
    const std::string log = m_dir + "/log";
    m_pid = fork();
    if (m_pid == 0) {
        execl(ZM_PYTHON3, ZM_PYTHON3, ZM_MAPSERVICE, "--root", m_dir.c_str(), "--log", log.c_str(), "--port-file",
              portFile.c_str(), "--gateway", "gw.fixture.test:80", static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(127);
    }
    // 1000 rounds of 10 ms give the child about ten seconds; a failed fork leaves m_pid at -1 and
    // skips the loop.
    for (int i = 0; i < 1000 && m_pid > 0; ++i) {
        const std::string p = ReadFile(portFile);
        if (!p.empty()) {
            m_port = std::atoi(p.c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void MapService::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    // Makes a second Stop, such as the destructor's, do nothing; m_port is kept, so ok() stays
    // true.
    m_pid = -1;
}

MapService::~MapService() {
    Stop();
    if (!m_dir.empty()) {
        const std::string cmd = "rm -rf '" + m_dir + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", m_dir.c_str());
    }
}

std::vector<std::string> MapService::Requests() const {
    const std::string log = ReadFile(m_dir + "/log");
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = log.find("--- ", pos)) != std::string::npos) {
        const size_t eol = log.find('\n', pos);
        if (eol == std::string::npos) break;
        const std::string head = log.substr(pos, eol - pos);
        unsigned seq = 0, length = 0;
        if (std::sscanf(head.c_str(), "--- request %u %u", &seq, &length) == 2) {
            out.push_back(log.substr(eol + 1, length));
            // Jumps over the logged bytes, so a "--- " inside a request does not start a record:
            // "--- request 3 120" yields 120 bytes and the search goes on after them.
            pos = eol + 1 + length;
        } else {
            pos = eol + 1;
        }
    }
    return out;
}

int MapService::Accepts() const {
    const std::string log = ReadFile(m_dir + "/log");
    int n = 0;
    for (size_t pos = 0; (pos = log.find("--- accept ", pos)) != std::string::npos; ++pos) ++n;
    return n;
}

void EventLog::Add(const Event& e) {
    {
        std::lock_guard<std::mutex> g(m_mu);
        m_events.push_back(e);
    }
    m_cv.notify_all();
}

std::vector<Event> EventLog::All() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_events;
}

bool EventLog::WaitFor(const std::function<bool(const std::vector<Event>&)>& done, int ms) {
    std::unique_lock<std::mutex> g(m_mu);
    // The predicate runs with m_mu held, so it must not call this log's methods; it is tested
    // before the first wait, so events already logged count.
    return m_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return done(m_events); });
}

// Scans from the oldest event, so call Clear before a request or an earlier end is returned.
Event EventLog::WaitEnd(int ms) {
    Event found{0, 0, 0, 0};
    WaitFor(
        [&](const std::vector<Event>& all) {
            for (const Event& e : all)
                if (e.bus == 1 && ((e.message >= 1003 && e.message <= 1007) || e.message == 1120)) {
                    found = e;
                    return true;
                }
            return false;
        },
        ms);
    return found;
}

int EventLog::Count(int message) {
    std::lock_guard<std::mutex> g(m_mu);
    int n = 0;
    for (const Event& e : m_events) n += e.bus == 1 && e.message == message;
    return n;
}

void EventLog::Clear() {
    std::lock_guard<std::mutex> g(m_mu);
    m_events.clear();
}

namespace {
EventLog g_events;
}

NetEnv::NetEnv() {
    {
        std::lock_guard<std::mutex> g(g_logMu);
        g_log = &g_events;
    }
    g_events.Clear();
    static const VJavaBridgeHooks hooks = {OnPost, nullptr, nullptr, nullptr};
    VJava_InstallHooks(&hooks);
    m_env.man()->m_pScheduler = &m_sched;
    m_sched.start(nullptr, nullptr);
    m_sockets.SetSocketMax(30);
    m_sockets.InitSocketMan();
    SetNetServices(&m_sockets, &m_net);
}

NetEnv::NetEnv(const MapService& relay) : NetEnv() {
    SetServiceHost(SERVICE_GATEWAY, "gw.fixture.test");
    m_relayed = true;
    SetProxy("127.0.0.1:" + std::to_string(relay.port()));
}

NetEnv::~NetEnv() {
    m_sockets.UnInitSocketMan();
    SetNetServices(nullptr, nullptr);
    if (m_relayed) SetServiceHost(SERVICE_GATEWAY, nullptr);
    m_sched.stop();
    VJava_InstallHooks(nullptr);
    m_env.man()->m_pScheduler = nullptr;
    std::lock_guard<std::mutex> g(g_logMu);
    g_log = nullptr;
}

EventLog& NetEnv::events() { return g_events; }

void NetEnv::SetProxy(const std::string& proxy) {
    CVString p(proxy.c_str());
    m_sockets.SetProxyName(p);
}

std::string Percent(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so a byte such as 0xB1 gives the table indexes 11 and 1, not negative ones.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string Generated(size_t n) {
    std::string out(n, '\0');
    // Without i / 251 the pattern would repeat every 256 bytes and byte 20480 would equal byte 0;
    // with it they are 81 and 0, so a block stored at a wrong offset shows.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

}  // namespace zmtest
