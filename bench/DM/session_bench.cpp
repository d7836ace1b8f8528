// Whole DM sessions, package 1 to the end, on the real DM thread with the
// session tests' world (the real framework, DM server service, sessions,
// sync stack, transport, engine and stores; a plug-in on the plug-in base
// serving ./DevInfo), against a server in this process on loopback. The
// server's first reply asks for 30 Gets and 5 Replaces, its second holds
// Statuses only; it replies in XML or in WBXML (the client always writes
// WBXML). Sessions follow each other from the DM thread's own event
// handler, so nothing of the benchmark's waiting is in the figures.
//
// Counters: sessions_per_s; client_cpu_share, the process's CPU time less
// the server threads' over the wall time, i.e. the share of a session the
// client spends outside its waits for the network and the server (1 would
// be a client that never waits); server_cpu_share likewise for the server.
// The client's waits are the network's, the server's and the registry's
// syncs of reg.db to the disk (a few per session), so on a busy disk the
// sessions per second fall while the client's CPU time per session
// (client_cpu_ms_per_session) stays.
// There is no peer: no other client runs these sessions here.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PXML_Converter.h"
#include "session_e2e_world.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const int kGets = 30, kReplaces = 5;
const char *const kLeaves[] = {"DevId", "Man", "Mod", "Lang"};

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string base64(const std::string &in)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t n = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size())
            n |= static_cast<uint8_t>(in[i + 1]) << 8;
        if (i + 2 < in.size())
            n |= static_cast<uint8_t>(in[i + 2]);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < in.size() ? table[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? table[n & 63] : '=';
    }
    return out;
}

// A SyncML message as XML text, read as far as the server needs: the
// header's fields and each top-level command of the body with its CmdID,
// Cmd and Data.
struct Command {
    std::string name, cmdId, cmd, data;
};
struct Message {
    std::string sessionId, msgId, source, target;
    std::vector<Command> commands;
    bool ok = false;
};

Message readXml(const std::string &x)
{
    Message m;
    std::vector<std::string> path;
    std::string text;
    for (size_t at = 0; at < x.size();) {
        if (x[at] != '<') {
            size_t lt = x.find('<', at);
            text += x.substr(at, (lt == std::string::npos ? x.size() : lt) - at);
            at = lt == std::string::npos ? x.size() : lt;
            continue;
        }
        if (x.compare(at, 9, "<![CDATA[") == 0) {
            size_t end = x.find("]]>", at);
            if (end == std::string::npos)
                return m;
            text += x.substr(at + 9, end - at - 9);
            at = end + 3;
            continue;
        }
        size_t gt = x.find('>', at);
        if (gt == std::string::npos)
            return m;
        std::string tag = x.substr(at + 1, gt - at - 1);
        at = gt + 1;
        if (tag.empty() || tag[0] == '?' || tag[0] == '!')
            continue;
        if (tag[0] == '/') {
            if (path.empty())
                return m;
            // Where the element sits: SyncML/SyncHdr/... or SyncML/SyncBody/<command>/...
            const std::string &name = path.back();
            if (path.size() == 3 && path[1] == "SyncHdr") {
                if (name == "SessionID")
                    m.sessionId = text;
                else if (name == "MsgID")
                    m.msgId = text;
            } else if (path.size() == 4 && path[1] == "SyncHdr" && name == "LocURI") {
                (path[2] == "Source" ? m.source : m.target) = text;
            } else if (path.size() == 4 && path[1] == "SyncBody" && !m.commands.empty()) {
                Command &c = m.commands.back();
                if (name == "CmdID")
                    c.cmdId = text;
                else if (name == "Cmd")
                    c.cmd = text;
                else if (name == "Data")
                    c.data = text;
            }
            path.pop_back();
            text.clear();
            continue;
        }
        bool empty = tag.back() == '/';
        std::string name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        path.push_back(name);
        if (path.size() == 3 && path[1] == "SyncBody" && name != "Final")
            m.commands.push_back({name, "", "", ""});
        if (empty)
            path.pop_back();
        text.clear();
    }
    m.ok = path.empty() && !m.msgId.empty();
    return m;
}

