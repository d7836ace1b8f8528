// The socket tests' world: the DM thread run for real, a way to run code on
// it, the owner's record of what the socket posted, and peer processes
// (a Python TCP peer, openssl s_server) on loopback ports they report.
#ifndef DM_TESTS_SOCKET_FIXTURE_HPP
#define DM_TESTS_SOCKET_FIXTURE_HPP

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <functional>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DM_Signals.h"
#include "DM_Task.h"
#include "PComm_ISocket.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"
#include "dm_doubles.hpp"
#include "dm_thread_util.hpp"

namespace socktest {

using Clock = std::chrono::steady_clock;

// Some build machines have no hosts file, so "localhost" names nothing there;
// tests that need the name itself skip rather than fail on such a machine.
inline bool localhostIsLoopback()
{
    // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid; a ::1 entry for
    // the name is not returned.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *list = nullptr;
    if (getaddrinfo("localhost", nullptr, &hints, &list) != 0 || !list)
        return false;
    // Only the first entry counts, and it has to be read before freeaddrinfo releases the list
    // that holds it. The address is in network byte order, hence htonl.
    const bool loopback =
        reinterpret_cast<const sockaddr_in *>(list->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    freeaddrinfo(list);
    return loopback;
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave only the helper and the test would go on. The do/while makes it one statement, so it
// can follow an if.
#define SKIP_UNLESS_LOCALHOST_RESOLVES()                                                                   \
    do {                                                                                                   \
        if (!socktest::localhostIsLoopback())                                                              \
            GTEST_SKIP() << "\"localhost\" does not resolve to 127.0.0.1 on this machine";                  \
    } while (0)

using dmtest::waitFor;

// A child process with its standard input and output on pipes; the port is
// the first number after `marker` in its output.
class Peer {
public:
    // Starts the peer and blocks until it has reported its port, closed its output, or 10 seconds
    // have passed. In the last two cases port() stays 0, which a test can check before it
    // connects.
    Peer(const std::vector<std::string> &argv, const std::string &marker)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // Error output shares the pipe, so a Python traceback shows up among the peer's
            // output.
            dup2(out[1], 2);
            // If the child kept the write end of its own standard input, it would never read end
            // of file there.
            close(in[1]);
            close(out[0]);
            sigset_t all;
            sigfillset(&all);
            // The signal mask survives fork and exec, and SetUp has blocked the DM signals in the
            // test thread. The peer starts with all of them open, so that the destructor's SIGTERM
            // cannot stay pending.
            pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // _exit skips the exit handlers and stdio buffers copied from the test process; 127 is
            // the shell's status for a command that could not be run.
            _exit(127);
        }
        close(in[0]);
        // While the parent held this end, read would never return 0 after the peer exits.
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        std::string seen;
        auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end && port_ == 0) {
            pollfd p{out_, POLLIN, 0};
            // A timeout and an interrupted poll are treated alike: go round again until the
            // deadline.
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[512];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<size_t>(n));
            // The search covers everything read so far, because the marker or the number may be
            // split over two reads.
            size_t at = seen.find(marker);
            if (at == std::string::npos)
                continue;
            size_t digits = at + marker.size();
            size_t end2 = seen.find_first_not_of("0123456789", digits);
            // The number counts only once a non-digit follows it. With marker "PORT ", the text
            // "PORT 51" gives no end and waits for more; "PORT 51234\n" gives digits 5 and end2
            // 10, so port 51234.
            if (end2 != std::string::npos && end2 > digits)
                port_ = static_cast<uint16_t>(std::stoi(seen.substr(digits, end2 - digits)));
        }
    }
    ~Peer()
    {
        // The check matters: pid_ is -1 when no child was started, and kill(-1) would signal every
        // process the user may signal. waitpid then reaps the child, so no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0)
            close(in_);
        if (out_ >= 0)
            close(out_);
    }
    uint16_t port() const { return port_; }
    // Waits until the output after the port line holds `text`.
    bool waitOutput(const std::string &text, double seconds = 10)
    {
        return waitUntil([&] { return output_.find(text) != std::string::npos; }, seconds);
    }
    // Waits until the bytes a connection's "DATA <n> <hex>" lines carry, joined
    // in order, hold `hexText`: TCP may split one write over several reads.
    bool waitStream(const std::string &hexText, int connection = 1, double seconds = 10)
    {
        return waitUntil([&] { return streamOf(connection).find(hexText) != std::string::npos; }, seconds);
    }
    // Joins the hex of one connection's lines in order of arrival. For "DATA 1 61\nDATA 2 7a\nDATA
    // 1 62\n", connection 1 gives "6162".
    std::string streamOf(int connection) const
    {
        // The trailing space keeps connection 1 from matching "DATA 10".
        const std::string tag = "DATA " + std::to_string(connection) + " ";
        std::string joined;
        for (size_t at = 0; (at = output_.find(tag, at)) != std::string::npos;) {
            if (at == 0 || output_[at - 1] == '\n') {
                size_t from = at + tag.size(), to = output_.find('\n', from);
                // A line without its newline is still arriving; it is left out now and picked up
                // whole by a later call.
                if (to == std::string::npos)
                    break;
                joined += output_.substr(from, to - from);
                at = to;
            } else {
                at += tag.size();
            }
        }
        return joined;
    }
    // The only place that adds to output_, so output() is as recent as the last wait. The
    // condition is tested before any read, so text already received succeeds at once, and again at
    // the end, so the last bytes before a deadline or end of file still count.
    template <class Done> bool waitUntil(Done done, double seconds)
    {
        auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (!done() && Clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                break;
            output_.append(buf, static_cast<size_t>(n));
        }
        return done();
    }
    const std::string &output() const { return output_; }
    // The newline ends the command for the peer's readline and is the extra byte in the length.
    // Both Python peers take an empty line as the order to quit.
    void say(const std::string &line) { (void)!write(in_, (line + "\n").c_str(), line.size() + 1); }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    uint16_t port_ = 0;
    std::string output_;
};

