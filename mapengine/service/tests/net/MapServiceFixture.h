#ifndef ZMENGINE_TEST_MAPSERVICEFIXTURE_H
#define ZMENGINE_TEST_MAPSERVICEFIXTURE_H

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "AndroidScheduler.h"
#include "AndroidSocket.h"
#include "EngineEnv.h"
#include "HttpClient.h"
#include "NarrowText.h"
#include "NetMan.h"

namespace zmtest {

// The map-service fixture (tools/mapservice) as a child process on an
// ephemeral loopback port.
class MapService {
public:
    MapService();
    ~MapService();
    bool ok() const { return m_port != 0; }
    // Ends the fixture process early (the destructor cleans up).
    void Stop();
    int port() const { return m_port; }
    // The requests and accepts logged so far.
    std::vector<std::string> Requests() const;
    int Accepts() const;
    const std::string& root() const { return m_dir; }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

struct Event {
    int bus, message, wparam, lparam;
};

// Everything the engine posts, as the Java side would receive it.
class EventLog {
public:
    void Add(const Event& e);
    std::vector<Event> All();
    // Waits (bounded) until an engine-bus event with one of the messages
    // 1003..1007 or 1120 arrived; returns it, or message 0 on time-out.
    Event WaitEnd(int ms = 10000);
    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& done, int ms = 10000);
    int Count(int message);
    void Clear();

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
};

// The engine as the HTTP client sees it: global manager, scheduler, socket
// thread, net manager, and the post hook feeding an EventLog.
class NetEnv {
public:
    NetEnv();
    // Requests relayed through the gateway reach the fixture: the gateway
    // host is set and the fixture is the proxy, until the end.
    explicit NetEnv(const MapService& relay);
    ~NetEnv();
    zmengine::CVSocketMan& sockets() { return m_sockets; }
    zmengine::CNetMan& net() { return m_net; }
    EventLog& events();
    void SetProxy(const std::string& proxy);

private:
    EngineEnv m_env;
    zmengine::CVScheduler m_sched;
    zmengine::CNetMan m_net;
    zmengine::CVSocketMan m_sockets;
    bool m_relayed = false;
};

// An owner of a client: its registered buffer and length word.
struct Client {
    Client(zmengine::EN_HTTP_REQ_TYPE type, int capacity, int gzip) : buf(static_cast<size_t>(capacity)) {
        c.RegsiterBuffer(buf.data(), &length, capacity);
        c.SetRequestType(type);
        c.SetUseGzip(gzip);
        c.Init();
    }
    ~Client() { c.UnInit(); }
    std::string Body() const { return std::string(buf.data(), length); }

    zmengine::CHttpClient c;
    std::vector<char> buf;
    unsigned int length = 0;
};

// The percent-encoding the relay path carries.
std::string Percent(const std::string& s);
std::string Generated(size_t n);

}  // namespace zmtest

#endif