std::string convert(bool toWbxml, const std::string &in)
{
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    DM_Status st = 1;
    const auto *data = reinterpret_cast<const uint8_t *>(in.data());
    if (toWbxml) {
        PXML_WbConverter *c = nullptr;
        if (PXML_WbConverter_createConverter(&c, PXML_wbxmlTablesGetDMSyncML12()) != 0)
            return "";
        if (PXML_WbConverter_setOutputSourceBuffer(c, &bytes, &length) == 0 &&
            PXML_WbConverter_setInputSourceBuffer(c, data, static_cast<uint32_t>(in.size()), 1) == 0)
            st = PXML_WbConverter_convert(c);
        PXML_WbConverter_destroyConverter(c);
    } else {
        PXML_XMLConverter *c = nullptr;
        if (PXML_XMLConverter_createConverter(&c, PXML_wbxmlTablesGetDMSyncML12()) != 0)
            return "";
        if (PXML_XMLConverter_setOutputSourceBuffer(c, &bytes, &length) == 0 &&
            PXML_XMLConverter_setInputSourceBuffer(c, data, static_cast<uint32_t>(in.size()), 1) == 0)
            st = PXML_XMLConverter_convert(c);
        PXML_XMLConverter_destroyConverter(c);
    }
    std::string out = st == 0 && bytes != nullptr ? std::string(reinterpret_cast<char *>(bytes), length) : "";
    free(bytes);
    return out;
}

// The DM server of the benchmark: HTTP/1.1 on loopback, one thread per
// connection. A message carrying the session's alert (1200 or 1201) gets
// the Gets and Replaces; any other message gets Statuses only and is
// counted as a good end when it answers each Get with 200 and Results and
// each Replace with 200.
class Server {
public:
    explicit Server(const e2e::Account &a)
        : cred_(base64(a.serverName + ":" + a.serverPassword))
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~Server()
    {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        {
            std::lock_guard<std::mutex> g(lock_);
            for (Connection &c : connections_)
                if (!c.done)
                    shutdown(c.fd, SHUT_RDWR);
        }
        for (Connection &c : connections_)
            c.thread.join();
        close(listener_);
    }
    int port() const { return port_; }
    std::atomic<bool> replyWbxml{false};
    std::atomic<long> goodEnds{0}, badMessages{0};
    std::atomic<long> requestBytes{0}, replyBytes{0}, messages{0};
    double cpu()
    {
        std::lock_guard<std::mutex> g(lock_);
        return cpu_;
    }

private:
    struct Connection {
        int fd;
        std::thread thread;
        bool done;
    };