// accept; "echo" echoes, "silent" reads nothing until told "drain";
// "close" closes at once. Commands on standard input: send, drain, close.
inline const char *kPythonPeer = R"PY(
import select, socket, sys
mode = sys.argv[1]
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(4)
print('PORT %d' % s.getsockname()[1], flush=True)
c, _ = s.accept()
if mode == 'close':
    c.close()
    c = None
while True:
    watch = [sys.stdin] + ([c] if c is not None and mode != 'silent' else [])
    r, _, _ = select.select(watch, [], [])
    if sys.stdin in r:
        line = sys.stdin.readline().strip()
        if not line:
            break
        if line == 'send' and c is not None:
            c.sendall(b'x')
        elif line == 'drain':
            mode = 'drain'
        elif line == 'close' and c is not None:
            c.close()
            c = None
    if c is not None and c in r:
        data = c.recv(1 << 20)
        if not data:
            c.close()
            c = None
        elif mode == 'echo':
            c.sendall(data)
)PY";

// Accepts any number of connections and prints what each sends as
// "DATA <connection> <hex>"; "send" writes one byte to every connection.
inline const char *kRecordingPeer = R"PY(
import select, socket, sys
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(8)
print('PORT %d' % s.getsockname()[1], flush=True)
conns = []
while True:
    r, _, _ = select.select([sys.stdin, s] + conns, [], [])
    for c in r:
        if c is s:
            conns.append(s.accept()[0])
            print('ACCEPTED %d' % len(conns), flush=True)
        elif c is sys.stdin:
            line = sys.stdin.readline().strip()
            if not line:
                sys.exit(0)
            for k in conns:
                try:
                    k.sendall(b'x')
                except ConnectionError:
                    pass
        else:
            try:
                data = c.recv(1 << 16)
            except ConnectionError:
                data = b''
            if not data:
                conns.remove(c)
                continue
            print('DATA %d %s' % (conns.index(c) + 1, data.hex()), flush=True)
)PY";

