#ifndef ZMENGINE_TEST_SOCKETPEERS_H
#define ZMENGINE_TEST_SOCKETPEERS_H

#include <atomic>
#include <cstdint>
#include <thread>

namespace zmtest {

// A loopback TCP server on its own thread, on an ephemeral port.
// KeepAlive answers every "ping\n" with "pong\n" and keeps the connection;
// Silent accepts and never answers; CloseAtOnce closes every accepted
// connection; Backlog never accepts (its queue fills up).
class LoopbackServer {
public:
    enum Mode { KeepAlive, Silent, CloseAtOnce, Backlog };
    explicit LoopbackServer(Mode mode);
    ~LoopbackServer();

    uint16_t port() const { return m_port; }
    int accepts() const { return m_accepts.load(); }
    // Connections the client side ended (end of stream seen by the server).
    int clientCloses() const { return m_clientCloses.load(); }
    int requests() const { return m_requests.load(); }
    // Closes every open connection from the server side.
    void DropConnections() { m_drop.store(true); }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

private:
    void Run();

    Mode m_mode;
    int m_listen;
    uint16_t m_port;
    std::atomic<bool> m_stop{false}, m_drop{false};
    std::atomic<int> m_accepts{0}, m_clientCloses{0}, m_requests{0};
    std::thread m_thread;
};

// A port on loopback that nothing listens on.
uint16_t ClosedPort();

}  // namespace zmtest

#endif