    void acceptLoop()
    {
        for (;;) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> g(lock_);
            if (stopping_) {
                close(fd);
                return;
            }
            // Threads of connections the client has closed are joined as new ones come.
            for (auto at = connections_.begin(); at != connections_.end();)
                if (at->done) {
                    at->thread.join();
                    at = connections_.erase(at);
                } else {
                    ++at;
                }
            connections_.push_back({fd, {}, false});
            Connection *c = &connections_.back();
            c->thread = std::thread([this, c] { serve(c); });
        }
    }

    void serve(Connection *self)
    {
        const int fd = self->fd;
        double from = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        std::string buf;
        char chunk[65536];
        // Reads on until the buffer holds `count` bytes; false when the client has gone.
        auto fill = [&](size_t count) {
            while (buf.size() < count) {
                ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return false;
                buf.append(chunk, static_cast<size_t>(n));
            }
            return true;
        };
        for (bool open = true; open;) {
            size_t head;
            while ((head = buf.find("\r\n\r\n")) == std::string::npos)
                if (!fill(buf.size() + 1))
                    break;
            if (head == std::string::npos)
                break;
            std::string headers = buf.substr(0, head);
            for (char &c : headers)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            // Field values as the client writes them, with or without a space after the colon.
            auto field = [&headers](const std::string &name) {
                size_t at = headers.find("\r\n" + name + ":");
                if (at == std::string::npos)
                    return std::string();
                at = headers.find_first_not_of(" \t", at + name.size() + 3);
                size_t end = headers.find("\r\n", at);
                return at == std::string::npos ? std::string() : headers.substr(at, end - at);
            };
            const std::string cl = field("content-length");
            size_t length = std::strtoul(cl.c_str(), nullptr, 10);
            if (!fill(head + 4 + length))
                break;
            std::string body = buf.substr(head + 4, length);
            buf.erase(0, head + 4 + length);
            bool wbxml = field("content-type").rfind("application/vnd.syncml.dm+wbxml", 0) == 0;
            bool closing = field("connection") == "close";
            std::string reply = handle(wbxml ? convert(false, body) : body);
            bool asWbxml = replyWbxml;
            if (asWbxml)
                reply = convert(true, reply);
            requestBytes += static_cast<long>(body.size());
            replyBytes += static_cast<long>(reply.size());
            ++messages;
            std::string out = std::string(reply.empty() ? "HTTP/1.1 400 Bad Request" : "HTTP/1.1 200 OK") +
                              "\r\nContent-Length: " + std::to_string(reply.size()) +
                              "\r\nContent-Type: application/vnd.syncml.dm+" + (asWbxml ? "wbxml" : "xml") +
                              (closing ? "\r\nConnection: close" : "") + "\r\n\r\n" + reply;
            for (size_t sent = 0; sent < out.size();) {
                ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    open = false;
                    break;
                }
                sent += static_cast<size_t>(n);
            }
            open = open && !closing;
            double now = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            std::lock_guard<std::mutex> g(lock_);
            cpu_ += now - from;
            from = now;
        }
        std::lock_guard<std::mutex> g(lock_);
        cpu_ += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - from;
        close(fd);
        self->done = true;
    }

    std::string handle(const std::string &xml)
    {
        Message m = readXml(xml);
        if (!m.ok) {
            ++badMessages;
            return "";
        }
        bool first = false;
        int gets = 0, results = 0, replaces = 0;
        for (const Command &c : m.commands) {
            first = first || (c.name == "Alert" && (c.data == "1200" || c.data == "1201"));
            gets += c.name == "Status" && c.cmd == "Get" && c.data == "200";
            replaces += c.name == "Status" && c.cmd == "Replace" && c.data == "200";
            results += c.name == "Results";
        }
        if (!first) {
            if (gets == kGets && results == kGets && replaces == kReplaces)
                ++goodEnds;
            else
                ++badMessages;
        }
        int cmdId = 0;
        auto next = [&cmdId] { return std::to_string(++cmdId); };
        std::string r = "<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>"
                        "<SessionID>" + m.sessionId + "</SessionID><MsgID>" + m.msgId + "</MsgID><Target><LocURI>" +
                        m.source + "</LocURI></Target><Source><LocURI>" + m.target +
                        "</LocURI></Source><Cred><Meta><Format xmlns=\"syncml:metinf\">b64</Format>"
                        "<Type xmlns=\"syncml:metinf\">syncml:auth-basic</Type></Meta><Data>" + cred_ +
                        "</Data></Cred></SyncHdr><SyncBody><Status><CmdID>" + next() + "</CmdID><MsgRef>" +
                        m.msgId + "</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><Data>212</Data></Status>";
        for (const Command &c : m.commands)
            if (c.name != "Status")
                r += "<Status><CmdID>" + next() + "</CmdID><MsgRef>" + m.msgId + "</MsgRef><CmdRef>" + c.cmdId +
                     "</CmdRef><Cmd>" + c.name + "</Cmd><Data>200</Data></Status>";
        if (first) {
            for (int i = 0; i < kGets; ++i)
                r += "<Get><CmdID>" + next() + "</CmdID><Item><Target><LocURI>./DevInfo/" + kLeaves[i % 4] +
                     "</LocURI></Target></Item></Get>";
            for (int i = 0; i < kReplaces; ++i)
                r += "<Replace><CmdID>" + next() + "</CmdID><Meta><Format xmlns=\"syncml:metinf\">chr</Format></Meta>"
                     "<Item><Target><LocURI>./DevInfo/Lang</LocURI></Target><Data>l" + std::to_string(i) +
                     "</Data></Item></Replace>";
        }
        return r + "<Final/></SyncBody></SyncML>";
    }

    const std::string cred_;
    int listener_ = -1, port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Guards connections_ (the list, and each one's fd and done) and cpu_.
    std::mutex lock_;
    std::list<Connection> connections_;
    double cpu_ = 0;
};