// The replacement close captures nothing, so its count reaches it through this global. It is
// atomic because the test thread sets it and the DM thread counts it down.
inline std::atomic<int> gBlockedCloses{0};

// What is kept of a posted record after owner has freed it; socket is null unless the record was
// of type PPMS_EVT_ANSWER.
struct Posted {
    uint32_t code;
    PComm_ISocket *socket;
};

// Each test gets its own DM thread, started in SetUp and joined in TearDown. The test thread
// reaches the socket only through onDm, which waits for the work to finish, while events come back
// through owner into posted_ under lock_.
class SocketWorld : public ::testing::Test {
protected:
    static SocketWorld *current;
    void SetUp() override
    {
        current = this;
        sigset_t set;
        DM_Signals_fillWaitSet(&set);
        // This must precede pthread_create, because the new thread inherits the mask. The DM
        // thread takes these signals by waiting for them, and the test thread must not be hit by
        // them either.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        root_ = dmtest::makeRoot();
        dmtest::resetServices();
        dmtest::clearJournal();
        held_ = nullptr;
        // The holder is the address of held_, so destroying the socket can clear the fixture's
        // pointer too; the pending-close test expects it null after the destroy.
        PComm_ISocket_setHolder(&held_);
        PComm_ISocket_setSeams(nullptr);
        ASSERT_EQ(pthread_create(&thread_, nullptr, dm_task, nullptr), 0);
        running_ = true;
        // The init signal is sent only once the thread is waiting for signals, and tests begin
        // only once it has finished initializing.
        ASSERT_TRUE(waitFor([] { return dm_task_isWaiting() == 1; }));
        ASSERT_EQ(pthread_kill(thread_, DM_SIG_INIT), 0);
        ASSERT_TRUE(waitFor([] { return dm_task_isInitialized() == 1; }));
    }
    void TearDown() override
    {
        onDm([this] {
            if (held_ != nullptr)
                PComm_ISocket_destoryIns(held_);
            // Checked after held_ because destroying a socket whose close is still pending parks
            // it, so the step above may have just filled this slot.
            if (PComm_ISocket_parked() != nullptr) {
                PComm_ISocket *p = PComm_ISocket_parked();
                // A parked socket still waits for its close to end; going back to idle drops that
                // wait before the destroy.
                p->state = PCOMM_ISOCKET_STATE_IDLE;
                PComm_ISocket_destoryIns(p);
            }
        });
        dm_task_requestStop();
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        // pthread_timedjoin_np takes an absolute CLOCK_REALTIME time, not a duration.
        deadline.tv_sec += 5;
        // A DM thread that does not stop would go on using this fixture after its destruction, so
        // the whole process ends here without running destructors.
        if (running_ && pthread_timedjoin_np(thread_, nullptr, &deadline) != 0)
            std::_Exit(3);
        PComm_ISocket_setSeams(nullptr);
        dmtest::resetServices();
        dmtest::removeTree(root_);
        current = nullptr;
    }

    // Runs fn on the DM thread and waits for it.
    void onDm(std::function<void()> fn) { ASSERT_TRUE(dmtest::onDmThread(std::move(fn))); }

