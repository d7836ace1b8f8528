// The HTTP client against peers that misbehave in ordinary ways: silent,
// cut short, framed oddly, or answering other ranges than the ones asked.
// Each peer is a small server on a loopback port, run by the test.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "MapServiceFixture.h"

using namespace zmengine;
using namespace zmtest;

namespace {

// One accepted connection, as its script sees it.
class Link {
public:
    Link(int fd, const std::atomic<bool>& stop, std::function<void(const std::string&)> logged)
        : m_fd(fd), m_stop(stop), m_logged(std::move(logged)) {}

    // The next request's head; empty once the client closed or the peer stops.
    std::string Read() {
        for (;;) {
            const size_t end = m_in.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::string head = m_in.substr(0, end + 4);
                m_in.erase(0, end + 4);
                m_logged(head);
                return head;
            }
            if (!Wait()) return "";
            char b[4096];
            const ssize_t n = ::recv(m_fd, b, sizeof b, 0);
            if (n <= 0) return "";
            m_in.append(b, static_cast<size_t>(n));
        }
    }
    void Send(const std::string& bytes) { (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Holds the connection open, saying nothing, until the client closes.
    void Idle() {
        char b[4096];
        while (Wait() && ::recv(m_fd, b, sizeof b, 0) > 0) {
        }
    }
    // False once the peer stops; otherwise after ms.
    bool Pause(int ms) {
        for (int waited = 0; waited < ms; waited += 10) {
            if (m_stop.load()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !m_stop.load();
    }

private:
    // True when there is something to read; false when the peer stops.
    bool Wait() {
        struct pollfd p = {m_fd, POLLIN, 0};
        while (!m_stop.load()) {
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    int m_fd;
    const std::atomic<bool>& m_stop;
    std::function<void(const std::string&)> m_logged;
    std::string m_in;
};

// A server on an ephemeral loopback port that runs a script on every
// connection, each on a thread of its own, and closes it when the script
// returns.
class Peer {
public:
    typedef std::function<void(Link&)> Script;

    explicit Peer(Script script) : m_script(std::move(script)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_accept = std::thread([this] { AcceptLoop(); });
    }
    ~Peer() {
        m_stop = true;
        if (m_accept.joinable()) m_accept.join();
        std::lock_guard<std::mutex> g(m_mu);
        for (std::thread& t : m_links) t.join();
        if (m_listen >= 0) ::close(m_listen);
    }
    int port() const { return m_port; }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> g(m_mu);
        return m_requests;
    }

private:
    void AcceptLoop() {
        struct pollfd p = {m_listen, POLLIN, 0};
        while (!m_stop.load()) {
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> g(m_mu);
            m_links.emplace_back([this, fd] {
                Link link(fd, m_stop, [this](const std::string& head) {
                    std::lock_guard<std::mutex> g(m_mu);
                    m_requests.push_back(head);
                });
                m_script(link);
                ::close(fd);
            });
        }
    }

    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_accept;
    std::mutex m_mu;
    std::vector<std::thread> m_links;
    std::vector<std::string> m_requests;
};

// The range a request asks for; false when it asks none.
bool Asked(const std::string& request, long& first, long& last) {
    const size_t at = request.find("\r\nRange: bytes=");
    return at != std::string::npos && std::sscanf(request.c_str() + at + 15, "%ld-%ld", &first, &last) == 2;
}

// A 206 answer for bytes first..last of a generated reply of total bytes:
// the range shown as given, the length header only when asked for, and
// the body cut to at most `send` bytes.
std::string Partial(long first, long last, const std::string& shownTotal, bool length, long send = -1) {
    const std::string all = Generated(static_cast<size_t>(last + 1));
    std::string body = all.substr(static_cast<size_t>(first));
    std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                       std::to_string(last) + "/" + shownTotal + "\r\n";
    if (length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (send >= 0 && static_cast<size_t>(send) < body.size()) body.resize(static_cast<size_t>(send));
    return head + "\r\n" + body;
}

// Answers every block of a generated reply of `total` bytes as asked.
void ServeRanges(Link& l, long total) {
    for (std::string r = l.Read(); !r.empty(); r = l.Read()) {
        long first = 0, last = 0;
        if (!Asked(r, first, last)) return;
        l.Send(Partial(first, std::min(last, total - 1), std::to_string(total), true));
    }
}

// Answers every request with the same bytes, on one kept connection.
Peer::Script Always(const std::string& reply) {
    return [reply](Link& l) {
        while (!l.Read().empty()) l.Send(reply);
    };
}

// Answers the first request with these bytes and closes.
Peer::Script Once(const std::string& reply) {
    return [reply](Link& l) {
        if (!l.Read().empty()) l.Send(reply);
    };
}

class HttpHostileTest : public ::testing::Test {
protected:
    struct Outcome {
        int event;
        std::string body;
        std::vector<std::string> requests;
        int ends;  // end events in all, a moment after the first
    };

    // One GET against a peer running the script; the client's socket
    // time-out and request deadline as given.
    Outcome Run(Peer::Script script, unsigned timeoutMs = 300, unsigned deadlineMs = 20000, int capacity = 256000) {
        Peer peer(std::move(script));
        EXPECT_NE(peer.port(), 0);
        env.SetProxy("127.0.0.1:" + std::to_string(peer.port()));
        env.events().Clear();
        Outcome o;
        {
            Client cl(EN_HTTP_REQ_SEARCH, capacity, 0);
            cl.c.SetTimeOut(timeoutMs);
            cl.c.SetDeadline(deadlineMs);
            CVString url("http://svc.hostile.test/r");
            unsigned long id = 9;
            EXPECT_EQ(cl.c.RequestGet(url, id, 0, 0, nullptr), 1);
            const Event e = env.events().WaitEnd(15000);
            o.event = e.message;
            if (e.message) {
                EXPECT_EQ(e.lparam, 9);
            }
            // A second end event would come from a connection still at work.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            o.ends = 0;
            for (const Event& x : env.events().All()) o.ends += x.bus == 1 && x.message >= 1003 && x.message <= 1007;
            o.body = cl.Body();
        }
        o.requests = peer.Requests();
        return o;
    }

    NetEnv env;
};

// Replies that never end, or fail after some progress each time, end with
// one failure event after a bounded number of attempts.
TEST_F(HttpHostileTest, FailingRepliesEndAfterBoundedAttempts) {
    const struct {
        const char* name;
        Peer::Script script;
    } cases[] = {
        {"silent", [](Link& l) { if (!l.Read().empty()) l.Idle(); }},
        // Each time 1000 bytes of 20000 from the start, then a close.
        {"cut mid-body", Once("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + Generated(1000))},
        {"chunk cut short", Once("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel")},
        // Each block answered with 100 more bytes, then a close.
        {"206 without length cut",
         [](Link& l) {
             long first = 0, last = 0;
             if (Asked(l.Read(), first, last)) l.Send(Partial(first, last, "20480", false, 100));
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Outcome o = Run(k.script);
        EXPECT_EQ(o.event, 1006);
        EXPECT_EQ(o.ends, 1);
        EXPECT_LE(o.requests.size(), static_cast<size_t>(CHttpClient::kMaxAttempts));
        // A chunked body cannot be resumed by range: each attempt starts again.
        for (const std::string& r : o.requests) {
            if (&k == &cases[2]) {
                EXPECT_NE(r.find("\r\nRange: bytes=0-20479\r\n"), std::string::npos);
            }
        }
    }
}

// Replies that have no body end at their header, also on a kept
// connection; an interim reply is skipped.
TEST_F(HttpHostileTest, RepliesWithoutBodyEndAtTheirHeader) {
    const struct {
        const char* name;
        std::string reply;
        const char* body;
    } cases[] = {
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", ""},
        {"304 with a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 500\r\n\r\n", ""},
        {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"two interim", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Outcome o = Run(Always(k.reply));
        EXPECT_EQ(o.event, 1003);
        EXPECT_EQ(o.ends, 1);
        EXPECT_EQ(o.body, k.body);
        EXPECT_EQ(o.requests.size(), 1u);
    }
}

// A peer that keeps sending a byte now and then never times out: the
// request's deadline ends it.
TEST_F(HttpHostileTest, TricklingReplyEndsAtTheDeadline) {
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome o = Run(
        [](Link& l) {
            if (l.Read().empty()) return;
            l.Send("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n");
            while (l.Pause(50)) l.Send("x");
        },
        2000, 600);
    EXPECT_EQ(o.event, 1006);
    EXPECT_EQ(o.ends, 1);
    EXPECT_EQ(o.requests.size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// A length or range that cannot be read, differs or is not the one asked
// fails the reply (1006) instead of ending it as complete or never.
TEST_F(HttpHostileTest, FramingThatCannotBeTrustedFailsTheReply) {
    const std::string body(20000, 'b');
    const struct {
        const char* name;
        Peer::Script script;
    } cases[] = {
        {"length 2^32", Once("HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n" + body)},
        {"length -1", Once("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n" + body)},
        {"length +30000", Once("HTTP/1.1 200 OK\r\nContent-Length: +30000\r\n\r\n" + body)},
        {"differing lengths", Always("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!")},
        {"total *",
         [](Link& l) {
             long first = 0, last = 0;
             while (Asked(l.Read(), first, last)) l.Send(Partial(first, last, "*", true));
         }},
        {"total 2^32",
         [](Link& l) {
             long first = 0, last = 0;
             while (Asked(l.Read(), first, last)) l.Send(Partial(first, last, "4294967296", true));
         }},
        // Every block answered up to the end of the file.
        {"blocks to the end",
         [](Link& l) {
             long first = 0, last = 0;
             while (Asked(l.Read(), first, last)) l.Send(Partial(first, 49999, "50000", true));
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Outcome o = Run(k.script);
        EXPECT_EQ(o.event, 1006);
        EXPECT_EQ(o.ends, 1);
    }
}

// A block cut short by the peer's close is fetched again from where it
// stopped; the reply completes once, with every byte.
TEST_F(HttpHostileTest, BlockClosedEarlyIsResumedNotTakenAsComplete) {
    const Outcome whole = Run([](Link& l) { ServeRanges(l, 50000); });
    EXPECT_EQ(whole.event, 1003);
    EXPECT_EQ(whole.body.size(), 50000u);
    EXPECT_TRUE(whole.body == Generated(50000));
    std::atomic<bool> cut{false};
    const Outcome o = Run([&cut](Link& l) {
        for (std::string r = l.Read(); !r.empty(); r = l.Read()) {
            long first = 0, last = 0;
            if (!Asked(r, first, last)) return;
            last = std::min(last, 49999L);
            if (first == 20480 && !cut.exchange(true)) {
                l.Send(Partial(first, last, "50000", false, 100));
                return;
            }
            l.Send(Partial(first, last, "50000", true));
        }
    });
    EXPECT_EQ(o.event, 1003);
    EXPECT_EQ(o.ends, 1);
    EXPECT_EQ(o.body.size(), 50000u);
    EXPECT_TRUE(o.body == Generated(50000));
    bool resumed = false;
    for (const std::string& r : o.requests) resumed |= r.find("\r\nRange: bytes=20580-40959\r\n") != std::string::npos;
    EXPECT_TRUE(resumed);

    // A whole reply (200) cut short is asked again from its start, as a
    // reply in blocks when the peer now answers ranges.
    std::atomic<bool> once{false};
    const Outcome again = Run([&once](Link& l) {
        if (!once.exchange(true)) {
            if (!l.Read().empty()) l.Send("HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + Generated(30000));
            return;
        }
        ServeRanges(l, 50000);
    });
    EXPECT_EQ(again.event, 1003);
    EXPECT_EQ(again.ends, 1);
    EXPECT_EQ(again.body.size(), 50000u);
    EXPECT_TRUE(again.body == Generated(50000));
}

// Valid framing that the client used to refuse.
TEST_F(HttpHostileTest, ChunkedWithTrailerAndLeadingZerosIsRead) {
    const Outcome o = Run(Always(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "0005\r\nhello\r\n0003;x=1\r\n, w\r\n0000\r\nExpires: never\r\nX-Sum: 2\r\n\r\n"));
    EXPECT_EQ(o.event, 1003);
    EXPECT_EQ(o.body, "hello, w");
}

}  // namespace