// The session tests' world with a client whose sessions the DM thread
// chains: each end closes the session, each close starts the next one
// until the batch is done.
struct Bench : e2e::World {
    void TestBody() override {}

    e2e::Account account;
    std::unique_ptr<Server> server;
    bool up = false;

    Bench()
    {
        SetUp();
        // The log stays on, as on the device, but is not kept.
        androidhost_log_set_hook([](int, const char *, const char *, void *) {}, nullptr);
        server = std::make_unique<Server>(account);
        if (server->port() == 0)
            return;
        e2e::writeFactoryBootstrap(account, "http://127.0.0.1:" + std::to_string(server->port()) + "/dm",
                                   server->port());
        dmtest::startDmTask(&thread_, &running_);
        onDm([this] {
            PPMS_ISvrMgr *mgr = nullptr;
            PPMS_ISvrContext *ctx = nullptr;
            PPMS_ISvrMgr_getSvrMgr(&mgr);
            PPMS_ISvrMgr_getSvr(mgr, PPMS_PLUGIN_DMSVR, &ctx);
            if (ctx != nullptr)
                PPMS_ISvrSvcMgr_createSession(ctx->pluginContext->svcMgr, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC,
                                              fromService, this, &app_);
        });
        if (app_ == nullptr)
            return;
        onDm([this] { send(PDS_DMSVRSVC_REGTOACTSESSION, {}); });
        onDm([this] { send(PDS_DMSVRSVC_FACTORY_BOOTSTRAP, {}); });
        std::unique_lock<std::mutex> g(lock_);
        up = done_.wait_for(g, std::chrono::seconds(10), [this] { return bootstrapped_; });
    }
    ~Bench()
    {
        if (running_) {
            onDm([this] {
                if (app_ != nullptr)
                    PPMS_IAppSession_close(app_);
                app_ = nullptr;
            });
            dmtest::stopDmTask(thread_, 10);
        }
        server.reset();
        Session::TearDown();
        dmtest::setCustomPluginFactory(nullptr);
    }

    // Runs n sessions one after the other; false when one did not end
    // normally (last status 7) within the bound.
    bool run(int n)
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            left_ = n;
            failed_ = false;
        }
        onDm([this] { send(PDS_DMSVRSVC_SESSIONCONNECT, {profileId_, 0, 0, 0}); });
        std::unique_lock<std::mutex> g(lock_);
        return done_.wait_for(g, std::chrono::seconds(30 + n), [this] { return left_ == 0 || failed_; }) &&
               !failed_;
    }