    // The callback given to createIns, with the fixture as context. It owns the record and must
    // free it, so it copies what tests need first.
    static DM_Status owner(void *context, void *record, void *)
    {
        auto *r = static_cast<PComm_ISocket_ConnectRecord *>(record);
        auto *self = static_cast<SocketWorld *>(context);
        {
            std::lock_guard<std::mutex> g(self->lock_);
            self->posted_.push_back({r->code, r->type == PPMS_EVT_ANSWER ? r->socket : nullptr});
        }
        free(record);
        return 0;
    }
    // Replaces the socket's system calls, on the DM thread that uses them.
    void setSeams(const PComm_ISocket_Seams &seams)
    {
        onDm([&] { PComm_ISocket_setSeams(&seams); });
    }
    // Makes the socket's next `n` closes would-block (Linux never does), for
    // the close paths that finish on a later signal.
    void blockNextCloses(int n)
    {
        PComm_ISocket_Seams seams{};
        seams.close = [](int fd) {
            if (gBlockedCloses.load() > 0) {
                gBlockedCloses.fetch_sub(1);
                // EAGAIN is how the socket code learns that a close would block; tests see it as
                // status 11.
                errno = EAGAIN;
                return -1;
            }
            return ::close(fd);
        };
        // Stored before the seams go in, so the first replaced close already sees the count. With
        // n = 1 one close fails and the next really closes.
        gBlockedCloses.store(n);
        setSeams(seams);
    }
    PComm_ISocket *create()
    {
        PComm_ISocket *s = nullptr;
        onDm([&] {
            PComm_ISocket_createIns(owner, this, &s);
            held_ = s;
        });
        return s;
    }
    // Returns when the request has been made, not when the connection is up; follow it with
    // waitCode. The port is in host byte order, and a host name too long for the field is cut.
    void connect(PComm_ISocket *s, const char *host, uint16_t port, uint8_t tls = 0)
    {
        onDm([&] {
            PComm_ConnectTarget t{};
            snprintf(t.host, sizeof t.host, "%s", host);
            t.port = port;
            PComm_ISocket_connectReq(s, &t, tls);
        });
    }
    // The socket's fields as the DM thread sees them; tests read nothing of
    // the socket from their own thread.
    struct View {
        uint32_t state, waitingEvent, handshakeCount;
        int fd;
        bool tls, tlsContext, handshakeDone;
        // Network byte order, so compare it with htonl values.
        uint32_t address;
        std::string tlsHost;
        PComm_ISocket *parked, *held;
    };
    // Reads through s, so s must still exist. To wait for a parked socket to be freed use
    // parked(), which only compares pointers.
    View view(PComm_ISocket *s)
    {
        View v{};
        onDm([&] {
            v = View{s->state, s->waitingEvent, s->handshakeCount, s->fd, s->tls != nullptr,
                     s->tlsContext != nullptr, s->handshakeDone == 1, s->address.sin_addr.s_addr, s->tlsHost,
                     PComm_ISocket_parked(), held_};
        });
        return v;
    }
    PComm_ISocket *parked()
    {
        PComm_ISocket *p = nullptr;
        onDm([&] { p = PComm_ISocket_parked(); });
        return p;
    }
    size_t postedCount()
    {
        std::lock_guard<std::mutex> g(lock_);
        return posted_.size();
    }
    size_t count(uint32_t code)
    {
        std::lock_guard<std::mutex> g(lock_);
        size_t n = 0;
        for (const Posted &p : posted_)
            n += p.code == code;
        return n;
    }
    // Counts everything since the last clearPosted, so an earlier event of the same code satisfies
    // it at once; clear first before a second round.
    bool waitCode(uint32_t code, size_t n = 1, double seconds = 5)
    {
        return waitFor([&] { return count(code) >= n; }, seconds);
    }
    void clearPosted()
    {
        std::lock_guard<std::mutex> g(lock_);
        posted_.clear();
    }

    std::string root_;
    pthread_t thread_{};
    bool running_ = false;
    // Apart from SetUp, which runs before the thread exists, it is touched on the DM thread only.
    PComm_ISocket *held_ = nullptr;
    std::mutex lock_;
    std::vector<Posted> posted_;
};
inline SocketWorld *SocketWorld::current = nullptr;

// With -c, Python puts the mode in sys.argv[1], where the script reads it.
inline std::vector<std::string> pythonPeer(const char *mode)
{
    return {"/usr/bin/python3", "-c", kPythonPeer, mode};
}

} // namespace socktest

#endif