private:
    // On the DM thread.
    void send(uint32_t id, std::vector<uintptr_t> words)
    {
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, static_cast<uint32_t>(words.size()));
        for (size_t i = 0; i < words.size(); ++i)
            ev->payload[i] = words[i];
        PPMS_IAppSession_sendReq(app_, ev, nullptr, nullptr, nullptr);
    }

    static DM_Status fromService(void *self, PPMS_SvrSvcEvent *ev)
    {
        auto *b = static_cast<Bench *>(self);
        const uint32_t id = ev->eventId;
        uintptr_t status = id == PDS_DMSVRSVC_SESSIONSTATUS ? ev->payload[1] : 0;
        // Texts handed to the application with the answer.
        if (id == PDS_DMSVRSVC_REGTOACTSESSION)
            free(reinterpret_cast<void *>(ev->payload[1]));
        if (id == PDS_DMSVRSVC_SANALERT)
            free(reinterpret_cast<void *>(ev->payload[3]));
        if (id == PDS_DMSVRSVC_SESSIONSTATUS)
            free(reinterpret_cast<void *>(ev->payload[0]));
        PPMS_SvrSvcEvent_destroy(ev);
        // The next request goes out after the lock is let go: the service
        // may answer it before sendReq returns.
        uint32_t next = 0;
        {
            std::lock_guard<std::mutex> g(b->lock_);
            if (id == PDS_DMSVRSVC_BOOTSTRAP_DONE) {
                b->bootstrapped_ = true;
                b->done_.notify_all();
            } else if (id == PDS_DMSVRSVC_ERR || (id == PDS_DMSVRSVC_SESSIONSTATUS && status >= 6 && status <= 8)) {
                b->failed_ = b->failed_ || id == PDS_DMSVRSVC_ERR || status != 7;
                next = PDS_DMSVRSVC_CLOSEDMSESSION;
            } else if (id == PDS_DMSVRSVC_CLOSEDMSESSION_ACK) {
                if (b->failed_ || --b->left_ == 0)
                    b->done_.notify_all();
                else
                    next = PDS_DMSVRSVC_SESSIONCONNECT;
            }
        }
        if (next == PDS_DMSVRSVC_CLOSEDMSESSION)
            b->send(next, {1});
        else if (next != 0)
            b->send(next, {b->profileId_, 0, 0, 0});
        return 0;
    }

    pthread_t thread_{};
    bool running_ = false;
    PPMS_IAppSession *app_ = nullptr;
    // Guards what the DM thread's handler shares with the benchmark thread.
    std::mutex lock_;
    std::condition_variable done_;
    bool bootstrapped_ = false, failed_ = false;
    int left_ = 0;
};

void BM_WholeSession(benchmark::State &state)
{
    const bool wbxml = state.range(0) != 0;
    Bench b;
    if (!b.up) {
        state.SkipWithError("the client did not start against the in-process server");
        return;
    }
    b.server->replyWbxml = wbxml;
    // One session before the clock: the first start of every store is not a session's cost.
    if (!b.run(1)) {
        state.SkipWithError("the first session did not end normally");
        return;
    }
    const int batch = 20;
    const long good0 = b.server->goodEnds, bad0 = b.server->badMessages;
    const long msgs0 = b.server->messages, req0 = b.server->requestBytes, rep0 = b.server->replyBytes;
    double wall = 0, cpu = 0, serverCpu = 0;
    long sessions = 0;
    for (auto _ : state) {
        double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), server0 = b.server->cpu();
        auto t0 = Clock::now();
        bool ok = b.run(batch);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) {
            state.SkipWithError("a session did not end normally");
            return;
        }
        state.SetIterationTime(s / batch);
        wall += s;
        cpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        serverCpu += b.server->cpu() - server0;
        sessions += batch;
    }
    if (b.server->goodEnds - good0 != sessions || b.server->badMessages != bad0) {
        state.SkipWithError("the server did not see every Get and Replace answered");
        return;
    }
    const double msgs = static_cast<double>(b.server->messages - msgs0);
    state.counters["sessions_per_s"] = static_cast<double>(sessions) / wall;
    state.counters["client_cpu_share"] = (cpu - serverCpu) / wall;
    state.counters["server_cpu_share"] = serverCpu / wall;
    // What stays when the machine is loaded or the disk is slow.
    state.counters["client_cpu_ms_per_session"] = (cpu - serverCpu) * 1e3 / static_cast<double>(sessions);
    state.counters["messages_per_session"] = msgs / static_cast<double>(sessions);
    state.counters["client_bytes_per_msg"] = static_cast<double>(b.server->requestBytes - req0) / msgs;
    state.counters["server_bytes_per_msg"] = static_cast<double>(b.server->replyBytes - rep0) / msgs;
    state.SetLabel(wbxml ? "server replies in WBXML" : "server replies in XML");
}

BENCHMARK(BM_WholeSession)->ArgName("wbxml")->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace
